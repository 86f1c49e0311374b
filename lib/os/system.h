// Facts about the running process (its id, executable and standard
// streams) and the machine's host name.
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
// Makes the C runtime's standard streams pass bytes as they are: on
// Windows they start in text mode, which writes "\n" as "\r\n" and reads
// Ctrl-Z as the end; nothing to do elsewhere.
void SetBinaryStdStreams();
// The id of the running process.
int ProcessId();
// The machine's host name; empty when the system does not say.
std::string Hostname();

}  // namespace tq::os
