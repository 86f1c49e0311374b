/*
 * Prints strings, floats and durations in Go's text forms and parses durations back; no state is
 * kept between calls. Quote walks its input rune by rune and chooses between raw text, short
 * escapes and hex escapes. Both float printers share one template that takes the shortest digits
 * from std::to_chars and places the decimal point itself. Durations are worked on as unsigned
 * nanosecond counts with the sign kept apart, and parse errors quote their input with TimeQuote,
 * which escapes by bytes and not by runes.
 */
#include "lib/base/gofmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "lib/base/utf8.h"

namespace tq {
namespace {

constexpr char kHex[] = "0123456789abcdef";

struct RuneRange {
  int32_t lo, hi;
};
// Has to be sorted by lo with no overlaps, since IsPrint searches by halves and then checks a
// single range; both ends belong to a range.
constexpr RuneRange kPrintable[] = {
#include "lib/base/printable_table.inc"
};

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and
// the ASCII space, by the Unicode version of the Go release the table was
// taken from.
bool IsPrint(int32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  const RuneRange* end = std::end(kPrintable);
  const RuneRange* it = std::upper_bound(std::begin(kPrintable), end, r,
                                         [](int32_t v, const RuneRange& rr) { return v < rr.lo; });
  return it != std::begin(kPrintable) && r <= (it - 1)->hi;
}

// Writes exactly `digits` digits, high ones first and padded with zeros: 0xA0 with 4 digits gives
// 00a0.
void AppendHex(std::string& out, uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += kHex[(v >> (4 * i)) & 0xF];
}

// Shortest round-trip digits of |v| and the decimal point position: the
// value is 0.d1d2...dn × 10^dp.
struct Digits {
  std::string d;
  int dp = 0;
};

template <class F>
Digits ShortestDigits(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, res.ptr - buf);
  Digits out;
  size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') out.d += c;
  }
  int exp = 0;
  // std::from_chars takes a minus sign but no plus sign, so a plus is stepped over.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  while (out.d.size() > 1 && out.d.back() == '0') out.d.pop_back();
  // 1500 prints as 1.5e+03, which leaves the digits "15" and dp 4, since 0.15 × 10^4 has its point
  // one place further left.
  out.dp = exp + 1;
  return out;
}

// Works on the caller's own type because the shortest digits depend on it: 0.1f gives 0.1, but
// widened to double it would give 0.10000000149011612.
template <class F>
std::string FormatG(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  std::string out;
  if (std::signbit(v)) out += '-';
  // Comes after the sign, so negative zero prints as "-0".
  if (v == 0) return out + "0";
  Digits dg = ShortestDigits(std::fabs(v));
  int exp = dg.dp - 1;
  if (exp < -4 || exp >= 6) {
    out += dg.d[0];
    if (dg.d.size() > 1) {
      out += '.';
      out.append(dg.d, 1);
    }
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int a = std::abs(exp);
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // 0.0001 has dp -3 and takes three zeros after the point. Digits "15" give 1500 with dp 4 and
  // 1.5 with dp 1.
  if (dg.dp <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-dg.dp), '0');
    out += dg.d;
  } else if (static_cast<size_t>(dg.dp) >= dg.d.size()) {
    out += dg.d;
    out.append(dg.dp - dg.d.size(), '0');
  } else {
    out.append(dg.d, 0, dg.dp);
    out += '.';
    out.append(dg.d, dg.dp);
  }
  return out;
}

// Writes v (< 10^prec units) as a decimal fraction with trailing zeros
// dropped, as Go's fmtFrac; returns the integer part.
uint64_t FmtFrac(std::string& out, uint64_t v, int prec) {
  std::string frac;
  bool print = false;
  for (int i = 0; i < prec; ++i) {
    int digit = static_cast<int>(v % 10);
    // Starts at the first non-zero digit from the right, so zeros further left stay: 1050 with
    // prec 3 adds ".05" and returns 1.
    print = print || digit != 0;
    if (print) frac.insert(frac.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (print) out.insert(0, "." + frac);
  return v;
}

std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      AppendHex(out, c, 2);
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string Quote(std::string_view s) {
  std::string out = "\"";
  out.reserve(s.size() + 2);
  while (!s.empty()) {
    uint32_t rune;
    size_t width = utf8::DecodeRune(s, 0, &rune);
    auto r = static_cast<int32_t>(rune);
    // Width 0 means no valid rune starts here. Only one byte is consumed, so each bad byte gets
    // its own escape: C0 AF becomes \xc0\xaf.
    if (width == 0) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2);
      s.remove_prefix(1);
      continue;
    }
    std::string_view raw = s.substr(0, width);
    s.remove_prefix(width);
    // Has to come before the IsPrint test, which would let both through unescaped.
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
      continue;
    }
    if (IsPrint(r)) {
      out += raw;
      continue;
    }
    switch (r) {
      case '\a':
        out += "\\a";
        continue;
      case '\b':
        out += "\\b";
        continue;
      case '\f':
        out += "\\f";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\v':
        out += "\\v";
        continue;
      default:
        break;
    }
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      AppendHex(out, static_cast<uint32_t>(r), 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, static_cast<uint32_t>(r), 4);
    } else {
      out += "\\U";
      AppendHex(out, static_cast<uint32_t>(r), 8);
    }
  }
  out += '"';
  return out;
}

std::string FormatFloat(double v) { return FormatG(v); }
std::string FormatFloat32(float v) { return FormatG(v); }

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t n = d.count();
  bool neg = n < 0;
  // Negated as unsigned, because the smallest int64 has no positive counterpart; its magnitude
  // here is 2^63.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
  std::string out;
  if (u < 1000000000ULL) {
    // Below one second: a smaller unit, e.g. "1.2ms".
    int prec = 0;
    std::string unit;
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "µs";
    } else {
      prec = 6;
      unit = "ms";
    }
    uint64_t whole = FmtFrac(out, u, prec);
    out = std::to_string(whole) + out + unit;
  } else {
    out = "s";
    std::string secs;
    u = FmtFrac(secs, u, 9);
    secs = std::to_string(u % 60) + secs;
    out = secs + out;
    u /= 60;
    // Smaller units stay once a larger one appears, so one hour prints as "1h0m0s".
    if (u > 0) {
      out = std::to_string(u % 60) + "m" + out;
      u /= 60;
      if (u > 0) out = std::to_string(u) + "h" + out;
    }
  }
  if (neg) out = "-" + out;
  return out;
}

Result<std::chrono::nanoseconds> ParseDuration(std::string_view orig) {
  // [-+]?([0-9]*(\.[0-9]*)?[a-z]+)+
  auto invalid = [&] { return Error("time: invalid duration " + TimeQuote(orig)); };
  std::string_view s = orig;
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  // One more than the largest int64, so that the smallest value can be read; without a minus sign
  // it is refused at the end.
  constexpr uint64_t kMax = uint64_t(1) << 63;
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    // The integer part.
    size_t i = 0;
    bool overflow = false;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Tested before the multiplication, so v cannot wrap unnoticed; the flag stays set while the
      // remaining digits are skipped over.
      if (v > (kMax - 1) / 10) overflow = true;
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kMax) overflow = true;
    }
    if (overflow) return invalid();
    bool pre = i != 0;
    s.remove_prefix(i);
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t j = 0;
      bool over = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        if (over) continue;
        if (f > (kMax - 1) / 10) {
          over = true;  // the remaining digits cannot matter
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kMax) {
          over = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      post = j != 0;
      s.remove_prefix(j);
    }
    if (!pre && !post) return invalid();
    // The unit is all text up to the next digit or point, so "1h-2m" yields the unknown unit "h-".
    size_t k = 0;
    while (k < s.size() && s[k] != '.' && (s[k] < '0' || s[k] > '9')) ++k;
    if (k == 0) {
      return Error("time: missing unit in duration " + TimeQuote(orig));
    }
    std::string_view u = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (u == "ns")
      unit = 1;
    else if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs")
      unit = 1000;
    else if (u == "ms")
      unit = 1000000;
    else if (u == "s")
      unit = 1000000000ULL;
    else if (u == "m")
      unit = 60ULL * 1000000000ULL;
    else if (u == "h")
      unit = 3600ULL * 1000000000ULL;
    else
      return Error("time: unknown unit " + TimeQuote(u) + " in duration " + TimeQuote(orig));
    // The division keeps the product from wrapping: for hours the limit is 2562047, so "3000000h"
    // is refused.
    if (v > kMax / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // ".5h" has f 5 and scale 10, which adds 5 × 360000000000 ns, half an hour.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kMax) return invalid();
    }
    d += v;
    if (d > kMax) return invalid();
  }
  if (neg) return std::chrono::nanoseconds(static_cast<int64_t>(uint64_t(0) - d));
  if (d > kMax - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<int64_t>(d));
}

}  // namespace tq
