/*
 * Answers the file-system questions of the helpers with POSIX calls. Failures keep the errno
 * value, either in Stat or as the text of an error.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "lib/os/file.h"
#include "pkg/utils/files/files_internal.h"

namespace tq::utils::files::internal {
namespace fs = std::filesystem;

Stat StatPath(const std::string& path, bool follow) {
  struct stat st;
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    return {Kind::kOther, errno};
  }
  return {S_ISDIR(st.st_mode) ? Kind::kDirectory : Kind::kOther, 0};
}

Result<std::vector<std::string>> DirectoryNames(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  // The iterator skips "." and "..", so a recursive walk never re-enters its own directory. Errors
  // land in `ec` instead of being thrown.
  for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  if (ec) return Errorf("open {}: {}", path, ErrnoText(ec.value()));
  return names;
}

Result<void> CreateEmptyPrivate(const std::string& path) {
  fs::path parent = fs::path(path).parent_path();
  // A bare file name has an empty parent, and there is nothing to create.
  if (!parent.empty()) TQ_TRY(os::MkdirAll(parent.string(), 0700));
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return PathError("open", path, errno);
  ::close(fd);
  return Ok();
}

}  // namespace tq::utils::files::internal
