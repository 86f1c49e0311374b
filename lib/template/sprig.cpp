#include "lib/template/sprig.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lib/template/gofmt.h"
#include "lib/template/gotime.h"

namespace tq::tmpl {

namespace {

using Args = std::vector<Value>;
using Fn = std::function<Result<Value>(Args&)>;

const std::string& Str(const Value& v) { return v.get_ref<const std::string&>(); }
std::int64_t Int(const Value& v) {
  return v.is_number_unsigned() ? static_cast<std::int64_t>(v.get<std::uint64_t>())
                                : v.get<std::int64_t>();
}

// fmt's %v, with strings as they are (Sprig's strval).
std::string StrVal(const Value& v) { return v.is_string() ? Str(v) : FormatValue(v); }

std::string TrimZeroDecimal(const std::string& s) {
  size_t dot = s.find('.');
  if (dot == std::string::npos || dot == 0) return s;
  for (size_t i = dot + 1; i < s.size(); ++i) {
    if (s[i] != '0') return s;
  }
  return s.substr(0, dot);
}

// cast.ToInt64: numbers truncated, strings parsed (base prefixes allowed),
// bools 1/0, anything else 0.
std::int64_t ToInt64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return v.get<std::int64_t>();
    case Value::value_t::number_unsigned:
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    case Value::value_t::number_float: {
      double f = v.get<double>();
      if (!std::isfinite(f) || f > 9.2e18 || f < -9.2e18) return f < 0 ? INT64_MIN : INT64_MIN;
      return static_cast<std::int64_t>(f);
    }
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::string: {
      std::string s = TrimZeroDecimal(Str(v));
      if (s.empty()) return 0;
      std::string body = s;
      bool neg = false;
      if (body[0] == '+' || body[0] == '-') {
        neg = body[0] == '-';
        body = body.substr(1);
      }
      int base = 10;
      if (body.size() > 1 && body[0] == '0') {
        char b = body[1];
        if (b == 'x' || b == 'X') {
          base = 16;
          body = body.substr(2);
        } else if (b == 'o' || b == 'O') {
          base = 8;
          body = body.substr(2);
        } else if (b == 'b' || b == 'B') {
          base = 2;
          body = body.substr(2);
        } else {
          base = 8;
          body = body.substr(1);
        }
      }
      if (body.empty() || body[0] == '+' || body[0] == '-') return 0;
      errno = 0;
      char* end = nullptr;
      unsigned long long u = std::strtoull(body.c_str(), &end, base);
      if (errno != 0 || end != body.c_str() + body.size()) return 0;
      if (!neg && u > 9223372036854775807ULL) return 0;
      if (neg && u > 9223372036854775808ULL) return 0;
      return neg ? static_cast<std::int64_t>(0 - u) : static_cast<std::int64_t>(u);
    }
    default:
      return 0;
  }
}

double ToFloat64(const Value& v) {
  switch (v.type()) {
    case Value::value_t::number_integer:
      return static_cast<double>(v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return static_cast<double>(v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return v.get<double>();
    case Value::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Value::value_t::string: {
      const std::string& s = Str(v);
      if (s.empty()) return 0;
      char* end = nullptr;
      double f = std::strtod(s.c_str(), &end);
      if (end != s.c_str() + s.size()) return 0;
      return f;
    }
    default:
      return 0;
  }
}

bool Empty(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return true;
    case Value::value_t::string:
      return Str(v).empty();
    case Value::value_t::array:
    case Value::value_t::object:
      return v.empty();
    case Value::value_t::boolean:
      return !v.get<bool>();
    case Value::value_t::number_integer:
      return v.get<std::int64_t>() == 0;
    case Value::value_t::number_unsigned:
      return v.get<std::uint64_t>() == 0;
    case Value::value_t::number_float:
      return v.get<double>() == 0;
    case Value::value_t::binary:
      return false;
  }
  return false;
}

// The Go kind name of a value ("slice", "map", "string", ...).
std::string KindName(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      return "invalid";
    case Value::value_t::boolean:
      return "bool";
    case Value::value_t::number_integer:
      return "int";
    case Value::value_t::number_unsigned:
      return "uint64";
    case Value::value_t::number_float:
      return "float64";
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
      return "slice";
    case Value::value_t::object:
      return "map";
    case Value::value_t::binary:
      return AsTime(v) ? "struct" : "slice";
  }
  return "invalid";
}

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

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.append(sep);
    out += parts[i];
  }
  return out;
}

std::vector<std::string> Split(const std::string& s, const std::string& sep, int n = -1) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    // Go splits into UTF-8 sequences.
    size_t i = 0;
    while (i < s.size()) {
      if (n > 0 && static_cast<int>(out.size()) == n - 1) {
        out.push_back(s.substr(i));
        return out;
      }
      size_t len;
      DecodeRune(s, i, &len);
      out.push_back(s.substr(i, len));
      i += len;
    }
    return out;
  }
  size_t start = 0;
  while (true) {
    if (n > 0 && static_cast<int>(out.size()) == n - 1) break;
    size_t at = s.find(sep, start);
    if (at == std::string::npos) break;
    out.push_back(s.substr(start, at - start));
    start = at + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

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

bool IsSpaceRune(char32_t r) {
  return r == ' ' || r == '\t' || r == '\n' || r == '\v' || r == '\f' || r == '\r' || r == 0x85 ||
         r == 0xA0 || r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 ||
         r == 0x202F || r == 0x205F || r == 0x3000;
}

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

char32_t ToUpperRune(char32_t r) {
  if (r >= 'a' && r <= 'z') return r - 32;
  if ((r >= 0xE0 && r <= 0xFE && r != 0xF7)) return r - 32;
  if (r >= 0x3B1 && r <= 0x3C9 && r != 0x3C2) return r - 32;
  if (r >= 0x430 && r <= 0x44F) return r - 32;
  if (r >= 0x450 && r <= 0x45F) return r - 80;
  if (r == 0xFF) return 0x178;
  if (r >= 0x100 && r <= 0x17F && (r & 1) == 1 && r != 0x131 && r != 0x138 && r != 0x149 &&
      r != 0x17F) {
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

bool IsUpperRune(char32_t r) { return ToLowerRune(r) != r; }
bool IsLowerRune(char32_t r) { return ToUpperRune(r) != r || r == 0xDF; }
bool IsLetterRune(char32_t r) {
  return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z') || IsUpperRune(r) || IsLowerRune(r) ||
         (r >= 0x4E00 && r <= 0x9FFF) || (r >= 0x3040 && r <= 0x30FF) ||
         (r >= 0xAC00 && r <= 0xD7AF);
}
bool IsDigitRune(char32_t r) { return r >= '0' && r <= '9'; }
bool IsPunctRune(char32_t r) {
  if (r < 0x80) {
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
    if (r == 0xFFFD && len == 1) {
      out += "\xEF\xBF\xBD";
    } else {
      AppendRune(&out, f(r));
    }
    i += len;
  }
  return out;
}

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
  char32_t prev = ' ';
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    bool sep;
    if (prev < 0x80) {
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

std::string Abbreviate(const std::string& str, int offset, int max_width) {
  if (str.empty() || max_width < 4) return str;
  int len = static_cast<int>(str.size());
  if (len <= max_width) return str;
  if (offset > len) offset = len;
  if (len - offset < max_width - 3) offset = len - (max_width - 3);
  if (offset <= 4) return str.substr(0, max_width - 3) + "...";
  if (max_width < 7) return str;
  if (offset + max_width - 3 < len) return "..." + Abbreviate(str.substr(offset), 0, max_width - 3);
  return "..." + str.substr(len - (max_width - 3));
}

std::string Wrap(const std::string& str, int wrap_len, std::string nl, bool long_words) {
  if (str.empty()) return "";
  if (nl.empty()) nl = "\n";
  if (wrap_len < 1) wrap_len = 1;
  int n = static_cast<int>(str.size());
  int offset = 0;
  std::string out;
  while (n - offset > wrap_len) {
    if (str[offset] == ' ') {
      ++offset;
      continue;
    }
    int end = wrap_len + offset + 1;
    size_t sp = str.substr(offset, end - offset).rfind(' ');
    int at = sp == std::string::npos ? offset - 1 : static_cast<int>(sp) + offset;
    if (at >= offset) {
      out += str.substr(offset, at - offset) + nl;
      offset = at + 1;
    } else if (long_words) {
      out += str.substr(offset, wrap_len) + nl;
      offset += wrap_len;
    } else {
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
  kInvalidWord,
  kNumberWord,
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

std::string CamelToLower(const std::string& str, char connector) {
  if (str.empty()) return "";
  std::string buf;
  Word w = NextWord(str);
  while (!w.rest.empty()) {
    if (w.wt != kConnectorWord) ToLowerWord(&buf, w.wt, w.word, connector);
    WordType prev = w.wt;
    std::string last = w.word;
    w = NextWord(w.rest);
    switch (prev) {
      case kNumberWord:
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
        if (w.rest.empty()) break;
        std::string last2 = w.word;
        w = NextWord(w.rest);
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
  if (i >= runes.size()) {
    if (got) AppendRune(&buf, r0);
    return buf;
  }
  char32_t r1;
  while (i < runes.size()) {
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

std::string Base64(std::string_view s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) |
                 (static_cast<unsigned char>(s[i + 1]) << 8) | static_cast<unsigned char>(s[i + 2]);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], k[v & 63]};
  }
  if (i + 1 == s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    out += {k[v >> 18], k[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == s.size()) {
    unsigned v =
        (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8);
    out += {k[v >> 18], k[(v >> 12) & 63], k[(v >> 6) & 63], '='};
  }
  return out;
}

// base64.StdEncoding.DecodeString; the error text is Go's.
Result<std::string> Unbase64(std::string_view s) {
  std::string clean;
  std::vector<size_t> orig;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' || s[i] == '\n') continue;
    clean.push_back(s[i]);
    orig.push_back(i);
  }
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  size_t i = 0;
  while (i < clean.size()) {
    int q[4];
    int n = 0;
    size_t start = i;
    for (; n < 4 && i < clean.size(); ++n, ++i) {
      char c = clean[i];
      if (c == '=') break;
      q[n] = val(c);
      if (q[n] < 0) return Errorf("illegal base64 data at input byte {}", orig[i]);
    }
    if (n < 4) {
      if (i < clean.size() && clean[i] == '=') {
        // Padding must complete the quantum and end the input.
        size_t pads = 0;
        while (i < clean.size() && clean[i] == '=') {
          ++pads;
          ++i;
        }
        if (n < 2 || n + pads != 4 || i != clean.size()) {
          return Errorf(
              "illegal base64 data at input byte {}",
              orig[std::min(i, clean.size()) - 1 < orig.size() ? std::min(i, clean.size()) - 1
                                                               : 0]);
        }
      } else if (n > 0) {
        return Errorf("illegal base64 data at input byte {}", s.size());
      }
    }
    (void)start;
    if (n >= 2) out.push_back(static_cast<char>((q[0] << 2) | (q[1] >> 4)));
    if (n >= 3) out.push_back(static_cast<char>(((q[1] & 15) << 4) | (q[2] >> 2)));
    if (n >= 4) out.push_back(static_cast<char>(((q[2] & 3) << 6) | q[3]));
    if (n < 4) break;
  }
  return out;
}

std::string Base32(std::string_view s) {
  static const char* k = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  std::string out;
  for (size_t i = 0; i < s.size(); i += 5) {
    unsigned char b[5] = {0, 0, 0, 0, 0};
    size_t n = std::min<size_t>(5, s.size() - i);
    for (size_t j = 0; j < n; ++j) b[j] = static_cast<unsigned char>(s[i + j]);
    std::uint64_t v = 0;
    for (int j = 0; j < 5; ++j) v = (v << 8) | b[j];
    static constexpr int kChars[] = {0, 2, 4, 5, 7, 8};
    int chars = kChars[n];
    for (int j = 0; j < 8; ++j) {
      out.push_back(j < chars ? k[(v >> (35 - 5 * j)) & 31] : '=');
    }
  }
  return out;
}

Result<std::string> Unbase32(std::string_view s) {
  std::string out;
  std::uint64_t acc = 0;
  int bits = 0;
  size_t i = 0;
  size_t data = 0;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') break;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= '2' && c <= '7')
      v = c - '2' + 26;
    else
      return Errorf("illegal base32 data at input byte {}", i);
    acc = (acc << 5) | v;
    bits += 5;
    ++data;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  size_t total = 0;
  for (char c : s) total += c != '\r' && c != '\n';
  if (total % 8 != 0) return Errorf("illegal base32 data at input byte {}", s.size());
  return out;
}

std::string Digest(const EVP_MD* md, std::string_view s) {
  unsigned char buf[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(s.data(), s.size(), buf, &n, md, nullptr);
  static const char* kHex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out.push_back(kHex[buf[i] >> 4]);
    out.push_back(kHex[buf[i] & 15]);
  }
  return out;
}

Result<Value> NeedList(const Value& v, const char* what) {
  if (!v.is_array()) return Errorf("{} {}", what, v.is_null() ? "invalid" : KindName(v));
  return v;
}

// Go's regexp: RE2 syntax. `pattern` fails like regexp.Compile.
Result<std::unique_ptr<RE2>> Compile(const std::string& pattern) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(pattern, opts);
  if (!re->ok()) return Errorf("error parsing regexp: {}: `{}`", re->error(), pattern);
  return re;
}

std::vector<std::pair<size_t, size_t>> FindAll(const RE2& re, const std::string& s,
                                               std::int64_t n) {
  std::vector<std::pair<size_t, size_t>> out;
  re2::StringPiece input(s);
  size_t pos = 0;
  size_t prev_end = std::string::npos;
  while (pos <= s.size() && (n < 0 || static_cast<std::int64_t>(out.size()) < n)) {
    re2::StringPiece m;
    if (!re.Match(input, pos, s.size(), RE2::UNANCHORED, &m, 1)) break;
    size_t b = m.data() - s.data();
    size_t e = b + m.size();
    if (e == b && b == prev_end) {
      // An empty match right after the previous match is skipped.
      if (pos >= s.size()) break;
      size_t len;
      DecodeRune(s, pos, &len);
      pos += len;
      continue;
    }
    out.push_back({b, e});
    prev_end = e;
    if (e == b) {
      if (e >= s.size()) break;
      size_t len;
      DecodeRune(s, e, &len);
      pos = e + len;
    } else {
      pos = e;
    }
  }
  return out;
}

// regexp's Expand template: $1, ${1}, $name, ${name}, $$.
std::string Expand(const RE2& re, const std::string& tmpl, const std::string& s,
                   const std::vector<re2::StringPiece>& groups) {
  std::string out;
  const auto& names = re.NamedCapturingGroups();
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] != '$' || i + 1 >= tmpl.size()) {
      out.push_back(tmpl[i]);
      continue;
    }
    if (tmpl[i + 1] == '$') {
      out.push_back('$');
      ++i;
      continue;
    }
    std::string name;
    size_t j = i + 1;
    bool brace = tmpl[j] == '{';
    if (brace) ++j;
    size_t st = j;
    while (j < tmpl.size() && (std::isalnum(static_cast<unsigned char>(tmpl[j])) || tmpl[j] == '_'))
      ++j;
    name = tmpl.substr(st, j - st);
    if (brace) {
      if (j >= tmpl.size() || tmpl[j] != '}' || name.empty()) {
        out.push_back('$');
        continue;
      }
      ++j;
    }
    if (name.empty()) {
      out.push_back('$');
      continue;
    }
    i = j - 1;
    int idx = -1;
    bool numeric =
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric) {
      idx = name.size() > 8 ? -1 : std::atoi(name.c_str());
    } else {
      auto it = names.find(name);
      if (it != names.end()) idx = it->second;
    }
    if (idx >= 0 && idx < static_cast<int>(groups.size()) && groups[idx].data() != nullptr) {
      out.append(groups[idx].data(), groups[idx].size());
    }
  }
  (void)s;
  return out;
}

Result<std::string> ReplaceRegex(const std::string& pattern, const std::string& s,
                                 const std::string& repl, bool literal) {
  TQ_ASSIGN_OR_RETURN(auto re, Compile(pattern));
  int ngroups = re->NumberOfCapturingGroups() + 1;
  std::string out;
  size_t last = 0;
  size_t pos = 0;
  size_t prev_end = std::string::npos;
  re2::StringPiece input(s);
  while (pos <= s.size()) {
    std::vector<re2::StringPiece> groups(ngroups);
    if (!re->Match(input, pos, s.size(), RE2::UNANCHORED, groups.data(), ngroups)) break;
    size_t b = groups[0].data() - s.data();
    size_t e = b + groups[0].size();
    if (!(e == b && b == prev_end)) {
      out += s.substr(last, b - last);
      out += literal ? repl : Expand(*re, repl, s, groups);
      last = e;
      prev_end = e;
    }
    if (e == b) {
      if (b >= s.size()) break;
      size_t len;
      DecodeRune(s, b, &len);
      pos = b + len;
    } else {
      pos = e;
    }
  }
  out += s.substr(std::min(last, s.size()));
  return out;
}

// Semantic versions as Masterminds/semver reads them.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, meta, original;
};

Result<Version> ParseVersion(const std::string& text) {
  static const RE2* re = new RE2(
      R"(^v?([0-9]+)(\.[0-9]+)?(\.[0-9]+)?(-([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?(\+([0-9A-Za-z\-]+(\.[0-9A-Za-z\-]+)*))?$)");
  std::string g1, g2, g3, g4, g5, g6, g7, g8, g9;
  if (!RE2::FullMatch(text, *re, &g1, &g2, &g3, &g4, &g5, &g6, &g7, &g8, &g9)) {
    return Error("Invalid Semantic Version");
  }
  Version v;
  v.original = text;
  auto num = [](const std::string& s, std::uint64_t* out) -> bool {
    errno = 0;
    char* end = nullptr;
    *out = std::strtoull(s.c_str(), &end, 10);
    return errno == 0 && end == s.c_str() + s.size();
  };
  if (!num(g1, &v.major)) return Error("Error parsing version segment: " + g1);
  if (!g2.empty() && !num(g2.substr(1), &v.minor))
    return Error("Error parsing version segment: " + g2);
  if (!g3.empty() && !num(g3.substr(1), &v.patch))
    return Error("Error parsing version segment: " + g3);
  v.pre = g5;
  v.meta = g8;
  return v;
}

int ComparePre(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.empty()) return 1;
  if (b.empty()) return -1;
  auto pa = Split(a, "."), pb = Split(b, ".");
  for (size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    if (i >= pa.size()) return -1;
    if (i >= pb.size()) return 1;
    const auto& x = pa[i];
    const auto& y = pb[i];
    if (x == y) continue;
    bool nx = !x.empty() && std::all_of(x.begin(), x.end(), ::isdigit);
    bool ny = !y.empty() && std::all_of(y.begin(), y.end(), ::isdigit);
    if (nx && ny) {
      unsigned long long ux = std::strtoull(x.c_str(), nullptr, 10),
                         uy = std::strtoull(y.c_str(), nullptr, 10);
      return ux < uy ? -1 : 1;
    }
    if (nx) return -1;
    if (ny) return 1;
    return x < y ? -1 : 1;
  }
  return 0;
}

int CompareVersion(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  return ComparePre(a.pre, b.pre);
}

// One constraint such as ">= 1.2", "~1.2.3", "^2", "1.x", "!=1.0".
Result<bool> CheckOne(const std::string& c, const Version& v) {
  std::string s = TrimSpace(c);
  std::string op;
  static const char* kOps[] = {">=", "=>", "<=", "=<", "!=", "==", ">", "<", "=", "~>", "~", "^"};
  for (const char* o : kOps) {
    if (s.rfind(o, 0) == 0) {
      op = o;
      break;
    }
  }
  if (op == "~" && s.rfind("~>", 0) == 0) op = "~>";
  std::string ver = TrimSpace(s.substr(op.size()));
  // Wildcards.
  auto parts = Split(ver.substr(0, ver.find_first_of("-+")), ".");
  if (!ver.empty() && ver[0] == 'v') {
    parts = Split(
        ver.substr(1, ver.find_first_of("-+") == std::string::npos ? std::string::npos
                                                                   : ver.find_first_of("-+") - 1),
        ".");
  }
  int dirty = -1;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "x" || parts[i] == "X" || parts[i] == "*") {
      dirty = static_cast<int>(i);
      break;
    }
  }
  std::string concrete = ver;
  if (dirty >= 0) {
    std::vector<std::string> p(parts.begin(), parts.begin() + dirty);
    while (p.size() < 3) p.push_back("0");
    concrete = Join(p, ".");
  }
  if (concrete.empty() || concrete == "*" || concrete == "x" || concrete == "X") {
    concrete = "0.0.0";
    dirty = 0;
  }
  auto cv = ParseVersion(concrete);
  if (!cv) return Errorf("improper constraint: {}", c);
  const Version& w = *cv;
  size_t given = parts.size();
  if (!v.pre.empty() && w.pre.empty()) {
    // A pre-release only satisfies constraints that name one.
    return false;
  }
  int cmp = CompareVersion(v, w);
  if (op.empty() || op == "=" || op == "==") {
    if (dirty >= 0 || given < 3) {
      if (v.major != w.major) return false;
      if ((dirty < 0 || dirty > 1) && given > 1 && v.minor != w.minor) return false;
      if ((dirty < 0 || dirty > 2) && given > 2 && v.patch != w.patch) return false;
      return true;
    }
    return cmp == 0;
  }
  if (op == "!=") {
    if (dirty >= 0 || given < 3) {
      if (v.major != w.major) return true;
      if ((dirty < 0 || dirty > 1) && given > 1 && v.minor != w.minor) return true;
      if ((dirty < 0 || dirty > 2) && given > 2 && v.patch != w.patch) return true;
      return false;
    }
    return cmp != 0;
  }
  if (op == ">") {
    if (dirty >= 0 || given < 3) {
      if (v.major > w.major) return true;
      if (v.major < w.major) return false;
      if (dirty == 1 || given < 2) return false;
      if (v.minor > w.minor) return true;
      if (v.minor < w.minor) return false;
      if (dirty == 2 || given < 3) return false;
    }
    return cmp > 0;
  }
  if (op == "<") return cmp < 0;
  if (op == ">=" || op == "=>") return cmp >= 0;
  if (op == "<=" || op == "=<") {
    if (dirty >= 0 || given < 3) {
      if (v.major < w.major) return true;
      if (v.major > w.major) return false;
      if (dirty == 1 || given < 2) return true;
      if (v.minor < w.minor) return true;
      if (v.minor > w.minor) return false;
      return true;
    }
    return cmp <= 0;
  }
  if (op == "~" || op == "~>") {
    if (cmp < 0) return false;
    if (v.major != w.major) return false;
    if (given > 1 && dirty != 1 && v.minor != w.minor) return false;
    return true;
  }
  if (op == "^") {
    if (cmp < 0) return false;
    if (w.major > 0 || given == 1) return v.major == w.major;
    if (w.minor > 0 || given == 2) return v.major == 0 && v.minor == w.minor;
    return v.major == 0 && v.minor == 0 && v.patch == w.patch;
  }
  return Errorf("improper constraint: {}", c);
}

Result<bool> SemverCompare(const std::string& constraint, const std::string& version) {
  auto v = ParseVersion(version);
  if (!v) return v.error();
  // "||" separates alternatives; "," or blanks separate conjunctions.
  for (const auto& alt : Split(constraint, "||")) {
    std::string a = TrimSpace(alt);
    // Hyphen ranges "1.2 - 1.4".
    std::vector<std::string> terms;
    static const RE2* hyphen = new RE2(R"(^\s*(\S+)\s+-\s+(\S+)\s*$)");
    std::string lo, hi;
    if (RE2::FullMatch(a, *hyphen, &lo, &hi)) {
      terms = {">= " + lo, "<= " + hi};
    } else {
      std::string cur;
      std::string norm = ReplaceAll(a, ",", " ");
      // Glue operators to their versions: ">= 1.2" is one term.
      std::vector<std::string> toks;
      for (const auto& t : Split(norm, " ")) {
        if (!t.empty()) toks.push_back(t);
      }
      for (size_t i = 0; i < toks.size(); ++i) {
        std::string t = toks[i];
        if (t.find_first_of("0123456789xX*") == std::string::npos && i + 1 < toks.size()) {
          t += toks[++i];
        }
        terms.push_back(t);
      }
    }
    if (terms.empty()) return Errorf("improper constraint: {}", constraint);
    bool ok = true;
    for (const auto& t : terms) {
      TQ_ASSIGN_OR_RETURN(bool r, CheckOne(t, *v));
      if (!r) {
        ok = false;
        break;
      }
    }
    if (ok) return true;
  }
  return false;
}

std::string GoDurationFromSeconds(const Value& v) {
  std::int64_t secs = ToInt64(v);
  return DurationString(secs * 1000000000LL);
}

// Sprig's toDate/date accept a time, or unix seconds as an int.
std::optional<Time> TimeOf(const Value& v) {
  if (auto t = AsTime(v)) return t;
  if (v.is_number_integer() || v.is_number_unsigned()) return InUTC(Int(v), 0);
  return std::nullopt;
}

Time InZone(const Time& t, const std::string& zone) {
  if (zone == "UTC" || zone.empty()) return InUTC(t.unix_seconds, t.nanos);
  return InLocal(t.unix_seconds, t.nanos);
}

std::string FormatDate(const std::string& layout, const Value& date, const std::string& zone) {
  Time t = Now();
  if (auto tt = TimeOf(date)) t = *tt;
  return FormatTime(InZone(t, zone), layout);
}

Value DeepCopyOf(const Value& v) { return v; }

void MergeInto(Value& dst, const Value& src, bool overwrite) {
  for (auto it = src.begin(); it != src.end(); ++it) {
    auto d = dst.find(it.key());
    if (d == dst.end()) {
      dst[it.key()] = it.value();
    } else if (d->is_object() && it.value().is_object()) {
      MergeInto(*d, it.value(), overwrite);
    } else if (overwrite) {
      // mergo's overwrite leaves a destination alone when the source is empty.
      if (!Empty(it.value())) *d = it.value();
    } else if (Empty(*d)) {
      *d = it.value();
    }
  }
}

std::string PathClean(const std::string& p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string> out;
  for (const auto& part : Split(p, "/")) {
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!out.empty() && out.back() != "..") {
        out.pop_back();
      } else if (!rooted) {
        out.push_back("..");
      }
      continue;
    }
    out.push_back(part);
  }
  std::string s = (rooted ? "/" : "") + Join(out, "/");
  return s.empty() ? "." : s;
}

std::string PathBase(std::string p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  size_t i = p.rfind('/');
  if (i != std::string::npos && p.size() > 1) p = p.substr(i + 1);
  return p.empty() ? "/" : p;
}

std::string PathDir(const std::string& p) {
  size_t i = p.rfind('/');
  std::string dir = i == std::string::npos ? "" : p.substr(0, i + 1);
  return PathClean(dir);
}

std::string PathExt(const std::string& p) {
  for (size_t i = p.size(); i > 0; --i) {
    if (p[i - 1] == '/') break;
    if (p[i - 1] == '.') return p.substr(i - 1);
  }
  return "";
}

std::string ExpandEnv(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '$' || i + 1 >= s.size()) {
      out.push_back(s[i]);
      continue;
    }
    size_t j = i + 1;
    std::string name;
    if (s[j] == '{') {
      size_t close = s.find('}', j);
      if (close == std::string::npos) {
        out += s.substr(i);
        break;
      }
      name = s.substr(j + 1, close - j - 1);
      i = close;
    } else if (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_') {
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_')) ++j;
      name = s.substr(i + 1, j - i - 1);
      i = j - 1;
    } else {
      out.push_back('$');
      continue;
    }
    const char* v = std::getenv(name.c_str());
    if (v) out += v;
  }
  return out;
}

std::string UUIDv4() {
  unsigned char b[16];
  RAND_bytes(b, 16);
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char buf[40];
  std::snprintf(buf, sizeof buf,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                b[15]);
  return buf;
}

std::string DurationRound(const Value& v) {
  std::int64_t d = 0;
  if (v.is_string()) {
    // Durations as Go text ("2h3m") are read roughly: hours, minutes, seconds.
    static const RE2* re = new RE2(R"(^(-)?(?:(\d+)h)?(?:(\d+)m)?(?:(\d+(?:\.\d+)?)s)?$)");
    std::string neg, h, m, s;
    if (RE2::FullMatch(Str(v), *re, &neg, &h, &m, &s)) {
      double secs = (h.empty() ? 0 : std::atof(h.c_str())) * 3600 +
                    (m.empty() ? 0 : std::atof(m.c_str())) * 60 +
                    (s.empty() ? 0 : std::atof(s.c_str()));
      d = static_cast<std::int64_t>(secs * 1e9) * (neg.empty() ? 1 : -1);
    }
  } else if (auto t = AsTime(v)) {
    Time now = Now();
    d = (now.unix_seconds - t->unix_seconds) * 1000000000LL + (now.nanos - t->nanos);
  }
  std::uint64_t u = d < 0 ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  constexpr std::uint64_t kSec = 1000000000ULL, kMin = 60 * kSec, kHour = 60 * kMin,
                          kDay = 24 * kHour, kMonth = 30 * kDay, kYear = 365 * kDay;
  if (u > kYear) return std::to_string(u / kYear) + "y";
  if (u > kMonth) return std::to_string(u / kMonth) + "mo";
  if (u > kDay) return std::to_string(u / kDay) + "d";
  if (u > kHour) return std::to_string(u / kHour) + "h";
  if (u > kMin) return std::to_string(u / kMin) + "m";
  if (u > kSec) return std::to_string(u / kSec) + "s";
  return "0s";
}

Value SemverValue(const Version& v) {
  Value out = Value::object();
  out["Major"] = v.major;
  out["Minor"] = v.minor;
  out["Patch"] = v.patch;
  out["Prerelease"] = v.pre;
  out["Metadata"] = v.meta;
  out["Original"] = v.original;
  return out;
}

}  // namespace

FuncMap SprigFuncs() {
  FuncMap m;
  auto add = [&m](const char* name, const char* params, Fn fn, int special = 0) {
    m[name] = Function{params, std::move(fn), special};
  };
  auto alias = [&m](const char* name, const char* of) { m[name] = m.at(of); };

  // Dates.
  add("now", "", [](Args&) -> Result<Value> { return MakeTime(Now()); });
  add("date", "sa", [](Args& a) -> Result<Value> { return FormatDate(Str(a[0]), a[1], "Local"); });
  add("dateInZone", "sas",
      [](Args& a) -> Result<Value> { return FormatDate(Str(a[0]), a[1], Str(a[2])); });
  alias("date_in_zone", "dateInZone");
  add("htmlDate", "a",
      [](Args& a) -> Result<Value> { return FormatDate("2006-01-02", a[0], "Local"); });
  add("htmlDateInZone", "as",
      [](Args& a) -> Result<Value> { return FormatDate("2006-01-02", a[0], Str(a[1])); });
  add("unixEpoch", "a", [](Args& a) -> Result<Value> {
    auto t = AsTime(a[0]);
    if (!t) return Errorf("wrong type for value; expected time.Time; got {}", GoTypeName(a[0]));
    return std::to_string(t->unix_seconds);
  });
  add("toDate", "ss", [](Args& a) -> Result<Value> {
    Time now = Now();
    auto t = ParseTime(Str(a[0]), Str(a[1]), now.offset, now.zone);
    if (!t) return MakeTime(Time{-62135596800, 0, 0, "UTC"});
    return MakeTime(*t);
  });
  add("mustToDate", "ss", [](Args& a) -> Result<Value> {
    Time now = Now();
    TQ_ASSIGN_OR_RETURN(Time t, ParseTime(Str(a[0]), Str(a[1]), now.offset, now.zone));
    return MakeTime(t);
  });
  add("duration", "a", [](Args& a) -> Result<Value> { return GoDurationFromSeconds(a[0]); });
  add("durationRound", "a", [](Args& a) -> Result<Value> { return DurationRound(a[0]); });
  add("ago", "a", [](Args& a) -> Result<Value> {
    auto t = TimeOf(a[0]);
    if (!t) t = Now();
    Time now = Now();
    std::int64_t d = (now.unix_seconds - t->unix_seconds) * 1000000000LL + (now.nanos - t->nanos);
    std::int64_t r = (d + (d >= 0 ? 500000000 : -500000000)) / 1000000000 * 1000000000;
    return DurationString(r);
  });

  // Strings.
  add("abbrev", "is", [](Args& a) -> Result<Value> {
    return Abbreviate(Str(a[1]), 0, static_cast<int>(Int(a[0])));
  });
  add("abbrevboth", "iis", [](Args& a) -> Result<Value> {
    std::int64_t left = Int(a[0]), right = Int(a[1]);
    if (right < 4 || (left > 0 && right < 7)) return a[2];
    return Abbreviate(Str(a[2]), static_cast<int>(left), static_cast<int>(right));
  });
  add("trunc", "is", [](Args& a) -> Result<Value> {
    std::int64_t c = Int(a[0]);
    const std::string& s = Str(a[1]);
    auto n = static_cast<std::int64_t>(s.size());
    if (c < 0 && n + c > 0) return s.substr(n + c);
    if (c >= 0 && n > c) return s.substr(0, c);
    return s;
  });
  add("trim", "s", [](Args& a) -> Result<Value> { return TrimSpace(Str(a[0])); });
  add("upper", "s", [](Args& a) -> Result<Value> { return MapRunes(Str(a[0]), ToUpperRune); });
  add("lower", "s", [](Args& a) -> Result<Value> { return MapRunes(Str(a[0]), ToLowerRune); });
  add("title", "s", [](Args& a) -> Result<Value> { return Title(Str(a[0])); });
  add("untitle", "s", [](Args& a) -> Result<Value> { return Untitle(Str(a[0])); });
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
    return Join(out, " ");
  });
  add("squote", "a*", [](Args& a) -> Result<Value> {
    std::vector<std::string> out;
    for (const auto& v : a) {
      if (!v.is_null()) out.push_back("'" + FormatValue(v) + "'");
    }
    return Join(out, " ");
  });
  add("cat", "a*", [](Args& a) -> Result<Value> {
    std::vector<std::string> out;
    for (const auto& v : a) {
      if (!v.is_null()) out.push_back(FormatValue(v));
    }
    return Join(out, " ");
  });
  add("indent", "is", [](Args& a) -> Result<Value> {
    std::int64_t n = Int(a[0]);
    if (n < 0) return Error("strings: negative Repeat count");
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
  add("plural", "ssi", [](Args& a) -> Result<Value> { return Int(a[2]) == 1 ? a[0] : a[1]; });
  add("sha1sum", "s", [](Args& a) -> Result<Value> { return Digest(EVP_sha1(), Str(a[0])); });
  add("sha256sum", "s", [](Args& a) -> Result<Value> { return Digest(EVP_sha256(), Str(a[0])); });
  add("adler32sum", "s", [](Args& a) -> Result<Value> {
    const std::string& s = Str(a[0]);
    std::uint32_t a1 = 1, b1 = 0;
    for (unsigned char c : s) {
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
    if (body.empty() || !std::all_of(body.begin(), body.end(), ::isdigit)) return std::int64_t{0};
    errno = 0;
    long long v = std::strtoll(s.c_str(), nullptr, 10);
    if (errno != 0) return std::int64_t{0};
    return static_cast<std::int64_t>(v);
  });
  add("int64", "a", [](Args& a) -> Result<Value> { return ToInt64(a[0]); });
  add("int", "a", [](Args& a) -> Result<Value> { return ToInt64(a[0]); });
  add("float64", "a", [](Args& a) -> Result<Value> { return ToFloat64(a[0]); });
  add("toDecimal", "a", [](Args& a) -> Result<Value> {
    std::string s = FormatValue(a[0]);
    std::string body = s;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body = body.substr(1);
    if (body.empty() || body.find_first_not_of("01234567") != std::string::npos)
      return std::int64_t{0};
    return static_cast<std::int64_t>(std::strtoll(s.c_str(), nullptr, 8));
  });
  add("seq", "i*", [](Args& a) -> Result<Value> {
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
      std::int64_t end = Int(a[0]), inc = end < 1 ? -1 : 1;
      r = until_step(1, end + inc, inc);
    } else if (a.size() == 2) {
      std::int64_t start = Int(a[0]), end = Int(a[1]), step = end < start ? -1 : 1;
      r = until_step(start, end + step, step);
    } else if (a.size() == 3) {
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
    for (size_t i = 0; i < parts.size(); ++i) out["_" + std::to_string(i)] = parts[i];
    return out;
  });
  add("splitn", "sis", [](Args& a) -> Result<Value> {
    Value out = Value::object();
    auto parts = Split(Str(a[2]), Str(a[0]),
                       static_cast<int>(std::clamp<std::int64_t>(Int(a[1]), -1, 1 << 20)));
    for (size_t i = 0; i < parts.size(); ++i) out["_" + std::to_string(i)] = parts[i];
    return out;
  });
  add("splitList", "ss",
      [](Args& a) -> Result<Value> { return StrList(Split(Str(a[1]), Str(a[0]))); });
  add("toStrings", "a", [](Args& a) -> Result<Value> { return StrList(StrSlice(a[0])); });
  add("join", "sa", [](Args& a) -> Result<Value> { return Join(StrSlice(a[1]), Str(a[0])); });
  add("sortAlpha", "a", [](Args& a) -> Result<Value> {
    if (!a[0].is_array()) return StrList({StrVal(a[0])});
    auto v = StrSlice(a[0]);
    std::sort(v.begin(), v.end());
    return StrList(v);
  });

  // Integers and floats.
  auto until_step = [](std::int64_t start, std::int64_t stop, std::int64_t step) -> Result<Value> {
    Value v = Value::array();
    auto count = [&](std::int64_t n) -> Result<void> {
      if (n > 10000000) return Error("untilStep: too many elements");
      return Ok();
    };
    if (stop < start) {
      if (step >= 0) return v;
      TQ_TRY(count((start - stop) / -step));
      for (std::int64_t i = start; i > stop; i += step) v.push_back(i);
      return v;
    }
    if (step <= 0) return v;
    TQ_TRY(count((stop - start) / step));
    for (std::int64_t i = start; i < stop; i += step) v.push_back(i);
    return v;
  };
  add("until", "i", [until_step](Args& a) -> Result<Value> {
    std::int64_t c = Int(a[0]);
    return until_step(0, c, c < 0 ? -1 : 1);
  });
  add("untilStep", "iii", [until_step](Args& a) -> Result<Value> {
    return until_step(Int(a[0]), Int(a[1]), Int(a[2]));
  });
  add("add1", "a", [](Args& a) -> Result<Value> { return ToInt64(a[0]) + 1; });
  add("add", "a*", [](Args& a) -> Result<Value> {
    std::int64_t s = 0;
    for (const auto& v : a) s += ToInt64(v);
    return s;
  });
  add("sub", "aa", [](Args& a) -> Result<Value> { return ToInt64(a[0]) - ToInt64(a[1]); });
  add("div", "aa", [](Args& a) -> Result<Value> {
    std::int64_t d = ToInt64(a[1]);
    if (d == 0) return Error("runtime error: integer divide by zero");
    return ToInt64(a[0]) / d;
  });
  add("mod", "aa", [](Args& a) -> Result<Value> {
    std::int64_t d = ToInt64(a[1]);
    if (d == 0) return Error("runtime error: integer divide by zero");
    return ToInt64(a[0]) % d;
  });
  add("mul", "aa*", [](Args& a) -> Result<Value> {
    std::int64_t v = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v *= ToInt64(a[i]);
    return v;
  });
  add("randInt", "ii", [](Args& a) -> Result<Value> {
    std::int64_t lo = Int(a[0]), hi = Int(a[1]);
    if (hi <= lo) return Error("invalid argument to Intn");
    std::uint64_t x;
    RAND_bytes(reinterpret_cast<unsigned char*>(&x), sizeof x);
    return lo + static_cast<std::int64_t>(x % static_cast<std::uint64_t>(hi - lo));
  });
  add("add1f", "a", [](Args& a) -> Result<Value> { return ToFloat64(a[0]) + 1; });
  add("addf", "a*", [](Args& a) -> Result<Value> {
    double s = 0;
    for (const auto& v : a) s += ToFloat64(v);
    return s;
  });
  add("subf", "aa*", [](Args& a) -> Result<Value> {
    double s = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) s -= ToFloat64(a[i]);
    return s;
  });
  add("mulf", "aa*", [](Args& a) -> Result<Value> {
    double s = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) s *= ToFloat64(a[i]);
    return s;
  });
  add("divf", "aa*", [](Args& a) -> Result<Value> {
    double s = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) {
      double d = ToFloat64(a[i]);
      if (d == 0) return Error("decimal division by 0");
      s /= d;
    }
    return s;
  });
  add("max", "aa*", [](Args& a) -> Result<Value> {
    std::int64_t v = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v = std::max(v, ToInt64(a[i]));
    return v;
  });
  alias("biggest", "max");
  add("min", "aa*", [](Args& a) -> Result<Value> {
    std::int64_t v = ToInt64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v = std::min(v, ToInt64(a[i]));
    return v;
  });
  add("maxf", "aa*", [](Args& a) -> Result<Value> {
    double v = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v = std::fmax(v, ToFloat64(a[i]));
    return v;
  });
  add("minf", "aa*", [](Args& a) -> Result<Value> {
    double v = ToFloat64(a[0]);
    for (size_t i = 1; i < a.size(); ++i) v = std::fmin(v, ToFloat64(a[i]));
    return v;
  });
  add("floor", "a", [](Args& a) -> Result<Value> { return std::floor(ToFloat64(a[0])); });
  add("ceil", "a", [](Args& a) -> Result<Value> { return std::ceil(ToFloat64(a[0])); });
  add("round", "aif*", [](Args& a) -> Result<Value> {
    double on = a.size() > 2 ? a[2].get<double>() : 0.5;
    double val = ToFloat64(a[0]);
    double pow = std::pow(10.0, static_cast<double>(Int(a[1])));
    double digit = pow * val;
    double ip;
    double frac = std::modf(digit, &ip);
    double r = frac >= on ? std::ceil(digit) : std::floor(digit);
    return r / pow;
  });

  // Defaults.
  add("default", "aa*", [](Args& a) -> Result<Value> {
    if (a.size() < 2 || Empty(a[1])) return a[0];
    return a[1];
  });
  add("empty", "a", [](Args& a) -> Result<Value> { return Empty(a[0]); });
  add("coalesce", "a*", [](Args& a) -> Result<Value> {
    for (const auto& v : a) {
      if (!Empty(v)) return v;
    }
    return nullptr;
  });
  add("all", "a*", [](Args& a) -> Result<Value> {
    for (const auto& v : a) {
      if (Empty(v)) return false;
    }
    return true;
  });
  add("any", "a*", [](Args& a) -> Result<Value> {
    for (const auto& v : a) {
      if (!Empty(v)) return true;
    }
    return false;
  });
  add("ternary", "aab", [](Args& a) -> Result<Value> { return a[2].get<bool>() ? a[0] : a[1]; });
  add("mustFromJson", "s", [](Args& a) -> Result<Value> {
    try {
      return GoDecoded(Value::parse(Str(a[0])));
    } catch (const std::exception& e) {
      return Error(Str(a[0]).empty() ? "unexpected end of JSON input"
                                     : std::string("invalid character in JSON input"));
    }
  });
  add("fromJson", "s", [](Args& a) -> Result<Value> {
    try {
      return GoDecoded(Value::parse(Str(a[0])));
    } catch (const std::exception&) {
      return nullptr;
    }
  });
  add("toJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], true); });
  add("mustToJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], true); });
  add("toPrettyJson", "a", [](Args& a) -> Result<Value> { return GoJsonIndent(a[0], "  ", true); });
  add("mustToPrettyJson", "a",
      [](Args& a) -> Result<Value> { return GoJsonIndent(a[0], "  ", true); });
  add("toRawJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], false); });
  add("mustToRawJson", "a", [](Args& a) -> Result<Value> { return GoJson(a[0], false); });
  add("deepCopy", "a", [](Args& a) -> Result<Value> { return DeepCopyOf(a[0]); });
  add("mustDeepCopy", "a", [](Args& a) -> Result<Value> { return DeepCopyOf(a[0]); });

  // Types.
  add("typeOf", "a", [](Args& a) -> Result<Value> {
    return a[0].is_null() ? std::string("<nil>") : GoTypeName(a[0]);
  });
  add("typeIs", "sa", [](Args& a) -> Result<Value> {
    return Str(a[0]) == (a[1].is_null() ? std::string("<nil>") : GoTypeName(a[1]));
  });
  add("typeIsLike", "sa", [](Args& a) -> Result<Value> {
    std::string t = a[1].is_null() ? std::string("<nil>") : GoTypeName(a[1]);
    return Str(a[0]) == t || Str(a[0]) == "*" + t;
  });
  add("kindOf", "a", [](Args& a) -> Result<Value> { return KindName(a[0]); });
  add("kindIs", "sa", [](Args& a) -> Result<Value> { return Str(a[0]) == KindName(a[1]); });
  add("deepEqual", "aa",
      [](Args& a) -> Result<Value> { return a[0] == a[1] && a[0].type() == a[1].type(); });

  // Environment (removed again by the program's own library where unsafe).
  add("env", "s", [](Args& a) -> Result<Value> {
    const char* v = std::getenv(Str(a[0]).c_str());
    return std::string(v ? v : "");
  });
  add("expandenv", "s", [](Args& a) -> Result<Value> { return ExpandEnv(Str(a[0])); });

  // Paths.
  add("base", "s", [](Args& a) -> Result<Value> { return PathBase(Str(a[0])); });
  add("dir", "s", [](Args& a) -> Result<Value> { return PathDir(Str(a[0])); });
  add("clean", "s", [](Args& a) -> Result<Value> { return PathClean(Str(a[0])); });
  add("ext", "s", [](Args& a) -> Result<Value> { return PathExt(Str(a[0])); });
  add("isAbs", "s",
      [](Args& a) -> Result<Value> { return !Str(a[0]).empty() && Str(a[0])[0] == '/'; });
  alias("osBase", "base");
  alias("osClean", "clean");
  alias("osDir", "dir");
  alias("osExt", "ext");
  alias("osIsAbs", "isAbs");

  // Encodings.
  add("b64enc", "s", [](Args& a) -> Result<Value> { return Base64(Str(a[0])); });
  add("b64dec", "s", [](Args& a) -> Result<Value> {
    auto r = Unbase64(Str(a[0]));
    return r ? *r : r.error().Text();
  });
  add("b32enc", "s", [](Args& a) -> Result<Value> { return Base32(Str(a[0])); });
  add("b32dec", "s", [](Args& a) -> Result<Value> {
    auto r = Unbase32(Str(a[0]));
    return r ? *r : r.error().Text();
  });

  // Lists.
  add("list", "a*", [](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (auto& v : a) out.push_back(std::move(v));
    return out;
  });
  alias("tuple", "list");
  auto list_fn = [&add](const char* name, const char* must, const char* what, const char* params,
                        std::function<Result<Value>(const Value&, Args&)> body) {
    auto fn = [body, what](Args& a) -> Result<Value> {
      TQ_ASSIGN_OR_RETURN(Value l, NeedList(a[0], what));
      return body(l, a);
    };
    add(name, params, fn);
    add(must, params, fn);
  };
  list_fn("append", "mustAppend", "Cannot push on type", "aa",
          [](const Value& l, Args& a) -> Result<Value> {
            Value out = l;
            out.push_back(a[1]);
            return out;
          });
  m["push"] = m["append"];
  m["mustPush"] = m["mustAppend"];
  list_fn("prepend", "mustPrepend", "Cannot prepend on type", "aa",
          [](const Value& l, Args& a) -> Result<Value> {
            Value out = Value::array();
            out.push_back(a[1]);
            for (const auto& e : l) out.push_back(e);
            return out;
          });
  add("chunk", "ia", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(Value l, NeedList(a[1], "Cannot chunk type"));
    std::int64_t size = Int(a[0]);
    if (size <= 0) return Error("runtime error: integer divide by zero");
    Value out = Value::array();
    for (size_t i = 0; i < l.size(); i += size) {
      Value c = Value::array();
      for (size_t j = i; j < std::min(l.size(), i + static_cast<size_t>(size)); ++j)
        c.push_back(l[j]);
      out.push_back(std::move(c));
    }
    if (l.empty()) out.push_back(Value::array());
    return out;
  });
  m["mustChunk"] = m["chunk"];
  list_fn("first", "mustFirst", "Cannot find first on type", "a",
          [](const Value& l, Args&) -> Result<Value> { return l.empty() ? Value(nullptr) : l[0]; });
  list_fn(
      "last", "mustLast", "Cannot find last on type", "a",
      [](const Value& l, Args&) -> Result<Value> { return l.empty() ? Value(nullptr) : l.back(); });
  list_fn("rest", "mustRest", "Cannot find rest on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            if (l.empty()) return Value::array();
            Value out = Value::array();
            for (size_t i = 1; i < l.size(); ++i) out.push_back(l[i]);
            return out;
          });
  list_fn("initial", "mustInitial", "Cannot find initial on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            for (size_t i = 0; i + 1 < l.size(); ++i) out.push_back(l[i]);
            return out;
          });
  list_fn("reverse", "mustReverse", "Cannot find reverse on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            for (size_t i = l.size(); i > 0; --i) out.push_back(l[i - 1]);
            return out;
          });
  list_fn("compact", "mustCompact", "Cannot compact on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            for (const auto& e : l) {
              if (!Empty(e)) out.push_back(e);
            }
            return out;
          });
  list_fn("uniq", "mustUniq", "Cannot find uniq on type", "a",
          [](const Value& l, Args&) -> Result<Value> {
            Value out = Value::array();
            for (const auto& e : l) {
              if (std::find(out.begin(), out.end(), e) == out.end()) out.push_back(e);
            }
            return out;
          });
  list_fn("without", "mustWithout", "Cannot find without on type", "aa*",
          [](const Value& l, Args& a) -> Result<Value> {
            Value out = Value::array();
            for (const auto& e : l) {
              if (std::find(a.begin() + 1, a.end(), e) == a.end()) out.push_back(e);
            }
            return out;
          });
  auto has = [](Args& a) -> Result<Value> {
    if (a[1].is_null()) return false;
    if (!a[1].is_array()) return Errorf("Cannot find has on type {}", KindName(a[1]));
    for (const auto& e : a[1]) {
      if (e == a[0] && e.type() == a[0].type()) return true;
    }
    return false;
  };
  add("has", "aa", has);
  add("mustHas", "aa", has);
  auto sprig_slice = [](Args& a) -> Result<Value> {
    if (!a[0].is_array()) {
      return Errorf("list should be type of slice or array but {}",
                    a[0].is_null() ? "invalid" : KindName(a[0]));
    }
    const Value& l = a[0];
    if (l.empty()) return nullptr;
    std::int64_t start = a.size() > 1 ? ToInt64(a[1]) : 0;
    std::int64_t end = a.size() > 2 ? ToInt64(a[2]) : static_cast<std::int64_t>(l.size());
    if (start < 0 || end < start || end > static_cast<std::int64_t>(l.size())) {
      return Errorf("reflect.Value.Slice: slice index out of bounds");
    }
    Value out = Value::array();
    for (std::int64_t i = start; i < end; ++i) out.push_back(l[i]);
    return out;
  };
  // Sprig's "slice" replaces the built-in one, as in Go.
  add("slice", "aa*", sprig_slice);
  add("mustSlice", "aa*", sprig_slice);
  add("concat", "a*", [](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (const auto& l : a) {
      if (!l.is_array())
        return Errorf("Cannot concat type {} as list", l.is_null() ? "invalid" : KindName(l));
      for (const auto& e : l) out.push_back(e);
    }
    return out;
  });

  // Dicts.
  auto need_map = [](const Value& v) -> Result<void> {
    if (!v.is_object()) {
      return Errorf("wrong type for value; expected map[string]interface {{}}; got {}",
                    v.is_null() ? std::string("interface {}") : GoTypeName(v));
    }
    return Ok();
  };
  add("dict", "a*", [](Args& a) -> Result<Value> {
    Value out = Value::object();
    for (size_t i = 0; i < a.size(); i += 2) {
      std::string key = StrVal(a[i]);
      out[key] = i + 1 < a.size() ? a[i + 1] : Value("");
    }
    return out;
  });
  add("get", "as", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    auto it = a[0].find(Str(a[1]));
    return it == a[0].end() ? Value("") : *it;
  });
  add(
      "set", "asa",
      [need_map](Args& a) -> Result<Value> {
        TQ_TRY(need_map(a[0]));
        Value out = a[0];
        out[Str(a[1])] = a[2];
        return out;
      },
      3);
  add(
      "unset", "as",
      [need_map](Args& a) -> Result<Value> {
        TQ_TRY(need_map(a[0]));
        Value out = a[0];
        out.erase(Str(a[1]));
        return out;
      },
      3);
  add("hasKey", "as", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    return a[0].contains(Str(a[1]));
  });
  add("pluck", "sa*", [need_map](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (size_t i = 1; i < a.size(); ++i) {
      TQ_TRY(need_map(a[i]));
      auto it = a[i].find(Str(a[0]));
      if (it != a[i].end()) out.push_back(*it);
    }
    return out;
  });
  add("keys", "a*", [need_map](Args& a) -> Result<Value> {
    Value out = Value::array();
    for (const auto& d : a) {
      TQ_TRY(need_map(d));
      for (auto it = d.begin(); it != d.end(); ++it) out.push_back(it.key());
    }
    return out;
  });
  add("values", "a", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    Value out = Value::array();
    for (const auto& v : a[0]) out.push_back(v);
    return out;
  });
  add("pick", "as*", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    Value out = Value::object();
    for (size_t i = 1; i < a.size(); ++i) {
      auto it = a[0].find(Str(a[i]));
      if (it != a[0].end()) out[Str(a[i])] = *it;
    }
    return out;
  });
  add("omit", "as*", [need_map](Args& a) -> Result<Value> {
    TQ_TRY(need_map(a[0]));
    Value out = a[0];
    for (size_t i = 1; i < a.size(); ++i) out.erase(Str(a[i]));
    return out;
  });
  auto merge = [need_map](bool overwrite) {
    return [need_map, overwrite](Args& a) -> Result<Value> {
      TQ_TRY(need_map(a[0]));
      Value out = a[0];
      for (size_t i = 1; i < a.size(); ++i) {
        TQ_TRY(need_map(a[i]));
        MergeInto(out, a[i], overwrite);
      }
      return out;
    };
  };
  add("merge", "aa*", merge(false), 3);
  add("mustMerge", "aa*", merge(false), 3);
  add("mergeOverwrite", "aa*", merge(true), 3);
  add("mustMergeOverwrite", "aa*", merge(true), 3);
  add("dig", "a*", [need_map](Args& a) -> Result<Value> {
    if (a.size() < 3) return Error("dig needs at least three arguments");
    TQ_TRY(need_map(a.back()));
    const Value* cur = &a.back();
    const Value& def = a[a.size() - 2];
    for (size_t i = 0; i + 2 < a.size(); ++i) {
      if (!a[i].is_string())
        return Errorf("interface conversion: interface {{}} is {}, not string", GoTypeName(a[i]));
      if (!cur->is_object())
        return Error("interface conversion: interface {} is not map[string]interface {}");
      auto it = cur->find(Str(a[i]));
      if (it == cur->end()) return def;
      cur = &*it;
    }
    return *cur;
  });

  // Crypto and identifiers.
  add("uuidv4", "", [](Args&) -> Result<Value> { return UUIDv4(); });
  add("randBytes", "i", [](Args& a) -> Result<Value> {
    std::int64_t n = Int(a[0]);
    if (n < 0 || n > (1 << 20)) return Error("invalid length");
    std::string b(static_cast<size_t>(n), '\0');
    if (n > 0) RAND_bytes(reinterpret_cast<unsigned char*>(b.data()), static_cast<int>(n));
    return Base64(b);
  });

  // Semantic versions.
  add("semver", "s", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(Version v, ParseVersion(Str(a[0])));
    return SemverValue(v);
  });
  add("semverCompare", "ss", [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(bool r, SemverCompare(Str(a[0]), Str(a[1])));
    return r;
  });

  add("fail", "s", [](Args& a) -> Result<Value> { return Error(Str(a[0])); });

  // Regular expressions (RE2, which is Go's syntax).
  auto regex_match = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    return RE2::PartialMatch(Str(a[1]), *re);
  };
  add("regexMatch", "ss", [regex_match](Args& a) -> Result<Value> {
    auto r = regex_match(a);
    return r ? *r : Value(false);
  });
  add("mustRegexMatch", "ss", regex_match);
  auto find_all = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    const std::string& s = Str(a[1]);
    Value out = Value::array();
    for (auto [b, e] : FindAll(*re, s, Int(a[2]))) out.push_back(s.substr(b, e - b));
    return out;
  };
  add("regexFindAll", "ssi", [find_all](Args& a) -> Result<Value> {
    auto r = find_all(a);
    return r ? *r : Value::array();
  });
  add("mustRegexFindAll", "ssi", find_all);
  auto find = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    const std::string& s = Str(a[1]);
    auto all = FindAll(*re, s, 1);
    if (all.empty()) return std::string();
    return s.substr(all[0].first, all[0].second - all[0].first);
  };
  add("regexFind", "ss", [find](Args& a) -> Result<Value> {
    auto r = find(a);
    return r ? *r : Value("");
  });
  add("mustRegexFind", "ss", find);
  auto replace_all = [](bool literal) {
    return [literal](Args& a) -> Result<Value> {
      TQ_ASSIGN_OR_RETURN(std::string r, ReplaceRegex(Str(a[0]), Str(a[1]), Str(a[2]), literal));
      return r;
    };
  };
  add("regexReplaceAll", "sss", [f = replace_all(false)](Args& a) -> Result<Value> {
    auto r = f(a);
    return r ? *r : Value("");
  });
  add("mustRegexReplaceAll", "sss", replace_all(false));
  add("regexReplaceAllLiteral", "sss", [f = replace_all(true)](Args& a) -> Result<Value> {
    auto r = f(a);
    return r ? *r : Value("");
  });
  add("mustRegexReplaceAllLiteral", "sss", replace_all(true));
  auto regex_split = [](Args& a) -> Result<Value> {
    TQ_ASSIGN_OR_RETURN(auto re, Compile(Str(a[0])));
    const std::string& s = Str(a[1]);
    std::int64_t n = Int(a[2]);
    Value out = Value::array();
    if (n == 0) return nullptr;
    if (Str(a[0]).empty() && s.empty()) {
      out.push_back("");
      return out;
    }
    auto matches = FindAll(*re, s, -1);
    size_t beg = 0;
    for (auto [b, e] : matches) {
      if (n > 0 && static_cast<std::int64_t>(out.size()) == n - 1) break;
      if (e == 0) continue;
      out.push_back(s.substr(beg, b - beg));
      beg = e;
    }
    if (beg != s.size() || true) out.push_back(s.substr(beg));
    return out;
  };
  add("regexSplit", "ssi", [regex_split](Args& a) -> Result<Value> {
    auto r = regex_split(a);
    return r ? *r : Value::array();
  });
  add("mustRegexSplit", "ssi", regex_split);
  add("regexQuoteMeta", "s", [](Args& a) -> Result<Value> {
    std::string out;
    for (char c : Str(a[0])) {
      if (std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos)
        out.push_back('\\');
      out.push_back(c);
    }
    return out;
  });
  return m;
}

}  // namespace tq::tmpl
