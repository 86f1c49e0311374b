/*
 * Compares, trims, splits and joins text byte by byte, folding case only through AsciiLower and
 * AsciiUpper. The fold tests for prefix and suffix narrow the input and hand it to EqualFold, and
 * Split is SplitN without a limit. Trimming and Cut return views into the caller's buffer, which
 * must outlive them, while case conversion, splitting, joining and replacing build new strings.
 */
#include "lib/base/strings.h"

namespace tq::strings {

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

std::string ToUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiUpper(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && EqualFold(s.substr(0, prefix.size()), prefix);
}

bool HasSuffixFold(std::string_view s, std::string_view suffix) {
  // The length test must come first: with a longer suffix the unsigned subtraction would wrap
  // around.
  return s.size() >= suffix.size() && EqualFold(s.substr(s.size() - suffix.size()), suffix);
}

int CompareFold(std::string_view a, std::string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII even where char is signed.
    unsigned char x = static_cast<unsigned char>(AsciiLower(a[i]));
    unsigned char y = static_cast<unsigned char>(AsciiLower(b[i]));
    if (x != y) return x < y ? -1 : 1;
  }
  // No byte differed over the shorter length, so the shorter string sorts first: "ab" against
  // "ABC" gives -1.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string_view TrimSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && IsAsciiSpace(s[b])) ++b;
  while (e > b && IsAsciiSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  size_t b = s.find_first_not_of(cutset);
  // With nothing left to keep, b is npos, and substr(npos) would throw.
  return b == std::string_view::npos ? std::string_view() : s.substr(b);
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  size_t e = s.find_last_not_of(cutset);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimRight(TrimLeft(s, cutset), cutset);
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // Bytes, as Go splits into UTF-8 sequences; callers pass ASCII here.
    for (size_t i = 0; i < s.size(); ++i) {
      // The last allowed piece takes the rest: "abc" with n = 2 gives "a" and "bc".
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.emplace_back(s.substr(i));
        return out;
      }
      out.emplace_back(s.substr(i, 1));
    }
    return out;
  }
  size_t start = 0;
  // "a,b,c" with n = 2 stops after "a", leaving "b,c" whole for the final piece.
  while (n < 0 || static_cast<int>(out.size()) < n - 1) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  // Runs even with nothing left, so "a," gives "a" and "", and an empty s gives one empty piece.
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  return SplitN(s, sep, -1);
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsAsciiSpace(s[i])) ++i;
    size_t b = i;
    while (i < s.size() && !IsAsciiSpace(s[i])) ++i;
    // Trailing space leaves i == b at the end, which must not add an empty piece.
    if (i > b) out.emplace_back(s.substr(b, i - b));
  }
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

CutResult Cut(std::string_view s, std::string_view sep) {
  size_t pos = s.find(sep);
  if (pos == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, pos), s.substr(pos + sep.size()), true};
}

std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to) {
  // An empty `from` would match at start without moving it, and the loop below would never end.
  if (from.empty()) return std::string(s);
  std::string out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(from, start);
    if (pos == std::string_view::npos) break;
    out.append(s.substr(start, pos - start));
    out.append(to);
    // The search resumes after the match in s, so inserted text is not replaced again: "aaa" with
    // "aa" to "b" gives "ba".
    start = pos + from.size();
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace tq::strings
