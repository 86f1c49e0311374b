// A private temporary directory, removed with everything in it when the
// object goes away.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::testing {

class TempDir {
 public:
  static Result<TempDir> Create(std::string_view prefix = "tq-test");
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::string& Path() const { return path_; }
  // Writes `content` to a file below the directory (parents made) and
  // gives its full path.
  Result<std::string> Write(std::string_view relative, std::string_view content) const;
  // The content of a file below the directory.
  Result<std::string> Read(std::string_view relative) const;

 private:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// The content of any file; "" when it cannot be read.
std::string ReadFile(const std::string& path);

}  // namespace tq::testing
