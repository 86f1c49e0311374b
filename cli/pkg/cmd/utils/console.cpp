#include "cli/pkg/cmd/utils/console.h"

#include "lib/term/term.h"

namespace tq::cmd::utils {

void SetUpConsole() { (void)term::EnableVirtualTerminalOutput(); }

}  // namespace tq::cmd::utils
