/*
 * Decides which type a YAML scalar has from its text, and turns values back into text in Go's
 * notation. The first character gives a hint that picks the checks worth making. ResolvePlain
 * answers with the tag alone and takes short cuts; Resolve also builds the value and holds it
 * against an explicit tag. Both rest on ResolveRaw, so a short cut must give the same tag as the
 * full path would. FormatFloatG and GoSharpV work on finished values and share only constant
 * tables with the rest.
 */
#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <span>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

struct Word {
  std::string_view text;
  Tag tag;
  int value;  // bool: 0/1; float: 1 nan, 2 +inf, 3 -inf
};

// The fixed words of YAML 1.1 as the Go decoder knows them.
constexpr Word kWords[] = {
    {"y", Tag::kBool, 1},      {"Y", Tag::kBool, 1},      {"yes", Tag::kBool, 1},
    {"Yes", Tag::kBool, 1},    {"YES", Tag::kBool, 1},    {"true", Tag::kBool, 1},
    {"True", Tag::kBool, 1},   {"TRUE", Tag::kBool, 1},   {"on", Tag::kBool, 1},
    {"On", Tag::kBool, 1},     {"ON", Tag::kBool, 1},     {"n", Tag::kBool, 0},
    {"N", Tag::kBool, 0},      {"no", Tag::kBool, 0},     {"No", Tag::kBool, 0},
    {"NO", Tag::kBool, 0},     {"false", Tag::kBool, 0},  {"False", Tag::kBool, 0},
    {"FALSE", Tag::kBool, 0},  {"off", Tag::kBool, 0},    {"Off", Tag::kBool, 0},
    {"OFF", Tag::kBool, 0},    {"", Tag::kNull, 0},       {"~", Tag::kNull, 0},
    {"null", Tag::kNull, 0},   {"Null", Tag::kNull, 0},   {"NULL", Tag::kNull, 0},
    {".nan", Tag::kFloat, 1},  {".NaN", Tag::kFloat, 1},  {".NAN", Tag::kFloat, 1},
    {".inf", Tag::kFloat, 2},  {".Inf", Tag::kFloat, 2},  {".INF", Tag::kFloat, 2},
    {"+.inf", Tag::kFloat, 2}, {"+.Inf", Tag::kFloat, 2}, {"+.INF", Tag::kFloat, 2},
    {"-.inf", Tag::kFloat, 3}, {"-.Inf", Tag::kFloat, 3}, {"-.INF", Tag::kFloat, 3},
    {"<<", Tag::kMerge, 0},
};

// Comes to 5, from words such as "false" and "-.inf". It is computed from the table, so a longer
// word added there moves the length cut-offs in ResolvePlain and ResolveRaw with it.
constexpr size_t kLongestWord = [] {
  size_t n = 0;
  for (const Word& w : kWords) n = std::max(n, w.text.size());
  return n;
}();

// The words by their first character, one bit each.
constexpr auto kWordsByFirst = [] {
  // A word's index is its bit number in a uint64_t, so a 65th word would have no bit. For 'y' the
  // mask is 5: bit 0 for "y" and bit 2 for "yes".
  static_assert(std::size(kWords) <= 64);
  std::array<uint64_t, 256> t{};
  for (size_t k = 0; k < std::size(kWords); ++k) {
    // The empty word has no first character to file it under; ResolvePlain leaves empty text to
    // ResolveRaw instead.
    if (!kWords[k].text.empty())
      t[static_cast<unsigned char>(kWords[k].text[0])] |= uint64_t{1} << k;
  }
  return t;
}();

// Space, colon, comma, 't', 'T' and 'Z' are here for timestamps, the other letters for base
// prefixes, hex digits, exponents and the nan and inf words. A new number form or dotted word
// needs its characters added, or ResolvePlain will call it a string.
constexpr auto kNumberChar = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("0123456789_+-.,: tTZxXoObBaAcCdDeEfFnNiI")) t[c] = true;
  return t;
}();

// The hints are 'N' for empty text, 'S' for a sign, 'D' for a digit, 'M' for a possible word and
// '.' for a float or a dotted word. Zero means the text can only be a string, and both resolvers
// then stop at once.
char Hint(std::string_view in) {
  if (in.empty()) return 'N';
  char c = in[0];
  if (c == '+' || c == '-') return 'S';
  if (IsDigit(c)) return 'D';
  switch (c) {
    case 'y':
    case 'Y':
    case 'n':
    case 'N':
    case 't':
    case 'T':
    case 'f':
    case 'F':
    case 'o':
    case 'O':
    case '~':
      return 'M';
    case '.':
      return '.';
    default:
      return 0;
  }
}

// strconv.ParseUint(s, 0, 64) without underscores.
bool ParseUintBase0(std::string_view s, uint64_t* out) {
  if (s.empty()) return false;
  int base = 10;
  if (s[0] == '0') {
    // A prefix counts only with at least one character after it. Bare "0x" is therefore taken as
    // octal and fails on the 'x'. Setting bit 0x20 folds upper case, so 0X1F and 0x1f both give
    // 31.
    char l = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : 0;
    if (l == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (l == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (l == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      // A leading zero alone means octal: 012 gives 10. For "0" nothing is left to read and n
      // stays 0, which is the right value.
      base = 8, s.remove_prefix(1);
    }
  }
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (IsDigit(c)) {
      d = c - '0';
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      d = (c | 0x20) - 'a' + 10;
    } else {
      return false;
    }
    if (d >= base) return false;
    // Tested before the multiplication, because unsigned overflow would wrap silently. In base 10,
    // n = 1844674407370955161 still accepts the digit 5 but not 6.
    if (n > (std::numeric_limits<uint64_t>::max() - d) / base) return false;
    n = n * base + d;
  }
  *out = n;
  return true;
}

// strconv.ParseInt(s, 0, 64).
bool ParseIntBase0(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  uint64_t un;
  if (!ParseUintBase0(s, &un)) return false;
  // The magnitude of the lowest int64_t, one more than the highest. It is accepted only with a
  // minus sign and is mapped directly to min(), since its positive form does not fit in int64_t.
  constexpr uint64_t kCut = uint64_t{1} << 63;
  if (neg) {
    if (un > kCut) return false;
    *out = un == kCut ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(un);
  } else {
    if (un >= kCut) return false;
    *out = static_cast<int64_t>(un);
  }
  return true;
}

// ^[-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?$
bool IsYamlStyleFloat(std::string_view s) {
  size_t i = 0, n = s.size();
  if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
  if (i < n && s[i] == '.') {
    ++i;
    size_t d = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == d) return false;
  } else {
    size_t d = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == d) return false;
    if (i < n && s[i] == '.') {
      ++i;
      while (i < n && IsDigit(s[i])) ++i;
    }
  }
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '-' || s[i] == '+')) ++i;
    size_t d = i;
    while (i < n && IsDigit(s[i])) ++i;
    if (i == d) return false;
  }
  return i == n;
}

// A decimal float text as Go's ParseFloat reads it; false when the text is
// malformed or out of range.
bool ParseDecimalFloat(std::string_view s, double* out) {
  // strtod also takes hex floats, "inf", "nan" and leading blanks, so the stricter grammar must
  // pass first. It allows "1." and ".5" but refuses "." and "1e".
  if (!IsYamlStyleFloat(s)) return false;
  // strtod wants a terminated string; short ones are copied on the stack.
  char small[64];
  std::string large;
  const char* text = small;
  if (s.size() < sizeof small) {
    std::char_traits<char>::copy(small, s.data(), s.size());
    small[s.size()] = '\0';
  } else {
    large.assign(s);
    text = large.c_str();
  }
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // Overflow such as 1e999 comes back as infinity and is refused, so the text ends up a string.
  // Underflow is not refused.
  if (end != text + s.size() || std::isinf(v)) return false;
  *out = v;
  return true;
}

// Reads 1 or 2 digits (Go's getnum with fixed=false).
bool GetNum(std::string_view s, size_t* i, int* v) {
  if (*i >= s.size() || !IsDigit(s[*i])) return false;
  *v = s[(*i)++] - '0';
  // Stops after two digits. In "123" the 3 is left over, and the caller's check for the next
  // separator fails on it.
  if (*i < s.size() && IsDigit(s[*i])) *v = *v * 10 + (s[(*i)++] - '0');
  return true;
}

// The month must already be within 1 to 12, as it indexes the table. 2000 is a leap year and 1900
// is not.
int DaysIn(int month, int year) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[month - 1];
}

// One of the layouts the Go decoder tries: 0 "2006-1-2T15:4:5.999999999Z07:00",
// 1 the same with 't', 2 "2006-1-2 15:4:5.999999999", 3 "2006-1-2".
bool MatchesLayout(std::string_view s, int layout) {
  size_t i = 5;  // "YYYY-" checked by the caller
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  int month, day;
  if (!GetNum(s, &i, &month) || month < 1 || month > 12) return false;
  if (i >= s.size() || s[i++] != '-') return false;
  if (!GetNum(s, &i, &day)) return false;
  if (layout != 3) {
    char sep = layout == 0 ? 'T' : layout == 1 ? 't' : ' ';
    if (i >= s.size() || s[i++] != sep) return false;
    int hour, minute, second;
    if (!GetNum(s, &i, &hour) || hour >= 24) return false;
    if (i >= s.size() || s[i++] != ':') return false;
    if (!GetNum(s, &i, &minute) || minute >= 60) return false;
    if (i >= s.size() || s[i++] != ':') return false;
    if (!GetNum(s, &i, &second) || second >= 60) return false;
    // A point or comma counts only with a digit behind it. Otherwise it stays unread and a later
    // check rejects the text.
    if (i + 1 < s.size() && (s[i] == '.' || s[i] == ',') && IsDigit(s[i + 1])) {
      ++i;
      while (i < s.size() && IsDigit(s[i])) ++i;
    }
    if (layout != 2) {
      if (i < s.size() && s[i] == 'Z') {
        ++i;
      } else {
        // i never passes s.size(), so the subtraction cannot wrap. Six characters are needed for
        // an offset such as +02:00, which makes the fixed indexes below valid.
        if (s.size() - i < 6 || s[i + 3] != ':') return false;
        if (s[i] != '+' && s[i] != '-') return false;
        if (!IsDigit(s[i + 1]) || !IsDigit(s[i + 2]) || !IsDigit(s[i + 4]) || !IsDigit(s[i + 5])) {
          return false;
        }
        int hh = (s[i + 1] - '0') * 10 + (s[i + 2] - '0');
        int mm = (s[i + 4] - '0') * 10 + (s[i + 5] - '0');
        if (hh > 24 || mm > 60) return false;
        i += 6;
      }
    }
  }
  if (i != s.size()) return false;
  // The day is checked last against its month and year: 2024-02-29 passes, while 2023-02-29 fails
  // and so resolves as a string.
  return day >= 1 && day <= DaysIn(month, year);
}

bool IsTimestamp(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && IsDigit(s[i])) ++i;
  // Exactly four digits and a dash must lead, which MatchesLayout relies on when it reads the year
  // and starts at index 5.
  if (i != 4 || i == s.size() || s[i] != '-') return false;
  for (int layout = 0; layout < 4; ++layout) {
    if (MatchesLayout(s, layout)) return true;
  }
  return false;
}

Node IntNode(int64_t v) { return Node::Int(v); }
Node UintNode(uint64_t v) { return Node::Uint(v); }
Node FloatNode(double v) { return Node::Float(v); }
Node StringNode(std::string_view s) { return Node::String(s); }

std::string ShortTag(std::string_view tag) {
  if (tag.starts_with(kLongTagPrefix)) {
    return "!!" + std::string(tag.substr(kLongTagPrefix.size()));
  }
  return std::string(tag);
}

std::string_view TagName(Tag t) {
  switch (t) {
    case Tag::kStr:
      return "tag:yaml.org,2002:str";
    case Tag::kBool:
      return "tag:yaml.org,2002:bool";
    case Tag::kInt:
      return "tag:yaml.org,2002:int";
    case Tag::kFloat:
      return "tag:yaml.org,2002:float";
    case Tag::kNull:
      return "tag:yaml.org,2002:null";
    case Tag::kTimestamp:
      return "tag:yaml.org,2002:timestamp";
    case Tag::kMerge:
      return "tag:yaml.org,2002:merge";
    case Tag::kBinary:
      return "tag:yaml.org,2002:binary";
    case Tag::kOther:
      return "";
  }
  return "";
}

// The unchecked resolution; `tag` is "", or a resolvable long tag.
Resolved ResolveRaw(std::string_view tag, std::string_view in) {
  Resolved r;
  char hint = Hint(in);
  // With an explicit string tag the text is taken as it stands, so "true" or "12" is not
  // converted.
  bool as_str = tag == TagName(Tag::kStr);
  if (hint == 0 || as_str) {
    r.value = StringNode(in);
    return r;
  }
  // No word is longer than five characters or starts with a digit.
  for (const Word& w : in.size() > kLongestWord || hint == 'D' ? std::span<const Word>()
                                                               : std::span<const Word>(kWords)) {
    if (w.text.size() != in.size() || (!in.empty() && w.text[0] != in[0]) || w.text != in) {
      continue;
    }
    r.tag = w.tag;
    switch (w.tag) {
      case Tag::kBool:
        r.value = Node::Bool(w.value == 1);
        break;
      case Tag::kFloat:
        r.value = FloatNode(w.value == 1   ? std::numeric_limits<double>::quiet_NaN()
                            : w.value == 2 ? std::numeric_limits<double>::infinity()
                                           : -std::numeric_limits<double>::infinity());
        break;
      case Tag::kMerge:
        r.value = StringNode(in);
        break;
      default:
        break;  // null
    }
    return r;
  }
  if (hint == '.') {
    double f;
    if (ParseDecimalFloat(in, &f)) {
      r.tag = Tag::kFloat;
      r.value = FloatNode(f);
      return r;
    }
  } else if (hint == 'D' || hint == 'S') {
    // Tested on the text as written, before underscores are dropped. Under any other explicit tag,
    // a date is not recognized as a timestamp.
    if ((tag.empty() || tag == TagName(Tag::kTimestamp)) && IsTimestamp(in)) {
      r.tag = Tag::kTimestamp;
      r.value = StringNode(in);
      return r;
    }
    // Underscores are only digit separators here: 1_000 is read as 1000. plain may point into this
    // local copy, so it must not end up in the result.
    std::string without;
    std::string_view plain = in;
    if (in.find('_') != std::string_view::npos) {
      without.reserve(in.size());
      for (char c : in) {
        if (c != '_') without += c;
      }
      plain = without;
    }
    int64_t iv;
    uint64_t uv;
    double f;
    // The order sets the type. 12 is a signed integer, 9223372036854775808 fits only the unsigned
    // form, and 18446744073709551616 fits neither and becomes a float. 089 is not valid octal, so
    // it also goes on to the float 89.
    if (ParseIntBase0(plain, &iv)) {
      r.tag = Tag::kInt;
      r.value = IntNode(iv);
      return r;
    }
    if (ParseUintBase0(plain, &uv)) {
      r.tag = Tag::kInt;
      r.value = UintNode(uv);
      return r;
    }
    if (ParseDecimalFloat(plain, &f)) {
      r.tag = Tag::kFloat;
      r.value = FloatNode(f);
      return r;
    }
    std::string_view p = plain;
    if (p.starts_with("0b")) {
      uint64_t bits;
      if (ParseUintBase0("0b" + std::string(p.substr(2)), &bits) && p.size() > 2) {
        r.tag = Tag::kInt;
        r.value = bits <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                      ? IntNode(static_cast<int64_t>(bits))
                      : UintNode(bits);
        return r;
      }
    } else if (p.starts_with("-0b")) {
      int64_t bits;
      if (p.size() > 3 && ParseIntBase0("-0b" + std::string(p.substr(3)), &bits)) {
        r.tag = Tag::kInt;
        r.value = IntNode(bits);
        return r;
      }
    }
  }
  // Falls back to the original text, underscores included, when no check has matched.
  r.value = StringNode(in);
  return r;
}

}  // namespace

Tag ResolvePlain(std::string_view in) {
  // Most text starts with a letter no YAML word or number starts with;
  // answering those here spares building the resolved value.
  switch (Hint(in)) {
    case 0:
      return Tag::kStr;
    case 'M':
      if (in.size() > kLongestWord) return Tag::kStr;
      // Clearing the lowest set bit on each round visits just the words that share this first
      // character.
      for (uint64_t m = kWordsByFirst[static_cast<unsigned char>(in[0])]; m != 0; m &= m - 1) {
        const Word& w = kWords[std::countr_zero(m)];
        if (w.text == in) return w.tag;
      }
      return Tag::kStr;
    default:
      // Numbers, timestamps and the words starting with '.', '+' or '-'
      // are written with these characters alone.
      for (char c : in) {
        if (!kNumberChar[static_cast<unsigned char>(c)]) return Tag::kStr;
      }
      return ResolveRaw("", in).tag;
  }
}

Result<Resolved> Resolve(std::string_view tag, std::string_view in) {
  static constexpr Tag kResolvable[] = {Tag::kStr,   Tag::kBool, Tag::kInt,
                                        Tag::kFloat, Tag::kNull, Tag::kTimestamp};
  Tag want = Tag::kOther;
  if (!tag.empty()) {
    for (Tag t : kResolvable) {
      if (tag == TagName(t)) want = t;
    }
    // Binary, merge and unknown tags are not checked against the text; it is passed on as a string
    // node for the caller to interpret.
    if (want == Tag::kOther) {
      Resolved r;
      r.tag = tag == TagName(Tag::kBinary)  ? Tag::kBinary
              : tag == TagName(Tag::kMerge) ? Tag::kMerge
                                            : Tag::kOther;
      r.value = StringNode(in);
      return r;
    }
  }
  Resolved r = ResolveRaw(tag, in);
  if (tag.empty() || want == r.tag || want == Tag::kStr) return r;
  // The one conversion between types: !!float 12 gives 12.0. It applies to values held as int64_t;
  // other mismatches end in the error below.
  if (want == Tag::kFloat && r.tag == Tag::kInt && r.value.kind == Node::Kind::kInt) {
    r.tag = Tag::kFloat;
    r.value = FloatNode(static_cast<double>(r.value.i));
    return r;
  }
  return Errorf("yaml: cannot decode {} `{}` as a {}", ShortTag(TagName(r.tag)), in, ShortTag(tag));
}

namespace {

// Stops at 1e22, the largest power of ten a double holds exactly. Beyond it the single-rounding
// argument below would no longer hold.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The shortest digits of |v| (no trailing zeros) and its decimal exponent
// when v is the double nearest a decimal of at most 15 significant digits,
// as most numbers written by people and programs are. Then that decimal is
// the shortest text that reads back as v: no other of at most 15 digits
// rounds to the same double (DBL_DIG). m / 10^k or m * 10^k, both exact,
// rounds once, so the check is exact; false sends v to the general search.
bool ShortDecimal(double v, std::string& digits, int* exp) {
  // Extra precision in intermediate results would add a second rounding and spoil the equality
  // tests.
  static_assert(std::numeric_limits<double>::is_iec559 && FLT_EVAL_METHOD == 0);
  const double a = std::fabs(v);
  if (a == 0) {
    digits = "0";
    *exp = 0;
    return true;
  }
  // The exponent uses the length before zeros are stripped: m = 1200 with scale 0 gives digits
  // "12" and exponent 3.
  auto found = [&](uint64_t m, int scale) {
    char buf[24];
    char* end = std::to_chars(buf, buf + sizeof buf, m).ptr;
    const int length = static_cast<int>(end - buf);
    while (end - buf > 1 && end[-1] == '0') --end;
    digits.assign(buf, end);
    *exp = length - 1 + scale;
    return true;
  };
  // Tries the fewest decimals first. For 0.1, k = 0 rounds to m = 0 and is skipped; k = 1 gives m
  // = 1, and 1 / 10 equals the input, so the digits are "1" and the exponent is -1.
  if (a < 1e15) {
    // a = m / 10^k
    for (int k = 0; k <= 22; ++k) {
      const double t = a * kPow10[k];
      if (t >= 1e15) return false;
      const uint64_t m = static_cast<uint64_t>(t + 0.5);
      if (m != 0 && static_cast<double>(m) / kPow10[k] == a) return found(m, -k);
    }
    return false;
  }
  // a = m * 10^k, m of 15 digits or a few less
  if (a >= 1e37) return false;
  int k = 1;
  while (a / kPow10[k] >= 1e15) ++k;
  for (int last = std::min(k + 2, 22); k <= last; ++k) {
    const uint64_t m = static_cast<uint64_t>(a / kPow10[k] + 0.5);
    if (static_cast<double>(m) * kPow10[k] == a) return found(m, k);
  }
  return false;
}

}  // namespace

std::string FormatFloatG(double v, bool bits32) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  const bool neg = std::signbit(v);
  std::string digits;
  int exp = 0;
  // A float skips the short search, which would look for digits that identify the double: 0.1f
  // widened is about 0.10000000149, yet as a float its shortest text is 0.1.
  if (bits32 || !ShortDecimal(v, digits, &exp)) {
    char buf[64];
    std::to_chars_result res =
        bits32 ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(v),
                               std::chars_format::scientific)
               : std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, res.ptr - buf);
    // The sign is kept in neg and written once below. signbit also catches negative zero, which
    // prints as -0.
    if (neg) sci.remove_prefix(1);
    size_t e = sci.find('e');
    for (char c : sci.substr(0, e)) {
      if (c != '.') digits += c;
    }
    exp = std::atoi(std::string(sci.substr(e + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  }
  int nd = static_cast<int>(digits.size());
  int dp = exp + 1;
  std::string out = neg ? "-" : "";
  // Fixed notation covers exponents -4 to 5: 123456 stays as it is, while 1234567 becomes
  // 1.234567e+06. The exponent is padded to two digits.
  if (exp < -4 || exp >= 6) {
    out += digits[0];
    if (nd > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // dp is the number of digits before the point. For 120 the digits are "12" and dp is 3, so a
  // zero fills the last place.
  if (dp > 0) {
    for (int k = 0; k < dp; ++k) out += k < nd ? digits[k] : '0';
  } else {
    out += '0';
  }
  // For 0.0001, nd is 1 and dp is -3, which gives four decimals; the negative indexes supply the
  // three zeros before the 1.
  int frac = nd - dp;
  if (frac > 0) {
    out += '.';
    for (int k = 0; k < frac; ++k) {
      int idx = dp + k;
      out += idx >= 0 && idx < nd ? digits[idx] : '0';
    }
  }
  return out;
}

namespace {
void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Bytes from 0x80 up are copied unchanged, so UTF-8 text stays readable; other control
        // bytes become \x and two hex digits.
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\x{:02x}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}
}  // namespace

std::string GoSharpV(const Node& n) {
  switch (n.kind) {
    case Node::Kind::kNull:
      return "<nil>";
    case Node::Kind::kBool:
      return n.b ? "true" : "false";
    case Node::Kind::kInt:
      return std::to_string(n.i);
    case Node::Kind::kUint:
      // Go's %#v prints unsigned integers in hex, so an unsigned value looks different from a
      // signed one.
      return fmt::format("0x{:x}", n.u);
    case Node::Kind::kFloat:
      return FormatFloatG(n.f);
    case Node::Kind::kString: {
      std::string out;
      AppendQuoted(out, n.s());
      return out;
    }
    case Node::Kind::kSeq: {
      std::string out = "[]interface {}{";
      for (size_t k = 0; k < n.count; ++k) {
        if (k) out += ", ";
        out += GoSharpV(n.nodes[k]);
      }
      return out + "}";
    }
    case Node::Kind::kMap: {
      std::string out = "map[interface {}]interface {}{";
      // Keys and values alternate in nodes and count covers both, hence the step of two. Pairs
      // come out in stored order, without sorting.
      for (size_t k = 0; k + 1 < n.count; k += 2) {
        if (k) out += ", ";
        out += GoSharpV(n.nodes[k]) + ":" + GoSharpV(n.nodes[k + 1]);
      }
      return out + "}";
    }
  }
  return "";
}

}  // namespace tq::yaml::internal
