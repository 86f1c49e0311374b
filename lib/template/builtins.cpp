// Go's predefined template functions.
#include <cstdio>

#include "lib/template/gofmt.h"
#include "lib/template/template.h"

namespace tq::tmpl {

namespace {

// Truth as "not" sees it: null, false, zero and empty strings, arrays and objects are false.
// Strings are not parsed, so "0" and "false" are true.
bool IsTrue(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return false;
    case Value::value_t::boolean:
      return v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() != 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() != 0;
    case Value::value_t::number_float:
      return v.get<double>() != 0;
    case Value::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return !v.empty();
    case Value::value_t::binary:
      // Binary data counts as true even when it holds no bytes, unlike strings and arrays.
      return true;
  }
  return false;
}

// The classes that Eq and Lt tell apart before they read a value. Signed and unsigned integers are
// separate kinds but can be compared with each other; an integer and a float cannot.
enum Kind { kInvalidKind, kBoolKind, kFloatKind, kIntKind, kStringKind, kUintKind, kOtherKind };

// Arrays, objects and binary data share kOtherKind, so two values of equal kind may still differ
// in type; Eq tests for that again.
Kind BasicKind(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return kInvalidKind;
    case Value::value_t::boolean:
      return kBoolKind;
    case Value::value_t::number_integer:
      return kIntKind;
    case Value::value_t::number_unsigned:
      return kUintKind;
    case Value::value_t::number_float:
      return kFloatKind;
    case Value::value_t::string:
      return kStringKind;
    default:
      return kOtherKind;
  }
}

// The first text is for two kinds that do not go together, the second for a kind that Lt cannot
// order at all.
const char* kBadComparison = "incompatible types for comparison";
const char* kBadComparisonType = "invalid type for comparison";

// True when `a` equals at least one value of `rest`, taken left to right. The first match ends the
// loop, so an incompatible value after it raises no error: 1 against {1, "x"} is true, while 1
// against {"x", 1} fails.
Result<bool> Eq(const Value& a, const std::vector<Value>& rest) {
  if (rest.empty()) return Error("missing argument for comparison");
  Kind k1 = BasicKind(a);
  for (const auto& b : rest) {
    Kind k2 = BasicKind(b);
    bool truth = false;
    if (k1 != k2) {
      if (k1 == kIntKind && k2 == kUintKind) {
        // The sign is tested before the cast, which would turn a negative number into a huge one:
        // -1 would equal 18446744073709551615.
        truth = a.get<std::int64_t>() >= 0 &&
                static_cast<std::uint64_t>(a.get<std::int64_t>()) == b.get<std::uint64_t>();
      } else if (k1 == kUintKind && k2 == kIntKind) {
        truth = b.get<std::int64_t>() >= 0 &&
                a.get<std::uint64_t>() == static_cast<std::uint64_t>(b.get<std::int64_t>());
      } else if (k1 != kInvalidKind && k2 != kInvalidKind) {
        // Reached only when both kinds are valid. Null against another kind is no error: truth
        // stays false and the loop goes on.
        return Error(kBadComparison);
      }
    } else {
      switch (k1) {
        case kBoolKind:
          truth = a.get<bool>() == b.get<bool>();
          break;
        case kFloatKind:
          truth = a.get<double>() == b.get<double>();
          break;
        case kIntKind:
          truth = a.get<std::int64_t>() == b.get<std::int64_t>();
          break;
        case kUintKind:
          truth = a.get<std::uint64_t>() == b.get<std::uint64_t>();
          break;
        case kStringKind:
          truth = a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
          break;
        case kInvalidKind:
          truth = true;
          break;
        default:
          // The kinds are equal here, so this catches an array against an object or binary data.
          // Within this kind only binary values are compared, by content; two arrays or two
          // objects give an error even when they hold the same.
          if (a.type() != b.type()) {
            return Errorf("non-comparable types {}: {}, {}: {}", FormatValue(a), GoTypeName(a),
                          GoTypeName(b), FormatValue(b));
          }
          if (a.is_binary()) {
            truth = a == b;
            break;
          }
          return Errorf("non-comparable type {}: {}", FormatValue(b), GoTypeName(b));
      }
    }
    if (truth) return true;
  }
  return false;
}

// Orders two values of one kind, or a signed and an unsigned integer. Null and arrays are refused
// before the kinds are compared, so they give the type error whatever the other side is. Booleans
// get that error only when both sides are booleans; a boolean against a number is a mismatch.
Result<bool> Lt(const Value& a, const Value& b) {
  Kind k1 = BasicKind(a);
  if (k1 == kInvalidKind || k1 == kOtherKind) return Error(kBadComparisonType);
  Kind k2 = BasicKind(b);
  if (k2 == kInvalidKind || k2 == kOtherKind) return Error(kBadComparisonType);
  if (k1 != k2) {
    if (k1 == kIntKind && k2 == kUintKind) {
      // A negative number is below every unsigned one, so it is settled before the cast: -1 is
      // less than 0 here, although the cast would make it the largest value.
      return a.get<std::int64_t>() < 0 ||
             static_cast<std::uint64_t>(a.get<std::int64_t>()) < b.get<std::uint64_t>();
    }
    if (k1 == kUintKind && k2 == kIntKind) {
      // The mirror case: no unsigned number is below a negative one, so a negative `b` gives false
      // without a cast.
      return b.get<std::int64_t>() >= 0 &&
             a.get<std::uint64_t>() < static_cast<std::uint64_t>(b.get<std::int64_t>());
    }
    return Error(kBadComparison);
  }
  switch (k1) {
    case kBoolKind:
      return Error(kBadComparisonType);
    case kFloatKind:
      return a.get<double>() < b.get<double>();
    case kIntKind:
      return a.get<std::int64_t>() < b.get<std::int64_t>();
    case kUintKind:
      return a.get<std::uint64_t>() < b.get<std::uint64_t>();
    case kStringKind:
      // The order is by byte, not by language: "Z" comes before "a", and ASCII before any other
      // UTF-8 character.
      return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
    default:
      return Error(kBadComparisonType);
  }
}

Result<bool> Le(const Value& a, const Value& b) {
  // Lt goes first because its errors decide what may be ordered; Eq alone would accept two
  // booleans or two nulls.
  TQ_ASSIGN_OR_RETURN(bool lt, Lt(a, b));
  if (lt) return true;
  return Eq(a, {b});
}

// Turns a template argument into a number from 0 to `cap`. `cap` itself passes, because a slice
// may end at the length: for three elements, 3 is accepted and 4 is not. "index" needs a stricter
// test after this one.
Result<std::int64_t> IndexArg(const Value& index, size_t cap) {
  std::int64_t x;
  if (index.is_number_integer()) {
    x = index.get<std::int64_t>();
  } else if (index.is_null()) {
    return Error("cannot index slice/array with nil");
  } else {
    return Errorf("cannot index slice/array with type {}", GoTypeName(index));
  }
  // Negative numbers are refused first, so the cast cannot make them look large.
  if (x < 0 || static_cast<std::uint64_t>(x) > cap) return Errorf("index out of range: {}", x);
  return x;
}

// The single string argument as it is, else fmt.Sprint of them all.
std::string EvalArgs(const std::vector<Value>& args) {
  if (args.size() == 1 && args[0].is_string()) return args[0].get<std::string>();
  return Sprint(args);
}

std::string HTMLEscape(std::string_view s) {
  std::string out;
  // Going by bytes keeps UTF-8 whole, since no byte of a multi-byte character equals one of these
  // ASCII cases. Entities already in the text are escaped again: "&lt;" becomes "&amp;lt;".
  for (char c : s) {
    switch (c) {
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\0':
        // A zero byte is replaced by U+FFFD, written as its three UTF-8 bytes.
        out += "\xEF\xBF\xBD";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

std::string JSEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    // ASCII is handled byte by byte; anything else must be decoded first, as the choice below
    // depends on the whole character.
    if (c < 0x80) {
      switch (c) {
        case '\\':
          out += "\\\\";
          break;
        case '\'':
          out += "\\'";
          break;
        case '"':
          out += "\\\"";
          break;
        case '<':
          out += "\\u003C";
          break;
        case '>':
          out += "\\u003E";
          break;
        case '&':
          out += "\\u0026";
          break;
        case '=':
          out += "\\u003D";
          break;
        default:
          if (c < ' ') {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // Not printable here are the C1 controls, the soft hyphen, the line and paragraph separators
    // (U+2028 and U+2029, line ends in older JavaScript) and the byte order mark. They are written
    // as escapes; other characters keep their original bytes.
    bool printable =
        !(r >= 0x80 && r < 0xA0) && r != 0xAD && !(r >= 0x2028 && r <= 0x2029) && r != 0xFEFF;
    if (printable) {
      out.append(s.substr(i, len));
    } else {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
      out += buf;
    }
    // Steps over the whole character, so `len` must be at least 1 for the loop to end.
    i += len;
  }
  return out;
}

}  // namespace

// url.QueryEscape.
std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (char ch : s) {
    // Each byte is escaped by itself, so "é", the bytes C3 A9, becomes "%C3%A9". The unsigned cast
    // keeps the table index below in range for such bytes.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      // Since "+" stands for a space, a real plus sign falls to the next branch and becomes "%2B".
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

const FuncMap& Builtins() {
  // Built once, at the first call, and never freed, so the returned reference stays valid until
  // the process ends.
  static const FuncMap* m = [] {
    // The functions that read a[0] or a.back() do not test the size first, so the caller must pass
    // at least the arguments they use.
    auto* f = new FuncMap();
    (*f)["and"] =
        Function{"aa*", [](std::vector<Value>& a) -> Result<Value> { return a.back(); }, 1};
    (*f)["or"] =
        Function{"aa*", [](std::vector<Value>& a) -> Result<Value> { return a.back(); }, 2};
    (*f)["not"] =
        Function{"a", [](std::vector<Value>& a) -> Result<Value> { return !IsTrue(a[0]); }};
    (*f)["len"] =
        Function{"a", [](std::vector<Value>& a) -> Result<Value> {
                   // A string's length is in bytes, so "é" counts 2; an object's is its number of
                   // keys.
                   const Value& v = a[0];
                   if (v.is_null()) return Error("len of nil pointer");
                   if (v.is_string())
                     return static_cast<std::int64_t>(v.get_ref<const std::string&>().size());
                   if (v.is_array() || v.is_object()) return static_cast<std::int64_t>(v.size());
                   return Errorf("len of type {}", GoTypeName(v));
                 }};
    (*f)["index"] =
        Function{"aa*", [](std::vector<Value>& a) -> Result<Value> {
                   // A copy that each index replaces, so nested data is walked from the outside
                   // in: for {"a": [5, 7]}, the index "a" leads to the array and 1 then to 7. With
                   // no index the value itself comes back.
                   Value item = a[0];
                   if (item.is_null()) return Error("index of untyped nil");
                   for (size_t i = 1; i < a.size(); ++i) {
                     const Value& index = a[i];
                     // A null met on the way is an error only when another index follows it; as
                     // the last step's result it is returned.
                     if (item.is_null()) return Error("index of nil pointer");
                     if (item.is_array() || item.is_string()) {
                       size_t len = item.is_array() ? item.size()
                                                    : item.get_ref<const std::string&>().size();
                       TQ_ASSIGN_OR_RETURN(std::int64_t x, IndexArg(index, len));
                       // IndexArg lets x equal the length, but no element is there, so that one
                       // value is caught here.
                       if (static_cast<size_t>(x) >= len) {
                         return Error(item.is_array() ? "reflect: slice index out of range"
                                                      : "reflect: string index out of range");
                       }
                       if (item.is_array()) {
                         // The element lives inside `item`, so it is copied out before the
                         // assignment destroys its container.
                         Value next = item[x];
                         item = std::move(next);
                       } else {
                         // Indexing a string gives the byte as a number: "abc" at 1 is 98. The
                         // unsigned cast keeps bytes from 128 up positive.
                         item = static_cast<std::int64_t>(
                             static_cast<unsigned char>(item.get_ref<const std::string&>()[x]));
                       }
                     } else if (item.is_object()) {
                       if (index.is_null()) return Error("value is nil; should be of type string");
                       if (!index.is_string())
                         return Errorf("value has type {}; should be string", GoTypeName(index));
                       auto it = item.find(index.get<std::string>());
                       if (it == item.end()) {
                         // A missing key gives null, not an error.
                         item = nullptr;
                       } else {
                         Value next = *it;
                         item = std::move(next);
                       }
                     } else {
                       return Errorf("can't index item of type {}", GoTypeName(item));
                     }
                   }
                   return item;
                 }};
    (*f)["slice"] = Function{
        "aa*", [](std::vector<Value>& a) -> Result<Value> {
          const Value& item = a[0];
          if (item.is_null()) return Error("slice of untyped nil");
          size_t n = a.size() - 1;
          if (n > 3) return Errorf("too many slice indexes: {}", n);
          size_t cap;
          if (item.is_string()) {
            if (n == 3) return Error("cannot 3-index slice a string");
            cap = item.get_ref<const std::string&>().size();
          } else if (item.is_array()) {
            cap = item.size();
          } else {
            return Errorf("can't slice item of type {}", GoTypeName(item));
          }
          // Start, end and limit, preset so that indexes left out mean the whole value. For
          // "hello" with 1 and 3 this becomes {1, 3, 5}, and the result is "el".
          std::int64_t idx[3] = {0, static_cast<std::int64_t>(cap), static_cast<std::int64_t>(cap)};
          for (size_t i = 0; i < n; ++i) {
            TQ_ASSIGN_OR_RETURN(idx[i], IndexArg(a[i + 1], cap));
          }
          // Each index is already within `cap`; with start no greater than end, the length taken
          // below cannot be negative. Equal values give an empty result.
          if (idx[0] > idx[1]) return Errorf("invalid slice index: {} > {}", idx[0], idx[1]);
          // The third index is only checked against the end; the result is a fresh copy and does
          // not depend on it.
          if (n == 3 && idx[1] > idx[2])
            return Errorf("invalid slice index: {} > {}", idx[1], idx[2]);
          if (item.is_string())
            return item.get_ref<const std::string&>().substr(idx[0], idx[1] - idx[0]);
          Value out = Value::array();
          for (std::int64_t i = idx[0]; i < idx[1]; ++i) out.push_back(item[i]);
          return out;
        }};
    (*f)["print"] =
        Function{"a*", [](std::vector<Value>& a) -> Result<Value> { return Sprint(a); }};
    (*f)["println"] =
        Function{"a*", [](std::vector<Value>& a) -> Result<Value> { return Sprintln(a); }};
    (*f)["printf"] = Function{"sa*", [](std::vector<Value>& a) -> Result<Value> {
                                // The values after the format string. a[0] is read as a string
                                // without a test here, so it must be one.
                                std::vector<Value> rest(a.begin() + 1, a.end());
                                return Sprintf(a[0].get_ref<const std::string&>(), rest);
                              }};
    (*f)["eq"] = Function{"aa*", [](std::vector<Value>& a) -> Result<Value> {
                            std::vector<Value> rest(a.begin() + 1, a.end());
                            // An error from Eq leaves the function at this point, so `r` is used
                            // only after a comparison that worked.
                            TQ_ASSIGN_OR_RETURN(bool r, Eq(a[0], rest));
                            return r;
                          }};
    (*f)["ne"] = Function{"aa", [](std::vector<Value>& a) -> Result<Value> {
                            // Only one value is compared, so this is the exact opposite of "eq"
                            // with two arguments.
                            TQ_ASSIGN_OR_RETURN(bool r, Eq(a[0], {a[1]}));
                            return !r;
                          }};
    (*f)["lt"] = Function{"aa", [](std::vector<Value>& a) -> Result<Value> {
                            TQ_ASSIGN_OR_RETURN(bool r, Lt(a[0], a[1]));
                            return r;
                          }};
    (*f)["le"] = Function{"aa", [](std::vector<Value>& a) -> Result<Value> {
                            TQ_ASSIGN_OR_RETURN(bool r, Le(a[0], a[1]));
                            return r;
                          }};
    (*f)["gt"] = Function{"aa", [](std::vector<Value>& a) -> Result<Value> {
                            // "gt" negates Le and "ge" negates Lt. Incompatible types return their
                            // error before the negation and do not turn into true.
                            TQ_ASSIGN_OR_RETURN(bool r, Le(a[0], a[1]));
                            return !r;
                          }};
    (*f)["ge"] = Function{"aa", [](std::vector<Value>& a) -> Result<Value> {
                            TQ_ASSIGN_OR_RETURN(bool r, Lt(a[0], a[1]));
                            return !r;
                          }};
    (*f)["html"] = Function{
        "a*", [](std::vector<Value>& a) -> Result<Value> { return HTMLEscape(EvalArgs(a)); }};
    (*f)["js"] = Function{
        "a*", [](std::vector<Value>& a) -> Result<Value> { return JSEscape(EvalArgs(a)); }};
    (*f)["urlquery"] = Function{
        "a*", [](std::vector<Value>& a) -> Result<Value> { return QueryEscape(EvalArgs(a)); }};
    return f;
  }();
  return *m;
}

}  // namespace tq::tmpl
