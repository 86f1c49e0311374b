// Child processes started from an argument vector (never through a shell).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/base/result.h"

namespace tq::os {

struct Command {
  // argv[0] is looked up in PATH unless it contains a "/". On Windows each
  // argument is quoted for the C runtime's parser, except what follows
  // "cmd /C" (cmd's own command line); batch files run through cmd and
  // refuse arguments it would read as syntax.
  std::vector<std::string> argv;
  // Data written to the child's standard input; nullopt inherits ours.
  std::optional<std::string> stdin_data;
  // Capture the child's output instead of sharing ours.
  bool capture_stdout = false;
  bool capture_stderr = false;
  // "NAME=value" entries added to (or replacing in) our environment.
  std::vector<std::string> extra_env;
  // Working directory; empty keeps ours.
  std::string dir;
  // While the child runs, an interrupt or quit typed at the terminal goes
  // to the child alone (as for an interactive editor): we ignore SIGINT and
  // SIGQUIT until it has exited, and the child starts with their defaults.
  bool ignore_interrupts = false;
};

struct ProcessResult {
  int exit_code = 0;  // -1 when ended by a signal
  int signal = 0;     // the signal that ended it, or 0
  std::string out;    // captured standard output
  std::string err;    // captured standard error
  bool Success() const { return exit_code == 0 && signal == 0; }
};

// The path of the program `name` would run: itself when it contains a "/",
// else the first executable file of that name in PATH.
Result<std::string> LookPath(const std::string& name);

// Runs the command to its end. Failing to start is an error; a non-zero
// exit is not (see ProcessResult).
Result<ProcessResult> Run(const Command& cmd);

// Text of a finished process's status in Go's words ("exit status 2",
// "signal: killed"), for callers that turn a failure into an error.
std::string StatusText(const ProcessResult& result);

}  // namespace tq::os
