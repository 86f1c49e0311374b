/*
 * Turns a source string into files in the destination. Get runs the detectors, splits off the
 * subdirectory and picks a getter by the forced name or, failing that, the URL scheme. Without a
 * subdirectory the getter fills the destination directly; with one it fills a scratch directory,
 * from which only the chosen part is copied. Local paths are handled here, by unpacking an archive
 * or copying a file or tree.
 */
#include <fmt/format.h>

#include <filesystem>

#include "lib/getter/getter.h"
#include "lib/getter/internal.h"
#include "lib/http/url.h"
#include "lib/os/file.h"

namespace tq::getter {
namespace {

namespace fs = std::filesystem;

// Removes the directory on every way out of the scope, including the early returns of the error
// macros. An empty path means there is nothing to remove, so it can be declared before a directory
// is made.
struct RemoveOnExit {
  std::string path;
  ~RemoveOnExit() {
    if (!path.empty()) (void)os::RemoveAll(path);
  }
};

// Links are copied as links. Entry by entry: MinGW's std::filesystem::copy
// refuses a directory into one that exists.
Result<void> CopyTree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) return Errorf("copying {}: {}", from.string(), ec.message());
  // The iterator does not descend into linked directories by default, so a link to a folder stays
  // one entry. A failed increment sets ec and ends the loop, and the check after it reports the
  // error.
  for (fs::recursive_directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path target = to / it->path().lexically_relative(from);
    // Links are tested first because is_directory follows them and would take a link to a folder
    // for a folder.
    if (it->is_symlink(ec)) {
      // copy_symlink fails on an existing target, so an old entry goes first; removing a missing
      // one is no error.
      fs::remove(target, ec);
      fs::copy_symlink(it->path(), target, ec);
    } else if (it->is_directory(ec)) {
      fs::create_directories(target, ec);
    } else {
      fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
    }
    // Leaves before the loop's increment, which would overwrite ec and lose the error.
    if (ec) break;
  }
  if (ec) return Errorf("copying {}: {}", from.string(), ec.message());
  return Ok();
}

// A directory's contents land directly in `to`, while a single file keeps its name: "mod" holding
// main.tf gives to/main.tf, and "mod/x.tf" gives to/x.tf.
Result<void> CopyInto(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  if (fs::is_directory(from, ec)) {
    return CopyTree(from, to);
  } else {
    fs::copy(from, to / from.filename(),
             fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, ec);
  }
  if (ec) return Errorf("copying {}: {}", from.string(), ec.message());
  return Ok();
}

// A subdirectory must stay inside what was fetched.
Result<std::string> CleanSubdir(const std::string& subdir) {
  // Once normalized, ".." can only stand at the front of a relative path, so the first element
  // decides: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is refused.
  fs::path p = fs::path(subdir).lexically_normal();
  if (p.is_absolute() || p.empty() || *p.begin() == "..")
    return Errorf("subdir {:?} is outside the source", subdir);
  return p.string();
}

}  // namespace

namespace internal {

// An unreadable query, a missing name and an empty value all give "", so callers cannot tell them
// apart. Of repeated names the first value counts.
std::string QueryParam(std::string_view query, std::string_view name) {
  if (query.starts_with("?")) query.remove_prefix(1);
  auto values = http::ParseQuery(query);
  if (!values) return "";
  auto it = values->find(std::string(name));
  return it == values->end() || it->second.empty() ? "" : it->second[0];
}

// symlink_status looks at the link itself, so a dangling link counts as present and is copied as a
// link.
Result<void> GetFile(const Request& req, const std::string& path) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(path, ec)))
    return Errorf("source path error: stat {}: no such file or directory", path);
  return CopyInto(path, req.dst);
}

}  // namespace internal

Result<void> Get(const Request& req) {
  if (req.dst.empty()) return Errorf("no destination given");
  TQ_ASSIGN_OR_RETURN(std::string detected, Detect(req.src, req.pwd));
  auto [force, rest] = internal::ForcedGetter(detected);
  auto [src, raw_subdir] = SourceDirSubdir(rest);
  std::string subdir;
  if (!raw_subdir.empty()) {
    TQ_ASSIGN_OR_RETURN(subdir, CleanSubdir(raw_subdir));
  }

  std::string scheme;
  if (size_t k = src.find("://"); k != std::string::npos) scheme = src.substr(0, k);
  std::string kind = force.empty() ? scheme : force;
  // Checked before the destination is made, so an unsupported source leaves no directory behind.
  if (kind != "git" && kind != "hg" && kind != "s3" && kind != "gcs" && kind != "file" &&
      kind != "http" && kind != "https")
    return Errorf("download not supported for scheme {:?}", kind);

  TQ_TRY(os::MkdirAll(req.dst, 0700));
  // Getters write to target.dst, which may become the scratch directory; req.dst stays the final
  // place.
  Request target = req;
  RemoveOnExit scratch;
  if (!subdir.empty()) {
    TQ_ASSIGN_OR_RETURN(std::string made, os::MakeTempDir("", "getter-*"));
    scratch.path = made;
    target.dst = scratch.path;
  }

  if (kind == "git") {
    TQ_TRY(internal::GetGit(target, src));
  } else if (kind == "gcs") {
    TQ_TRY(internal::GetGcs(target, src));
  } else if (kind == "s3") {
    TQ_TRY(internal::GetS3(target, src));
  } else if (kind == "hg") {
    TQ_TRY(internal::GetHg(target, src));
  } else if (kind == "http" || kind == "https") {
    TQ_TRY(internal::GetHttp(target, src));
  } else {
    auto [url, query] = internal::SplitQuery(src);
    std::string path = url.substr(std::string_view("file://").size());
    // Unescaped only after the query is split off, so that a "%3F" in a file name is not taken for
    // the start of a query.
    TQ_ASSIGN_OR_RETURN(path, http::PathUnescape(path));
    std::string archive = internal::ArchiveKind(path, internal::QueryParam(query, "archive"));
    if (!archive.empty()) {
      TQ_TRY(internal::Extract(path, target.dst, req.limits));
    } else {
      TQ_TRY(internal::GetFile(target, path));
    }
  }

  if (!subdir.empty()) {
    fs::path from = fs::path(scratch.path) / subdir;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(from, ec)))
      return Errorf("subdir {:?} not found", raw_subdir);
    // A link in the fetched tree must not lead the copy elsewhere.
    auto root = fs::canonical(scratch.path, ec);
    // Both paths are resolved through their links before they are compared: with scratch /tmp/g, a
    // link to /etc gives "../../etc" and is refused. If resolving the scratch directory fails, its
    // path is empty and so is `rel`, which catches that error although this call overwrites ec.
    auto real = fs::canonical(from, ec);
    auto rel = real.lexically_relative(root);
    if (ec || rel.empty() || *rel.begin() == "..")
      return Errorf("subdir {:?} is outside the source", raw_subdir);
    TQ_TRY(CopyInto(from, req.dst));
  }
  return Ok();
}

}  // namespace tq::getter
