// Pieces of the fetcher shared by its files (inside lib/getter only).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/getter/getter.h"
#include "lib/http/client.h"
#include "lib/http/url.h"

namespace tq::getter::internal {

// "a?b" → {"a", "?b"}.
std::pair<std::string, std::string> SplitQuery(std::string_view src);
// The first value of a query parameter ("?a=1&b=2" or "a=1"), or empty.
std::string QueryParam(std::string_view query, std::string_view name);
// "git::x" → {"git", "x"}; no forced getter → {"", src}.
std::pair<std::string, std::string> ForcedGetter(std::string_view src);
// Whether the text starts with "scheme://".
bool HasScheme(std::string_view src);

struct RunResult {
  int exit_code = 0;
  std::string err;  // standard error (and output), for messages
};
// Runs argv (no shell) in `dir` with extra "NAME=value" entries, ending it
// (and its process group) when the context ends.
Result<RunResult> RunCancellable(const std::vector<std::string>& argv, const std::string& dir,
                                 const std::vector<std::string>& extra_env, const Context& ctx);

Result<void> GetGit(const Request& req, const std::string& url);
Result<void> GetHg(const Request& req, const std::string& url);
Result<void> GetS3(const Request& req, const std::string& url);
Result<void> GetGcs(const Request& req, const std::string& url);
// The HTTP client of downloads: no total time limit, bodies up to 1 GiB,
// the certificates of SSL_CERT_FILE trusted besides the system's, and never
// a credential across a redirect to another host.
const http::Client& DownloadClient();
// Writes a downloaded archive to scratch space and unpacks it into req.dst.
Result<void> UnpackDownload(const Request& req, const std::string& body, const std::string& kind);
// Writes one object of a fetched folder: `key` less "prefix/" under
// req.dst; a key that would land outside is an error.
Result<void> WriteFolderObject(const Request& req, const std::string& prefix,
                               const std::string& key, const std::string& body);
// Where an S3 address points: the bucket-host forms of amazonaws.com, any
// other host as a path-style endpoint; "region" in the query wins.
struct S3Source {
  std::string endpoint;  // scheme://host[:port]
  std::string bucket, key, region;
  bool virtual_host = false;
};
Result<S3Source> ParseS3(const std::string& url, const http::QueryValues& query);
Result<void> GetFile(const Request& req, const std::string& path);
// An http(s) source: an archive (checksum verified, then unpacked) or a page
// naming the real source.
Result<void> GetHttp(const Request& req, const std::string& url);
// Unpacks the archive file into dst with path, link and size checks.
Result<void> Extract(const std::string& archive, const std::string& dst, const Limits& limits);
// The archive kind named by an "archive=" value or the path's extension;
// empty for none.
std::string ArchiveKind(std::string_view path, std::string_view archive_param);

}  // namespace tq::getter::internal
