#include <sys/stat.h>
#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/winapi.h"
#include "pkg/utils/files/files_internal.h"

namespace tq::utils::files::internal {
namespace fs = std::filesystem;
namespace {

int ErrnoOf(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return EACCES;
    default:
      return EIO;
  }
}

}  // namespace

// A link or junction is a reparse point; unfollowed it is no directory, as
// lstat sees a symbolic link.
Stat StatPath(const std::string& path, bool follow) {
  std::wstring w = os::Widen(path);
  DWORD attrs = GetFileAttributesW(w.c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) return {Kind::kOther, ErrnoOf(GetLastError())};
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    if (!follow) return {Kind::kOther, 0};
    struct _stat64 st;
    if (_wstat64(w.c_str(), &st) != 0) return {Kind::kOther, errno};
    return {(st.st_mode & _S_IFDIR) != 0 ? Kind::kDirectory : Kind::kOther, 0};
  }
  return {(attrs & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::kDirectory : Kind::kOther, 0};
}

Result<std::vector<std::string>> DirectoryNames(const std::string& path) {
  std::error_code ec;
  std::vector<std::string> names;
  for (fs::directory_iterator it(os::FsPath(path), ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(os::PathString(it->path().filename()));
  }
  if (ec) {
    return Errorf("open {}: {}", path,
                  ec.category() == std::generic_category() ? ErrnoText(ec.value()) : ec.message());
  }
  return names;
}

// Through the atomic writer, which gives the file and the directories it
// makes an ACL for the owner alone.
Result<void> CreateEmptyPrivate(const std::string& path) {
  return os::WriteFileAtomic(path, "", 0600, 0700);
}

}  // namespace tq::utils::files::internal
