// `tq edit KIND NAME`: the object as YAML in a private temporary file, the
// user's editor on it, and a PUT when the file changed.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"
#include "lib/os/env.h"

namespace tq::cmd::edit {

std::unique_ptr<cli::Command> NewEdit(utils::Factory& f);

// The editor's command line before the file is added.
struct EditorCommand {
  std::vector<std::string> args;
  bool shell = false;  // args are the shell, its flag and the editor text
};

// The first of `names` set and not empty in `env` (else the platform's
// default editor): one word runs as it is; words split at blanks run
// without a shell; a text with quotes or backslashes runs through the
// shell of SHELL (else the platform's default shell).
EditorCommand DefaultEnvEditor(const os::EnvLookup& env, const std::vector<std::string>& names);
// The full command line: the path as one more argument, or for a shell
// command line appended to the editor text, quoted so the shell takes it
// literally.
std::vector<std::string> EditorArgs(const EditorCommand& editor, const std::string& path);

// While it lives, a termination signal (SIGTERM, SIGHUP) first removes the
// file `path` (the object may be a Secret), then ends the process as it
// would have; the previous handlers come back when it goes. Windows has no
// such signals: there it does nothing.
class RemoveOnTermination {
 public:
  explicit RemoveOnTermination(const std::string& path);
  ~RemoveOnTermination();
  RemoveOnTermination(const RemoveOnTermination&) = delete;
  RemoveOnTermination& operator=(const RemoveOnTermination&) = delete;
};

// The platform's defaults: "vi" and "/bin/sh" on POSIX systems, "notepad"
// and "cmd" on Windows.
extern const std::string_view kDefaultEditor;
extern const std::string_view kDefaultShell;

}  // namespace tq::cmd::edit
