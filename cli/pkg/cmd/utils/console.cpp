/*
 * Delegates to the platform libraries and discards the result of terminal processing.
 */
#include "cli/pkg/cmd/utils/console.h"

#include "lib/os/system.h"
#include "lib/term/term.h"

namespace tq::cmd::utils {

void SetUpConsole() {
  os::SetBinaryStdStreams();
  (void)term::EnableVirtualTerminalOutput();
}

}  // namespace tq::cmd::utils
