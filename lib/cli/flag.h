// Command-line flags: typed values with defaults, shorthand letters, usage
// texts, hidden and deprecated flags, required flags and changed-tracking.
// Values follow Go's text forms ("1m30s", "true"/"f", "0x1f") so help and
// defaults read the same as the platform's other tools.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::cli {

class Command;

// Completion directives, combined with |. They tell the shell script what to
// do with the candidates.
using CompDirective = unsigned;
inline constexpr CompDirective kCompDefault = 0;
// Completion failed: offer nothing, not even files.
inline constexpr CompDirective kCompError = 1;
// No space after the completed word.
inline constexpr CompDirective kCompNoSpace = 2;
// No file names when there are no candidates.
inline constexpr CompDirective kCompNoFileComp = 4;
// The candidates are file extensions to filter file names by.
inline constexpr CompDirective kCompFilterFileExt = 8;
// Only directories; a single candidate names the directory to look in.
inline constexpr CompDirective kCompFilterDirs = 16;
// Keep the candidates in the given order.
inline constexpr CompDirective kCompKeepOrder = 32;

// Candidates, each "value" or "value\tdescription", and the directive.
struct Completions {
  std::vector<std::string> candidates;
  CompDirective directive = kCompDefault;
};

// A completion callback: the command, the positional arguments typed so far
// and the word being completed.
using CompletionFunc =
    std::function<Completions(Command&, const std::vector<std::string>&, std::string_view)>;

// The typed value behind a flag.
class FlagValue {
 public:
  virtual ~FlagValue() = default;
  // The value in its text form (also used for the default shown in help).
  virtual std::string String() const = 0;
  // Parses and stores `text`; the error is the parser's own wording.
  virtual Result<void> Set(std::string_view text) = 0;
  // "bool", "string", "int", "int64", "duration", "stringSlice",
  // "stringArray" or "stringToString".
  virtual std::string_view Type() const = 0;
  // The stored value for the built-in types (bool, std::string, int,
  // int64_t, nanoseconds, vector of strings, map of strings), else nullptr.
  virtual const void* Data() const { return nullptr; }
};

class Flag {
 public:
  Flag(std::string name, std::string shorthand, std::string usage,
       std::unique_ptr<FlagValue> value);

  const std::string& Name() const { return name_; }
  const std::string& Shorthand() const { return shorthand_; }
  const std::string& Usage() const { return usage_; }
  // The default in text form, as the value printed when it was defined.
  const std::string& DefValue() const { return def_value_; }
  // The value taken when the flag is given without one ("--flag").
  const std::string& NoOptDefVal() const { return no_opt_def_val_; }
  const std::string& Deprecated() const { return deprecated_; }
  bool Hidden() const { return hidden_; }
  bool Required() const { return required_; }
  // Whether the value was given on the command line or through Set.
  bool Changed() const { return changed_; }
  FlagValue& Value() { return *value_; }
  const FlagValue& Value() const { return *value_; }
  const CompletionFunc& Completion() const { return completion_; }

  Flag& SetHidden(bool hidden = true) {
    hidden_ = hidden;
    return *this;
  }
  // A deprecated flag still works, is left out of help and completion, and
  // prints "Flag --x has been deprecated, <message>" when used.
  Flag& SetDeprecated(std::string message) {
    deprecated_ = std::move(message);
    hidden_ = true;
    return *this;
  }
  // The command refuses to run unless the flag is given.
  Flag& MarkRequired(bool required = true) {
    required_ = required;
    return *this;
  }
  Flag& SetNoOptDefVal(std::string value) {
    no_opt_def_val_ = std::move(value);
    return *this;
  }

  // Parses `text` into the value and marks the flag changed. The error reads
  // invalid argument "x" for "-c, --count" flag: <parser error>.
  Result<void> Set(std::string_view text);
  void SetChanged(bool changed) { changed_ = changed; }

 private:
  friend class Command;
  std::string name_;
  std::string shorthand_;
  std::string usage_;
  std::string def_value_;
  std::string no_opt_def_val_;
  std::string deprecated_;
  bool hidden_ = false;
  bool required_ = false;
  bool changed_ = false;
  std::unique_ptr<FlagValue> value_;
  CompletionFunc completion_;
};

// The flags defined on one command (its local or its persistent set). A
// *Var definition stores into the caller's variable and sets it to the
// default at once; the other form keeps the value in the flag (read it with
// the Command's Get* functions). Shorthand is "" or one letter. Defining a
// name twice in one set stops the program: it is a programming error.
class FlagSet {
 public:
  FlagSet() = default;
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  Flag& BoolVar(bool* p, std::string name, std::string shorthand, bool def, std::string usage);
  Flag& Bool(std::string name, std::string shorthand, bool def, std::string usage);
  Flag& StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                  std::string usage);
  Flag& String(std::string name, std::string shorthand, std::string def, std::string usage);
  Flag& IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage);
  Flag& Int(std::string name, std::string shorthand, int def, std::string usage);
  Flag& Int64Var(int64_t* p, std::string name, std::string shorthand, int64_t def,
                 std::string usage);
  Flag& Int64(std::string name, std::string shorthand, int64_t def, std::string usage);
  Flag& DurationVar(std::chrono::nanoseconds* p, std::string name, std::string shorthand,
                    std::chrono::nanoseconds def, std::string usage);
  Flag& Duration(std::string name, std::string shorthand, std::chrono::nanoseconds def,
                 std::string usage);
  // Repeatable; each value is also split at commas ("a,b" gives a and b,
  // with CSV quoting). The first value given replaces the default.
  Flag& StringSliceVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  Flag& StringSlice(std::string name, std::string shorthand, std::vector<std::string> def,
                    std::string usage);
  // Repeatable; values are taken whole (no comma split).
  Flag& StringArrayVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                       std::vector<std::string> def, std::string usage);
  Flag& StringArray(std::string name, std::string shorthand, std::vector<std::string> def,
                    std::string usage);
  // "k=v,k2=v2"; repeatable, later keys win.
  Flag& StringToStringVar(std::map<std::string, std::string>* p, std::string name,
                          std::string shorthand, std::map<std::string, std::string> def,
                          std::string usage);
  Flag& StringToString(std::string name, std::string shorthand,
                       std::map<std::string, std::string> def, std::string usage);
  // A flag over a value type of the caller's own.
  Flag& Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand,
            std::string usage);

  Flag* Lookup(std::string_view name) const;
  Flag* LookupShorthand(char c) const;
  // In definition order.
  const std::vector<std::unique_ptr<Flag>>& All() const { return flags_; }
  bool Empty() const { return flags_.empty(); }

 private:
  std::vector<std::unique_ptr<Flag>> flags_;
};

// The help listing of `flags` (hidden ones left out), sorted by name, one
// per line: "  -o, --output string   usage (default "table")".
std::string FlagUsages(std::vector<const Flag*> flags);
// The flags that are not hidden, in order.
std::vector<const Flag*> VisibleFlags(const std::vector<Flag*>& flags);

}  // namespace tq::cli
