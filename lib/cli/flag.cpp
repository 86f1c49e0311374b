/*
 * Defines command-line flags, parses their text into typed variables and prints their help table.
 * A definition such as Bool passes through BoolVar to Var, which checks the names and stores a
 * Flag around a typed value. The value writes its default into the variable first, and the Flag
 * then reads that back as text for the help. Later, Flag::Set hands text to the value and marks
 * the flag changed only if parsing succeeded. FlagUsages builds its lines from the same flags,
 * using each value's type name to choose the wording.
 */
#include "lib/cli/flag.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "lib/base/gofmt.h"

namespace tq::cli {
namespace {

// Words the message as Go's strconv does, with the input quoted: strconv.ParseBool: parsing "yes":
// invalid syntax.
Error SyntaxError(std::string_view fn, std::string_view text) {
  return Errorf("strconv.{}: parsing {}: invalid syntax", fn, Quote(text));
}

// Accepts just these spellings; the match is not case-blind, so "tRUE" and "yes" are errors.
Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") {
    return true;
  }
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False") {
    return false;
  }
  return SyntaxError("ParseBool", s);
}

// strconv.ParseInt(s, 0, bits): sign, then a 0x/0o/0b/0 base prefix, and
// underscores between digits when a prefix is given.
Result<int64_t> ParseInt(std::string_view text, int bits) {
  // The view shrinks as sign and prefix are consumed, while the full text is kept for the error
  // messages.
  std::string_view s = text;
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  bool prefixed = false;
  // A lone "0" stays decimal because a prefix needs a second character. Setting bit 0x20 turns X,
  // O and B into lower case. "0x1F" leaves "1F" in base 16, and "017" leaves "17" in base 8, which
  // is 15.
  if (s.size() >= 2 && s[0] == '0') {
    char c = static_cast<char>(s[1] | 0x20);
    if (c == 'x')
      base = 16, s.remove_prefix(2), prefixed = true;
    else if (c == 'o')
      base = 8, s.remove_prefix(2), prefixed = true;
    else if (c == 'b')
      base = 2, s.remove_prefix(2), prefixed = true;
    else
      base = 8, s.remove_prefix(1), prefixed = true;
  }
  if (s.empty() && !(prefixed && base == 8)) {
    return SyntaxError("ParseInt", text);
  }
  // The limit is the size of the smallest negative number, 2147483648 for 32 bits. A negative
  // number may reach it, a positive one must stay below.
  uint64_t limit = bits == 64 ? (uint64_t{1} << 63) : (uint64_t{1} << (bits - 1));
  uint64_t v = 0;
  bool overflow = false;
  bool last_underscore = prefixed;  // "0x_1" is allowed, "0x1_" is not
  for (char c : s) {
    if (c == '_') {
      if (!prefixed || last_underscore) return SyntaxError("ParseInt", text);
      last_underscore = true;
      continue;
    }
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'z')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'Z')
      d = c - 'A' + 10;
    else
      return SyntaxError("ParseInt", text);
    // Letters count from 10 upwards whatever the base, so this check is what rejects an "a" in a
    // decimal number or an 8 in an octal one.
    if (d >= base) return SyntaxError("ParseInt", text);
    last_underscore = false;
    // Tests before multiplying, since unsigned arithmetic would wrap unnoticed. The scan goes on
    // after an overflow so that a bad character further on is still reported as a syntax error,
    // not as a range error.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / base) {
      overflow = true;
    } else {
      v = v * base + d;
    }
  }
  if (last_underscore && !s.empty() && s.back() == '_') {
    return SyntaxError("ParseInt", text);
  }
  if (overflow || (!neg && v >= limit) || (neg && v > limit)) {
    return Errorf("strconv.ParseInt: parsing {}: value out of range", Quote(text));
  }
  // Negates while still unsigned: for the 64-bit minimum the magnitude 2^63 doesn't fit int64_t,
  // so negating after the cast would overflow.
  return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

// Splits one CSV record the way Go's encoding/csv reads it (fields may be
// quoted, "" inside quotes is a quote).
Result<std::vector<std::string>> ReadCsv(std::string_view s) {
  std::vector<std::string> out;
  // Empty text means no fields, not one empty field. A trailing comma does add an empty one: "a,"
  // gives "a" and "".
  if (s.empty()) return out;
  size_t i = 0;
  while (true) {
    std::string field;
    if (i < s.size() && s[i] == '"') {
      ++i;
      while (true) {
        if (i >= s.size()) {
          return Errorf(
              "parse error on line 1, column {}: extraneous or "
              "missing \" in quoted-field",
              s.size() + 1);
        }
        // Two quotes in a row stand for one quote in the field; a single one ends it.
        if (s[i] == '"') {
          if (i + 1 < s.size() && s[i + 1] == '"') {
            field += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field += s[i++];
      }
      // Only a comma or the end may follow the closing quote. Columns count from 1, so "a"b fails
      // at column 4.
      if (i < s.size() && s[i] != ',') {
        return Errorf(
            "parse error on line 1, column {}: extraneous or "
            "missing \" in quoted-field",
            i + 1);
      }
    } else {
      // An unquoted field runs to the next comma and may not contain a quote: a"b fails at column
      // 2.
      while (i < s.size() && s[i] != ',') {
        if (s[i] == '"') {
          return Errorf("parse error on line 1, column {}: bare \" in non-quoted-field", i + 1);
        }
        field += s[i++];
      }
    }
    out.push_back(std::move(field));
    if (i >= s.size()) break;
    ++i;  // the comma
  }
  return out;
}

// Writes one CSV record as Go's encoding/csv does.
std::string WriteCsv(const std::vector<std::string>& fields) {
  std::string out;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    // Quotes only fields that would otherwise be misread or have leading blanks. The fields a and
    // b"c are written as a,"b""c".
    bool quote = !f.empty() &&
                 (f.find_first_of(",\"\r\n") != std::string::npos || f[0] == ' ' || f[0] == '\t');
    if (!quote) {
      out += f;
      continue;
    }
    out += '"';
    for (char c : f) {
      if (c == '"') out += '"';
      out += c;
    }
    out += '"';
  }
  return out;
}

// Keeps a flag's value either in the caller's variable or, when given null, in its own member. The
// default is written at once, overwriting what the caller's variable held. That variable must
// outlive the flag, and the object must not be copied or moved, because p_ may point into itself.
template <class T>
class Stored {
 protected:
  Stored(T* p, T def) : p_(p ? p : &own_) { *p_ = std::move(def); }
  T own_{};
  T* p_;
};

// Parses through ParseBool, so Set takes the same spellings and returns its error for others.
class BoolValue final : public FlagValue, Stored<bool> {
 public:
  BoolValue(bool* p, bool def) : Stored(p, def) {}
  std::string String() const override { return *p_ ? "true" : "false"; }
  Result<void> Set(std::string_view text) override {
    TQ_ASSIGN_OR_RETURN(*p_, ParseBool(text));
    return Ok();
  }
  std::string_view Type() const override { return "bool"; }
  // Gives the address of the live variable without its type; a reader has to go by Type() before
  // casting it.
  const void* Data() const override { return p_; }
};

// Takes text as it is, including empty text, so Set has no failing case.
class StringValue final : public FlagValue, Stored<std::string> {
 public:
  StringValue(std::string* p, std::string def) : Stored(p, std::move(def)) {}
  std::string String() const override { return *p_; }
  Result<void> Set(std::string_view text) override {
    p_->assign(text);
    return Ok();
  }
  std::string_view Type() const override { return "string"; }
  const void* Data() const override { return p_; }
};

// kBits has to match the width of T: ParseInt refuses what lies outside that range, and so the
// cast in Set loses nothing. The members are reached through this-> because the base class depends
// on T.
template <class T, int kBits>
class IntValue final : public FlagValue, Stored<T> {
 public:
  IntValue(T* p, T def) : Stored<T>(p, def) {}
  std::string String() const override { return std::to_string(*this->p_); }
  Result<void> Set(std::string_view text) override {
    TQ_ASSIGN_OR_RETURN(int64_t v, ParseInt(text, kBits));
    *this->p_ = static_cast<T>(v);
    return Ok();
  }
  std::string_view Type() const override { return kBits == 64 ? "int64" : "int"; }
  const void* Data() const override { return this->p_; }
};

class DurationValue final : public FlagValue, Stored<std::chrono::nanoseconds> {
 public:
  DurationValue(std::chrono::nanoseconds* p, std::chrono::nanoseconds def) : Stored(p, def) {}
  std::string String() const override { return FormatDuration(*p_); }
  Result<void> Set(std::string_view text) override {
    TQ_ASSIGN_OR_RETURN(*p_, ParseDuration(text));
    return Ok();
  }
  std::string_view Type() const override { return "duration"; }
  const void* Data() const override { return p_; }
};

// Slices: the first Set replaces the default, later ones append.
class SliceValue final : public FlagValue, Stored<std::vector<std::string>> {
 public:
  // With split the text is read as a CSV record, so "a,b" adds two elements; without it the same
  // text is one element.
  SliceValue(std::vector<std::string>* p, std::vector<std::string> def, bool split)
      : Stored(p, std::move(def)), split_(split) {}
  // An empty list gives "[]", the text DefaultIsZero looks for.
  std::string String() const override { return "[" + WriteCsv(*p_) + "]"; }
  Result<void> Set(std::string_view text) override {
    std::vector<std::string> values;
    if (split_) {
      TQ_ASSIGN_OR_RETURN(values, ReadCsv(text));
    } else {
      values.emplace_back(text);
    }
    // Clears only after parsing, so malformed text leaves the list as it was. With default x,
    // setting "a,b" and then "c" gives a, b, c. Empty text as the first value of a split list
    // leaves it empty.
    if (!set_) p_->clear();
    set_ = true;
    p_->insert(p_->end(), values.begin(), values.end());
    return Ok();
  }
  std::string_view Type() const override { return split_ ? "stringSlice" : "stringArray"; }
  const void* Data() const override { return p_; }

 private:
  bool split_;
  bool set_ = false;
};

class MapValue final : public FlagValue, Stored<std::map<std::string, std::string>> {
 public:
  MapValue(std::map<std::string, std::string>* p, std::map<std::string, std::string> def)
      : Stored(p, std::move(def)) {}
  std::string String() const override {
    std::vector<std::string> pairs;
    // The map is ordered, so the pairs come out sorted by key and the help text is stable.
    for (const auto& [k, v] : *p_) pairs.push_back(k + "=" + v);
    return "[" + WriteCsv(pairs) + "]";
  }
  Result<void> Set(std::string_view text) override {
    TQ_ASSIGN_OR_RETURN(std::vector<std::string> pairs, ReadCsv(text));
    std::map<std::string, std::string> parsed;
    // Collects the pairs separately so that one bad pair leaves the variable untouched. Only the
    // first "=" separates, so "k=a=b" maps k to "a=b", and a key repeated in one text keeps its
    // last value.
    for (const std::string& pair : pairs) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        return Errorf("{} must be formatted as key=value", pair);
      }
      parsed[pair.substr(0, eq)] = pair.substr(eq + 1);
    }
    // The first Set drops the default; later ones add keys and overwrite those already there.
    if (!set_) p_->clear();
    set_ = true;
    for (auto& [k, v] : parsed) (*p_)[k] = std::move(v);
    return Ok();
  }
  std::string_view Type() const override { return "stringToString"; }
  const void* Data() const override { return p_; }

 private:
  bool set_ = false;
};

// Decides whether help leaves the default out, by comparing its text with what the type prints for
// a zero or empty value. These strings must therefore stay in step with the String() methods
// above.
bool DefaultIsZero(const Flag& f) {
  std::string_view type = f.Value().Type();
  const std::string& d = f.DefValue();
  if (type == "bool") return d == "false";
  if (type == "duration") return d == "0" || d == "0s";
  if (type == "int" || type == "int64") return d == "0";
  if (type == "string") return d.empty();
  if (type == "stringSlice" || type == "stringArray" || type == "stringToString") {
    return d == "[]";
  }
  // For value types defined elsewhere, which Var accepts too, any of the usual zero texts counts.
  return d == "false" || d == "<nil>" || d.empty() || d == "0";
}

// The name of the flag's value in help: a back-quoted word of the usage, or
// one derived from the type. Returns the usage without the back quotes.
std::pair<std::string, std::string> UnquoteUsage(const Flag& f) {
  const std::string& usage = f.Usage();
  // "Read `file` now" gives the name "file" and the usage "Read file now". A single back quote
  // without a partner is left in the text and the type supplies the name.
  size_t start = usage.find('`');
  if (start != std::string::npos) {
    size_t end = usage.find('`', start + 1);
    if (end != std::string::npos) {
      std::string name = usage.substr(start + 1, end - start - 1);
      std::string rest = usage.substr(0, start) + name + usage.substr(end + 1);
      return {name, rest};
    }
  }
  std::string_view type = f.Value().Type();
  std::string name;
  // A bool gets no name, so its help line shows no value after the flag; types without a case here
  // go by their own type name.
  if (type == "bool")
    name = "";
  else if (type == "int64")
    name = "int";
  else if (type == "stringSlice")
    name = "strings";
  else
    name = std::string(type);
  return {name, usage};
}

}  // namespace

Flag::Flag(std::string name, std::string shorthand, std::string usage,
           std::unique_ptr<FlagValue> value)
    : name_(std::move(name)),
      shorthand_(std::move(shorthand)),
      usage_(std::move(usage)),
      value_(std::move(value)) {
  // Read through value_, since the parameter has been moved from. The value already holds its
  // default here, and this copy stays fixed when the flag is set later.
  def_value_ = value_->String();
  if (value_->Type() == "bool") no_opt_def_val_ = "true";
}

Result<void> Flag::Set(std::string_view text) {
  // On failure the flag stays unchanged in Changed terms, and the message names it with its
  // shorthand if it has one: invalid argument "x" for "-n, --count" flag.
  auto r = value_->Set(text);
  if (!r) {
    std::string flag_name = shorthand_.empty() ? "--" + name_ : "-" + shorthand_ + ", --" + name_;
    return r.error().Within(fmt::format("invalid argument {} for {} flag: {}", Quote(text),
                                        Quote(flag_name), r.error().Text()));
  }
  changed_ = true;
  return Ok();
}

// Adds a flag that the set then owns. A clash of names or an overlong shorthand is a mistake in
// the program, not in user input, so it ends the process with a message. The returned reference
// stays valid as more flags are added, because the vector holds pointers. The value must not be
// null.
Flag& FlagSet::Var(std::unique_ptr<FlagValue> value, std::string name, std::string shorthand,
                   std::string usage) {
  if (Lookup(name) != nullptr) {
    std::fprintf(stderr, "flag redefined: %s\n", name.c_str());
    std::abort();
  }
  if (shorthand.size() > 1) {
    std::fprintf(stderr, "shorthand %s of flag %s is more than one letter\n", shorthand.c_str(),
                 name.c_str());
    std::abort();
  }
  // An empty shorthand means the flag has none, so many flags may share it; the length test also
  // guards the index.
  if (shorthand.size() == 1 && LookupShorthand(shorthand[0]) != nullptr) {
    std::fprintf(stderr, "unable to redefine shorthand %s for flag %s\n", shorthand.c_str(),
                 name.c_str());
    std::abort();
  }
  flags_.push_back(std::make_unique<Flag>(std::move(name), std::move(shorthand), std::move(usage),
                                          std::move(value)));
  return *flags_.back();
}

// Searches in order of definition for the exact name and returns null if there is none; Var relies
// on that to detect duplicates.
Flag* FlagSet::Lookup(std::string_view name) const {
  for (const auto& f : flags_) {
    if (f->Name() == name) return f.get();
  }
  return nullptr;
}

Flag* FlagSet::LookupShorthand(char c) const {
  for (const auto& f : flags_) {
    // Flags without a shorthand are passed over before the first character is read.
    if (f->Shorthand().size() == 1 && f->Shorthand()[0] == c) return f.get();
  }
  return nullptr;
}

Flag& FlagSet::BoolVar(bool* p, std::string name, std::string shorthand, bool def,
                       std::string usage) {
  return Var(std::make_unique<BoolValue>(p, def), std::move(name), std::move(shorthand),
             std::move(usage));
}
// Passes null for the variable, so the value lives inside the flag itself. The other definitions
// without a Var suffix work the same way.
Flag& FlagSet::Bool(std::string name, std::string shorthand, bool def, std::string usage) {
  return BoolVar(nullptr, std::move(name), std::move(shorthand), def, std::move(usage));
}
Flag& FlagSet::StringVar(std::string* p, std::string name, std::string shorthand, std::string def,
                         std::string usage) {
  return Var(std::make_unique<StringValue>(p, std::move(def)), std::move(name),
             std::move(shorthand), std::move(usage));
}
Flag& FlagSet::String(std::string name, std::string shorthand, std::string def, std::string usage) {
  return StringVar(nullptr, std::move(name), std::move(shorthand), std::move(def),
                   std::move(usage));
}
Flag& FlagSet::IntVar(int* p, std::string name, std::string shorthand, int def, std::string usage) {
  // The 32 bounds what ParseInt accepts, so larger input is an error instead of being cut down to
  // an int.
  return Var(std::make_unique<IntValue<int, 32>>(p, def), std::move(name), std::move(shorthand),
             std::move(usage));
}
Flag& FlagSet::Int(std::string name, std::string shorthand, int def, std::string usage) {
  return IntVar(nullptr, std::move(name), std::move(shorthand), def, std::move(usage));
}
Flag& FlagSet::Int64Var(int64_t* p, std::string name, std::string shorthand, int64_t def,
                        std::string usage) {
  return Var(std::make_unique<IntValue<int64_t, 64>>(p, def), std::move(name), std::move(shorthand),
             std::move(usage));
}
Flag& FlagSet::Int64(std::string name, std::string shorthand, int64_t def, std::string usage) {
  return Int64Var(nullptr, std::move(name), std::move(shorthand), def, std::move(usage));
}
Flag& FlagSet::DurationVar(std::chrono::nanoseconds* p, std::string name, std::string shorthand,
                           std::chrono::nanoseconds def, std::string usage) {
  return Var(std::make_unique<DurationValue>(p, def), std::move(name), std::move(shorthand),
             std::move(usage));
}
Flag& FlagSet::Duration(std::string name, std::string shorthand, std::chrono::nanoseconds def,
                        std::string usage) {
  return DurationVar(nullptr, std::move(name), std::move(shorthand), def, std::move(usage));
}
Flag& FlagSet::StringSliceVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                              std::vector<std::string> def, std::string usage) {
  // True makes each use of the flag split at commas; StringArrayVar passes false to the same class
  // to keep commas in the element.
  return Var(std::make_unique<SliceValue>(p, std::move(def), true), std::move(name),
             std::move(shorthand), std::move(usage));
}
Flag& FlagSet::StringSlice(std::string name, std::string shorthand, std::vector<std::string> def,
                           std::string usage) {
  return StringSliceVar(nullptr, std::move(name), std::move(shorthand), std::move(def),
                        std::move(usage));
}
Flag& FlagSet::StringArrayVar(std::vector<std::string>* p, std::string name, std::string shorthand,
                              std::vector<std::string> def, std::string usage) {
  return Var(std::make_unique<SliceValue>(p, std::move(def), false), std::move(name),
             std::move(shorthand), std::move(usage));
}
Flag& FlagSet::StringArray(std::string name, std::string shorthand, std::vector<std::string> def,
                           std::string usage) {
  return StringArrayVar(nullptr, std::move(name), std::move(shorthand), std::move(def),
                        std::move(usage));
}
Flag& FlagSet::StringToStringVar(std::map<std::string, std::string>* p, std::string name,
                                 std::string shorthand, std::map<std::string, std::string> def,
                                 std::string usage) {
  return Var(std::make_unique<MapValue>(p, std::move(def)), std::move(name), std::move(shorthand),
             std::move(usage));
}
Flag& FlagSet::StringToString(std::string name, std::string shorthand,
                              std::map<std::string, std::string> def, std::string usage) {
  return StringToStringVar(nullptr, std::move(name), std::move(shorthand), std::move(def),
                           std::move(usage));
}

// Keeps the given order and only borrows the flags, which must outlive the result.
std::vector<const Flag*> VisibleFlags(const std::vector<Flag*>& flags) {
  std::vector<const Flag*> out;
  for (const Flag* f : flags) {
    if (!f->Hidden()) out.push_back(f);
  }
  return out;
}

// Takes the list by value because it sorts it. The lines are built first and padded afterwards,
// since the column of the usage text depends on the widest left part.
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::sort(flags.begin(), flags.end(),
            [](const Flag* a, const Flag* b) { return a->Name() < b->Name(); });
  std::vector<std::pair<std::string, std::string>> lines;
  size_t max_len = 0;
  for (const Flag* f : flags) {
    if (f->Hidden()) continue;
    // The six spaces take the place of "  -x, ", so long names line up with or without a
    // shorthand.
    std::string left = f->Shorthand().empty() ? "      --" + f->Name()
                                              : "  -" + f->Shorthand() + ", --" + f->Name();
    auto [var_name, usage] = UnquoteUsage(*f);
    if (!var_name.empty()) left += " " + var_name;
    const std::string& no_opt = f->NoOptDefVal();
    // Shows the value a flag takes when none is written, as in [=text]. For a bool "true" is the
    // norm and is left out.
    if (!no_opt.empty()) {
      std::string_view type = f->Value().Type();
      if (type == "string") {
        left += "[=" + Quote(no_opt) + "]";
      } else if (type == "bool") {
        if (no_opt != "true") left += "[=" + no_opt + "]";
      } else {
        left += "[=" + no_opt + "]";
      }
    }
    max_len = std::max(max_len, left.size());
    if (!DefaultIsZero(*f)) {
      // Strings are quoted so that blanks in a default can be seen, as in (default "table").
      if (f->Value().Type() == "string") {
        usage += " (default " + Quote(f->DefValue()) + ")";
      } else {
        usage += " (default " + f->DefValue() + ")";
      }
    }
    if (!f->Deprecated().empty()) {
      usage += " (DEPRECATED: " + f->Deprecated() + ")";
    }
    lines.emplace_back(std::move(left), std::move(usage));
  }
  std::string out;
  for (const auto& [left, usage] : lines) {
    out += left;
    // The widest line gets three spaces and the others are filled up to it: with a widest part of
    // 24, one of 21 gets 6 and one of 13 gets 14.
    out.append(max_len - left.size() + 3, ' ');
    out += usage;
    out += '\n';
  }
  return out;
}

}  // namespace tq::cli
