/*
 * Opens an address by running xdg-open and waiting for it, with its output captured so none
 * reaches the terminal.
 */
#include "lib/os/browser.h"
#include "lib/os/process.h"

namespace tq::os {

Result<void> OpenBrowser(const std::string& url) {
  Command cmd;
  cmd.argv = {"xdg-open", url};
  cmd.capture_stdout = true;
  cmd.capture_stderr = true;
  TQ_ASSIGN_OR_RETURN(ProcessResult r, Run(cmd));
  if (!r.Success()) return Errorf("xdg-open: {}", StatusText(r));
  return Ok();
}

}  // namespace tq::os
