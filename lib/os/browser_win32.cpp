#include "lib/base/strings.h"
#include "lib/os/browser.h"
#include "lib/os/env.h"
#include "lib/os/process.h"

namespace tq::os {

// The system's URL handler: rundll32 from System32 under SYSTEMROOT with
// "url.dll,FileProtocolHandler" and the address, waited for. The handler
// opens whatever it is given (a program path or a file: address runs or
// opens it), so only web addresses are handed on.
Result<void> OpenBrowser(const std::string& url) {
  std::string scheme = url.substr(0, url.find(':'));
  for (char& c : scheme) c = strings::AsciiLower(c);
  if (url.find(':') == std::string::npos || (scheme != "http" && scheme != "https")) {
    return Errorf("not a web address: {:?}", url);
  }
  Command cmd;
  cmd.argv = {Getenv("SYSTEMROOT") + "\\System32\\rundll32.exe", "url.dll,FileProtocolHandler",
              url};
  TQ_ASSIGN_OR_RETURN(ProcessResult r, Run(cmd));
  if (!r.Success()) return Errorf("rundll32: {}", StatusText(r));
  return Ok();
}

}  // namespace tq::os
