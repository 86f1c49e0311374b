// Helpers of the Windows halves: text at the system boundary (the
// program's strings are UTF-8, the W functions of the Windows API take and
// give UTF-16), error texts, and the command line and environment block
// that CreateProcessW takes. Only Windows code includes this header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::os {

// Invalid sequences become U+FFFD either way.
std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's text for a Windows error code (GetLastError or a socket
// error), without the trailing line end; "error N" when it has none.
std::string WindowsErrorText(unsigned long code);

// One argument as the C runtime's parser (CommandLineToArgvW) reads it
// back: quoted when it is empty or holds blanks or quotes, backslashes
// doubled only before a quote.
std::string QuoteWindowsArg(std::string_view arg);

struct WindowsCommand {
  std::wstring application;  // the program CreateProcessW starts
  std::wstring command_line;
};
// The command for `argv` whose program `program` (a path, as LookPath gives
// it) is. A batch file runs in the system's own cmd, which reads the line by
// rules of its own: every part is quoted there, and a part holding a quote,
// a line end or "%" (expanded even inside quotes) is refused. For cmd
// itself, what follows "/C" or "/K" is its own command line, passed on
// unquoted.
Result<WindowsCommand> WindowsCommandFor(const std::string& program,
                                         const std::vector<std::string>& argv);

// Our environment with the "NAME=value" entries of `extra` set (names
// compared without case, as Windows does), as the sorted block that
// CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT.
std::wstring WindowsEnvironmentBlock(const std::vector<std::string>& extra);

}  // namespace tq::os
