// The user's home directory. Each platform has its own rule; both rules are
// pure functions of the environment so that either can be tested anywhere.
#pragma once

#include <string>

#include "lib/os/env.h"

namespace tq::os {

// Windows: HOMEDRIVE immediately followed by HOMEPATH; when that is empty,
// USERPROFILE (possibly empty).
std::string WindowsHomeDir(const EnvLookup& env);
// POSIX: HOME (possibly empty).
std::string PosixHomeDir(const EnvLookup& env);
// The rule of the platform this program was built for, over the process
// environment.
std::string HomeDir();

}  // namespace tq::os
