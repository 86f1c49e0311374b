/*
 * Expands shell-style variables through a mapping function and offers wrappers over the process
 * environment. Expand copies the literal text between references, and ShellName tells it the name
 * and how many bytes to skip.
 */
#include "lib/os/env.h"

namespace tq::os {
namespace {

bool IsShellSpecialVar(char c) {
  switch (c) {
    case '*':
    case '#':
    case '$':
    case '@':
    case '!':
    case '?':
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
      return true;
    default:
      return false;
  }
}

bool IsAlphaNum(char c) {
  return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The name after a "$" and how many bytes it took; an empty name with a
// non-zero width is bad syntax whose bytes are dropped.
std::pair<std::string_view, size_t> ShellName(std::string_view s) {
  // `s` must not be empty; Expand calls this only when a byte follows the "$".
  if (s[0] == '{') {
    if (s.size() > 2 && IsShellSpecialVar(s[1]) && s[2] == '}') {
      return {s.substr(1, 1), 3};
    }
    for (size_t i = 1; i < s.size(); ++i) {
      if (s[i] == '}') {
        if (i == 1) return {{}, 2};
        return {s.substr(1, i - 1), i + 1};
      }
    }
    // With no closing brace just "{" is consumed, so "${ab" expands to "ab".
    return {{}, 1};
  }
  // A special name is a single character: "$12" is the variable "1" followed by a literal "2".
  if (IsShellSpecialVar(s[0])) return {s.substr(0, 1), 1};
  size_t i = 0;
  while (i < s.size() && IsAlphaNum(s[i])) ++i;
  return {s.substr(0, i), i};
}

}  // namespace

std::string Getenv(std::string_view name) { return LookupEnv(name).value_or(""); }

EnvLookup ProcessEnv() {
  return [](std::string_view name) { return LookupEnv(name); };
}

std::string Expand(std::string_view s,
                   const std::function<std::string(std::string_view)>& mapping) {
  std::string out;
  size_t i = 0;
  for (size_t j = 0; j < s.size(); ++j) {
    // A "$" in last place is skipped here and copied with the tail after the loop.
    if (s[j] != '$' || j + 1 >= s.size()) continue;
    out.append(s.substr(i, j - i));
    auto [name, width] = ShellName(s.substr(j + 1));
    if (name.empty() && width == 0) {
      out.push_back('$');
    } else if (!name.empty()) {
      out.append(mapping(name));
    }
    // `i` marks the first byte not yet copied. For "a$X-b", "a" is copied at j = 1 and the width
    // is 1, so j becomes 2, i becomes 3 and "-b" remains.
    j += width;
    i = j + 1;
  }
  if (i < s.size()) out.append(s.substr(i));
  return out;
}

std::string ExpandEnv(std::string_view s) {
  return Expand(s, [](std::string_view name) { return Getenv(name); });
}

}  // namespace tq::os
