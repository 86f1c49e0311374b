/*
 * Turns template values into text in the styles of Go's fmt, strconv and encoding/json. The print
 * functions go through FormatWith, which picks a form by value type and verb and recurses through
 * lists and maps; Sprintf first parses each directive into a Spec and pads the finished text
 * afterwards. The JSON functions share one recursive writer that appends to a caller's string.
 * Both routes get their float text from FormatFloat, and no state outlives a call.
 */
#include "lib/template/gofmt.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/template/gotime.h"

namespace tq::tmpl {

namespace {

// Shortest round-trip digits of |f| and the decimal exponent: f = 0.d1d2.. * 10^dp.
void ShortestDigits(double f, std::string* digits, int* dp) {
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as the same double.
  // 1234.5 comes out as 1.2345e+03, so the digits are 12345 and exponent 3 makes dp 4. The buffer
  // isn't null-terminated, hence the view bounded by res.ptr.
  auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(f), std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  size_t e = s.find('e');
  std::string d;
  for (size_t i = 0; i < e; ++i) {
    if (s[i] != '.') d.push_back(s[i]);
  }
  int exp = std::atoi(std::string(s.substr(e + 1)).c_str());
  while (d.size() > 1 && d.back() == '0') d.pop_back();
  if (d == "0") {
    *digits = "0";
    *dp = 1;
    return;
  }
  *digits = d;
  *dp = exp + 1;
}

// Writes a sign and at least two exponent digits: 6 gives e+06, -120 gives e-120.
std::string ExpText(int exp, char e) {
  std::string out(1, e);
  out.push_back(exp < 0 ? '-' : '+');
  int a = exp < 0 ? -exp : exp;
  if (a < 10) out.push_back('0');
  out += std::to_string(a);
  return out;
}

}  // namespace

// A precision of zero or more goes to snprintf; a negative one builds the shortest text from
// ShortestDigits. NaN and the infinities are answered first, since the digit code below can't
// represent them.
std::string FormatFloat(double f, char fmt, int prec) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "+Inf" : "-Inf";
  if (prec >= 0) {
    char spec[8];
    std::snprintf(spec, sizeof spec, "%%.*%c", fmt);
    char buf[512];
    // snprintf returns the length the full text would need, so the length is clamped to what buf
    // holds; a negative result gives an empty string.
    int n = std::snprintf(buf, sizeof buf, spec, prec > 300 ? 300 : prec, f);
    return std::string(buf, n > 0 ? std::min<int>(n, sizeof buf - 1) : 0);
  }
  std::string digits;
  int dp;
  ShortestDigits(f, &digits, &dp);
  // signbit instead of f < 0 keeps the sign of negative zero, which prints as -0.
  std::string out = std::signbit(f) ? "-" : "";
  bool upper = fmt == 'E' || fmt == 'G';
  char mode = fmt;
  if (fmt == 'g' || fmt == 'G') {
    // The shortest %g switches to an exponent from 1e+06 on, as Go does.
    int exp = dp - 1;
    // exp is the power of ten of the first digit: 0.0001 has -4 and stays fixed, 0.00001 has -5
    // and becomes 1e-05.
    mode = (exp < -4 || exp >= 6) ? 'e' : 'f';
    if (digits == "0") mode = 'f';
  }
  if (mode == 'e' || mode == 'E') {
    out.push_back(digits[0]);
    if (digits.size() > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out += ExpText(digits == "0" ? 0 : dp - 1, upper ? 'E' : 'e');
    return out;
  }
  // 'f'
  if (dp <= 0) {
    // dp says where the point falls relative to the digits. 0.00012 has digits 12 and dp -3, so
    // three zeros follow the point; 1200 has dp 4 and gets two zeros appended; 12345 with dp 4
    // splits into 1234.5.
    out += "0.";
    out.append(-dp, '0');
    out += digits;
  } else if (dp >= static_cast<int>(digits.size())) {
    out += digits;
    out.append(dp - digits.size(), '0');
  } else {
    out += digits.substr(0, dp);
    out.push_back('.');
    out += digits.substr(dp);
  }
  return out;
}

namespace {

// Decides which runes are left as they are when quoting. Controls, the soft hyphen, line and
// paragraph separators, zero-width and direction marks, the byte order mark and the private use
// block get escaped. U+FFFD passes, because bad bytes are told apart before this test.
bool IsPrintRune(char32_t r) {
  if (r < 0x20 || r == 0x7F) return false;
  if (r >= 0x80 && r < 0xA0) return false;
  if (r == 0xAD) return false;
  if (r == 0xFFFD) return true;
  if (r >= 0x2028 && r <= 0x2029) return false;
  if (r >= 0x200B && r <= 0x200F) return false;
  if (r == 0xFEFF) return false;
  if (r >= 0xE000 && r <= 0xF8FF) return false;
  return true;
}

// The order of the cases matters. A bad byte comes first, because its rune is U+FFFD and would
// print as that character; the quote and backslash come before the printable test, since they are
// printable too but would end or alter the literal.
void QuoteRuneInto(std::string* out, char32_t r, char quote, bool bad_byte, unsigned char byte) {
  if (bad_byte) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02x", byte);
    *out += buf;
    return;
  }
  if (r == static_cast<char32_t>(quote) || r == '\\') {
    out->push_back('\\');
    out->push_back(static_cast<char>(r));
    return;
  }
  if (IsPrintRune(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      *out += "\\a";
      return;
    case '\b':
      *out += "\\b";
      return;
    case '\f':
      *out += "\\f";
      return;
    case '\n':
      *out += "\\n";
      return;
    case '\r':
      *out += "\\r";
      return;
    case '\t':
      *out += "\\t";
      return;
    case '\v':
      *out += "\\v";
      return;
  }
  char buf[16];
  if (r < ' ' || r == 0x7F) {
    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r));
  } else if (r < 0x10000) {
    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r));
  } else {
    std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r));
  }
  *out += buf;
}

std::string QuoteWith(std::string_view s, char quote) {
  std::string out(1, quote);
  for (size_t i = 0; i < s.size();) {
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // A genuine U+FFFD takes three bytes in UTF-8, so this rune with length one means a byte that
    // didn't decode. The raw byte is passed along for its hex escape.
    bool bad = r == 0xFFFD && len == 1;
    QuoteRuneInto(&out, r, quote, bad, static_cast<unsigned char>(s[i]));
    i += len;
  }
  out.push_back(quote);
  return out;
}

}  // namespace

std::string Quote(std::string_view s) { return QuoteWith(s, '"'); }

// ---- encoding/json ----

namespace {

void JsonString(std::string* out, std::string_view s, bool escape_html) {
  static const char* kHex = "0123456789abcdef";
  out->push_back('"');
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out->push_back('\\');
        out->push_back(static_cast<char>(c));
      } else if (c == '\n') {
        *out += "\\n";
      } else if (c == '\r') {
        *out += "\\r";
      } else if (c == '\t') {
        *out += "\\t";
      } else if (c < 0x20 || (escape_html && (c == '<' || c == '>' || c == '&'))) {
        *out += "\\u00";
        out->push_back(kHex[c >> 4]);
        out->push_back(kHex[c & 0xF]);
      } else {
        out->push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    size_t len;
    char32_t r = DecodeRune(s, i, &len);
    // An undecodable byte becomes the escape for U+FFFD, which keeps the output valid. U+2028 and
    // U+2029 are escaped whatever escape_html says, because older JavaScript reads them as line
    // ends inside string literals.
    if (r == 0xFFFD && len == 1) {
      *out += "\\ufffd";
    } else if (r == 0x2028 || r == 0x2029) {
      *out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out->append(s.substr(i, len));
    }
    i += len;
  }
  out->push_back('"');
}

std::string JsonFloat(double f) {
  // JSON has no notation for NaN or infinity.
  if (!std::isfinite(f)) return "null";
  double a = std::fabs(f);
  char fmt = 'f';
  // Plain decimals cover magnitudes from 1e-6 up to, but not including, 1e21. Zero is exempted, as
  // it would otherwise count as too small and print with an exponent.
  if (a != 0 && (a < 1e-6 || a >= 1e21)) fmt = 'e';
  std::string s = FormatFloat(f, fmt, -1);
  if (fmt == 'e') {
    size_t n = s.size();
    // ExpText pads to two digits; a one-digit negative exponent loses that zero here, so 1e-07
    // becomes 1e-7. 1e-10 and 1e+21 don't match and stay.
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      s.erase(n - 2, 1);
    }
  }
  return s;
}

// An empty indent means compact output: newline then does nothing and no space follows a colon.
// depth is the level of v itself, so children are set at depth + 1 and the closing bracket returns
// to depth. Empty containers return early and stay on one line.
void JsonInto(std::string* out, const Value& v, bool html, std::string_view indent, int depth) {
  auto newline = [&](int d) {
    if (indent.empty()) return;
    out->push_back('\n');
    for (int i = 0; i < d; ++i) out->append(indent);
  };
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      *out += "null";
      return;
    case Value::value_t::boolean:
      *out += v.get<bool>() ? "true" : "false";
      return;
    case Value::value_t::number_integer:
      *out += std::to_string(v.get<std::int64_t>());
      return;
    case Value::value_t::number_unsigned:
      *out += std::to_string(v.get<std::uint64_t>());
      return;
    case Value::value_t::number_float:
      *out += JsonFloat(v.get<double>());
      return;
    case Value::value_t::string:
      JsonString(out, v.get_ref<const std::string&>(), html);
      return;
    case Value::value_t::binary: {
      // AsTime decides whether binary data is a time. The nines in the layout drop trailing zeros
      // of the fraction; other binary data becomes null.
      if (auto t = AsTime(v)) {
        JsonString(out, FormatTime(*t, "2006-01-02T15:04:05.999999999Z07:00"), html);
      } else {
        *out += "null";
      }
      return;
    }
    case Value::value_t::array: {
      if (v.empty()) {
        *out += "[]";
        return;
      }
      out->push_back('[');
      bool first = true;
      for (const auto& e : v) {
        if (!first) out->push_back(',');
        first = false;
        newline(depth + 1);
        JsonInto(out, e, html, indent, depth + 1);
      }
      newline(depth);
      out->push_back(']');
      return;
    }
    case Value::value_t::object: {
      if (v.empty()) {
        *out += "{}";
        return;
      }
      out->push_back('{');
      bool first = true;
      // Members follow the object's own iteration order; nothing here sorts them.
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out->push_back(',');
        first = false;
        newline(depth + 1);
        JsonString(out, it.key(), html);
        out->push_back(':');
        if (!indent.empty()) out->push_back(' ');
        JsonInto(out, it.value(), html, indent, depth + 1);
      }
      newline(depth);
      out->push_back('}');
      return;
    }
  }
}

}  // namespace

std::string GoJson(const Value& v, bool escape_html) {
  std::string out;
  JsonInto(&out, v, escape_html, "", 0);
  return out;
}

std::string GoJsonIndent(const Value& v, std::string_view indent, bool escape_html) {
  std::string out;
  JsonInto(&out, v, escape_html, indent, 0);
  return out;
}

// ---- fmt ----

namespace {

struct Spec {
  bool plus = false, minus = false, sharp = false, space = false, zero = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

// Fills s up to the width, counted in runes so that multi-byte text lines up; longer text isn't
// cut. The minus flag wins over zero fill and puts spaces on the right.
std::string Pad(std::string s, const Spec& sp, bool numeric) {
  if (sp.width < 0) return s;
  size_t n = RuneCount(s);
  if (n >= static_cast<size_t>(sp.width)) return s;
  size_t fill = sp.width - n;
  if (sp.minus) return s + std::string(fill, ' ');
  if (sp.zero && numeric) {
    // Zeros go behind a sign and a 0x prefix: -5 in width 4 gives -005, and 0xff in width 8 gives
    // 0x0000ff.
    size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+' || s[0] == ' ')) ? 1 : 0;
    if (s.size() > at + 1 && s[at] == '0' && (s[at + 1] == 'x' || s[at + 1] == 'X')) at += 2;
    s.insert(at, fill, '0');
    return s;
  }
  if (sp.zero && !numeric) return std::string(fill, '0') + s;
  return std::string(fill, ' ') + s;
}

// Builds the text shown when a verb doesn't fit the value; it is ordinary output, not an error.
// FormatValue uses 'v', which FormatWith accepts for each type, so the call can't loop back here.
std::string BadVerb(const Spec& sp, const Value& v) {
  std::string out = "%!";
  out.push_back(sp.verb);
  out.push_back('(');
  if (v.is_null()) {
    out += "<nil>";
  } else {
    out += GoTypeName(v);
    out.push_back('=');
    out += FormatValue(v);
  }
  out.push_back(')');
  return out;
}

// The number is in u or i according to is_unsigned, and the other one is ignored. Precision is a
// minimum digit count, separate from the width that Pad applies.
std::string IntText(std::int64_t i, std::uint64_t u, bool is_unsigned, const Spec& sp) {
  bool neg = !is_unsigned && i < 0;
  // Negating after the cast to unsigned is defined even for the smallest int64, whose magnitude
  // 2^63 has no signed form.
  std::uint64_t mag =
      is_unsigned ? u : (neg ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i));
  std::string digits;
  int base = 10;
  bool upper = false;
  std::string prefix;
  switch (sp.verb) {
    case 'x':
      base = 16;
      if (sp.sharp) prefix = "0x";
      break;
    case 'X':
      base = 16;
      upper = true;
      if (sp.sharp) prefix = "0X";
      break;
    case 'o':
      base = 8;
      if (sp.sharp) prefix = "0";
      break;
    case 'O':
      base = 8;
      prefix = "0o";
      break;
    case 'b':
      base = 2;
      if (sp.sharp) prefix = "0b";
      break;
    default:
      break;
  }
  const char* dig = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (mag == 0) digits = "0";
  // Digits arrive lowest first, so each is inserted in front: 10 in base 2 yields 0, 1, 0, 1 and
  // reads 1010.
  while (mag > 0) {
    digits.insert(digits.begin(), dig[mag % base]);
    mag /= base;
  }
  if (sp.prec >= 0) {
    // Zero with precision 0 prints no digits at all; %.3d of 7 gives 007.
    if (sp.prec == 0 && digits == "0") digits.clear();
    while (static_cast<int>(digits.size()) < sp.prec) digits.insert(digits.begin(), '0');
  }
  // A leading zero already marks octal, so %#o of 0 gives 0 and not 00.
  if (base == 8 && sp.sharp && !digits.empty() && digits[0] == '0') prefix.clear();
  std::string sign = neg ? "-" : (sp.plus ? "+" : (sp.space ? " " : ""));
  return sign + prefix + digits;
}

// Works on bytes, not runes, and precision limits how many are read. With the sharp flag the
// prefix appears once, or before each byte when the space flag separates them: hi becomes 0x6869
// or 0x68 0x69.
std::string HexString(std::string_view s, const Spec& sp) {
  const char* dig = sp.verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  size_t n = s.size();
  if (sp.prec >= 0 && static_cast<size_t>(sp.prec) < n) n = sp.prec;
  for (size_t i = 0; i < n; ++i) {
    if (sp.space && i > 0) out.push_back(' ');
    if (sp.sharp && (sp.space || i == 0)) out += sp.verb == 'X' ? "0X" : "0x";
    auto c = static_cast<unsigned char>(s[i]);
    out.push_back(dig[c >> 4]);
    out.push_back(dig[c & 0xF]);
  }
  return out;
}

std::string FormatWith(const Value& v, const Spec& sp, int depth);

// The verb decides what a missing precision means: six decimals for e, E, f and F, the shortest
// text for v, g and G.
std::string FloatText(double f, const Spec& sp) {
  char verb = sp.verb;
  std::string s;
  if (verb == 'v') {
    s = FormatFloat(f, 'g', sp.prec);
  } else if (verb == 'F') {
    s = FormatFloat(f, 'f', sp.prec < 0 ? 6 : sp.prec);
  } else if (verb == 'f' || verb == 'e' || verb == 'E') {
    s = FormatFloat(f, verb, sp.prec < 0 ? 6 : sp.prec);
  } else {  // g G
    s = FormatFloat(f, verb, sp.prec);
  }
  if (sp.plus && !s.empty() && s[0] != '-') {
    s.insert(s.begin(), '+');
  } else if (sp.space && !s.empty() && s[0] != '-') {
    s.insert(s.begin(), ' ');
  }
  if (std::isinf(f) && !sp.plus && s[0] == '+') s.erase(0, 1);
  return s;
}

// Selects by type, then by verb, and turns a mismatch into BadVerb text. Width isn't applied here.
// Lists and maps hand the same Spec to each element, so %d of a list with 1 and 2 gives [1 2], and
// an unfit element is marked on its own.
std::string FormatWith(const Value& v, const Spec& sp, int depth) {
  char verb = sp.verb;
  switch (v.type()) {
    case Value::value_t::null:
    case Value::value_t::discarded:
      if (verb == 'v') return "<nil>";
      return BadVerb(sp, v);
    case Value::value_t::boolean:
      if (verb == 'v' || verb == 't') return v.get<bool>() ? "true" : "false";
      return BadVerb(sp, v);
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: {
      bool uns = v.is_number_unsigned();
      std::int64_t i = uns ? 0 : v.get<std::int64_t>();
      std::uint64_t u = uns ? v.get<std::uint64_t>() : 0;
      switch (verb) {
        case 'v':
        case 'd':
        case 'x':
        case 'X':
        case 'o':
        case 'O':
        case 'b': {
          Spec s2 = sp;
          if (verb == 'v') s2.verb = 'd';
          return IntText(i, u, uns, s2);
        }
        case 'c': {
          std::string out;
          AppendRune(&out, static_cast<char32_t>(uns ? u : i));
          return out;
        }
        case 'q': {
          std::string r;
          AppendRune(&r, static_cast<char32_t>(uns ? u : i));
          return QuoteWith(r, '\'');
        }
        case 'U': {
          char buf[32];
          std::snprintf(buf, sizeof buf, "U+%04llX", static_cast<unsigned long long>(uns ? u : i));
          return buf;
        }
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          return FloatText(uns ? static_cast<double>(u) : static_cast<double>(i), sp);
        default:
          return BadVerb(sp, v);
      }
    }
    case Value::value_t::number_float: {
      double f = v.get<double>();
      switch (verb) {
        case 'v':
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
          return FloatText(f, sp);
        default:
          return BadVerb(sp, v);
      }
    }
    case Value::value_t::string: {
      const auto& s = v.get_ref<const std::string&>();
      switch (verb) {
        case 'v':
        case 's': {
          // Precision counts runes; walking whole runes to find the byte offset keeps the cut from
          // splitting a multi-byte character.
          if (sp.prec >= 0) {
            std::string out;
            size_t i = 0;
            for (int k = 0; k < sp.prec && i < s.size(); ++k) {
              size_t len;
              DecodeRune(s, i, &len);
              i += len;
            }
            return s.substr(0, i);
          }
          return s;
        }
        case 'q':
          // A Go raw string can't contain a backquote, so text with one goes to Quote instead.
          if (sp.sharp && s.find('`') == std::string::npos) return "`" + s + "`";
          return Quote(s);
        case 'x':
        case 'X':
          return HexString(s, sp);
        default:
          return BadVerb(sp, v);
      }
    }
    case Value::value_t::binary: {
      if (auto t = AsTime(v)) {
        std::string text = FormatTime(*t, "2006-01-02 15:04:05.999999999 -0700 MST");
        if (verb == 'v' || verb == 's') return text;
        if (verb == 'q') return Quote(text);
        return BadVerb(sp, v);
      }
      return "[]";
    }
    case Value::value_t::array: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : v) {
        if (!first) out.push_back(' ');
        first = false;
        out += FormatWith(e, sp, depth + 1);
      }
      out.push_back(']');
      return out;
    }
    case Value::value_t::object: {
      std::string out = "map[";
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out.push_back(' ');
        first = false;
        // Wrapping the key as a string value sends it through the same verb rules, so %q quotes
        // keys too.
        out += FormatWith(Value(it.key()), sp, depth + 1);
        out.push_back(':');
        out += FormatWith(it.value(), sp, depth + 1);
      }
      out.push_back(']');
      return out;
    }
  }
  return "";
}

bool IsNumeric(const Value& v) { return v.is_number(); }

}  // namespace

std::string FormatValue(const Value& v) {
  Spec sp;
  return FormatWith(v, sp, 0);
}

// A space goes only between two neighbours that are both not strings: "a", 1, 2, "b" gives a1 2b.
// Sprintln, in contrast, puts one between all arguments.
std::string Sprint(const std::vector<Value>& args) {
  std::string out;
  bool prev_string = false;
  for (size_t i = 0; i < args.size(); ++i) {
    bool is_string = args[i].is_string();
    if (i > 0 && !is_string && !prev_string) out.push_back(' ');
    out += FormatValue(args[i]);
    prev_string = is_string;
  }
  return out;
}

std::string Sprintln(const std::vector<Value>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += FormatValue(args[i]);
  }
  out.push_back('\n');
  return out;
}

// Copies literal text and, at each %, reads flags, width, precision and verb in that order. argi
// is the next unused argument; '*' and verbs advance it, %% doesn't. Problems are written into the
// output, and formatting goes on where it can.
std::string Sprintf(std::string_view format, const std::vector<Value>& args) {
  std::string out;
  size_t argi = 0;
  size_t i = 0;
  const size_t n = format.size();
  while (i < n) {
    size_t start = i;
    while (i < n && format[i] != '%') ++i;
    out.append(format.substr(start, i - start));
    if (i >= n) break;
    ++i;  // skip %
    Spec sp;
    for (; i < n; ++i) {
      char c = format[i];
      if (c == '#')
        sp.sharp = true;
      else if (c == '0')
        sp.zero = !sp.minus;
      else if (c == '+')
        sp.plus = true;
      else if (c == '-') {
        // Left alignment cancels zero fill in either order, since a later '0' is ignored while
        // minus is set.
        sp.minus = true;
        sp.zero = false;
      } else if (c == ' ')
        sp.space = true;
      else
        break;
    }
    // Reads digits, or takes an argument for '*', and leaves dst alone if there is neither. An
    // argument of the wrong type is still consumed, so later verbs keep their own arguments.
    auto read_num = [&](int* dst) -> bool {
      if (i < n && format[i] == '*') {
        ++i;
        if (argi >= args.size() || !args[argi].is_number_integer()) {
          ++argi;
          out += "%!(BADWIDTH)";
          return false;
        }
        *dst = static_cast<int>(args[argi++].get<std::int64_t>());
        return true;
      }
      if (i < n && format[i] >= '0' && format[i] <= '9') {
        int v = 0;
        while (i < n && format[i] >= '0' && format[i] <= '9') {
          v = v * 10 + (format[i] - '0');
          // Capping after each digit keeps v * 10 from overflowing, however long the digit run.
          if (v > 1000000) v = 1000000;
          ++i;
        }
        *dst = v;
      }
      return true;
    };
    read_num(&sp.width);
    // A negative width from '*' asks for left alignment: -5 becomes width 5 with minus set.
    if (sp.width < -1) {
      sp.minus = true;
      sp.width = -sp.width;
    }
    if (i < n && format[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so this is set before reading; a negative value
      // from '*' counts as none.
      sp.prec = 0;
      read_num(&sp.prec);
      if (sp.prec < 0) sp.prec = -1;
    }
    if (i >= n) {
      out += "%!(NOVERB)";
      break;
    }
    size_t vlen;
    char32_t verb = DecodeRune(format, i, &vlen);
    i += vlen;
    if (verb == '%') {
      out.push_back('%');
      continue;
    }
    if (argi >= args.size()) {
      out += "%!";
      AppendRune(&out, verb);
      out += "(MISSING)";
      continue;
    }
    const Value& arg = args[argi++];
    if (verb == 'T') {
      out += Pad(arg.is_null() ? "<nil>" : GoTypeName(arg), sp, false);
      continue;
    }
    // Spec holds the verb in a char, so a verb outside ASCII is reported here while the whole rune
    // is at hand.
    if (verb > 0x7F) {
      std::string s = "%!";
      AppendRune(&s, verb);
      s += "(" + (arg.is_null() ? std::string("<nil>") : GoTypeName(arg) + "=" + FormatValue(arg)) +
           ")";
      out += s;
      continue;
    }
    sp.verb = static_cast<char>(verb);
    std::string text = FormatWith(arg, sp, 0);
    out += Pad(std::move(text), sp, IsNumeric(arg));
  }
  // This also runs after the break for a missing verb, so leftover arguments are listed then too.
  if (argi < args.size()) {
    out += "%!(EXTRA ";
    for (size_t k = argi; k < args.size(); ++k) {
      if (k > argi) out += ", ";
      if (args[k].is_null()) {
        out += "<nil>";
      } else {
        out += GoTypeName(args[k]) + "=" + FormatValue(args[k]);
      }
    }
    out += ")";
  }
  return out;
}

}  // namespace tq::tmpl
