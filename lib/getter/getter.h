// Fetches a module source into a directory, in the manner of the
// ecosystem's module fetcher: detectors turn short forms into addresses
// ("github.com/o/r" → "git::https://github.com/o/r.git"), a forced getter
// ("git::", "hg::", "file::", "http::") picks how to fetch, "//subdir" selects a
// folder of what was fetched and "?ref=" a git reference; an http(s) archive
// is verified against "?checksum=" before it is unpacked.
//
//   getter::Request req{.src = "git::file:///srv/mod.git?ref=v1.0.0", .dst = dir};
//   TQ_TRY(getter::Get(req));
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::getter {

struct Limits {
  // Bytes an archive may unpack to, and its number of entries.
  int64_t max_archive_bytes = int64_t{1} << 30;
  int64_t max_archive_entries = 100000;
};

struct Request {
  std::string src;
  // The directory to fill; made when missing. It should be empty.
  std::string dst;
  // The directory relative local paths are taken from.
  std::string pwd{};
  // Ending it stops a running git and fails the fetch.
  Context ctx{};
  Limits limits{};
  // The git and Mercurial programs (tests point them elsewhere).
  std::string git = "git";
  std::string hg = "hg";
};

// The detectors in order: GitHub, GitLab, generic git (scp-like
// "user@host:path"), Bitbucket, Google Cloud Storage, S3, local file.
// Returns the source in forced form ("git::https://…", "file:///…",
// "s3::https://…"), subdirectory and query kept. A source that already
// has a scheme is returned unchanged.
Result<std::string> Detect(std::string_view src, std::string_view pwd);

// Splits "addr//sub?q" into "addr?q" and "sub" (a "://" is not a split).
std::pair<std::string, std::string> SourceDirSubdir(std::string_view src);

// Detects, then fetches the source into `dst`.
Result<void> Get(const Request& request);

}  // namespace tq::getter
