/*
 * Gathers flags, positional arguments and stdout's terminal state into one RunInputs snapshot,
 * which FillOptions copies into a command's options record, and supplies small argument and prompt
 * checks.
 */
#include "cli/pkg/cmd/utils/run.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "lib/os/system.h"

namespace tq::cmd::utils {

std::string GetFlagString(const cli::Command& cmd, std::string_view name) {
  auto v = cmd.GetString(name);
  return v ? *v : std::string();
}

bool GetFlagBool(const cli::Command& cmd, std::string_view name) {
  auto v = cmd.GetBool(name);
  return v ? *v : false;
}

RunInputs ReadRunInputs(const cli::Command& cmd, const cli::Args& args) {
  RunInputs in;
  in.force = GetFlagBool(cmd, "force");
  // Not read through GetFlagBool, whose fallback is false: a command without this flag must keep
  // headers on.
  auto headers = cmd.GetBool("show-headers");
  in.headers = headers ? *headers : true;
  in.no_wait = GetFlagBool(cmd, "no-wait");
  in.output = GetFlagString(cmd, "output");
  in.workspace = GetFlagString(cmd, "workspace");
  in.stdout_not_char_device = !os::IsCharDevice(os::StdStream::kStdout);
  in.flags_changed = cmd.ChangedFlags();
  in.args = args;
  in.args_len_at_dash = cmd.ArgsLenAtDash();
  // FillOptions uses this as an iterator offset, so it must not pass the end: 3 with two arguments
  // becomes 2, leaving DashArgs empty. A negative value, meaning no dash, stays.
  if (in.args_len_at_dash > static_cast<int>(args.size())) {
    in.args_len_at_dash = static_cast<int>(args.size());
  }
  return in;
}

Result<std::string> ExecutablePath() { return os::Executable(); }

void RunHelp(cli::Command& cmd, const cli::Args&) { cmd.Help(); }

Result<void> RequireName(cli::Command& cmd, const cli::Args& args) {
  // Two or more names fail just like none.
  if (args.size() == 1) return Ok();
  cmd.Help();
  return Error(errors::ErrMissingName);
}

Result<void> NotEmpty(std::string_view answer) {
  // A lone space passes, since nothing is trimmed.
  if (answer.empty()) return Error("cannot be empty");
  return Ok();
}

}  // namespace tq::cmd::utils
