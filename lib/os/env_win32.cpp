#include <windows.h>

#include <vector>

#include "lib/os/env.h"

namespace tq::os {

std::optional<std::string> LookupEnv(std::string_view name) {
  std::string n(name);
  DWORD size = GetEnvironmentVariableA(n.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::vector<char> buf(size);
  DWORD got = GetEnvironmentVariableA(n.c_str(), buf.data(), size);
  return std::string(buf.data(), got);
}

Result<void> Setenv(std::string_view name, std::string_view value) {
  if (!SetEnvironmentVariableA(std::string(name).c_str(), std::string(value).c_str())) {
    return Errorf("setenv {}: error {}", name, GetLastError());
  }
  return Ok();
}

Result<void> Unsetenv(std::string_view name) {
  if (!SetEnvironmentVariableA(std::string(name).c_str(), nullptr)) {
    return Errorf("unsetenv {}: error {}", name, GetLastError());
  }
  return Ok();
}

}  // namespace tq::os
