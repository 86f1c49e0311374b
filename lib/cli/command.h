// The command tree: commands with use lines, help texts, aliases, hidden and
// deprecated commands, local and persistent flags, argument checks, hooks
// and run functions; finding the command for a command line, parsing its
// flags and running it; help output.
//
// Execute (on the root) prints every error it returns as "Error: <text>" on
// the root's error stream, unless errors are silenced or the error carries
// ErrReported; usage text follows unless usage is silenced.
#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/cli/flag.h"

namespace tq::cli {

using Args = std::vector<std::string>;
using ArgsFunc = std::function<Result<void>(const Command&, const Args&)>;
using RunFunc = std::function<void(Command&, const Args&)>;
using RunEFunc = std::function<Result<void>(Command&, const Args&)>;

// An error a command has already shown to the user: Execute returns it
// without printing it again.
inline constexpr Sentinel ErrReported{"error already reported"};

// Argument checks.
ArgsFunc NoArgs();  // "unknown command "x" for "tq get""
ArgsFunc ArbitraryArgs();
ArgsFunc MinimumNArgs(int n);
ArgsFunc MaximumNArgs(int n);
ArgsFunc ExactArgs(int n);
ArgsFunc RangeArgs(int min, int max);

class Command {
 public:
  // `use` is the one-line usage: the command's name first ("get [kind]").
  explicit Command(std::string use, std::string short_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;
  ~Command();

  // Settings; each returns the command for chaining.
  Command& SetUse(std::string use);
  Command& SetShort(std::string text);
  Command& SetLong(std::string text);
  Command& SetExample(std::string text);
  Command& SetAliases(std::vector<std::string> aliases);
  // Hidden commands run but are not listed in help, completion or pages.
  Command& SetHidden(bool hidden = true);
  // Deprecated commands run (with a notice) but are not listed.
  Command& SetDeprecated(std::string message);
  // No usage text after an error; on the root it holds for the whole tree.
  Command& SetSilenceUsage(bool silence = true);
  // Execute prints no errors; on the root it holds for the whole tree.
  Command& SetSilenceErrors(bool silence = true);
  // The usage line does not get " [flags]".
  Command& SetDisableFlagsInUseLine(bool disable = true);
  // All words after the command are positional arguments.
  Command& SetDisableFlagParsing(bool disable = true);
  // The argument check; without one, any arguments are accepted except that
  // the root with children refuses words that name no child.
  Command& SetArgs(ArgsFunc check);
  Command& SetRun(RunFunc run);
  Command& SetRunE(RunEFunc run);
  Command& SetPreRun(RunFunc hook);
  Command& SetPreRunE(RunEFunc hook);
  // Runs before the command and every descendant's; only the nearest
  // ancestor's (or the command's own) hook runs.
  Command& SetPersistentPreRun(RunFunc hook);
  Command& SetPersistentPreRunE(RunEFunc hook);
  // Fixed candidates for the first argument.
  Command& SetValidArgs(std::vector<std::string> args);
  // Dynamic candidates for the positional arguments.
  Command& SetValidArgsFunction(CompletionFunc fn);

  const std::string& Use() const { return use_; }
  // The first word of the use line.
  std::string Name() const;
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  const std::string& Example() const { return example_; }
  const std::vector<std::string>& Aliases() const { return aliases_; }
  bool Hidden() const { return hidden_; }
  const std::string& Deprecated() const { return deprecated_; }
  const std::vector<std::string>& ValidArgs() const { return valid_args_; }
  const CompletionFunc& ValidArgsFunction() const { return valid_args_fn_; }
  bool DisableFlagParsing() const { return disable_flag_parsing_; }
  bool HasAlias(std::string_view name) const;

  // The tree. Children keep the order they were added in.
  Command* AddCommand(std::unique_ptr<Command> child);
  // Children made when they are first looked at, by `add` calling
  // AddCommand: a command with many children most runs never reach costs
  // nothing to set up.
  Command& SetLazyCommands(std::function<void(Command&)> add);
  // One child made only when it is looked up by `name` or one of `aliases`
  // (which must be those of the command `make` returns), or when all the
  // children are listed. It keeps its place among the others.
  Command& AddLazyCommand(std::string name, std::vector<std::string> aliases,
                          std::function<std::unique_ptr<Command>()> make);
  Command* Parent() const { return parent_; }
  Command& Root();
  const std::vector<std::unique_ptr<Command>>& Commands() const { return Children(); }
  // Children sorted by name, as help, completion and pages list them.
  std::vector<Command*> SortedCommands() const;
  // The child named `name` or having it as an alias.
  Command* FindChild(std::string_view name) const;
  bool HasSubCommands() const;
  bool HasAvailableSubCommands() const;
  bool Runnable() const;
  // Not hidden, not deprecated, not the help command, and runnable or with
  // available children.
  bool IsAvailableCommand() const;
  // Neither runnable nor with available children: a help topic.
  bool IsAdditionalHelpTopicCommand() const;
  // "tq create cluster".
  std::string CommandPath() const;
  // The command path followed by the rest of the use line, and " [flags]"
  // when the command has flags.
  std::string UseLine() const;
  // "name, alias1, alias2".
  std::string NameAndAliases() const;

  // Flags defined on this command only.
  FlagSet& Flags() { return flags_; }
  // Flags defined here and inherited by every descendant.
  FlagSet& PersistentFlags() { return persistent_flags_; }
  // This command's flags (local, then persistent) and the persistent flags
  // of its ancestors, nearest first; a name already seen hides the rest.
  std::vector<Flag*> AllFlags() const;
  // Flags defined on this command (local and persistent).
  std::vector<Flag*> LocalFlags() const;
  // Ancestors' persistent flags not hidden by this command's own.
  std::vector<Flag*> InheritedFlags() const;
  // A flag of this command, own or inherited; nullptr when there is none.
  Flag* LookupFlag(std::string_view name) const;
  bool Changed(std::string_view name) const;
  // Names of all flags of the command that were given (or Set), sorted.
  std::vector<std::string> ChangedFlags() const;
  // Sets a flag's value as if given on the command line.
  Result<void> SetFlag(std::string_view name, std::string_view value);
  Result<bool> GetBool(std::string_view name) const;
  Result<std::string> GetString(std::string_view name) const;
  Result<int> GetInt(std::string_view name) const;
  Result<int64_t> GetInt64(std::string_view name) const;
  Result<std::chrono::nanoseconds> GetDuration(std::string_view name) const;
  Result<std::vector<std::string>> GetStringSlice(std::string_view name) const;
  Result<std::vector<std::string>> GetStringArray(std::string_view name) const;
  Result<std::map<std::string, std::string>> GetStringToString(std::string_view name) const;
  // Completion of a flag's value; the flag must exist on this command (own
  // or inherited).
  Result<void> RegisterFlagCompletionFunc(std::string_view name, CompletionFunc fn);
  // Adds "-h, --help" unless the command already has a help flag.
  void InitDefaultHelpFlag();

  // Parses `args` against AllFlags(); the positional arguments are kept.
  Result<void> ParseFlags(const Args& args);
  const Args& ParsedArgs() const { return parsed_args_; }
  // How many positional arguments came before "--"; -1 without "--".
  int ArgsLenAtDash() const { return args_len_at_dash_; }

  // Streams; unset ones are taken from the parent, then the process's.
  void SetOut(std::ostream* out) { out_ = out; }
  void SetErr(std::ostream* err) { err_ = err; }
  void SetIn(std::istream* in) { in_ = in; }
  std::ostream& OutOrStdout() const;
  std::ostream& ErrOrStderr() const;
  std::istream& InOrStdin() const;
  // The context; unset ones are the parent's, then the background context.
  void SetContext(tq::Context ctx) {
    ctx_ = std::move(ctx);
    has_ctx_ = true;
  }
  tq::Context GetContext() const;

  // Help: the long text (else the short one), then the usage text.
  std::string HelpText();
  std::string UsageText();
  // Writes HelpText() to the output stream.
  void Help();

  // Splits `args` into the command they name and the rest; the error of the
  // root with children for a first word that names no child.
  Result<std::pair<Command*, Args>> Find(const Args& args);
  // Runs the command line `args` (without the program name) on this root.
  Result<void> Execute(const Args& args);

 private:
  Result<void> ExecuteFound(const Args& args);
  void InitDefaultHelpCmd();
  template <class T>
  Result<T> Get(std::string_view name, std::string_view type) const;

  std::string use_;
  std::string short_;
  std::string long_;
  std::string example_;
  std::vector<std::string> aliases_;
  std::string deprecated_;
  bool hidden_ = false;
  bool silence_usage_ = false;
  bool silence_errors_ = false;
  bool disable_flags_in_use_line_ = false;
  bool disable_flag_parsing_ = false;
  bool is_help_command_ = false;
  ArgsFunc args_check_;
  RunFunc run_;
  RunEFunc run_e_;
  RunFunc pre_run_;
  RunEFunc pre_run_e_;
  RunFunc persistent_pre_run_;
  RunEFunc persistent_pre_run_e_;
  std::vector<std::string> valid_args_;
  CompletionFunc valid_args_fn_;

  Command* parent_ = nullptr;
  struct PendingChild {
    size_t slot;  // its place in children_, empty until made
    std::string name;
    std::vector<std::string> aliases;
    std::function<std::unique_ptr<Command>()> make;
  };
  // Every child, made.
  const std::vector<std::unique_ptr<Command>>& Children() const;
  // Runs the SetLazyCommands function once; pending children stay pending.
  void RunLazyAdd() const;
  Command* Make(PendingChild& pending) const;
  std::vector<std::unique_ptr<Command>> children_;
  mutable std::function<void(Command&)> lazy_children_;
  mutable std::vector<PendingChild> pending_;
  FlagSet flags_;
  FlagSet persistent_flags_;
  Args parsed_args_;
  int args_len_at_dash_ = -1;

  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  tq::Context ctx_;
  bool has_ctx_ = false;
};

}  // namespace tq::cli
