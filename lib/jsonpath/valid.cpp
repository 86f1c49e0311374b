// Valid: whether a text is one complete JSON value.
#include <cctype>
#include <cstring>
#include <string>

#include "lib/base/json_text.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

namespace {

using internal::IsWs;

// Most answers have no space between tokens: the test before the loop
// keeps that case to one comparison.
inline const char* SkipWs(const char* p, const char* end) {
  while (p != end && IsWs(*p)) ++p;
  return p;
}

// The whole check, for strings with escapes or control characters: past
// the closing quote, or null.
[[gnu::noinline]] const char* StringSlow(const char* p, const char* end) {
  for (;;) {
    p = json_text::StringStop(p, end);
    if (p == end) return nullptr;
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c == '"') return p + 1;
    if (c < ' ') return nullptr;
    // A backslash.
    if (++p == end) return nullptr;
    switch (*p) {
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        ++p;
        break;
      case 'u':
        for (int k = 0; k < 4; ++k) {
          if (++p == end || !std::isxdigit(static_cast<unsigned char>(*p))) return nullptr;
        }
        ++p;
        break;
      default:
        return nullptr;
    }
  }
}

// Past the string whose text starts at `p` (after its opening quote), or
// null when it is not a valid string.
inline const char* String(const char* p, const char* end) {
  if (const char* q = json_text::PlainStringEnd(p, end)) return q + 1;
  return StringSlow(p, end);
}

inline bool Digit(const char* p, const char* end) { return p != end && *p >= '0' && *p <= '9'; }

inline const char* Digits(const char* p, const char* end) {
  while (Digit(p, end)) ++p;
  return p;
}

// Past the number at `p`, or null.
const char* Number(const char* p, const char* end) {
  if (*p == '-') ++p;
  if (!Digit(p, end)) return nullptr;
  p = *p == '0' ? p + 1 : Digits(p, end);
  if (p != end && *p == '.') {
    if (!Digit(++p, end)) return nullptr;
    p = Digits(p, end);
  }
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    if (!Digit(p, end)) return nullptr;
    p = Digits(p, end);
  }
  return p;
}

inline bool Word(const char* p, const char* end, const char* word, std::size_t n) {
  return static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, n) == 0;
}

}  // namespace

// One pass over the text, as a state machine: listings of megabytes are
// checked before anything is printed, so this runs over every byte of them.
// Iterative, so that deep nesting cannot exhaust the stack.
bool Valid(std::string_view d) {
  const char* p = d.data();
  const char* const end = p + d.size();
  std::string open;  // '{' or '[' per level
  open.reserve(32);
value:
  p = SkipWs(p, end);
  if (p == end) return false;
  switch (*p) {
    case '{':
      p = SkipWs(p + 1, end);
      if (p != end && *p == '}') {
        ++p;
        goto after;
      }
      open.push_back('{');
      goto key;
    case '[':
      p = SkipWs(p + 1, end);
      if (p != end && *p == ']') {
        ++p;
        goto after;
      }
      open.push_back('[');
      goto value;
    case '"':
      p = String(p + 1, end);
      if (p == nullptr) return false;
      goto after;
    case 't':
      if (!Word(p, end, "true", 4)) return false;
      p += 4;
      goto after;
    case 'n':
      if (!Word(p, end, "null", 4)) return false;
      p += 4;
      goto after;
    case 'f':
      if (!Word(p, end, "false", 5)) return false;
      p += 5;
      goto after;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
      p = Number(p, end);
      if (p == nullptr) return false;
      goto after;
    default:
      return false;
  }
key:  // at the first byte after '{' or an object's ',' that is not space
  if (p == end || *p != '"') return false;
  p = String(p + 1, end);
  if (p == nullptr) return false;
  p = SkipWs(p, end);
  if (p == end || *p != ':') return false;
  ++p;
  goto value;
after:  // a value ended
  p = SkipWs(p, end);
  if (open.empty()) return p == end;
  if (p == end) return false;
  if (*p == ',') {
    ++p;
    if (open.back() == '{') {
      p = SkipWs(p, end);
      goto key;
    }
    goto value;
  }
  if (*p != (open.back() == '{' ? '}' : ']')) return false;
  ++p;
  open.pop_back();
  goto after;
}

}  // namespace tq::jsonpath
