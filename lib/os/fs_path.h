// std::filesystem paths from and to the program's UTF-8 strings: on Windows
// the narrow constructor of std::filesystem::path reads the ANSI code page.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tq::os {

inline std::filesystem::path FsPath(std::string_view utf8) {
  return std::filesystem::path(
      std::u8string_view(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

inline std::string PathString(const std::filesystem::path& p) {
  std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

}  // namespace tq::os
