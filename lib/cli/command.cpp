/*
 * Runs a tree of commands: Execute finds the command the words name, parses its flags, runs checks
 * and hooks, then the run function, and prints errors and usage. A parent owns its children and
 * each child points back at it; persistent flags, streams, context and persistent hooks are looked
 * up along that chain. Children can be made lazily, so code that needs them all goes through
 * Children(), while FindChild makes just the one it matches. Parsing leaves its result in
 * parsed_args_ and in the flags themselves; ParseFlags clears the former but does not reset the
 * latter.
 */
#include "lib/cli/command.h"

#include <algorithm>
#include <iostream>

#include "lib/base/gofmt.h"
#include "lib/cli/completion.h"

namespace tq::cli {
namespace {

// Narrowest name column in the list of commands; the longest child name, listed or not, can widen
// it.
constexpr size_t kMinNamePadding = 11;

std::string TrimRight(std::string s) {
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) {
    s.pop_back();
  }
  return s;
}

// Judges from the flag definitions alone, before anything is parsed. Callers have already dealt
// with "--" and with words that hold '='. A group such as "-abc" is longer than two characters and
// gives false, so the word after it is looked at on its own.
bool TakesValue(const std::vector<Flag*>& flags, std::string_view arg) {
  // "--name value" or "-n value": the next word is the flag's value unless
  // the flag has an optional value (a bool). Unknown flags take one too.
  if (arg.starts_with("--")) {
    std::string_view name = arg.substr(2);
    for (Flag* f : flags) {
      if (f->Name() == name) return f->NoOptDefVal().empty();
    }
    return true;
  }
  if (arg.size() == 2 && arg[0] == '-') {
    for (Flag* f : flags) {
      if (f->Shorthand().size() == 1 && f->Shorthand()[0] == arg[1]) {
        return f->NoOptDefVal().empty();
      }
    }
    return true;
  }
  return false;
}

// The words of `args` that are neither flags nor flag values, up to "--".
std::vector<std::string> StripFlags(const Args& args, const std::vector<Flag*>& flags) {
  // With --ns taking a value and -v a bool, {"--ns", "x", "get", "-v", "pod"} gives {"get",
  // "pod"}. Find uses the first of these as the name of the next command.
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-") && s.find('=') == std::string::npos && TakesValue(flags, s)) {
      ++i;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// `args` without the first word that is `x` and neither a flag nor a flag
// value.
Args ArgsMinusFirst(const Args& args, std::string_view x, const std::vector<Flag*>& flags) {
  // Must skip exactly the words StripFlags skips, or it would remove a flag's value instead of the
  // command name: {"--ns", "get", "get", "pod"} without "get" is {"--ns", "get", "pod"}. Flags
  // stay in, because the command found parses them later.
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (s.starts_with("-") && s.find('=') == std::string::npos && TakesValue(flags, s)) {
      ++i;
      continue;
    }
    if (!s.starts_with("-") && s == x) {
      Args out(args.begin(), args.begin() + static_cast<long>(i));
      out.insert(out.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return out;
    }
  }
  return args;
}

// The first match wins. AllFlags lists local flags before inherited ones and drops duplicates by
// name only, so a local shorthand hides the same letter further up.
Flag* FindByShorthand(const std::vector<Flag*>& flags, char c) {
  for (Flag* f : flags) {
    if (f->Shorthand().size() == 1 && f->Shorthand()[0] == c) return f;
  }
  return nullptr;
}

Flag* FindByName(const std::vector<Flag*>& flags, std::string_view name) {
  for (Flag* f : flags) {
    if (f->Name() == name) return f;
  }
  return nullptr;
}

// The deprecation notice comes after a successful Set, so a bad value yields just the error.
Result<void> SetParsed(Flag& f, std::string_view value, std::ostream& err) {
  TQ_TRY(f.Set(value));
  if (!f.Deprecated().empty()) {
    err << "Flag --" << f.Name() << " has been deprecated, " << f.Deprecated() << "\n";
  }
  return Ok();
}

std::string Rpad(const std::string& s, size_t n) {
  std::string out = s;
  if (out.size() < n) out.append(n - out.size(), ' ');
  return out;
}

}  // namespace

// The message has the form Find uses for a stray word, so a mistyped subcommand reads the same
// whichever of the two refuses it.
ArgsFunc NoArgs() {
  return [](const Command& cmd, const Args& args) -> Result<void> {
    if (!args.empty()) {
      return Errorf("unknown command {} for {}", Quote(args[0]), Quote(cmd.CommandPath()));
    }
    return Ok();
  };
}

// Not the same as setting no check: Find refuses stray words on a root with subcommands only while
// args_check_ is empty.
ArgsFunc ArbitraryArgs() {
  return [](const Command&, const Args&) -> Result<void> { return Ok(); };
}

// The size is cast to int in these checks so that the comparison is signed; against an unsigned
// size a negative n would turn into a huge number.
ArgsFunc MinimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (static_cast<int>(args.size()) < n) {
      return Errorf("requires at least {} arg(s), only received {}", n, args.size());
    }
    return Ok();
  };
}

ArgsFunc MaximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (static_cast<int>(args.size()) > n) {
      return Errorf("accepts at most {} arg(s), received {}", n, args.size());
    }
    return Ok();
  };
}

ArgsFunc ExactArgs(int n) {
  return [n](const Command&, const Args& args) -> Result<void> {
    if (static_cast<int>(args.size()) != n) {
      return Errorf("accepts {} arg(s), received {}", n, args.size());
    }
    return Ok();
  };
}

// Both bounds are inclusive.
ArgsFunc RangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Result<void> {
    int n = static_cast<int>(args.size());
    if (n < min || n > max) {
      return Errorf("accepts between {} and {} arg(s), received {}", min, max, n);
    }
    return Ok();
  };
}

Command::Command(std::string use, std::string short_text)
    : use_(std::move(use)), short_(std::move(short_text)) {}

Command::~Command() = default;

// The setters replace the former value and return the command, so calls can be chained.
Command& Command::SetUse(std::string use) {
  use_ = std::move(use);
  return *this;
}
Command& Command::SetShort(std::string text) {
  short_ = std::move(text);
  return *this;
}
Command& Command::SetLong(std::string text) {
  long_ = std::move(text);
  return *this;
}
Command& Command::SetExample(std::string text) {
  example_ = std::move(text);
  return *this;
}
Command& Command::SetAliases(std::vector<std::string> aliases) {
  aliases_ = std::move(aliases);
  return *this;
}
Command& Command::SetHidden(bool hidden) {
  hidden_ = hidden;
  return *this;
}
Command& Command::SetDeprecated(std::string message) {
  deprecated_ = std::move(message);
  return *this;
}
Command& Command::SetSilenceUsage(bool silence) {
  silence_usage_ = silence;
  return *this;
}
Command& Command::SetSilenceErrors(bool silence) {
  silence_errors_ = silence;
  return *this;
}
Command& Command::SetDisableFlagsInUseLine(bool disable) {
  disable_flags_in_use_line_ = disable;
  return *this;
}
Command& Command::SetDisableFlagParsing(bool disable) {
  disable_flag_parsing_ = disable;
  return *this;
}
Command& Command::SetArgs(ArgsFunc check) {
  args_check_ = std::move(check);
  return *this;
}
Command& Command::SetRun(RunFunc run) {
  run_ = std::move(run);
  return *this;
}
// If both run functions are set, ExecuteFound calls this one and ignores the one from SetRun. The
// two pre-run pairs follow the same rule.
Command& Command::SetRunE(RunEFunc run) {
  run_e_ = std::move(run);
  return *this;
}
Command& Command::SetPreRun(RunFunc hook) {
  pre_run_ = std::move(hook);
  return *this;
}
Command& Command::SetPreRunE(RunEFunc hook) {
  pre_run_e_ = std::move(hook);
  return *this;
}
Command& Command::SetPersistentPreRun(RunFunc hook) {
  persistent_pre_run_ = std::move(hook);
  return *this;
}
Command& Command::SetPersistentPreRunE(RunEFunc hook) {
  persistent_pre_run_e_ = std::move(hook);
  return *this;
}
Command& Command::SetValidArgs(std::vector<std::string> args) {
  valid_args_ = std::move(args);
  return *this;
}
Command& Command::SetValidArgsFunction(CompletionFunc fn) {
  valid_args_fn_ = std::move(fn);
  return *this;
}

// "help [command]" gives "help". Without a space find returns npos and substr takes the whole
// string.
std::string Command::Name() const {
  size_t end = use_.find(' ');
  return use_.substr(0, end);
}

bool Command::HasAlias(std::string_view name) const {
  return std::find(aliases_.begin(), aliases_.end(), name) != aliases_.end();
}

// Takes ownership. The returned pointer stays good while children_ grows, since only the
// unique_ptrs move. Names are not checked for duplicates; FindChild returns the earlier one.
Command* Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return children_.back().get();
}

Command& Command::SetLazyCommands(std::function<void(Command&)> add) {
  lazy_children_ = std::move(add);
  return *this;
}

// An empty slot in children_ holds the place, so a child made later still sits in the order of
// registration. The slot number is the size before the slot is added, so the entry in pending_ has
// to come first. Until the child is made, lookups compare the name and aliases given here;
// afterwards they use the command's own, so the two should agree.
Command& Command::AddLazyCommand(std::string name, std::vector<std::string> aliases,
                                 std::function<std::unique_ptr<Command>()> make) {
  pending_.push_back({children_.size(), std::move(name), std::move(aliases), std::move(make)});
  children_.emplace_back();
  return *this;
}

// Looking at the children is not a change of the command as its users see
// it: they were there all along.
void Command::RunLazyAdd() const {
  if (lazy_children_) {
    // Taken out and cleared before the call, so it runs once, and a Children() or FindChild() from
    // inside it does not start it again. A moved-from std::function has an unspecified value,
    // hence the explicit nullptr.
    auto add = std::move(lazy_children_);
    lazy_children_ = nullptr;
    add(const_cast<Command&>(*this));
  }
}

// Sets the parent itself, as the child does not pass through AddCommand. Callers take the entry
// out of pending_ first, so a lookup made while make() runs cannot make the same child twice. The
// slot number stays right because children_ is only appended to.
Command* Command::Make(PendingChild& pending) const {
  auto& self = const_cast<Command&>(*this);
  auto child = pending.make();
  child->parent_ = &self;
  self.children_[pending.slot] = std::move(child);
  return self.children_[pending.slot].get();
}

// Makes whatever is still pending, so callers can use the entries without a null check. The
// reference is to the live vector: adding a command while iterating over it may invalidate the
// iterators.
const std::vector<std::unique_ptr<Command>>& Command::Children() const {
  RunLazyAdd();
  if (!pending_.empty()) {
    auto pending = std::move(pending_);
    pending_.clear();
    for (auto& p : pending) Make(p);
  }
  return children_;
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_ != nullptr) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::SortedCommands() const {
  std::vector<Command*> out;
  // The call to Children() also makes the pending ones; the loop below reads children_ directly
  // and would meet null slots without it.
  out.reserve(Children().size());
  for (const auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

// Makes at most one child, leaving the others pending, which is why null slots are skipped in the
// loops. If a made command has the alias "ls" and a pending one is named "ls", the pending one is
// made and returned.
Command* Command::FindChild(std::string_view name) const {
  RunLazyAdd();
  auto make_pending = [this](auto matches) -> Command* {
    for (size_t i = 0; i < pending_.size(); ++i) {
      if (!matches(pending_[i])) continue;
      // Moved out before the erase, which shifts later entries into this position, while Make
      // still needs the data.
      PendingChild p = std::move(pending_[i]);
      pending_.erase(pending_.begin() + static_cast<ptrdiff_t>(i));
      return Make(p);
    }
    return nullptr;
  };
  // Names before aliases, as among made children.
  for (const auto& c : children_) {
    if (c && c->Name() == name) return c.get();
  }
  if (Command* c = make_pending([&](const PendingChild& p) { return p.name == name; })) return c;
  for (const auto& c : children_) {
    if (c && c->HasAlias(name)) return c.get();
  }
  return make_pending([&](const PendingChild& p) {
    return std::find(p.aliases.begin(), p.aliases.end(), name) != p.aliases.end();
  });
}

// Pending children count through their empty slots, so nothing has to be made to answer this.
bool Command::HasSubCommands() const {
  RunLazyAdd();
  return !children_.empty();
}

bool Command::HasAvailableSubCommands() const {
  for (const auto& c : Children()) {
    if (c->IsAvailableCommand()) return true;
  }
  return false;
}

bool Command::Runnable() const { return run_ || run_e_; }

// A command that cannot run itself is available only if something below it is, so this may recurse
// and make pending children. The help command is excluded here; the listings let it in by its own
// flag.
bool Command::IsAvailableCommand() const {
  if (!deprecated_.empty() || hidden_ || is_help_command_) return false;
  return Runnable() || HasAvailableSubCommands();
}

// True for a command that cannot run and leads to nothing that can, so that it has only text to
// show. Hidden and deprecated children do not count against it.
bool Command::IsAdditionalHelpTopicCommand() const {
  if (Runnable() || !deprecated_.empty() || hidden_) return false;
  for (const auto& c : Children()) {
    if (!c->IsAdditionalHelpTopicCommand() && c->IsAvailableCommand()) {
      return false;
    }
  }
  return true;
}

std::string Command::CommandPath() const {
  if (parent_ == nullptr) return Name();
  return parent_->CommandPath() + " " + Name();
}

std::string Command::UseLine() const {
  // Ancestors contribute just their names, while this command contributes its whole use text with
  // the argument pattern.
  std::string line = parent_ == nullptr ? use_ : parent_->CommandPath() + " " + use_;
  if (disable_flags_in_use_line_) return line;
  bool has_flags = false;
  for (const Flag* f : AllFlags()) {
    if (!f->Hidden()) has_flags = true;
  }
  if (has_flags && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

std::string Command::NameAndAliases() const {
  std::string out = Name();
  for (const auto& a : aliases_) out += ", " + a;
  return out;
}

// Own flags come first, so a persistent flag of the same name is left out. The pointers refer to
// flags held by this command's sets.
std::vector<Flag*> Command::LocalFlags() const {
  std::vector<Flag*> out;
  for (const auto& f : flags_.All()) out.push_back(f.get());
  for (const auto& f : persistent_flags_.All()) {
    if (FindByName(out, f->Name()) == nullptr) out.push_back(f.get());
  }
  return out;
}

// Walks from the nearest ancestor to the root and keeps the first flag of each name, so a closer
// definition hides a farther one and a local flag hides both.
std::vector<Flag*> Command::InheritedFlags() const {
  std::vector<Flag*> local = LocalFlags();
  std::vector<Flag*> out;
  for (const Command* p = parent_; p != nullptr; p = p->parent_) {
    for (const auto& f : p->persistent_flags_.All()) {
      if (FindByName(local, f->Name()) == nullptr && FindByName(out, f->Name()) == nullptr) {
        out.push_back(f.get());
      }
    }
  }
  return out;
}

std::vector<Flag*> Command::AllFlags() const {
  std::vector<Flag*> out = LocalFlags();
  for (Flag* f : InheritedFlags()) out.push_back(f);
  return out;
}

// The search order matches that of AllFlags, so a name leads to the same flag here as in parsing.
Flag* Command::LookupFlag(std::string_view name) const {
  if (Flag* f = flags_.Lookup(name)) return f;
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (Flag* f = c->persistent_flags_.Lookup(name)) return f;
  }
  return nullptr;
}

bool Command::Changed(std::string_view name) const {
  const Flag* f = LookupFlag(name);
  return f != nullptr && f->Changed();
}

std::vector<std::string> Command::ChangedFlags() const {
  std::vector<std::string> out;
  for (const Flag* f : AllFlags()) {
    if (f->Changed()) out.push_back(f->Name());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Unlike a flag on the command line, one set here prints no deprecation notice.
Result<void> Command::SetFlag(std::string_view name, std::string_view value) {
  Flag* f = LookupFlag(name);
  if (f == nullptr) return Errorf("no such flag -{}", name);
  return f->Set(value);
}

template <class T>
Result<T> Command::Get(std::string_view name, std::string_view type) const {
  const Flag* f = LookupFlag(name);
  if (f == nullptr) return Errorf("flag accessed but not defined: {}", name);
  const void* data = f->Value().Data();
  // Data() is an untyped pointer, so comparing type names is all that guards the cast below. T and
  // the type string must therefore be paired correctly in the getters. A null pointer gives the
  // same error as a mismatch.
  if (f->Value().Type() != type || data == nullptr) {
    return Errorf("trying to get {} value of flag of type {}", type, f->Value().Type());
  }
  return *static_cast<const T*>(data);
}

Result<bool> Command::GetBool(std::string_view name) const { return Get<bool>(name, "bool"); }
Result<std::string> Command::GetString(std::string_view name) const {
  return Get<std::string>(name, "string");
}
Result<int> Command::GetInt(std::string_view name) const { return Get<int>(name, "int"); }
Result<int64_t> Command::GetInt64(std::string_view name) const {
  return Get<int64_t>(name, "int64");
}
Result<std::chrono::nanoseconds> Command::GetDuration(std::string_view name) const {
  return Get<std::chrono::nanoseconds>(name, "duration");
}
// stringSlice and stringArray share one C++ type but are told apart by name, so asking for one
// with the other's getter is an error.
Result<std::vector<std::string>> Command::GetStringSlice(std::string_view name) const {
  return Get<std::vector<std::string>>(name, "stringSlice");
}
Result<std::vector<std::string>> Command::GetStringArray(std::string_view name) const {
  return Get<std::vector<std::string>>(name, "stringArray");
}
Result<std::map<std::string, std::string>> Command::GetStringToString(std::string_view name) const {
  return Get<std::map<std::string, std::string>>(name, "stringToString");
}

// The lookup reaches persistent flags of ancestors, and the function is stored on the flag itself.
// A shared flag can therefore be registered once in the whole tree, from whichever command comes
// first.
Result<void> Command::RegisterFlagCompletionFunc(std::string_view name, CompletionFunc fn) {
  Flag* f = LookupFlag(name);
  if (f == nullptr) {
    return Errorf("RegisterFlagCompletionFunc: flag '{}' does not exist", name);
  }
  if (f->completion_) {
    return Errorf("RegisterFlagCompletionFunc: flag '{}' already registered", name);
  }
  f->completion_ = std::move(fn);
  return Ok();
}

// A help flag already in reach, own or inherited, is kept, which also makes repeated calls
// harmless. The shorthand is given only if no local or inherited flag uses 'h'.
void Command::InitDefaultHelpFlag() {
  if (LookupFlag("help") != nullptr) return;
  std::string shorthand = FindByShorthand(AllFlags(), 'h') == nullptr ? "h" : "";
  std::string name = Name();
  flags_.Bool("help", shorthand, false, "help for " + (name.empty() ? "this command" : name));
}

void Command::InitDefaultHelpCmd() {
  // An alias "help" on some child also counts, as FindChild checks both. On a second call the
  // command added below is found, so it is not added again.
  if (!HasSubCommands() || FindChild("help") != nullptr) return;
  auto help = std::make_unique<Command>("help [command]", "Help about any command");
  help->SetLong(
      "Help provides help for any command in the application.\n"
      "Simply type " +
      Name() + " help [path to command] for full details.");
  help->is_help_command_ = true;
  help->SetValidArgsFunction([](Command& c, const Args& args, std::string_view to_complete) {
    Completions out;
    out.directive = kCompNoFileComp;
    auto found = c.Root().Find(args);
    if (!found) return out;
    Command* cmd = found->first;
    for (Command* sub : cmd->SortedCommands()) {
      if ((sub->IsAvailableCommand() || sub->is_help_command_) &&
          sub->Name().starts_with(to_complete)) {
        out.candidates.push_back(sub->Name() + "\t" + sub->Short());
      }
    }
    return out;
  });
  help->SetRunE([](Command& c, const Args& args) -> Result<void> {
    Command& root = c.Root();
    auto found = root.Find(args);
    // A root with its own argument check gets unmatched words back from Find as success, with the
    // root itself as the command. With words given, that is an unknown topic too; with none, the
    // root's help is shown.
    if (!found || (found->first == &root && !args.empty())) {
      c.OutOrStdout() << "Unknown help topic " << FormatV(args) << "\n";
      root.OutOrStdout() << root.UsageText();
      return Ok();
    }
    // The command found has not been executed, so its help flag may not exist yet, and its usage
    // would lack that line.
    found->first->InitDefaultHelpFlag();
    found->first->Help();
    return Ok();
  });
  AddCommand(std::move(help));
}

// Flags and positional words may be mixed. With -v a bool, {"a", "-v", "b", "--", "-x"} leaves a,
// b and -x in parsed_args_ and 2 in args_len_at_dash_, which is -1 when there is no "--". On an
// error, flags set so far keep their new values.
Result<void> Command::ParseFlags(const Args& args) {
  parsed_args_.clear();
  args_len_at_dash_ = -1;
  std::vector<Flag*> flags = AllFlags();
  std::ostream& err = ErrOrStderr();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    // A lone "-" and an empty word are positional.
    if (s.size() < 2 || s[0] != '-') {
      parsed_args_.push_back(s);
      continue;
    }
    if (s[1] == '-') {
      if (s.size() == 2) {
        args_len_at_dash_ = static_cast<int>(parsed_args_.size());
        parsed_args_.insert(parsed_args_.end(), args.begin() + static_cast<long>(i) + 1,
                            args.end());
        break;
      }
      std::string_view body = std::string_view(s).substr(2);
      if (body[0] == '-' || body[0] == '=') {
        return Errorf("bad flag syntax: {}", s);
      }
      size_t eq = body.find('=');
      std::string_view name = body.substr(0, eq);
      Flag* f = FindByName(flags, name);
      if (f == nullptr) return Errorf("unknown flag: --{}", name);
      std::string value;
      // The '=' form is tried first so that a flag with an optional value can still be given one.
      // Without '=', such a flag does not take the next word: "--all false" leaves "false"
      // positional. TakesValue has to follow the same rule, or Find would pick the wrong command
      // name.
      if (eq != std::string_view::npos) {
        value = body.substr(eq + 1);
      } else if (!f->NoOptDefVal().empty()) {
        value = f->NoOptDefVal();
      } else if (i + 1 < args.size()) {
        // Taken as it is, even if it starts with '-'.
        value = args[++i];
      } else {
        return Errorf("flag needs an argument: {}", s);
      }
      TQ_TRY(SetParsed(*f, value, err));
      continue;
    }
    // Shorthands: "-abc" is -a -b -c; "-fvalue", "-f=value", "-f value".
    std::string_view shorts = std::string_view(s).substr(1);
    // Each pass uses up one letter, or the rest of the word once a value is taken. With -v a bool
    // and -n taking a value, "-vn5" sets v to its default and n to "5".
    while (!shorts.empty()) {
      char c = shorts[0];
      Flag* f = FindByShorthand(flags, c);
      if (f == nullptr) {
        return Errorf("unknown shorthand flag: '{}' in -{}", c, shorts);
      }
      std::string value;
      // Applies only if something follows the '='; "-n=" falls through, and an n that needs a
      // value gets "=".
      if (shorts.size() > 2 && shorts[1] == '=') {
        value = shorts.substr(2);
        shorts = {};
      } else if (!f->NoOptDefVal().empty()) {
        value = f->NoOptDefVal();
        shorts.remove_prefix(1);
      } else if (shorts.size() > 1) {
        value = shorts.substr(1);
        shorts = {};
      } else if (i + 1 < args.size()) {
        value = args[++i];
        shorts = {};
      } else {
        return Errorf("flag needs an argument: '{}' in -{}", c, shorts);
      }
      TQ_TRY(SetParsed(*f, value, err));
    }
  }
  return Ok();
}

// The nearest command with a stream of its own decides, so one set on the root serves the whole
// tree. The error and input streams work alike.
std::ostream& Command::OutOrStdout() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->out_ != nullptr) return *c->out_;
  }
  return std::cout;
}

std::ostream& Command::ErrOrStderr() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->err_ != nullptr) return *c->err_;
  }
  return std::cerr;
}

std::istream& Command::InOrStdin() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->in_ != nullptr) return *c->in_;
  }
  return std::cin;
}

// has_ctx_, not the context's own value, tells whether one was set at this level.
tq::Context Command::GetContext() const {
  for (const Command* c = this; c != nullptr; c = c->parent_) {
    if (c->has_ctx_) return c->ctx_;
  }
  return tq::Background();
}

std::string Command::UsageText() {
  std::string out = "Usage:";
  if (Runnable()) out += "\n  " + UseLine();
  bool has_sub = HasAvailableSubCommands();
  if (has_sub) out += "\n  " + CommandPath() + " [command]";
  if (!aliases_.empty()) out += "\n\nAliases:\n  " + NameAndAliases();
  if (!example_.empty()) out += "\n\nExamples:\n" + example_;
  if (has_sub) {
    size_t pad = kMinNamePadding;
    for (const auto& c : Children()) pad = std::max(pad, c->Name().size());
    out += "\n\nAvailable Commands:";
    for (Command* c : SortedCommands()) {
      // IsAvailableCommand refuses the help command, so it is let in separately.
      if (c->IsAvailableCommand() || c->is_help_command_) {
        // For "get" and the minimum width of 11, Rpad adds 8 spaces and one more separates the
        // text.
        out += "\n  " + Rpad(c->Name(), pad) + " " + c->Short();
      }
    }
  }
  std::vector<const Flag*> local = VisibleFlags(LocalFlags());
  if (!local.empty()) {
    // Trailing line ends are cut so that the section separators alone set the spacing.
    out += "\n\nFlags:\n" + TrimRight(FlagUsages(local));
  }
  std::vector<const Flag*> inherited = VisibleFlags(InheritedFlags());
  if (!inherited.empty()) {
    out += "\n\nGlobal Flags:\n" + TrimRight(FlagUsages(inherited));
  }
  if (has_sub) {
    out +=
        "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  }
  out += "\n";
  return out;
}

std::string Command::HelpText() {
  std::string out;
  std::string text = TrimRight(long_.empty() ? short_ : long_);
  if (!text.empty()) out += text + "\n\n";
  // A command with neither a run function nor children prints its text alone.
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

void Command::Help() { OutOrStdout() << HelpText(); }

// Goes down one level per matching word. The flags are gathered anew at each level, because they
// decide which words are values. With --ns taking a value and no child "pod" under get, {"--ns",
// "x", "get", "pod"} gives get and {"--ns", "x", "pod"}.
Result<std::pair<Command*, Args>> Command::Find(const Args& args) {
  Command* cmd = this;
  Args rest = args;
  while (true) {
    std::vector<Flag*> flags = cmd->AllFlags();
    std::vector<std::string> words = StripFlags(rest, flags);
    if (words.empty()) break;
    Command* next = cmd->FindChild(words[0]);
    if (next == nullptr) break;
    rest = ArgsMinusFirst(rest, words[0], flags);
    cmd = next;
  }
  // Only a root without its own check refuses leftover words here. Further down they are returned
  // as arguments for the command's own check.
  if (!cmd->args_check_ && cmd->HasSubCommands() && cmd->parent_ == nullptr) {
    std::vector<std::string> words = StripFlags(rest, cmd->AllFlags());
    if (!words.empty()) {
      return Errorf("unknown command {} for {}", Quote(words[0]), Quote(cmd->CommandPath()));
    }
  }
  return std::pair<Command*, Args>(cmd, std::move(rest));
}

Result<void> Command::ExecuteFound(const Args& args) {
  if (!deprecated_.empty()) {
    ErrOrStderr() << "Command " << Quote(Name()) << " is deprecated, " << deprecated_ << "\n";
  }
  // Must come before ParseFlags, which would otherwise report --help as unknown.
  InitDefaultHelpFlag();
  if (disable_flag_parsing_) {
    parsed_args_ = args;
    args_len_at_dash_ = -1;
  } else {
    TQ_TRY(ParseFlags(args));
    // Help is answered before the argument check, the hooks and the required flags, so it works on
    // an incomplete command line. value_or covers a command's own "help" flag that is not a bool.
    if (GetBool("help").value_or(false)) {
      Help();
      return Ok();
    }
  }
  if (!Runnable()) {
    Help();
    return Ok();
  }
  const Args& positional = parsed_args_;
  if (args_check_) TQ_TRY(args_check_(*this, positional));
  // Only the nearest persistent hook runs, so a child's replaces its parent's rather than adding
  // to it. It receives the command being executed, not the one it was set on.
  for (Command* c = this; c != nullptr; c = c->parent_) {
    if (c->persistent_pre_run_e_) {
      TQ_TRY(c->persistent_pre_run_e_(*this, positional));
      break;
    }
    if (c->persistent_pre_run_) {
      c->persistent_pre_run_(*this, positional);
      break;
    }
  }
  if (pre_run_e_) {
    TQ_TRY(pre_run_e_(*this, positional));
  } else if (pre_run_) {
    pre_run_(*this, positional);
  }
  std::vector<std::string> missing;
  // Comes after the pre-run hooks, so these run even when a required flag is missing.
  for (const Flag* f : AllFlags()) {
    if (f->Required() && !f->Changed()) missing.push_back(f->Name());
  }
  if (!missing.empty()) {
    std::sort(missing.begin(), missing.end());
    std::string names;
    // The separator carries the inner quotes and the message the outer ones: a and b read as "a",
    // "b".
    for (const auto& n : missing) names += (names.empty() ? "" : "\", \"") + n;
    return Errorf("required flag(s) \"{}\" not set", names);
  }
  // Runnable() held above, so if run_e_ is empty, run_ is set.
  if (run_e_) return run_e_(*this, positional);
  run_(*this, positional);
  return Ok();
}

// May be called on any command, but args are always resolved from the root. The help command is
// added before Find so that "help" can be matched.
Result<void> Command::Execute(const Args& args) {
  Command& root = Root();
  root.InitDefaultHelpCmd();
  if (!args.empty() && (args[0] == kCompleteCmdName || args[0] == kCompleteNoDescCmdName)) {
    // Completion requests bypass Find and ExecuteFound, so no hooks or argument checks run for
    // them from here.
    RunCompletion(root, Args(args.begin() + 1, args.end()), args[0] == kCompleteCmdName);
    return Ok();
  }
  auto found = root.Find(args);
  if (!found) {
    // An error that matches ErrReported is not printed but is still returned. No usage is printed
    // for a failed Find.
    if (!root.silence_errors_ && !Is(found.error(), ErrReported)) {
      root.ErrOrStderr() << "Error: " << found.error().Text() << "\n";
    }
    return found.error();
  }
  Command* cmd = found->first;
  auto result = cmd->ExecuteFound(found->second);
  if (!result) {
    if (!root.silence_errors_ && !cmd->silence_errors_ && !Is(result.error(), ErrReported)) {
      root.ErrOrStderr() << "Error: " << result.error().Text() << "\n";
    }
    // Follows a failure at whatever stage, the run function included. Just the root and the
    // executed command can silence it; parents in between are not asked.
    if (!root.silence_usage_ && !cmd->silence_usage_) {
      root.ErrOrStderr() << cmd->UsageText() << "\n";
    }
  }
  return result;
}

}  // namespace tq::cli
