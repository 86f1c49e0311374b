// Sprig's functions on texts: case, trimming, wrapping, splitting and joining.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/template/gofmt.h"
#include "lib/template/sprig_internal.h"

namespace tq::tmpl::sprig {

namespace {

Value StrList(const std::vector<std::string>& v) {
  Value out = Value::array();
  for (const auto& s : v) out.push_back(s);
  return out;
}

// Sprig's strslice: a list's non-nil elements as texts; nil is an empty
// list; any other value a list of its text.
std::vector<std::string> StrSlice(const Value& v) {
  std::vector<std::string> out;
  if (v.is_array()) {
    for (const auto& e : v) {
      if (!e.is_null()) out.push_back(StrVal(e));
    }
  } else if (!v.is_null()) {
    out.push_back(StrVal(v));
  }
  return out;
}

// Matches are taken from left to right without overlap, and inserted text is not searched again:
// replacing "aa" by "b" in "aaa" gives "ba". With an empty `from`, "ab" and "-" give "-a-b-".
std::string ReplaceAll(const std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) {
    // Go inserts `to` before every rune and at the end.
    std::string out = to;
    for (size_t i = 0; i < s.size();) {
      size_t len;
      DecodeRune(s, i, &len);
      out += s.substr(i, len) + to;
      i += len;
    }
    return out;
  }
  std::string out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(from, start);
    if (at == std::string::npos) break;
    out += s.substr(start, at - start) + to;
    start = at + from.size();
  }
  return out + s.substr(start);
}

// Takes in the Unicode spaces beyond ASCII, such as the no-break space 0xA0 and the ideographic
// space 0x3000. The zero-width space 0x200B is not one of them.
bool IsSpaceRune(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == 0x85 ||
         r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

// Moves b forward and e backward over the runes that `cut` accepts and returns what lies between.
// If every rune is cut, the left pass stops at b == e, the right pass does nothing and the result
// is empty.
std::string TrimFunc(const std::string& s, const std::function<bool(char32_t)>& cut, bool left,
                     bool right) {
  size_t b = 0, e = s.size();
  if (left) {
    while (b < e) {
      size_t len;
      char32_t r = DecodeRune(s, b, &len);
      if (!cut(r)) break;
      b += len;
    }
  }
  if (right) {
    while (e > b) {
      // UTF-8 can't be decoded backwards, so st steps back over continuation bytes (10xxxxxx) to
      // the byte that starts the last rune. For a text ending in C3 A9 it moves from A9 to C3.
      size_t st = e - 1;
      while (st > b && (static_cast<unsigned char>(s[st]) & 0xC0) == 0x80) --st;
      size_t len;
      char32_t r = DecodeRune(s, st, &len);
      if (!cut(r)) break;
      e = st;
    }
  }
  return s.substr(b, e - b);
}

std::string TrimSpace(const std::string& s) { return TrimFunc(s, IsSpaceRune, true, true); }

// `set` is a collection of runes, not a text to match as a whole: trimming "-+" from "+-a-b-"
// gives "a-b". Runes inside the text are kept.
std::string TrimSet(const std::string& s, const std::string& set) {
  std::vector<char32_t> runes;
  for (size_t i = 0; i < set.size();) {
    size_t len;
    runes.push_back(DecodeRune(set, i, &len));
    i += len;
  }
  return TrimFunc(
      s, [&](char32_t r) { return std::find(runes.begin(), runes.end(), r) != runes.end(); }, true,
      true);
}

// Covers ASCII, Latin-1, Latin Extended-A, basic Greek and Cyrillic by fixed distances; a rune
// outside these ranges comes back unchanged. ToLowerRune is its counterpart, and the case tests
// below rest on the two, so a range added to one usually needs its pair in the other.
char32_t ToUpperRune(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 32;
  // 0xF7 is the division sign, which sits among the letters but has no case.
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 32;
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 32;
  if (r >= 0x430 && r <= 0x44F) return r - 32;
  if (r >= 0x450 && r <= 0x45F) return r - 80;
  if (r == 0xFF) return 0x178;
  if (r >= 0x100 && r <= 0x17F && (r & 1) == 1 && r != 0x131 && r != 0x138 && r != 0x149 &&
      r != 0x17F) {
    // In most of 0x100 to 0x17F the capital is even and its small letter the next odd number. In
    // 0x139 to 0x148 and 0x179 to 0x17E it is the other way round, so 0x101 maps to 0x100 here,
    // while 0x13A maps to 0x139 in the test that follows.
    if (!((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E))) return r - 1;
  }
  if (((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) && (r & 1) == 0) return r - 1;
  return r;
}

char32_t ToLowerRune(char32_t r) {
  if (r >= 'A' && r <= 'Z') return r + 32;
  if ((r >= 0xC0 && r <= 0xDE && r != 0xD7)) return r + 32;
  if (r >= 0x391 && r <= 0x3A9 && r != 0x3A2) return r + 32;
  if (r >= 0x410 && r <= 0x42F) return r + 32;
  if (r >= 0x400 && r <= 0x40F) return r + 80;
  if (r == 0x178) return 0xFF;
  if (r >= 0x100 && r <= 0x17F && (r & 1) == 0 && r != 0x130 && r != 0x138) {
    if (!((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E))) return r + 1;
  }
  if (((r >= 0x139 && r <= 0x148) || (r >= 0x179 && r <= 0x17E)) && (r & 1) == 1) return r + 1;
  return r;
}

// A rune counts as upper case when lowering it changes it, so digits, signs and scripts without
// case are neither upper nor lower.
bool IsUpperRune(char32_t r) { return ToLowerRune(r) != r; }

// 0xDF, the German sharp s, is lower case although ToUpperRune has no single capital for it.
bool IsLowerRune(char32_t r) { return ToUpperRune(r) != r || r == 0xDF; }

// Beyond the cased letters this accepts CJK ideographs, kana and Hangul, which are letters that
// are neither upper nor lower case. In NextWord they therefore join alphabet words.
bool IsLetterRune(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || IsUpperRune(r) || IsLowerRune(r) ||
         (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3040 && r <= 0x30FF) ||
         (r >= 0xAC00 && r <= 0xD7AF);
}

bool IsDigitRune(char32_t r) { return r >= '0' && r <= '9'; }

bool IsPunctRune(char32_t r) {
  if (r < 0x80) {
    // The ASCII signs $ + < = > ^ ` | ~ are left out because Unicode classes them as symbols, not
    // punctuation; NextWord puts them in kOtherWord.
    return std::string_view("!\"#%&'()*,-./:;?@[\\]_{}").find(static_cast<char>(r)) !=
           std::string_view::npos;
  }
  return r == 0xA1 || r == 0xA7 || r == 0xAB || r == 0xB6 || r == 0xB7 || r == 0xBB || r == 0xBF ||
         (r >= 0x2010 && r <= 0x2027) || (r >= 0x2030 && r <= 0x205E) ||
         (r >= 0x3001 && r <= 0x3003);
}

std::string MapRunes(const std::string& s, char32_t (*f)(char32_t)) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // An undecodable byte has length 1, whereas a real U+FFFD in the text takes three bytes. The
    // bad byte is written out as U+FFFD, so the result can be longer than the input.
    if (r == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      AppendRune(&out, f(r));
    }
    i += len;
  }
  return out;
}

// Gives callers positions by character, so that they can change or swap runes without splitting a
// multi-byte one. An undecodable byte becomes U+FFFD and does not come back through FromRunes as
// it was.
std::vector<char32_t> Runes(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    size_t len;
    out.push_back(DecodeRune(s, i, &len));
    i += len;
  }
  return out;
}

std::string FromRunes(const std::vector<char32_t>& r) {
  std::string out;
  for (char32_t c : r) AppendRune(&out, c);
  return out;
}

// strings.Title: the first letter of each word upper-cased; words are
// separated by anything that is not a letter, digit, underscore or mark.
std::string Title(const std::string& s) {
  std::string out;
  // Starting from a space makes the first rune count as the start of a word.
  char32_t prev = ' ';
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    bool sep;
    if (prev < 0x80) {
      // An apostrophe separates words as well, so "don't stop" becomes "Don'T Stop". After a
      // non-ASCII rune only a space starts a new word.
      sep = !((prev >= '0' && prev <= '9') || (prev >= 'a' && prev <= 'z') ||
              (prev >= 'A' && prev <= 'Z') || prev == '_');
    } else {
      sep = IsSpaceRune(prev);
    }
    AppendRune(&out, sep ? ToUpperRune(r) : r);
    prev = r;
    i += len;
  }
  return out;
}

std::string Untitle(const std::string& s) {
  if (s.empty()) return s;
  size_t len;
  char32_t r = DecodeRune(s, 0, &len);
  std::string out;
  AppendRune(&out, ToLowerRune(r));
  return out + s.substr(len);
}

std::string SwapCase(const std::string& s) {
  auto r = Runes(s);
  bool ws = true;
  for (auto& c : r) {
    if (IsUpperRune(c)) {
      c = ToLowerRune(c);
      ws = false;
    } else if (IsLowerRune(c)) {
      c = ToUpperRune(c);
      ws = false;
    } else {
      ws = IsSpaceRune(c);
    }
  }
  (void)ws;
  return FromRunes(r);
}

// Shortens str to max_width bytes, the dots included, and marks the cut ends with "...". With 15
// letters a to o, offset 6 and width 10, the call recurses on "ghijklmno" with width 7, gets
// "ghij..." and returns "...ghij...". The recursion passes offset 0, so it goes one level deep at
// most.
std::string Abbreviate(const std::string& str, int offset, int max_width) {
  if (str.empty() || max_width < 4) return str;
  int len = static_cast<int>(str.size());
  if (len <= max_width) return str;
  if (offset > len) offset = len;
  // Near the end the offset is pulled back so that the tail fills the width: for 15 bytes, offset
  // 12 and width 10 it becomes 8, and the last seven bytes follow the dots.
  if (len - offset < max_width - 3) offset = len - (max_width - 3);
  if (offset <= 4) return str.substr(0, max_width - 3) + "...";
  // Dots on both sides take six bytes, so at least seven are needed to show any text between them.
  if (max_width < 7) return str;
  if (offset + max_width - 3 < len) return "..." + Abbreviate(str.substr(offset), 0, max_width - 3);
  return "..." + str.substr(len - (max_width - 3));
}

// Breaks at the last space that keeps a line within wrap_len bytes and drops that space. "hello
// world foo" at 5 gives three lines, one word each. A word longer than the width is cut if
// long_words is set and otherwise stays whole on an overlong line.
std::string Wrap(const std::string& str, int wrap_len, std::string nl, bool long_words) {
  if (str.empty()) return "";
  if (nl.empty()) nl = "\n";
  if (wrap_len < 1) wrap_len = 1;
  int n = static_cast<int>(str.size());
  int offset = 0;
  std::string out;
  while (n - offset > wrap_len) {
    // Spaces at the start of a line are dropped only while the remaining text is longer than the
    // width. "ab  c" at width 2 therefore ends in a line " c" with its space kept.
    if (str[offset] == ' ') {
      ++offset;
      continue;
    }
    // The window is one byte wider than the line, so a word that fills the width exactly is still
    // seen to end at the space after it. The loop condition keeps `end` within the text.
    int end = wrap_len + offset + 1;
    size_t sp = str.substr(offset, end - offset).rfind(' ');
    // offset - 1 stands for "no space found". A real match lies beyond offset, because str[offset]
    // is not a space here, so no empty line is produced.
    int at = sp == std::string::npos ? offset - 1 : static_cast<int>(sp) + offset;
    if (at >= offset) {
      out += str.substr(offset, at - offset) + nl;
      offset = at + 1;
    } else if (long_words) {
      // With long_words, "abcdefgh" at width 3 becomes "abc", "def" and "gh".
      out += str.substr(offset, wrap_len) + nl;
      offset += wrap_len;
    } else {
      // The word runs past the width, so the line goes on to the next space, or takes all the
      // remaining text if there is none.
      int e2 = wrap_len + offset;
      size_t idx = str.find(' ', e2);
      if (idx == std::string::npos) {
        out += str.substr(offset);
        offset = n;
      } else {
        out += str.substr(offset, idx - offset) + nl;
        offset = static_cast<int>(idx) + 1;
      }
    }
  }
  return out + str.substr(std::min(offset, n));
}

// xstrings word splitting for snakecase and kebabcase.
enum WordType {
  // Stands for an empty input and for a single undecodable byte, so it does not by itself mean the
  // end of the text.
  kInvalidWord,
  kNumberWord,
  // Starts with a capital: either a run such as "HTTP" or a capital followed by other letters,
  // such as "Server".
  kUpperCaseWord,
  kAlphabetWord,
  kConnectorWord,
  kPunctWord,
  kOtherWord
};

bool IsConnector(char32_t r) { return r == '-' || r == '_' || IsSpaceRune(r); }

struct Word {
  WordType wt = kInvalidWord;
  std::string word;
  std::string rest;
};

// Splits the first word off str. `offset` and `pos` move together, so word followed by rest is
// always str again, and a non-empty str gives a non-empty word. The loops in CamelToLower rely on
// this to come to an end.
Word NextWord(const std::string& str) {
  Word w;
  if (str.empty()) return w;
  auto runes_at = [&](size_t at, size_t* len) { return DecodeRune(str, at, len); };
  size_t size;
  char32_t r = runes_at(0, &size);
  size_t offset = size;
  size_t pos = size;  // start of `remaining`
  auto next_is = [&](const std::function<bool(char32_t)>& pred) {
    while (pos < str.size()) {
      size_t l;
      char32_t c = runes_at(pos, &l);
      if (!pred(c)) return;
      offset += l;
      pos += l;
    }
  };
  if (r == 0xFFFD && size == 1) {
    w.wt = kInvalidWord;
  } else if (IsConnector(r)) {
    w.wt = kConnectorWord;
    next_is(IsConnector);
  } else if (IsPunctRune(r)) {
    w.wt = kPunctWord;
    next_is(IsPunctRune);
  } else if (IsUpperRune(r)) {
    w.wt = kUpperCaseWord;
    if (pos < str.size()) {
      size_t l;
      char32_t c = runes_at(pos, &l);
      if (IsUpperRune(c)) {
        // `prev` holds the length of the last capital taken. It must be set here already, for a
        // run of just two capitals as in "ABc", which splits into "A" and "Bc".
        size_t prev = l;
        offset += l;
        pos += l;
        char32_t last = c;
        while (pos < str.size()) {
          last = runes_at(pos, &l);
          if (!IsUpperRune(last)) break;
          prev = l;
          offset += l;
          pos += l;
        }
        // A run of capitals followed by another letter gives its last capital back, as that one
        // starts the next word: "HTTPServer" splits into "HTTP" and "Server". Before a digit or
        // sign the run stays whole, so "ID5" gives "ID".
        if (pos < str.size() && IsLetterRune(last)) {
          offset -= prev;
          pos = offset;
        }
      } else if (IsLetterRune(c)) {
        offset += l;
        pos += l;
        next_is([](char32_t x) { return IsLetterRune(x) && !IsUpperRune(x); });
      }
    }
  } else if (IsLetterRune(r)) {
    w.wt = kAlphabetWord;
    next_is([](char32_t x) { return IsLetterRune(x) && !IsUpperRune(x); });
  } else if (IsDigitRune(r)) {
    w.wt = kNumberWord;
    next_is(IsDigitRune);
  } else {
    w.wt = kOtherWord;
    next_is([](char32_t x) {
      return !(IsConnector(x) || IsLetterRune(x) || IsDigitRune(x) || IsPunctRune(x));
    });
  }
  w.word = str.substr(0, offset);
  w.rest = str.substr(pos);
  return w;
}

// Only upper-case and connector words need work; the other kinds are copied as they are. Each
// connector rune is replaced by one `connector`, so a run keeps its length: "a - b" in snake case
// becomes "a___b".
void ToLowerWord(std::string* buf, WordType wt, const std::string& s, char connector) {
  if (wt != kUpperCaseWord && wt != kConnectorWord) {
    *buf += s;
    return;
  }
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    if (IsConnector(r)) {
      buf->push_back(connector);
    } else {
      AppendRune(buf, ToLowerRune(r));
    }
    i += len;
  }
}

// Writes the current word, reads the next one and decides from the pair whether a connector
// belongs between them. "HTTPServer" with '_' gives "http_server". The loop stops once nothing
// follows the current word, which is then written by the last call.
std::string CamelToLower(const std::string& str, char connector) {
  if (str.empty()) return "";
  std::string buf;
  Word w = NextWord(str);
  while (!w.rest.empty()) {
    // Connector words are written in the switch below, from `last`; writing them here as well
    // would double them.
    if (w.wt != kConnectorWord) ToLowerWord(&buf, w.wt, w.word, connector);
    WordType prev = w.wt;
    std::string last = w.word;
    w = NextWord(w.rest);
    switch (prev) {
      case kNumberWord:
        // Letters right after a leading number stay attached to it, so "1abcDef" becomes
        // "1abc_def".
        while (w.wt == kAlphabetWord || w.wt == kNumberWord) {
          ToLowerWord(&buf, w.wt, w.word, connector);
          w = NextWord(w.rest);
        }
        if (w.wt != kInvalidWord && w.wt != kPunctWord && w.wt != kConnectorWord)
          buf.push_back(connector);
        break;
      case kConnectorWord:
        ToLowerWord(&buf, prev, last, connector);
        break;
      case kPunctWord:
        break;
      default: {
        if (w.wt != kNumberWord) {
          if (w.wt != kConnectorWord && w.wt != kPunctWord) buf.push_back(connector);
          break;
        }
        // A number at the very end stays attached to the word before it, as in "http2"; the call
        // after the loop writes it.
        if (w.rest.empty()) break;
        std::string last2 = w.word;
        w = NextWord(w.rest);
        // The word after the number decides which side the number joins. Before a capital it stays
        // with the word on its left, so "http2Server" gives "http2_server"; before small letters
        // it goes to the right, so "foo1bar" gives "foo_1bar".
        if (w.wt != kAlphabetWord) {
          ToLowerWord(&buf, kNumberWord, last2, connector);
          if (w.wt != kConnectorWord && w.wt != kPunctWord) buf.push_back(connector);
          break;
        }
        buf.push_back(connector);
        ToLowerWord(&buf, kNumberWord, last2, connector);
        while (w.wt == kAlphabetWord || w.wt == kNumberWord) {
          ToLowerWord(&buf, w.wt, w.word, connector);
          w = NextWord(w.rest);
        }
        if (w.wt != kInvalidWord && w.wt != kConnectorWord && w.wt != kPunctWord)
          buf.push_back(connector);
      }
    }
  }
  ToLowerWord(&buf, w.wt, w.word, connector);
  return buf;
}

// Leading connectors are kept, the first letter is raised, and each later connector run loses its
// last rune and raises what follows. "foo_bar" gives "FooBar", "foo__bar" gives "Foo_Bar". Other
// letters are lowered, so "HTTP" becomes "Http".
std::string CamelCase(const std::string& s) {
  if (s.empty()) return "";
  auto runes = Runes(s);
  std::string buf;
  size_t i = 0;
  char32_t r0 = 0;
  bool got = false;
  while (i < runes.size()) {
    r0 = runes[i++];
    if (!IsConnector(r0)) {
      r0 = ToUpperRune(r0);
      got = true;
      break;
    }
    AppendRune(&buf, r0);
  }
  // Reached with nothing but connectors, or with a single rune after them; that rune is still
  // unwritten and must be added.
  if (i >= runes.size()) {
    if (got) AppendRune(&buf, r0);
    return buf;
  }
  char32_t r1;
  while (i < runes.size()) {
    // r1 is written one step late, because whether a connector is kept depends on the rune after
    // it. The call after the loop writes the last rune, so a trailing connector survives.
    r1 = r0;
    r0 = runes[i++];
    if (IsConnector(r0) && IsConnector(r1)) {
      AppendRune(&buf, r1);
      continue;
    }
    if (IsConnector(r1)) {
      r0 = ToUpperRune(r0);
    } else {
      r0 = ToLowerRune(r0);
      AppendRune(&buf, r1);
    }
  }
  AppendRune(&buf, r0);
  return buf;
}

Result<std::string> RandomFrom(std::int64_t count, std::string_view alphabet) {
  if (count < 0) return Errorf("Requested random string length {} is less than 0.", count);
  std::string out;
  out.reserve(count);
  for (std::int64_t i = 0; i < count; ++i) {
    unsigned char b;
    do {
      if (RAND_bytes(&b, 1) != 1) return Error("random source failed");
    } while (b >= 256 - (256 % alphabet.size()));
    out.push_back(alphabet[b % alphabet.size()]);
  }
  return out;
}

std::string Digest(const EVP_MD* md, std::string_view s) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), buf, &n, md, nullptr);
  return encoding::HexEncode(std::string_view(reinterpret_cast<const char*>(buf), n));
}

}  // namespace

// The letters after a name give the kinds of its arguments, and a star lets the last kind repeat.
// The text to work on mostly comes last, because a Go template pipeline passes its value as the
// last argument.
void AddStringFuncs(const Registry& add) {
  auto alias = [&add](const char* name, const char* of) { add.Alias(name, of); };
  // Strings.
  add("abbrev", "is", [](Args& a) -> Result<Value> {
    return Abbreviate(Str(a[1]), 0, static_cast<int>(Int(a[0])));
  });
  add("abbrevboth", "iis", [](Args& a) -> Result<Value> {
    std::int64_t left = Int(a[0]), right = Int(a[1]);
    // Abbreviate alone would still shorten a text for a small offset with a width of 4 to 6; this
    // check returns it unchanged.
    if (right < 4 || (left > 0 && right < 7)) return a[2];
    return Abbreviate(Str(a[2]), static_cast<int>(left), static_cast<int>(right));
  });
  add("trunc", "is", [](Args& a) -> Result<Value> {
    std::int64_t c = Int(a[0]);
    const std::string& s = Str(a[1]);
    auto n = static_cast<std::int64_t>(s.size());
    // A negative count keeps the end of the text: -2 on "hello" gives "lo". If it asks for as many
    // bytes as there are, or more, the whole text is returned.
    if (c < 0 && n + c > 0) return s.substr(n + c);
    if (c >= 0 && n > c) return s.substr(0, c);
    return s;
  });
  add("trim", "s", [](Args& a) -> Result<Value> { return TrimSpace(Str(a[0])); });
  add("upper", "s", [](Args& a) -> Result<Value> { return MapRunes(Str(a[0]), ToUpperRune); });
  add("lower", "s", [](Args& a) -> Result<Value> { return MapRunes(Str(a[0]), ToLowerRune); });
  add("title", "s", [](Args& a) -> Result<Value> { return Title(Str(a[0])); });
  add("untitle", "s", [](Args& a) -> Result<Value> { return Untitle(Str(a[0])); });
  // On "hello", 1 and 3 give "el", and 2 and 99 give "llo". A negative start means 0, but then the
  // end is not adjusted, so -1 and 9 report a slice error worded like Go's.
  add("substr", "iis", [](Args& a) -> Result<Value> {
    std::int64_t start = Int(a[0]), end = Int(a[1]);
    const std::string& s = Str(a[2]);
    auto n = static_cast<std::int64_t>(s.size());
    auto bad = [&](std::int64_t lo, std::int64_t hi) -> Result<Value> {
      if (lo < 0 || hi > n || lo > hi)
        return Errorf("runtime error: slice bounds out of range [{}:{}]", lo, hi);
      return s.substr(lo, hi - lo);
    };
    if (start < 0) return bad(0, end);
    if (end < 0 || end > n) return bad(start, n);
    return bad(start, end);
  });
  add("repeat", "is", [](Args& a) -> Result<Value> {
    std::int64_t n = Int(a[0]);
    if (n < 0) return Error("strings: negative Repeat count");
    const std::string& s = Str(a[1]);
    // Dividing the limit of 2^28 bytes by the length avoids a product that could overflow. For a
    // text of two bytes the largest count is 134217728.
    if (!s.empty() && static_cast<std::uint64_t>(n) > (1ULL << 28) / s.size())
      return Error("strings: Repeat count causes overflow");
    std::string out;
    for (std::int64_t i = 0; i < n; ++i) out += s;
    return out;
  });
  add("trimAll", "ss", [](Args& a) -> Result<Value> { return TrimSet(Str(a[1]), Str(a[0])); });
  alias("trimall", "trimAll");
  add("trimSuffix", "ss", [](Args& a) -> Result<Value> {
    const std::string &suf = Str(a[0]), &s = Str(a[1]);
    return s.ends_with(suf) ? s.substr(0, s.size() - suf.size()) : s;
  });
  add("trimPrefix", "ss", [](Args& a) -> Result<Value> {
    const std::string &pre = Str(a[0]), &s = Str(a[1]);
    return s.starts_with(pre) ? s.substr(pre.size()) : s;
  });
  add("nospace", "s", [](Args& a) -> Result<Value> {
    std::string out;
    for (char c : Str(a[0])) {
      if (!IsSpaceRune(static_cast<unsigned char>(c))) out.push_back(c);
    }
    return out;
  });
  add("initials", "s", [](Args& a) -> Result<Value> {
    std::string out;
    bool gap = true;
    for (char c : Str(a[0])) {
      if (IsSpaceRune(static_cast<unsigned char>(c))) {
        gap = true;
      } else if (gap) {
        AppendRune(&out, static_cast<unsigned char>(c));
        gap = false;
      }
    }
    return out;
  });
  add("randAlphaNum", "i", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(
        auto s,
        RandomFrom(Int(a[0]), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"));
    return s;
  });
  add("randAlpha", "i", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(
        auto s, RandomFrom(Int(a[0]), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return s;
  });
  add("randNumeric", "i", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto s, RandomFrom(Int(a[0]), "0123456789"));
    return s;
  });
  add("randAscii", "i", [](Args& a) -> Result<Value> {
    std::string alphabet;
    for (char c = 32; c < 127; ++c) alphabet.push_back(c);
    TQ_ASSIGN_OR_RETURN(auto s, RandomFrom(Int(a[0]), alphabet));
    return s;
  });
  add("swapcase", "s", [](Args& a) -> Result<Value> { return SwapCase(Str(a[0])); });
  add("shuffle", "s", [](Args& a) -> Result<Value> {
    auto r = Runes(Str(a[0]));
    for (size_t i = r.size(); i > 1; --i) {
      unsigned int x;
      RAND_bytes(reinterpret_cast<unsigned char*>(&x), sizeof x);
      std::swap(r[i - 1], r[x % i]);
    }
    return FromRunes(r);
  });
  add("snakecase", "s", [](Args& a) -> Result<Value> { return CamelToLower(Str(a[0]), '_'); });
  add("kebabcase", "s", [](Args& a) -> Result<Value> { return CamelToLower(Str(a[0]), '-'); });
  add("camelcase", "s", [](Args& a) -> Result<Value> { return CamelCase(Str(a[0])); });
  add("wrap", "is", [](Args& a) -> Result<Value> {
    return Wrap(Str(a[1]), static_cast<int>(Int(a[0])), "", false);
  });
  add("wrapWith", "iss", [](Args& a) -> Result<Value> {
    return Wrap(Str(a[2]), static_cast<int>(Int(a[0])), Str(a[1]), true);
  });
  add("contains", "ss",
      [](Args& a) -> Result<Value> { return Str(a[1]).find(Str(a[0])) != std::string::npos; });
  add("hasPrefix", "ss", [](Args& a) -> Result<Value> { return Str(a[1]).starts_with(Str(a[0])); });
  add("hasSuffix", "ss", [](Args& a) -> Result<Value> { return Str(a[1]).ends_with(Str(a[0])); });
  add("quote", "a*", [](Args& a) -> Result<Value> {
    std::vector<std::string> out;
    for (const auto& v : a) {
      if (!v.is_null()) out.push_back(Quote(StrVal(v)));
    }
    return strings::Join(out, " ");
  });
  add("squote", "a*", [](Args& a) -> Result<Value> {
    std::vector<std::string> out;
    for (const auto& v : a) {
      if (!v.is_null()) out.push_back("'" + FormatValue(v) + "'");
    }
    return strings::Join(out, " ");
  });
  add("cat", "a*", [](Args& a) -> Result<Value> {
    std::vector<std::string> out;
    for (const auto& v : a) {
      if (!v.is_null()) out.push_back(FormatValue(v));
    }
    return strings::Join(out, " ");
  });
  add("indent", "is", [](Args& a) -> Result<Value> {
    std::int64_t n = Int(a[0]);
    if (n < 0) return Error("strings: negative Repeat count");
    // The width is capped at 2^20 spaces, which bounds the padding of each line. Empty lines are
    // padded too.
    std::string pad(static_cast<size_t>(std::min<std::int64_t>(n, 1 << 20)), ' ');
    return pad + ReplaceAll(Str(a[1]), "\n", "\n" + pad);
  });
  add("nindent", "is", [](Args& a) -> Result<Value> {
    std::int64_t n = Int(a[0]);
    if (n < 0) return Error("strings: negative Repeat count");
    std::string pad(static_cast<size_t>(std::min<std::int64_t>(n, 1 << 20)), ' ');
    return "\n" + pad + ReplaceAll(Str(a[1]), "\n", "\n" + pad);
  });
  add("replace", "sss",
      [](Args& a) -> Result<Value> { return ReplaceAll(Str(a[2]), Str(a[0]), Str(a[1])); });
  // Only a count of exactly 1 picks the first text; 0 and negative counts pick the second.
  add("plural", "ssi", [](Args& a) -> Result<Value> { return Int(a[2]) == 1 ? a[0] : a[1]; });
  add("sha1sum", "s", [](Args& a) -> Result<Value> { return Digest(EVP_sha1(), Str(a[0])); });
  add("sha256sum", "s", [](Args& a) -> Result<Value> { return Digest(EVP_sha256(), Str(a[0])); });
  add("adler32sum", "s", [](Args& a) -> Result<Value> {
    const std::string& s = Str(a[0]);
    std::uint32_t a1 = 1, b1 = 0;
    for (unsigned char c : s) {
      // Reducing at every byte keeps both sums below 65521, so each fits its 16 bits of the
      // result. For "a" both are 98, and the text is 98 * 65536 + 98 = 6422626. An empty text
      // gives 1.
      a1 = (a1 + c) % 65521;
      b1 = (b1 + a1) % 65521;
    }
    return std::to_string((b1 << 16) | a1);
  });
  add("toString", "a", [](Args& a) -> Result<Value> { return StrVal(a[0]); });
  add("atoi", "s", [](Args& a) -> Result<Value> {
    const std::string& s = Str(a[0]);
    std::string body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body = body.substr(1);
    // strtoll skips leading spaces and stops at the first foreign character, so the digits are
    // checked beforehand: "12abc" gives 0, not 12. A number beyond 64 bits gives 0 as well.
    if (body.empty() || !std::all_of(body.begin(), body.end(), ::isdigit)) return std::int64_t{0};
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno != 0) return std::int64_t{0};
    return static_cast<std::int64_t>(v);
  });
  add("int64", "a", [](Args& a) -> Result<Value> { return ToInt64(a[0]); });
  add("int", "a", [](Args& a) -> Result<Value> { return ToInt64(a[0]); });
  add("float64", "a", [](Args& a) -> Result<Value> { return ToFloat64(a[0]); });
  // Reads the value's text as an octal number: 755 gives 7 * 64 + 5 * 8 + 5 = 493. A digit 8 or 9,
  // or any other character after the sign, gives 0.
  add("toDecimal", "a", [](Args& a) -> Result<Value> {
    std::string s = FormatValue(a[0]);
    std::string body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body = body.substr(1);
    if (body.empty() || body.find_first_not_of("01234567") != std::string::npos)
      return std::int64_t{0};
    return static_cast<std::int64_t>(std::strtoll(s.c_str(), nullptr, 8));
  });
  add("seq", "i*", [](Args& a) -> Result<Value> {
    // `stop` is not included, which is why the callers below add one step or unit to the end. A
    // step of zero or away from `stop` would never arrive, so it gives an empty list, and a list
    // ends at 10000000 numbers.
    auto until_step = [](std::int64_t start, std::int64_t stop, std::int64_t step) {
      std::vector<std::int64_t> v;
      if (stop < start) {
        if (step >= 0) return v;
        for (std::int64_t i = start; i > stop && v.size() < 10000000; i += step) v.push_back(i);
        return v;
      }
      if (step <= 0) return v;
      for (std::int64_t i = start; i < stop && v.size() < 10000000; i += step) v.push_back(i);
      return v;
    };
    std::vector<std::int64_t> r;
    if (a.size() == 1) {
      // A single argument counts from 1: 3 gives "1 2 3", and 0 counts down to "1 0".
      std::int64_t end = Int(a[0]), inc = end < 1 ? -1 : 1;
      r = until_step(1, end + inc, inc);
    } else if (a.size() == 2) {
      std::int64_t start = Int(a[0]), end = Int(a[1]), step = end < start ? -1 : 1;
      r = until_step(start, end + step, step);
    } else if (a.size() == 3) {
      // The step is the middle argument: 1, 2 and 7 give "1 3 5 7".
      std::int64_t start = Int(a[0]), end = Int(a[2]), step = Int(a[1]), inc = 1;
      if (end < start) {
        inc = -1;
        if (step > 0) return std::string();
      }
      r = until_step(start, end + inc, step);
    } else {
      return std::string();
    }
    std::string out;
    for (size_t i = 0; i < r.size(); ++i) {
      if (i > 0) out.push_back(' ');
      out += std::to_string(r[i]);
    }
    return out;
  });

  // Lists of texts.
  add("split", "ss", [](Args& a) -> Result<Value> {
    Value out = Value::object();
    auto parts = Split(Str(a[1]), Str(a[0]));
    // The keys are "_0", "_1" and so on, because a template field name can't start with a digit.
    // "a/b" split at "/" gives _0 = "a" and _1 = "b".
    for (size_t i = 0; i < parts.size(); ++i)
      out[std::string(1, '_').append(std::to_string(i))] = parts[i];
    return out;
  });
  add("splitn", "sis", [](Args& a) -> Result<Value> {
    Value out = Value::object();
    auto parts = Split(Str(a[2]), Str(a[0]),
                       static_cast<int>(std::clamp<std::int64_t>(Int(a[1]), -1, 1 << 20)));
    for (size_t i = 0; i < parts.size(); ++i)
      out[std::string(1, '_').append(std::to_string(i))] = parts[i];
    return out;
  });
  add("splitList", "ss",
      [](Args& a) -> Result<Value> { return StrList(Split(Str(a[1]), Str(a[0]))); });
  add("toStrings", "a", [](Args& a) -> Result<Value> { return StrList(StrSlice(a[0])); });
  add("join", "sa",
      [](Args& a) -> Result<Value> { return strings::Join(StrSlice(a[1]), Str(a[0])); });
  add("sortAlpha", "a", [](Args& a) -> Result<Value> {
    // A nil argument also gives a list of one text here, whereas StrSlice would make it an empty
    // list.
    if (!a[0].is_array()) return StrList({StrVal(a[0])});
    auto v = StrSlice(a[0]);
    // Compares bytes, so capitals sort before small letters: "Zed" comes before "apple".
    std::sort(v.begin(), v.end());
    return StrList(v);
  });
}

}  // namespace tq::tmpl::sprig
