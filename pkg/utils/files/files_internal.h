// The platform halves of files.cpp: files_posix.cpp and files_win32.cpp.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::utils::files::internal {

enum class Kind { kDirectory, kOther };
struct Stat {
  Kind kind = Kind::kOther;
  int err = 0;  // the C library's error number, 0 when the entry was found
};
// What `path` is, looking through a final link when `follow`.
Stat StatPath(const std::string& path, bool follow);

// The names in directory `path` (unsorted), or "open PATH: reason".
Result<std::vector<std::string>> DirectoryNames(const std::string& path);
// A new empty file readable by the owner only, with its missing parents
// (owner-only too): these files (kubeconfig, configuration) come to hold
// credentials.
Result<void> CreateEmptyPrivate(const std::string& path);

// strerror in Go's lower-case wording ("no such file or directory").
std::string ErrnoText(int err);
Error PathError(std::string_view op, const std::string& path, int err);

}  // namespace tq::utils::files::internal
