// The run wrapper every command uses: it copies the global flags and the
// positional arguments into the options record by field name (decided at
// compile time), then calls Validate and Run and hands each error to
// CheckError.
//
// The rules of an options record:
// - The fields the wrapper fills are PascalCase and named as below: Force,
//   Headers, NoWait, Output, Workspace, NonInteractive (set when stdout is
//   not a terminal), Context (the command's context), TessaryPath,
//   FlagsChanged, Resource and Name (the first arguments), Args and
//   DashArgs. A record that wants one declares the field and does nothing
//   else: no command wraps its run function to set them.
// - The command's own flags are PascalCase fields too; everything else the
//   record keeps (helpers, state between Validate and Run) is snake_case.
// - The record holds the Factory (`utils::Factory* f`) and reaches the
//   client, the streams and the configuration through it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "cli/pkg/cmd/utils/check_error.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace tq::cmd::utils {

// What an options record implements for the run wrapper.
class RunHandler {
 public:
  virtual ~RunHandler() = default;
  virtual Result<void> Run() = 0;
  virtual Result<void> Validate() = 0;
};

// Accepts and does nothing; records inherit whichever half they lack.
class DefaultHandler : public RunHandler {
 public:
  Result<void> Run() override { return Ok(); }
  Result<void> Validate() override { return Ok(); }
};

// The values the wrapper hands out; read once per run.
struct RunInputs {
  bool force = false;
  bool headers = true;
  bool no_wait = false;
  std::string output;
  std::string workspace;
  bool stdout_not_char_device = false;
  std::vector<std::string> flags_changed;
  std::vector<std::string> args;
  int args_len_at_dash = -1;
};
RunInputs ReadRunInputs(const cli::Command& cmd, const cli::Args& args);

// The registry name of the kind a word names; ErrUnknownResourceType.
Result<std::string> LookupResourceName(std::string_view word);
// The absolute path of the running program.
Result<std::string> ExecutablePath();

// Fills the fields `o` has, in the wrapper's order. Errors (an unknown kind,
// no executable path) go to CheckError.
template <class T>
void FillOptions(T& o, const cli::Command& cmd, const cli::Args& args) {
  RunInputs in = ReadRunInputs(cmd, args);
  if constexpr (requires { o.Force; }) o.Force = in.force;
  if constexpr (requires { o.Headers; }) o.Headers = in.headers;
  if constexpr (requires { o.NoWait; }) o.NoWait = in.no_wait;
  if constexpr (requires { o.Output; }) o.Output = in.output;
  if constexpr (requires { o.Workspace; }) o.Workspace = decltype(o.Workspace)(in.workspace);
  if constexpr (requires { o.NonInteractive; }) {
    if (in.stdout_not_char_device) o.NonInteractive = true;
  }
  if constexpr (requires { o.Context; }) o.Context = cmd.GetContext();
  if constexpr (requires { o.TessaryPath; }) {
    auto path = ExecutablePath();
    if (!path) CheckError(path.error());
    o.TessaryPath = *path;
  }
  if constexpr (requires { o.FlagsChanged; }) o.FlagsChanged = in.flags_changed;
  constexpr bool kHasResource = requires { o.Resource; };
  if constexpr (kHasResource) {
    if constexpr (requires { o.Name; }) {
      if (!in.args.empty()) {
        auto name = LookupResourceName(in.args[0]);
        if (!name) CheckError(name.error());
        o.Resource = *name;
      }
    }
  }
  if constexpr (requires { o.Name; }) {
    const size_t at = kHasResource ? 1 : 0;
    o.Name = in.args.size() > at ? in.args[at] : std::string();
  }
  const bool dash = in.args_len_at_dash >= 0;
  const size_t split = dash ? static_cast<size_t>(in.args_len_at_dash) : in.args.size();
  if constexpr (requires { o.Args; }) {
    o.Args = std::vector<std::string>(in.args.begin(), in.args.begin() + split);
  }
  if constexpr (requires { o.DashArgs; }) {
    if (dash) o.DashArgs = std::vector<std::string>(in.args.begin() + split, in.args.end());
  }
}

// The run function of a command over its options record.
template <class T>
cli::RunFunc DefaultRunFunc(std::shared_ptr<T> o) {
  static_assert(std::is_base_of_v<RunHandler, T>, "options must implement RunHandler");
  return [o](cli::Command& cmd, const cli::Args& args) {
    FillOptions(*o, cmd, args);
    CheckError(o->Validate());
    CheckError(o->Run());
  };
}

// The run function of command groups: prints the help.
void RunHelp(cli::Command& cmd, const cli::Args& args);
// A string flag's value (own or inherited); "" when there is none.
std::string GetFlagString(const cli::Command& cmd, std::string_view name);
// A bool flag's value; false when there is none.
bool GetFlagBool(const cli::Command& cmd, std::string_view name);
// Pre-run check of commands taking exactly one name: otherwise prints the
// help and fails with "name is missing".
Result<void> RequireName(cli::Command& cmd, const cli::Args& args);
// A prompt validator: "cannot be empty".
Result<void> NotEmpty(std::string_view answer);

}  // namespace tq::cmd::utils
