// The console set-up at process start, called first thing by main (where
// the platform would run a package initialiser).
#pragma once

namespace tq::cmd::utils {

// On Windows, puts the standard streams in binary mode (output lines end in
// "\n" alone, as on other systems) and switches standard output's console
// to virtual-terminal processing so that colours and markers render;
// failures are ignored.
void SetUpConsole();

}  // namespace tq::cmd::utils
