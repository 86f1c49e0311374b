// The console set-up at process start, called first thing by main (where
// the platform would run a package initialiser).
#pragma once

namespace tq::cmd::utils {

// On Windows, switches standard output's console to virtual-terminal
// processing so that colours and markers render; failures are ignored.
void SetUpConsole();

}  // namespace tq::cmd::utils
