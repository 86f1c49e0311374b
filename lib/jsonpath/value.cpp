// Parsed values: the conversions, iteration and sub-queries of a Value.
#include <cmath>
#include <limits>

#include "lib/base/strings.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

using internal::IsNumberStart;
using internal::ParseFloat;
using internal::ScanString;
using internal::Unescape;

// Classifies the first value in the text by its first character and does not validate the rest.
// Control characters and spaces before it are skipped. Blank text, or a first character that
// starts no value, gives a default Value.
Value Parse(std::string_view json) {
  Value v;
  std::size_t i = 0;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (c == '{' || c == '[') {
      v.type = Type::kJson;
      // Keeps everything from the bracket to the end of the input, so text after the closing
      // bracket stays in raw.
      v.raw = std::string(json.substr(i));
      break;
    }
    if (static_cast<unsigned char>(c) <= ' ') continue;
    std::string_view rest = json.substr(i);
    // Takes the first character unchecked and then lower-case letters, so "true,1" gives "true".
    auto tolit = [&] {
      std::size_t j = 1;
      while (j < rest.size() && rest[j] >= 'a' && rest[j] <= 'z') ++j;
      return rest.substr(0, j);
    };
    // Runs up to a space, comma or closing bracket: "12]" gives "12".
    auto tonum = [&] {
      std::size_t j = 1;
      for (; j < rest.size(); ++j) {
        char d = rest[j];
        if (static_cast<unsigned char>(d) <= ' ' || d == ',' || d == ']' || d == '}') break;
      }
      return rest.substr(0, j);
    };
    // An n counts as null when a u follows or the text ends there; otherwise, as in "nan", it is
    // read as a number.
    if (c == 'n' && !(i + 1 < json.size() && json[i + 1] != 'u')) {
      v.type = Type::kNull;
      v.raw = std::string(tolit());
    } else if (IsNumberStart(c) || c == 'n') {
      v.type = Type::kNumber;
      std::string_view raw = tonum();
      v.raw = std::string(raw);
      v.num = ParseFloat(raw);
    } else if (c == 't') {
      v.type = Type::kTrue;
      v.raw = std::string(tolit());
    } else if (c == 'f') {
      v.type = Type::kFalse;
      v.raw = std::string(tolit());
    } else if (c == '"') {
      v.type = Type::kString;
      std::string_view raw;
      bool esc = false, ok = false;
      ScanString(rest, 1, &raw, &esc, &ok);
      v.raw = std::string(raw);
      // An unterminated string has no closing quote to cut off, so only the opening one is
      // dropped.
      std::string_view inner = ok ? raw.substr(1, raw.size() - 2) : raw.substr(1);
      v.str = esc ? Unescape(inner) : std::string(inner);
    } else {
      return Value{};
    }
    break;
  }
  // The offset counts skipped leading space: two blanks before a 5 give index 2.
  if (v.Exists()) v.index = i;
  return v;
}

std::string Value::String() const {
  switch (type) {
    case Type::kFalse:
      return "false";
    case Type::kTrue:
      return "true";
    case Type::kString:
      return str;
    case Type::kJson:
      return raw;
    case Type::kNumber: {
      // A number without source text, such as the array position ForEach passes as key, is
      // formatted from num. Plain digits are returned as written, which keeps long integers exact;
      // a dot or exponent goes through FormatFloat.
      if (raw.empty()) return internal::FormatFloat(num);
      std::size_t i = raw[0] == '-' ? 1 : 0;
      for (; i < raw.size(); ++i) {
        if (raw[i] < '0' || raw[i] > '9') return internal::FormatFloat(num);
      }
      return raw;
    }
    default:
      return "";
  }
}

// Strings are true for "1", "t" and "true" in whatever case. Null, objects and arrays are false.
bool Value::Bool() const {
  switch (type) {
    case Type::kTrue:
      return true;
    case Type::kString: {
      std::string l = strings::ToLower(str);
      return l == "1" || l == "t" || l == "true";
    }
    case Type::kNumber:
      return num != 0;
    default:
      return false;
  }
}

namespace {
bool SafeInt(double f, int64_t* out) {
  // Within plus or minus 2^53 - 1 a double holds whole numbers exactly. The test is negated so
  // that NaN, which fails both comparisons, is refused too. The cast drops a fraction: 1.9 gives
  // 1.
  if (!(f >= -9007199254740991.0 && f <= 9007199254740991.0)) return false;
  *out = static_cast<int64_t>(f);
  return true;
}
// Go's float to integer conversion for values out of range is
// implementation defined; saturate instead of invoking undefined behaviour.
int64_t ClampToInt(double f) {
  // NaN and values at or beyond either end of the range give INT64_MIN, since casting them would
  // be undefined.
  if (std::isnan(f)) return INT64_MIN;
  if (f >= 9223372036854775807.0) return INT64_MIN;
  if (f <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(f);
}
}  // namespace

int64_t Value::Int() const {
  switch (type) {
    case Type::kTrue:
      return 1;
    case Type::kString: {
      int64_t n = 0;
      return internal::ParseInt(str, &n) ? n : 0;
    }
    case Type::kNumber: {
      int64_t n = 0;
      // The double is used where it is exact. Beyond that the source text is parsed:
      // 9007199254740993 has no double of its own, but its digits give it exactly. Clamping is the
      // last resort.
      if (SafeInt(num, &n)) return n;
      if (internal::ParseInt(raw, &n)) return n;
      return ClampToInt(num);
    }
    default:
      return 0;
  }
}

uint64_t Value::Uint() const {
  switch (type) {
    case Type::kTrue:
      return 1;
    case Type::kString: {
      uint64_t n = 0;
      return internal::ParseUint(str, &n) ? n : 0;
    }
    case Type::kNumber: {
      int64_t i = 0;
      if (SafeInt(num, &i) && i >= 0) return static_cast<uint64_t>(i);
      uint64_t u = 0;
      if (internal::ParseUint(raw, &u)) return u;
      if (num >= 0 && num < 18446744073709551615.0) return static_cast<uint64_t>(num);
      // A negative number that gets this far wraps modulo 2^64, so -1 becomes
      // 18446744073709551615.
      return static_cast<uint64_t>(ClampToInt(num));
    }
    default:
      return 0;
  }
}

double Value::Float() const {
  switch (type) {
    case Type::kTrue:
      return 1;
    case Type::kString:
      return ParseFloat(str);
    case Type::kNumber:
      return num;
    default:
      return 0;
  }
}

bool Value::IsObject() const { return type == Type::kJson && !raw.empty() && raw[0] == '{'; }
bool Value::IsArray() const { return type == Type::kJson && !raw.empty() && raw[0] == '['; }

// Calls fn per member or element until it returns false. A scalar is passed once with a default
// key, a missing value not at all. Malformed text ends the walk without an error, so callers
// cannot tell it from a normal end.
void Value::ForEach(const std::function<bool(const Value& key, const Value& value)>& fn) const {
  if (!Exists()) return;
  if (type != Type::kJson) {
    fn(Value{}, *this);
    return;
  }
  std::string_view json = raw;
  bool obj = false;
  std::size_t i = 0;
  Value key;
  for (; i < json.size(); ++i) {
    if (json[i] == '{') {
      ++i;
      key.type = Type::kString;
      obj = true;
      break;
    }
    if (json[i] == '[') {
      ++i;
      key.type = Type::kNumber;
      // Raised before each element, so the first one gets key 0.
      key.num = -1;
      break;
    }
    if (static_cast<unsigned char>(json[i]) > ' ') return;
  }
  for (; i < json.size(); ++i) {
    if (obj) {
      if (json[i] != '"') {
        if (json[i] == '}') return;
        continue;
      }
      std::size_t s = i;
      std::string_view kraw;
      bool esc = false, ok = false;
      i = ScanString(json, i + 1, &kraw, &esc, &ok);
      if (!ok) return;
      std::string_view inner = kraw.substr(1, kraw.size() - 2);
      key.str = esc ? Unescape(inner) : std::string(inner);
      key.raw = std::string(kraw);
      // The offset within raw plus this value's own index gives a position in the outer text.
      key.index = s + index;
    } else {
      key.num += 1;
    }
    for (; i < json.size(); ++i) {
      char c = json[i];
      // Commas and colons are skipped like space, so their placement is not checked.
      if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ':') continue;
      break;
    }
    if (i >= json.size() || json[i] == ']' || json[i] == '}') return;
    Value value;
    // ScanAny advances i past the value, and the outer loop carries on from there.
    if (!internal::ScanAny(json, &i, &value, index)) return;
    if (!fn(key, value)) return;
  }
}

std::vector<Value> Value::Array() const {
  // Null gives an empty list, while an object or another scalar becomes a list of one, so callers
  // can loop over either form.
  if (type == Type::kNull) return {};
  if (!IsArray()) return {*this};
  std::vector<Value> out;
  ForEach([&](const Value&, const Value& v) {
    out.push_back(v);
    return true;
  });
  return out;
}

std::map<std::string, Value> Value::Map() const {
  std::map<std::string, Value> out;
  if (!IsObject()) return out;
  ForEach([&](const Value& k, const Value& v) {
    // A repeated key keeps its last value, and the map orders by key rather than by source
    // position.
    out[k.str] = v;
    return true;
  });
  return out;
}

Value Value::Get(std::string_view path) const {
  Value r = jsonpath::Get(raw, path);
  // The result's index is relative to raw; adding this value's index makes nested queries report
  // positions in the outer text.
  r.index += index;
  return r;
}

}  // namespace tq::jsonpath
