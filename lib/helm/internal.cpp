/*
 * Implements the quoting and number helpers and the two path matchers. Quoting and Go number forms
 * are handed to the template library. Both matchers run one recursive routine, which walks pattern
 * and name side by side and branches at a star or a brace group; a flag turns on the glob
 * extensions. No state is kept between calls.
 */
#include "lib/helm/internal.h"

#include <vector>

#include "lib/template/gofmt.h"
#include "lib/template/value.h"

namespace tq::helm::internal {

std::string Quote(std::string_view s) { return tmpl::Quote(s); }

std::string NumberText(const json::Value& v) {
  if (v.is_number_float()) return tmpl::FormatFloat(v.get<double>(), 'g', -1);
  return v.dump();
}

json::Value GoNumbers(json::Value v) { return tmpl::GoDecoded(v); }

namespace {

// One character class "[...]" at p; sets *matched and returns the index
// after it, or npos when malformed.
size_t MatchClass(std::string_view p, size_t i, char c, bool* matched) {
  ++i;  // '['
  bool negate = false;
  if (i < p.size() && (p[i] == '^' || p[i] == '!')) {
    negate = true;
    ++i;
  }
  bool ok = false;
  bool first = true;
  // The first flag lets a "]" right after the opening bracket or the negation count as a member,
  // so "[]a]" matches "]" or "a".
  while (i < p.size() && (p[i] != ']' || first)) {
    first = false;
    char lo = p[i];
    if (lo == '\\' && i + 1 < p.size()) lo = p[++i];
    char hi = lo;
    if (i + 2 < p.size() && p[i + 1] == '-' && p[i + 2] != ']') {
      hi = p[i + 2];
      if (hi == '\\' && i + 3 < p.size()) hi = p[i + 3], ++i;
      i += 2;
    }
    if (lo <= c && c <= hi) ok = true;
    ++i;
  }
  if (i >= p.size()) return std::string_view::npos;
  *matched = ok != negate;
  return i + 1;
}

bool Match(std::string_view p, std::string_view s, bool globstar) {
  size_t pi = 0, si = 0;
  while (pi < p.size()) {
    char pc = p[pi];
    if (pc == '*') {
      bool star2 = globstar && pi + 1 < p.size() && p[pi + 1] == '*';
      size_t next = pi + (star2 ? 2 : 1);
      // Tries each length for the star, from none up to the rest of the name. The recursive try
      // comes before the slash test, so "*" may end right at a "/" but not pass it: "a*c" fails on
      // "ab/c".
      for (size_t k = si; k <= s.size(); ++k) {
        if (Match(p.substr(next), s.substr(k), globstar)) return true;
        if (k < s.size() && s[k] == '/' && !star2) break;
      }
      return false;
    }
    if (globstar && pc == '{') {
      size_t close = p.find('}', pi);
      if (close != std::string_view::npos) {
        std::string_view body = p.substr(pi + 1, close - pi - 1);
        std::string_view rest = p.substr(close + 1);
        size_t start = 0;
        while (true) {
          size_t comma = body.find(',', start);
          // Each alternative is joined to the rest of the pattern and matched again, so wildcards
          // inside braces work.
          std::string alt(
              body.substr(start, comma == std::string_view::npos ? body.npos : comma - start));
          if (Match(alt + std::string(rest), s.substr(si), globstar)) return true;
          if (comma == std::string_view::npos) break;
          start = comma + 1;
        }
        return false;
      }
    }
    if (si >= s.size()) return false;
    if (pc == '?') {
      if (s[si] == '/') return false;
      ++pi, ++si;
      continue;
    }
    if (pc == '[') {
      bool m = false;
      size_t after = MatchClass(p, pi, s[si], &m);
      if (after == std::string_view::npos || !m || s[si] == '/') return false;
      pi = after, ++si;
      continue;
    }
    if (pc == '\\' && pi + 1 < p.size()) pc = p[++pi];
    if (pc != s[si]) return false;
    ++pi, ++si;
  }
  return si == s.size();
}

}  // namespace

bool MatchPath(std::string_view pattern, std::string_view name) {
  return Match(pattern, name, false);
}
bool MatchGlob(std::string_view pattern, std::string_view name) {
  return Match(pattern, name, true);
}

}  // namespace tq::helm::internal
