// JSON string quoting and the glob patterns of "%" queries and keys.
#include "lib/base/utf8.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/internal.h"

namespace tq::jsonpath {

std::string QuoteJsonString(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < ' ') {
      out.push_back('\\');
      if (c == '\n') {
        out.push_back('n');
      } else if (c == '\r') {
        out.push_back('r');
      } else if (c == '\t') {
        out.push_back('t');
      } else {
        out += "u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
      }
    } else if (c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c > 127) {
      uint32_t r;
      std::size_t n = utf8::DecodeRune(s, i, &r);
      if (n == 0) {
        out += "\\ufffd";
        continue;
      }
      std::string_view ch = s.substr(i, n);
      if (ch == "\xE2\x80\xA8" || ch == "\xE2\x80\xA9") {
        out += "\\u202";
        out.push_back(ch[2] == '\xA8' ? '8' : '9');
      } else {
        out += ch;
      }
      // The loop's own ++i accounts for the last byte of the sequence.
      i += n - 1;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

namespace {
// One character of a glob: a whole UTF-8 sequence, or one byte when invalid.
std::size_t CharLen(std::string_view s) {
  uint32_t r;
  std::size_t n = utf8::DecodeRune(s, 0, &r);
  return n == 0 ? 1 : n;
}
}  // namespace

bool MatchPattern(std::string_view str, std::string_view pat) {
  if (pat == "*") return true;
  // Iterative matcher with one backtracking point per star, which keeps
  // the work proportional to len(str) * len(pat).
  std::size_t s = 0, p = 0;
  // star_p is the last star seen and star_s the position in str up to which that star has consumed
  // text.
  std::size_t star_p = std::string_view::npos, star_s = 0;
  while (s < str.size()) {
    if (p < pat.size()) {
      char pc = pat[p];
      if (pc == '*') {
        while (p + 1 < pat.size() && pat[p + 1] == '*') ++p;
        // The star matches nothing at first; the fallback below widens it when the rest fails.
        star_p = p++;
        star_s = s;
        continue;
      }
      std::size_t sl = CharLen(str.substr(s));
      if (pc == '?') {
        s += sl;
        p += CharLen(pat.substr(p));
        continue;
      }
      std::size_t pp = p;
      // A backslash makes the next pattern character literal. At the end of the pattern it has
      // nothing to quote and matches nothing.
      if (pc == '\\') ++pp;
      if (pp < pat.size()) {
        std::size_t pl = CharLen(pat.substr(pp));
        if (pat.substr(pp, pl) == str.substr(s, sl)) {
          s += sl;
          p = pp + pl;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    // Mismatch: the last star takes one more whole character and the pattern after it is tried
    // again. With "a*c" on "abc", the star first takes nothing, then "b".
    p = star_p + 1;
    star_s += CharLen(str.substr(star_s));
    s = star_s;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // With the text used up, only stars may remain in the pattern.
  return p == pat.size();
}

}  // namespace tq::jsonpath
