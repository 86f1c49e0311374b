/*
 * Turns a loosely written source, such as a repository shorthand, an scp-like address or a file
 * path, into a URL, with a getter prefix like "git::" where the form calls for one. Detect takes
 * off the prefix and subdirectory, tries the known forms in a fixed order on the rest, and then
 * puts the pieces back together. The helpers cut strings without decoding them, and nothing is
 * kept between calls.
 */
#include <fmt/format.h>

#include <filesystem>

#include "lib/getter/getter.h"
#include "lib/getter/internal.h"
#include "lib/os/fs_path.h"

namespace tq::getter {
namespace {

// A source shorter than p is no error: substr stops at the end and the comparison fails.
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Empty pieces are kept, so "a//b" gives "a", "" and "b", and empty input gives one empty piece.
std::vector<std::string> Split(std::string_view s, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t k = s.find(sep, start);
    if (k == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, k - start));
    start = k + 1;
  }
}

// "host/owner/repo[/sub…][?q]" → "git::https://host/owner/repo.git[//sub][?q]".
Result<std::string> HostedGit(std::string_view src, std::string_view what) {
  // The query comes off first, so the slash in "?ref=a/b" is not counted as a path separator.
  auto [no_query, query] = internal::SplitQuery(src);
  auto parts = Split(no_query, '/');
  if (parts.size() < 3)
    return Errorf("{} URLs should be {}/username/repo", what, parts.empty() ? "" : parts[0]);
  std::string out = "https://" + parts[0] + "/" + parts[1] + "/" + parts[2];
  if (!out.ends_with(".git")) out += ".git";
  if (parts.size() > 3) {
    out += "/";
    for (size_t i = 3; i < parts.size(); ++i) out += "/" + parts[i];
  }
  return "git::" + out + query;
}

// "user@host:path" (scp-like) → "git::ssh://user@host/path".
std::optional<std::string> ScpLike(std::string_view src) {
  size_t at = src.find('@');
  size_t colon = src.find(':');
  size_t slash = src.find('/');
  if (at == std::string_view::npos || colon == std::string_view::npos || colon < at) return {};
  // A slash before the colon means a path, so "./a@b:c" is not read as user and host.
  if (slash != std::string_view::npos && slash < colon) return {};
  std::string user(src.substr(0, at));
  std::string host(src.substr(at + 1, colon - at - 1));
  std::string path(src.substr(colon + 1));
  if (user.empty() || host.empty() || path.empty()) return {};
  if (path.starts_with("/")) path.erase(0, 1);
  return fmt::format("git::ssh://{}@{}/{}", user, host, path);
}

bool IsS3(std::string_view src) {
  auto [no_query, query] = internal::SplitQuery(src);
  // Only the text before the first slash is tested, so a folder named after the service does not
  // count.
  std::string host(no_query.substr(0, no_query.find('/')));
  return host.find("amazonaws.com") != std::string::npos &&
         (host.starts_with("s3") || host.find(".s3") != std::string::npos);
}

}  // namespace

namespace internal {

// The query keeps its "?", so callers can append it unchanged, and a missing one adds nothing.
std::pair<std::string, std::string> SplitQuery(std::string_view src) {
  size_t q = src.find('?');
  if (q == std::string_view::npos) return {std::string(src), ""};
  return {std::string(src.substr(0, q)), std::string(src.substr(q))};
}

std::pair<std::string, std::string> ForcedGetter(std::string_view src) {
  size_t k = src.find("::");
  if (k == std::string_view::npos || k == 0) return {"", std::string(src)};
  std::string_view name = src.substr(0, k);
  for (char c : name) {
    // A getter name is letters and digits only, so the "::" in "a/b::c" stays part of the source.
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')))
      return {"", std::string(src)};
  }
  return {std::string(name), std::string(src.substr(k + 2))};
}

bool HasScheme(std::string_view src) {
  size_t k = src.find("://");
  if (k == std::string_view::npos || k == 0) return false;
  for (size_t i = 0; i < k; ++i) {
    char c = src[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) return false;
  }
  return true;
}

}  // namespace internal

std::pair<std::string, std::string> SourceDirSubdir(std::string_view src) {
  // The search stops at the query, so a "//" inside a parameter does not mark a subdirectory.
  size_t stop = src.find('?');
  if (stop == std::string_view::npos) stop = src.size();
  size_t offset = 0;
  size_t scheme = src.substr(0, stop).find("://");
  // Steps over "://", whose slashes would otherwise be taken for the mark.
  if (scheme != std::string_view::npos) offset = scheme + 3;
  size_t idx = src.substr(offset, stop - offset).find("//");
  if (idx == std::string_view::npos) return {std::string(src), ""};
  idx += offset;
  std::string subdir(src.substr(idx + 2));
  std::string out(src.substr(0, idx));
  size_t q = subdir.find('?');
  if (q != std::string::npos) {
    out += subdir.substr(q);
    subdir.erase(q);
  }
  return {out, subdir};
}

Result<std::string> Detect(std::string_view src, std::string_view pwd) {
  auto [force, rest] = internal::ForcedGetter(src);
  auto [get_src, subdir] = SourceDirSubdir(rest);
  // A source with a scheme goes back exactly as given, prefix and subdirectory included.
  if (internal::HasScheme(get_src)) return std::string(src);

  std::optional<std::string> result;
  // The first form that fits wins. A file path comes last, because nearly any text could be one.
  if (StartsWith(get_src, "github.com/")) {
    TQ_ASSIGN_OR_RETURN(result, HostedGit(get_src, "GitHub"));
  } else if (StartsWith(get_src, "gitlab.com/")) {
    TQ_ASSIGN_OR_RETURN(result, HostedGit(get_src, "GitLab"));
  } else if (auto scp = ScpLike(get_src)) {
    result = *scp;
  } else if (StartsWith(get_src, "bitbucket.org/")) {
    // Bitbucket serves git only these days, so no API call decides it.
    TQ_ASSIGN_OR_RETURN(result, HostedGit(get_src, "Bitbucket"));
  } else if (StartsWith(get_src, "www.googleapis.com/storage/") ||
             StartsWith(get_src, "storage.googleapis.com/")) {
    result = "gcs::https://" + get_src;
  } else if (IsS3(get_src)) {
    result = "s3::https://" + get_src;
  } else if (!get_src.empty()) {
    auto [path, query] = internal::SplitQuery(get_src);
    std::filesystem::path p = os::FsPath(path);
    if (!p.is_absolute()) {
      if (pwd.empty()) return Errorf("relative paths require a module with a pwd");
      p = os::FsPath(pwd) / p;
    }
    // URLs take "/" on Windows too.
    const std::u8string slashed = p.lexically_normal().generic_u8string();
    result = "file://" + std::string(slashed.begin(), slashed.end()) + query;
  }
  // Reached when nothing is left to detect, as with "" or "git::".
  if (!result) return Errorf("invalid source string: {}", src);

  // A detected form can bring its own prefix and subdirectory, as HostedGit does, so it is taken
  // apart the same way.
  auto [detect_force, detected] = internal::ForcedGetter(*result);
  auto [out, detect_subdir] = SourceDirSubdir(detected);
  if (!detect_subdir.empty()) {
    // The detected folder is the outer one: "github.com/o/r/a//b" yields "a" from HostedGit and
    // "b" from the caller, joined as "a/b".
    subdir = subdir.empty() ? detect_subdir : detect_subdir + "/" + subdir;
  }
  if (!subdir.empty()) {
    // The subdirectory has to go in front of the query, or it would be read as part of the last
    // parameter.
    auto [base, query] = internal::SplitQuery(out);
    out = base + "//" + subdir + query;
  }
  // A prefix written by the caller wins over the detected one.
  if (!force.empty()) return force + "::" + out;
  if (!detect_force.empty()) return detect_force + "::" + out;
  return out;
}

}  // namespace tq::getter
