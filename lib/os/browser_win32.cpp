#include <shellapi.h>
#include <windows.h>

#include "lib/os/browser.h"

namespace tq::os {

Result<void> OpenBrowser(const std::string& url) {
  // The address is passed as the file to open, not parsed as a command line.
  auto rc = reinterpret_cast<INT_PTR>(
      ShellExecuteA(nullptr, "open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc <= 32) return Errorf("open browser: error {}", rc);
  return Ok();
}

}  // namespace tq::os
