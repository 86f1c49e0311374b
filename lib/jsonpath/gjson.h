// Queries over JSON text with dotted paths: keys, array indexes, "#" counts
// and mappings, "#(...)" queries, "*"/"?" wildcards, "|" pipes, "@"
// modifiers, "[a,b]"/"{a,b}" multipaths and "!" literals. The input is not
// validated first: a malformed document never crashes a query, but what it
// answers is unspecified (use Valid first when the input is untrusted).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tq::jsonpath {

enum class Type { kNull, kFalse, kNumber, kString, kTrue, kJson };

// The text name of a type: "Null", "False", "Number", "String", "True", "JSON".
std::string_view TypeName(Type t);

// One query result. `raw` is the value's JSON text, `str` the decoded text of
// a string, `num` the number of a number; `index` is the offset of `raw` in
// the queried document when it was taken from it unchanged, else 0.
struct Value {
  Type type = Type::kNull;
  std::string raw;
  std::string str;
  double num = 0;
  std::size_t index = 0;

  // False only for the empty result of a path that matched nothing.
  bool Exists() const { return type != Type::kNull || !raw.empty(); }
  // Strings unquoted, integers as written, other numbers in shortest
  // decimal form, true/false, JSON as raw text, null and missing as "".
  std::string String() const;
  bool Bool() const;
  int64_t Int() const;
  uint64_t Uint() const;
  double Float() const;
  bool IsObject() const;
  bool IsArray() const;
  bool IsBool() const { return type == Type::kTrue || type == Type::kFalse; }
  // The elements of an array; a missing value gives none, a non-array
  // value gives itself.
  std::vector<Value> Array() const;
  // Calls fn with each key (a string value, or a number for arrays) and
  // value until it returns false. A non-JSON value is passed once with an
  // empty key.
  void ForEach(const std::function<bool(const Value& key, const Value& value)>& fn) const;
  // The members of an object by key (later duplicates win).
  std::map<std::string, Value> Map() const;
  // A query relative to this value.
  Value Get(std::string_view path) const;
};

Value Get(std::string_view json, std::string_view path);
std::vector<Value> GetMany(std::string_view json, std::initializer_list<std::string_view> paths);
std::vector<Value> GetMany(std::string_view json, const std::vector<std::string>& paths);
// The first value of the text as a result (for objects and arrays the raw
// text is everything from the opening bracket on).
Value Parse(std::string_view json);
// Whether the text is exactly one well-formed JSON value.
bool Valid(std::string_view json);

// Valid over a text that arrives in pieces, so that the check can keep up
// with a download: Feed it all of the text so far as it grows (what was fed
// must stay as it was), then Finish with the whole text, which answers as
// Valid would.
class ValidState {
 public:
  enum class Outcome { kMore, kValid, kInvalid };
  void Feed(std::string_view so_far);
  bool Finish(std::string_view all);

 private:
  enum At { kValue, kKey, kAfter };
  template <bool kPartial>
  static Outcome Run(std::string_view text, ValidState& st);
  friend bool Valid(std::string_view json);

  // Where the next run starts: a token boundary and the open containers.
  size_t pos_ = 0;
  At at_ = kValue;
  std::string open_;
  size_t tried_ = 0;  // the length the last run reached
  Outcome outcome_ = Outcome::kMore;
};

// A modifier takes the JSON text it is applied to and its argument text
// (empty when none was given) and returns new JSON text.
using Modifier = std::function<std::string(std::string_view json, std::string_view arg)>;
// Adds or replaces a modifier in the process-wide table, usable as "@name".
// Register before queries run on other threads.
void AddModifier(std::string name, Modifier fn);
bool ModifierExists(std::string_view name);

// `s` as a JSON string literal, escaping control characters, quotes,
// backslashes and "<", ">", "&"; invalid UTF-8 becomes \ufffd.
std::string QuoteJsonString(std::string_view s);
// Glob match with "*" (any run) and "?" (one character); "\" escapes.
bool MatchPattern(std::string_view str, std::string_view pattern);

}  // namespace tq::jsonpath
