/*
 * Turns JSON text into a canonical form and edits one property of a document by a dotted path. For
 * the canonical form an object is parsed and walked by AppendGeneric, which prints its numbers
 * through AppendGoFloat. For an edit, the path is split into Parts, the kind of the value is
 * worked out from its text, and SetAt or DeleteAt walks the tree before it is marshalled again. No
 * state is kept between calls.
 */
#include "pkg/utils/json/json.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/json/json.h"

namespace tq::utils::jsonutil {
namespace {

using ::tq::json::Value;

// Go's strconv.ParseFloat accepts these decimal forms: [+-](d+[.d*]|.d+)([eE][+-]d+)?
bool IsDecimalFloat(std::string_view s) {
  // Digits on both sides of the point share one count, so "5." and ".5" pass while "." and "+"
  // fail. Hexadecimal and "inf", which strtod would accept, fail here and so stay strings in
  // SetJSONProperty.
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp;
    if (exp == 0) return false;
  }
  return i == s.size();
}

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Go's strconv.Unquote for double-quoted and back-quoted literals.
std::optional<std::string> Unquote(std::string_view s) {
  // The length test comes first: front and back need a character, and a lone quote would match
  // itself as both ends.
  if (s.size() < 2 || s.front() != s.back()) return std::nullopt;
  char q = s.front();
  std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return std::nullopt;
    std::string out;
    for (char c : body) {
      if (c != '\r') out += c;
    }
    return out;
  }
  if (q != '"') return std::nullopt;
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (c == '"' || c == '\n') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i >= body.size()) return std::nullopt;
    char e = body[i];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case 'x':
      case 'u':
      case 'U': {
        size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
        // i stands on the escape letter and the last digit at i + n, so that position must still
        // lie inside the body.
        if (i + n >= body.size()) return std::nullopt;
        uint32_t v = 0;
        for (size_t k = 1; k <= n; ++k) {
          int h = Hex(body[i + k]);
          if (h < 0) return std::nullopt;
          v = v * 16 + static_cast<uint32_t>(h);
        }
        i += n;
        if (e == 'x') {
          out += static_cast<char>(v);
        } else {
          if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return std::nullopt;
          utf8::AppendRune(out, v);
        }
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          // An octal escape has exactly three digits, the first being e itself, hence the step of
          // 2 below. \101 gives 64 + 0 + 1 = 65, the letter A; \400 gives 256, more than a byte
          // holds.
          if (i + 2 >= body.size()) return std::nullopt;
          uint32_t v = 0;
          for (size_t k = 0; k < 3; ++k) {
            char d = body[i + k];
            if (d < '0' || d > '7') return std::nullopt;
            v = v * 8 + static_cast<uint32_t>(d - '0');
          }
          if (v > 255) return std::nullopt;
          i += 2;
          out += static_cast<char>(v);
          break;
        }
        return std::nullopt;
    }
  }
  return out;
}

struct Part {
  std::string key;
  bool force_key = false;  // ":" prefix: never an array index
};

Result<std::vector<Part>> ParsePath(std::string_view path) {
  // The last part is pushed after the loop, so a successful result has at least one part. SetAt
  // and DeleteAt rely on that when they read parts[i].
  if (path.empty()) return Errorf("path cannot be empty");
  std::vector<Part> parts;
  Part cur;
  bool at_start = true;
  for (size_t i = 0; i < path.size(); ++i) {
    char c = path[i];
    if (at_start && c == ':') {
      cur.force_key = true;
      at_start = false;
      continue;
    }
    at_start = false;
    if (c == '|' || c == '#' || c == '@' || c == '*' || c == '?') {
      return Errorf("path {:?} is not a simple path: queries and wildcards cannot be set",
                    std::string(path));
    }
    // Taking the next character here keeps it from the tests for dots and wildcards:
    // app\.kubernetes\.io/name stays one part. A backslash at the very end is kept as an ordinary
    // character.
    if (c == '\\' && i + 1 < path.size()) {
      cur.key += path[++i];
    } else if (c == '.') {
      parts.push_back(std::move(cur));
      cur = Part{};
      at_start = true;
    } else {
      cur.key += c;
    }
  }
  parts.push_back(std::move(cur));
  return parts;
}

std::optional<size_t> Index(const Part& p) {
  // Nine digits at most keep n below 10^9, so it cannot overflow; a longer run is not an index.
  // Leading zeros are accepted, so "007" is 7.
  if (p.force_key || p.key.empty() || p.key.size() > 9) return std::nullopt;
  size_t n = 0;
  for (char c : p.key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<size_t>(c - '0');
  }
  return n;
}

// SetAt adds a new last element for this part, while DeleteAt removes or enters the existing last
// one.
bool IsAppend(const Part& p) { return !p.force_key && p.key == "-1"; }

// Sets `v` at parts[i..] below `node`, creating what is missing.
void SetAt(Value& node, const std::vector<Part>& parts, size_t i, Value v) {
  const Part& p = parts[i];
  bool last = i + 1 == parts.size();
  Value* child = nullptr;
  if (node.is_array() && (Index(p) || IsAppend(p))) {
    if (IsAppend(p)) {
      node.push_back(nullptr);
      child = &node.back();
    } else {
      size_t idx = *Index(p);
      while (node.size() <= idx) node.push_back(nullptr);
      child = &node[idx];
    }
  } else {
    if (!node.is_object()) {
      // A new container: an index or "-1" makes a list, anything else a map.
      node = (Index(p) || IsAppend(p)) ? Value::array() : Value::object();
      // The same part is tried again on the new container, which now fits it, so this repeats only
      // once per level.
      SetAt(node, parts, i, std::move(v));
      return;
    }
    child = &node[p.key];
  }
  if (last) {
    *child = std::move(v);
  } else {
    if (!child->is_object() && !child->is_array()) *child = nullptr;
    SetAt(*child, parts, i + 1, std::move(v));
  }
}

// Creates nothing on the way: a missing key, an index past the end or a scalar in the path leaves
// the document as it was. Erasing an element moves the later ones down, so [1,2] without index 0
// is [2].
void DeleteAt(Value& node, const std::vector<Part>& parts, size_t i) {
  const Part& p = parts[i];
  bool last = i + 1 == parts.size();
  if (node.is_array()) {
    size_t idx;
    if (IsAppend(p) && !node.empty()) {
      idx = node.size() - 1;
    } else if (auto x = Index(p); x && *x < node.size()) {
      idx = *x;
    } else {
      return;
    }
    if (last) {
      node.erase(idx);
    } else {
      DeleteAt(node[idx], parts, i + 1);
    }
  } else if (node.is_object()) {
    auto it = node.find(p.key);
    if (it == node.end()) return;
    if (last) {
      node.erase(it);
    } else {
      DeleteAt(*it, parts, i + 1);
    }
  }
}

// Go's strconv.FormatFloat(v, 'f', -1, 64): the shortest digits that read
// back as `d`, padded with zeros (to_chars in fixed form prints every digit
// of a large value instead).
std::string FixedShortest(double d) {
  // Scientific form gives digits and exponent apart, and the point is then placed by hand. 2.5
  // arrives as 2.5e+00: digits "25", point 1, so "2.5". 0.05 arrives as 5e-02: point -1, so one
  // zero follows "0.". 1000 arrives as 1e+03: point 4, so three zeros are appended.
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  if (ec != std::errc()) return "0";
  std::string_view sci(buf, static_cast<size_t>(end - buf));
  size_t e = sci.find('e');
  std::string out;
  std::string_view mant = sci.substr(0, e);
  if (!mant.empty() && mant[0] == '-') {
    out += '-';
    mant.remove_prefix(1);
  }
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  int exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    out += "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out += digits + std::string(static_cast<size_t>(point) - digits.size(), '0');
  } else {
    out += digits.substr(0, static_cast<size_t>(point)) + "." +
           digits.substr(static_cast<size_t>(point));
  }
  return out;
}

// Go's encoding of a float64 in JSON.
Result<void> AppendGoFloat(std::string& out, double d) {
  double a = std::fabs(d);
  // Values from 1e-6 up to but not including 1e21 are written without exponent. Zero lies below
  // that range and needs its own test to be written the same way. NaN fails both comparisons and
  // is caught by the next line.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) return ::tq::json::AppendFloat(out, d);
  if (std::isnan(d) || std::isinf(d)) return ::tq::json::AppendFloat(out, d);
  out += FixedShortest(d);
  return Ok();
}

// Go's json.Marshal of a generic value: maps with sorted keys, numbers as
// float64.
Result<void> AppendGeneric(std::string& out, const Value& v, int depth) {
  // Compact starts at 0 and each container adds one, so very deep nesting ends in an error and not
  // in ever deeper recursion.
  if (depth > 10000) return Errorf("json: value nested too deeply");
  switch (v.type()) {
    case Value::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        ::tq::json::AppendString(out, it.key());
        out += ':';
        TQ_TRY(AppendGeneric(out, it.value(), depth + 1));
      }
      out += '}';
      return Ok();
    }
    case Value::value_t::array: {
      out += '[';
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) out += ',';
        TQ_TRY(AppendGeneric(out, v[i], depth + 1));
      }
      out += ']';
      return Ok();
    }
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned:
    case Value::value_t::number_float:
      // Integers pass through double too, so beyond 2^53 the last digits can change:
      // 12345678901234567890 is written as 12345678901234567000.
      return AppendGoFloat(out, v.get<double>());
    case Value::value_t::string:
      ::tq::json::AppendString(out, v.get_ref<const std::string&>());
      return Ok();
    case Value::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return Ok();
    default:
      out += "null";
      return Ok();
  }
}

}  // namespace

// Converts nested values in place; strings, booleans, null and floats pass through unchanged. An
// integer beyond 2^53 may come back rounded.
Value AsGenericNumbers(Value v) {
  if (v.is_number_integer() || v.is_number_unsigned()) return Value(v.get<double>());
  if (v.is_array() || v.is_object()) {
    for (auto& e : v) e = AsGenericNumbers(std::move(e));
  }
  return v;
}

Result<std::string> Compact(std::string_view text) {
  std::string_view t = strings::TrimSpace(text);
  // Only a top-level object is rebuilt from its parsed value. Other text is compacted as it
  // stands, so [1.0] keeps its 1.0 while {"a":1.0} becomes {"a":1}.
  if (!t.empty() && t.front() == '{') {
    TQ_ASSIGN_OR_RETURN(Value v, ::tq::json::Parse(t));
    std::string out;
    TQ_TRY(AppendGeneric(out, v, 0));
    return out;
  }
  return ::tq::json::Compact(t);
}

std::string MustCompact(std::string_view text) {
  auto r = Compact(text);
  if (!r) {
    std::fprintf(stderr, "panic: json compact failed: %s\n", r.error().Text().c_str());
    std::exit(2);
  }
  return *std::move(r);
}

Result<Value> TextToMap(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(Value v, ::tq::json::Parse(text));
  if (v.is_null()) return v;
  if (!v.is_object()) {
    return Errorf("json: cannot unmarshal {} into Go value of type map[string]interface {{}}",
                  v.is_array()     ? "array"
                  : v.is_string()  ? "string"
                  : v.is_boolean() ? "bool"
                                   : "number");
  }
  return AsGenericNumbers(std::move(v));
}

Result<std::string> SetJSONProperty(std::string_view document, std::string_view path,
                                    std::string_view value) {
  TQ_ASSIGN_OR_RETURN(std::vector<Part> parts, ParsePath(path));
  Value doc;
  // A blank document leaves doc null, and SetAt then chooses a map or a list as the root from the
  // first part.
  if (!strings::TrimSpace(document).empty()) {
    TQ_ASSIGN_OR_RETURN(doc, ::tq::json::Parse(document));
  }
  // The order of these tests decides the kind. Text that opens like a container must parse or the
  // call fails, whereas a malformed number or quoted literal falls through to the last branch and
  // is stored as a string, quote included.
  if (!value.empty() && (value.front() == '{' || value.front() == '[')) {
    auto raw = ::tq::json::Parse(value);
    if (!raw) return raw.error().Wrap(fmt::format("invalid JSON value for {}", path));
    SetAt(doc, parts, 0, *std::move(raw));
  } else if (value == "null") {
    DeleteAt(doc, parts, 0);
  } else if (value == "true" || value == "false") {
    SetAt(doc, parts, 0, Value(value == "true"));
  } else if (IsDecimalFloat(value)) {
    double d = std::strtod(std::string(value).c_str(), nullptr);
    // Text such as 1e999 overflows to infinity, which JSON has no number for, so it is kept as a
    // string.
    if (std::isinf(d)) {
      SetAt(doc, parts, 0, Value(std::string(value)));
    } else {
      // Written as Go formats a float64 without exponent.
      TQ_ASSIGN_OR_RETURN(Value num, ::tq::json::NumberValue(FixedShortest(d)));
      SetAt(doc, parts, 0, std::move(num));
    }
  } else if (auto s = Unquote(value)) {
    SetAt(doc, parts, 0, Value(*s));
  } else {
    SetAt(doc, parts, 0, Value(std::string(value)));
  }
  return ::tq::json::Marshal(doc);
}

}  // namespace tq::utils::jsonutil
