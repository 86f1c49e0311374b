// Facts about the running process: its executable and its standard streams.
#pragma once

#include <string>

#include "lib/base/result.h"

namespace tq::os {

enum class StdStream { kStdin, kStdout, kStderr };

// The absolute path of the running executable.
Result<std::string> Executable();
// True when the stream is a character device (a console, /dev/null, ...).
bool IsCharDevice(StdStream stream);
// True when the stream is an interactive terminal.
bool IsTerminal(StdStream stream);

}  // namespace tq::os
