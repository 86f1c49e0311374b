#include <stdlib.h>
#include <windows.h>

#include <vector>

#include "lib/os/env.h"
#include "lib/os/winapi.h"

namespace tq::os {

std::optional<std::string> LookupEnv(std::string_view name) {
  std::wstring n = Widen(name);
  std::vector<wchar_t> buf(256);
  for (;;) {
    // An empty value also returns 0, and leaves the last error alone.
    SetLastError(ERROR_SUCCESS);
    DWORD got = GetEnvironmentVariableW(n.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (got == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (got < buf.size()) return Narrow(std::wstring_view(buf.data(), got));
    buf.resize(got);  // the size needed, terminator included
  }
}

// The C runtime keeps a copy of the environment for getenv (which libraries
// read); both are changed. The runtime cannot hold an empty value (and
// unsets the process's variable too when given one), so an empty variable
// is unset there and then set empty in the process's own block.
Result<void> Setenv(std::string_view name, std::string_view value) {
  std::wstring n = Widen(name);
  std::wstring v = Widen(value);
  if (name.empty() || name.find('=') != std::string_view::npos) {
    return Errorf("setenv {}: invalid argument", name);
  }
  _wputenv_s(n.c_str(), v.c_str());
  if (!SetEnvironmentVariableW(n.c_str(), v.c_str())) {
    return Errorf("setenv {}: {}", name, WindowsErrorText(GetLastError()));
  }
  return Ok();
}

Result<void> Unsetenv(std::string_view name) {
  std::wstring n = Widen(name);
  if (!SetEnvironmentVariableW(n.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return Errorf("unsetenv {}: {}", name, WindowsErrorText(GetLastError()));
  }
  _wputenv_s(n.c_str(), L"");
  return Ok();
}

}  // namespace tq::os
