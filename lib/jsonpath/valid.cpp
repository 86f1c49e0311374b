// Valid: whether a text is one complete JSON value.
#include "lib/base/json_text.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

namespace {

using internal::IsWs;

// The whole check, for strings with escapes or control characters.
[[gnu::noinline]] bool ValidStringSlow(std::string_view d, std::size_t* pos) {
  std::size_t i = *pos;  // after the opening quote
  const char* const end = d.data() + d.size();
  for (; i < d.size(); ++i) {
    i = static_cast<std::size_t>(json_text::StringStop(d.data() + i, end) - d.data());
    if (i == d.size()) break;
    unsigned char c = static_cast<unsigned char>(d[i]);
    if (c < ' ') return false;
    if (c == '\\') {
      if (++i == d.size()) return false;
      switch (d[i]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u':
          for (int k = 0; k < 4; ++k) {
            if (++i >= d.size() || !std::isxdigit(static_cast<unsigned char>(d[i]))) {
              return false;
            }
          }
          break;
        default:
          return false;
      }
    } else if (c == '"') {
      *pos = i + 1;
      return true;
    }
  }
  return false;
}

inline bool ValidString(std::string_view d, std::size_t* pos) {
  if (const char* q = json_text::PlainStringEnd(d.data() + *pos, d.data() + d.size())) {
    *pos = static_cast<std::size_t>(q - d.data()) + 1;
    return true;
  }
  return ValidStringSlow(d, pos);
}

bool ValidNumber(std::string_view d, std::size_t* pos) {
  std::size_t i = *pos;
  auto digit = [&](std::size_t k) { return k < d.size() && d[k] >= '0' && d[k] <= '9'; };
  if (i < d.size() && d[i] == '-') ++i;
  if (!digit(i)) return false;
  if (d[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < d.size() && d[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < d.size() && (d[i] == 'e' || d[i] == 'E')) {
    ++i;
    if (i < d.size() && (d[i] == '+' || d[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  *pos = i;
  return true;
}

}  // namespace

bool Valid(std::string_view d) {
  // Iterative so that deep nesting cannot exhaust the stack.
  std::vector<char> stack;  // '{' or '['
  std::size_t i = 0;
  auto skip = [&] {
    while (i < d.size() && IsWs(d[i])) ++i;
  };
  // States: expecting a value; after a value.
  for (;;) {
    skip();
    if (i >= d.size()) return false;
    char c = d[i];
    // A value.
    if (c == '{') {
      ++i;
      skip();
      if (i < d.size() && d[i] == '}') {
        ++i;
      } else {
        stack.push_back('{');
        if (i >= d.size() || d[i] != '"') return false;
        ++i;
        if (!ValidString(d, &i)) return false;
        skip();
        if (i >= d.size() || d[i] != ':') return false;
        ++i;
        continue;
      }
    } else if (c == '[') {
      ++i;
      skip();
      if (i < d.size() && d[i] == ']') {
        ++i;
      } else {
        stack.push_back('[');
        continue;
      }
    } else if (c == '"') {
      ++i;
      if (!ValidString(d, &i)) return false;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      if (!ValidNumber(d, &i)) return false;
    } else if (d.substr(i, 4) == "true" || d.substr(i, 4) == "null") {
      i += 4;
    } else if (d.substr(i, 5) == "false") {
      i += 5;
    } else {
      return false;
    }
    // After a value: close containers or move to the next member.
    for (;;) {
      skip();
      if (stack.empty()) return i == d.size();
      if (i >= d.size()) return false;
      char top = stack.back();
      if (d[i] == ',') {
        ++i;
        if (top == '{') {
          skip();
          if (i >= d.size() || d[i] != '"') return false;
          ++i;
          if (!ValidString(d, &i)) return false;
          skip();
          if (i >= d.size() || d[i] != ':') return false;
          ++i;
        }
        break;
      }
      if ((top == '{' && d[i] == '}') || (top == '[' && d[i] == ']')) {
        ++i;
        stack.pop_back();
        continue;
      }
      return false;
    }
  }
}

}  // namespace tq::jsonpath
