/*
 * Owns a temporary directory and deletes it with everything inside when the owner goes. Ownership
 * is held in path_ alone: moves empty the source's path, and an empty path means there is nothing
 * to delete. Write and Read work on paths below the directory, while ReadFile takes any path.
 */
#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/os/file.h"
#include "lib/os/fs_path.h"

namespace tq::testing {

Result<TempDir> TempDir::Create(std::string_view prefix) {
  TQ_ASSIGN_OR_RETURN(std::string path, os::MakeTempDir("", std::string(prefix) + "-*"));
  return TempDir(std::move(path));
}

// Cleared explicitly, as a moved-from string has no promised value, and a leftover path would make
// the source delete the new owner's directory.
TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check, self-assignment would delete the directory it is meant to keep.
  if (this != &other) {
    if (!path_.empty()) (void)os::RemoveAll(path_);
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempDir::~TempDir() {
  // Read-only files too (Windows refuses to delete those otherwise).
  if (!path_.empty()) (void)os::RemoveAll(path_);
}

Result<std::string> TempDir::Write(std::string_view relative, std::string_view content) const {
  std::filesystem::path p = os::FsPath(path_) / os::FsPath(relative);
  std::error_code ec;
  // The error code is not looked at, because a missing parent makes the open fail and is reported
  // below.
  std::filesystem::create_directories(p.parent_path(), ec);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // Closing flushes, so it comes before the check to catch late write errors.
  out.close();
  if (!out) return Errorf("cannot write {}", os::PathString(p));
  return os::PathString(p);
}

Result<std::string> TempDir::Read(std::string_view relative) const {
  std::filesystem::path p = os::FsPath(path_) / os::FsPath(relative);
  std::ifstream in(p, std::ios::binary);
  if (!in) return Errorf("cannot read {}", os::PathString(p));
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A file that cannot be opened gives "", the same as an empty one; TempDir::Read tells them apart.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace tq::testing
