// Scanning JSON text: numbers, strings and values, without building a tree.
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

namespace internal {

double ParseFloat(std::string_view s) {
  // std::from_chars doesn't take a leading plus sign, so "+1.5" needs it removed.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  // Accept the spellings Go does for infinities and NaN.
  std::string lower;
  lower.reserve(s.size());
  bool neg = false;
  std::string_view t = s;
  if (!t.empty() && t[0] == '-') {
    neg = true;
    t.remove_prefix(1);
  }
  lower += strings::ToLower(t);
  if (lower == "inf" || lower == "infinity") {
    return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (lower == "nan" && !neg) return std::numeric_limits<double>::quiet_NaN();
  if (!t.empty() && (t[0] == '+' || t[0] == '-')) return 0;
  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number, so "12x" gives 0. An out-of-range number also has its end in
  // ptr and therefore gets past this test.
  if (ptr != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    // Overflow gives an infinity, underflow zero, as in Go.
    auto e = lower.find('e');
    // from_chars leaves v unset when out of range, so the exponent's sign decides: 1e999 becomes
    // infinity and 1e-999 zero.
    bool big = e == std::string::npos || lower.find('-', e) == std::string::npos;
    if (big) {
      return neg ? -std::numeric_limits<double>::infinity()
                 : std::numeric_limits<double>::infinity();
    }
    return neg ? -0.0 : 0.0;
  }
  if (ec != std::errc()) return 0;
  return v;
}

// Without a precision, to_chars writes the fewest digits that read back as the same double, and
// the fixed format avoids exponents: 1e21 becomes a 1 with 21 zeros. The longest such text of a
// double is under 350 characters and fits buf.
std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  char buf[512];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

// Takes digits only, no sign or blanks. On failure *out is left as it was.
bool ParseUint(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = n;
  return true;
}

bool ParseInt(std::string_view s, int64_t* out) {
  bool neg = false;
  if (!s.empty() && s[0] == '-') {
    neg = true;
    s.remove_prefix(1);
  }
  // The digits are read and negated as unsigned, so the smallest int64_t goes through without
  // signed overflow.
  uint64_t n = 0;
  if (!ParseUint(s, &n)) return false;
  *out = neg ? static_cast<int64_t>(0 - n) : static_cast<int64_t>(n);
  return true;
}

namespace {

// Four hex digits; invalid digits read as 0 like a failed parse would.
uint32_t Hex4(std::string_view s) {
  // Reads s[0] to s[3] unchecked; both calls in Unescape first make sure that four bytes are left.
  uint32_t n = 0;
  for (int i = 0; i < 4; ++i) {
    char c = s[i];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return 0;
    }
    n = n * 16 + d;
  }
  return n;
}

}  // namespace

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // A raw control byte isn't allowed inside a JSON string; what was decoded up to it is
    // returned.
    if (c < ' ') return out;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    ++i;
    if (i >= s.size()) return out;
    switch (s[i]) {
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case '"':
        out.push_back('"');
        break;
      case 'u': {
        // i is at the 'u', so the four digits occupy i + 1 to i + 4.
        if (i + 5 > s.size()) return out;
        uint32_t r = Hex4(s.substr(i + 1));
        i += 5;
        if (r >= 0xD800 && r < 0xE000) {
          // A character above U+FFFF is written as two escapes, a high half and a low half, so the
          // second one has to be read too.
          if (s.size() - i >= 6 && s[i] == '\\' && s[i + 1] == 'u') {
            uint32_t r2 = Hex4(s.substr(i + 2));
            if (r < 0xDC00 && r2 >= 0xDC00 && r2 < 0xE000) {
              r = 0x10000 + ((r - 0xD800) << 10) + (r2 - 0xDC00);
            } else {
              // Two halves that don't fit together are both consumed and yield a single U+FFFD.
              r = 0xFFFD;
            }
            i += 6;
          } else {
            r = 0xFFFD;
          }
        }
        utf8::AppendRune(out, r);
        // i is already past the digits, and the loop adds one more.
        --i;
        break;
      }
      default:
        return out;
    }
  }
  return out;
}

// The end of a string whose opening quote is before `i`; the string text
// (quotes included) goes to *raw. `esc` tells whether it holds escapes.
std::size_t ScanString(std::string_view json, std::size_t i, std::string_view* raw, bool* esc,
                       bool* ok) {
  std::size_t s = i;
  *esc = false;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      *raw = json.substr(s - 1, i + 1 - (s - 1));
      *ok = true;
      return i + 1;
    }
    if (c == '\\') {
      *esc = true;
      // Steps over the escaped byte, so that \" isn't taken for the end.
      ++i;
    }
  }
  *raw = json.substr(s - 1);
  *ok = false;
  return i;
}

// Scans the value opening at json[i] ('{', '[' or '(') to its matching
// close, skipping strings.
std::size_t ScanSquash(std::string_view json, std::size_t i, std::string_view* raw) {
  // The hot loop of every query: skip plain bytes quickly, and whole
  // strings with memchr.
  static constexpr auto kSpecial = [] {
    // One table lookup per byte replaces seven comparisons.
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("\"{[()]}")) t[c] = true;
    return t;
  }();
  const char* data = json.data();
  const std::size_t n = json.size();
  std::size_t s = i;
  ++i;
  // The opening bracket is already counted, so the scan ends when the depth falls to zero.
  int depth = 1;
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (!kSpecial[c]) {
      ++i;
      continue;
    }
    if (c == '"') {
      ++i;
      for (;;) {
        const void* q = i < n ? std::memchr(data + i, '"', n - i) : nullptr;
        if (q == nullptr) {
          i = n;
          break;
        }
        std::size_t k = static_cast<std::size_t>(static_cast<const char*>(q) - data);
        // Counts the backslashes right before the quote, going back no further than i. An odd
        // number means the quote is escaped, and the search goes on behind it.
        std::size_t bs = 0;
        while (k - bs > i && data[k - bs - 1] == '\\') ++bs;
        i = k + 1;
        if (bs % 2 == 0) break;
      }
      continue;
    }
    // The three kinds of bracket share one depth and aren't matched against each other; telling
    // valid text from invalid is not done here.
    if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (--depth == 0) {
      ++i;
      *raw = json.substr(s, i - s);
      return i;
    }
    ++i;
  }
  *raw = json.substr(s);
  // Unclosed: the value is taken to run to the end of the text.
  return n;
}

// Takes everything up to a blank, comma or closing bracket, whether or not it is a number. ScanAny
// leaves the judgement to ParseFloat, so 12x becomes a number with raw text 12x and value 0.
std::size_t ScanNumber(std::string_view json, std::size_t i, std::string_view* raw) {
  std::size_t s = i;
  ++i;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (static_cast<unsigned char>(c) <= ' ' || c == ',' || c == ']' || c == '}') break;
  }
  *raw = json.substr(s, i - s);
  return i;
}

// Takes the run of lowercase letters without checking the spelling.
std::size_t ScanLiteral(std::string_view json, std::size_t i, std::string_view* raw) {
  std::size_t s = i;
  ++i;
  for (; i < json.size(); ++i) {
    if (json[i] < 'a' || json[i] > 'z') break;
  }
  *raw = json.substr(s, i - s);
  return i;
}

// The extent of the JSON value at the start of `json` (a string, or a
// bracketed value; other text runs to the end).
std::string_view Squash(std::string_view json) {
  if (json.empty()) return json;
  std::size_t i = 0;
  int depth = 0;
  // Text starting with a quote is entered at depth 0, so the end of that first string ends the
  // scan. Otherwise the first byte counts as an opening bracket: {"a":[1]}.b gives {"a":[1]}.
  if (json[0] != '"') {
    i = 1;
    depth = 1;
  }
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (c == '"') {
      ++i;
      for (; i < json.size(); ++i) {
        if (json[i] == '\\') {
          ++i;
        } else if (json[i] == '"') {
          break;
        }
      }
      if (depth == 0) {
        // An unterminated string is returned whole.
        if (i >= json.size()) return json;
        return json.substr(0, i + 1);
      }
    } else if (c == '{' || c == '[' || c == '(') {
      ++depth;
    } else if (c == '}' || c == ']' || c == ')') {
      if (--depth == 0) return json.substr(0, i + 1);
    }
  }
  return json;
}

// The letters cover inf, Infinity and NaN, which ParseFloat understands. A lowercase 'n' is
// missing because ScanAny must first tell nan from null.
bool IsNumberStart(char c) {
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == 'i' || c == 'I' || c == 'N';
}

// The value starting at or after json[i]; false when there is none.
bool ScanAny(std::string_view json, std::size_t* pos, Value* out, std::size_t base) {
  // On return *pos is behind the value. Since separators are skipped, repeated calls with the same
  // pos walk through "1, 2, 3" one value at a time.
  std::size_t i = *pos;
  for (; i < json.size(); ++i) {
    char c = json[i];
    if (static_cast<unsigned char>(c) <= ' ') continue;
    std::string_view raw;
    std::size_t start = i;
    if (c == '{' || c == '[') {
      i = ScanSquash(json, i, &raw);
      out->type = Type::kJson;
    } else if (c == '"') {
      bool esc = false, ok = false;
      i = ScanString(json, i + 1, &raw, &esc, &ok);
      if (!ok) {
        *pos = i;
        // An unterminated string counts as no value, unlike an unclosed object or array, which
        // ScanSquash extends to the end.
        return false;
      }
      out->type = Type::kString;
      std::string_view inner = raw.substr(1, raw.size() - 2);
      out->str = esc ? Unescape(inner) : std::string(inner);
    } else if ((c == 'n' && !(i + 1 < json.size() && json[i + 1] != 'u')) || c == 't' || c == 'f') {
      // An 'n' comes here when 'u' follows or the text ends; with another letter after it, as in
      // nan, it is scanned as a number.
      i = ScanLiteral(json, i, &raw);
      out->type = c == 't' ? Type::kTrue : c == 'f' ? Type::kFalse : Type::kNull;
    } else if (IsNumberStart(c) || c == 'n') {
      i = ScanNumber(json, i, &raw);
      out->type = Type::kNumber;
      out->num = ParseFloat(raw);
    } else {
      // Not a value start (for example a separator): keep looking.
      continue;
    }
    out->raw = std::string(raw);
    // When json is a slice of a larger text, base shifts the index to the position in that text.
    out->index = base + start;
    *pos = i;
    return true;
  }
  *pos = i;
  return false;
}

}  // namespace internal

}  // namespace tq::jsonpath
