/*
 * Parses, compares, rounds and prints resource amounts with decimal digit strings, so no amount
 * passes through floating point. Parse splits the text, turns the suffix into a power of ten or
 * factors of 1024, and brings the result to digits times a power of ten, never finer than nano.
 * Comparison and conversion to int64 work on those digits alone. Printing first returns the text
 * that Parse kept, if any, and otherwise picks a suffix from the digits. The digit helpers rely on
 * input without leading zeros, which is why results that may gain them pass through Normalize.
 */
#include "lib/kube/quantity.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace tq::kube {
namespace {

constexpr std::string_view kErrFormatWrong =
    "quantities must match the regular expression "
    "'^([+-]?[0-9.]+)([eEinumkKMGTP]*[-+]?[0-9]*)$'";
// Used when the combined exponent is out of range, not for bad digits.
constexpr std::string_view kErrNumeric = "unable to parse numeric part of quantity";
constexpr std::string_view kErrSuffix = "unable to parse quantity's suffix";
// The finest scale an amount may have; Parse rounds whatever lies below it.
constexpr int32_t kNano = -9;
// Held as text so that it can be compared with digit strings longer than any integer type.
constexpr std::string_view kMaxInt64 = "9223372036854775807";

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Arithmetic on non-negative decimal digit strings without leading zeros.
std::string Normalize(std::string d) {
  // Empty input also finds no digit and becomes "0", so zero has one spelling.
  size_t i = d.find_first_not_of('0');
  if (i == std::string::npos) return "0";
  d.erase(0, i);
  return d;
}

std::string MulSmall(const std::string& d, uint32_t m) {
  // A 32-bit factor has at most ten digits, so the product needs at most ten more than d. For "15"
  // × 1024 the loop writes 0 and carries 512, then writes 6 and carries 153, which the second loop
  // puts in front: "15360".
  std::string out(d.size() + 10, '0');
  uint64_t carry = 0;
  size_t pos = out.size();
  for (size_t i = d.size(); i-- > 0;) {
    uint64_t v = static_cast<uint64_t>(d[i] - '0') * m + carry;
    out[--pos] = static_cast<char>('0' + v % 10);
    carry = v / 10;
  }
  while (carry) {
    out[--pos] = static_cast<char>('0' + carry % 10);
    carry /= 10;
  }
  return Normalize(out);
}

// Quotient and remainder of d / m.
std::pair<std::string, uint32_t> DivSmall(const std::string& d, uint32_t m) {
  std::string q;
  // Long division from the left. The remainder is below m before each step, so rem × 10 + 9 is
  // below 10 × m and each quotient digit fits one character. "2048" / 1024 yields 0, 0, 0, 2,
  // normalized to "2" with remainder 0.
  uint64_t rem = 0;
  for (char c : d) {
    rem = rem * 10 + static_cast<uint64_t>(c - '0');
    q += static_cast<char>('0' + rem / m);
    rem %= m;
  }
  return {Normalize(q), static_cast<uint32_t>(rem)};
}

// Carries through trailing nines: "199" becomes "200" and "99" becomes "100". Empty input gives
// "1", which the rounding code uses when every digit was dropped.
std::string AddOne(std::string d) {
  for (size_t i = d.size(); i-- > 0;) {
    if (d[i] != '9') {
      ++d[i];
      return d;
    }
    d[i] = '0';
  }
  return "1" + d;
}

int CmpDigits(const std::string& a, const std::string& b) {
  // Without leading zeros the longer string is the larger number, and strings of equal length sort
  // as their numbers do.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Compares a×10^as with b×10^bs (both non-negative).
int CmpScaled(const std::string& a, int32_t as, const std::string& b, int32_t bs) {
  // Zero must skip the padding below: "0" padded to "000" would count as longer than "15".
  if (a == "0" || b == "0") return CmpDigits(a, b);
  // Both sides are padded to the finer scale. For 15×10^-1 against 2×10^0 that compares "15" with
  // "20".
  int32_t s = std::min(as, bs);
  std::string x = a + std::string(static_cast<size_t>(as - s), '0');
  std::string y = b + std::string(static_cast<size_t>(bs - s), '0');
  return CmpDigits(x, y);
}

struct Suffix {
  int base = 10;  // 10 or 2
  int32_t exponent = 0;
  Quantity::Format format = Quantity::Format::kDecimalSI;
};

// Exact suffixes are tried before exponents, so "1E" means 10^18 while "1E3" means 1000. An empty
// suffix matches the decimal table with exponent 0.
bool InterpretSuffix(std::string_view s, Suffix& out) {
  static constexpr std::pair<std::string_view, int32_t> kDecimal[] = {
      {"n", -9}, {"u", -6}, {"m", -3}, {"", 0},   {"k", 3},
      {"M", 6},  {"G", 9},  {"T", 12}, {"P", 15}, {"E", 18}};
  static constexpr std::pair<std::string_view, int32_t> kBinary[] = {
      {"Ki", 10}, {"Mi", 20}, {"Gi", 30}, {"Ti", 40}, {"Pi", 50}, {"Ei", 60}};
  for (auto [k, e] : kDecimal) {
    if (s == k) {
      out = {10, e, Quantity::Format::kDecimalSI};
      return true;
    }
  }
  for (auto [k, e] : kBinary) {
    if (s == k) {
      out = {2, e, Quantity::Format::kBinarySI};
      return true;
    }
  }
  if (s.size() > 1 && (s[0] == 'e' || s[0] == 'E')) {
    std::string_view rest = s.substr(1);
    // from_chars accepts a minus sign but no plus sign, so the plus is removed first.
    if (rest[0] == '+') rest.remove_prefix(1);
    int32_t e = 0;
    auto [p, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), e);
    if (ec != std::errc() || p != rest.data() + rest.size() || rest.empty()) return false;
    out = {10, e, Quantity::Format::kDecimalExponent};
    return true;
  }
  return false;
}

// The views point into the text given to Split, which has to outlive them.
struct Parts {
  bool positive = true;
  std::string_view num, denom, suffix;
};

// The lexical split of a quantity: sign, integer digits (leading zeros
// removed), fraction digits and suffix.
bool Split(std::string_view str, Parts& p) {
  size_t pos = 0, end = str.size();
  if (pos < end && (str[0] == '-' || str[0] == '+')) {
    p.positive = str[0] != '-';
    ++pos;
  }
  while (pos < end && str[pos] == '0') ++pos;
  // Text made of zeros alone ends here, since the loop above consumed it all.
  if (pos >= end) {
    p.num = "0";
    return true;
  }
  size_t start = pos;
  while (pos < end && IsDigit(str[pos])) ++pos;
  p.num = str.substr(start, pos - start);
  // Both ".5" and "0.5" arrive with no integer digits left and get "0".
  if (p.num.empty()) p.num = "0";
  if (pos < end && str[pos] == '.') {
    ++pos;
    start = pos;
    while (pos < end && IsDigit(str[pos])) ++pos;
    p.denom = str.substr(start, pos - start);
  }
  size_t suffix_start = pos;
  // Takes any run of suffix letters, even a meaningless one such as "kk"; InterpretSuffix decides
  // whether it exists.
  while (pos < end && std::string_view("eEinumkKMGTP").find(str[pos]) != std::string_view::npos) {
    ++pos;
  }
  if (pos < end && (str[pos] == '-' || str[pos] == '+')) ++pos;
  while (pos < end && IsDigit(str[pos])) ++pos;
  // Anything left over, such as the space in "1 Gi", makes the whole text malformed.
  if (pos < end) return false;
  p.suffix = str.substr(suffix_start);
  return true;
}

int64_t Saturate(bool negative) {
  return negative ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

Result<Quantity> Quantity::Parse(std::string_view text) {
  if (text.empty()) return Error(std::string(kErrFormatWrong));
  Parts p;
  if (!Split(text, p)) return Error(std::string(kErrFormatWrong));
  Suffix sfx;
  if (!InterpretSuffix(p.suffix, sfx)) return Error(std::string(kErrSuffix));

  Quantity q;
  q.format_ = sfx.format;
  // The point is removed and remembered in the scale: "1.50" becomes digits "150" with scale -2.
  q.digits_ = Normalize(std::string(p.num) + std::string(p.denom));
  q.scale_ = -static_cast<int32_t>(p.denom.size());
  if (sfx.base == 10) {
    // Added in 64 bits because the exponent may be near the int32 limit. The range check also
    // bounds how many zeros later steps append: "1e100001" is refused.
    int64_t s = static_cast<int64_t>(q.scale_) + sfx.exponent;
    if (s > 100000 || s < -100000) return Error(std::string(kErrNumeric));
    q.scale_ = static_cast<int32_t>(s);
  } else {
    // One multiplication per 1024 step. "1.5Mi" has exponent 20, so 15 is multiplied twice, giving
    // 15728640 at scale -1.
    for (int32_t i = 0; i < sfx.exponent / 10; ++i) q.digits_ = MulSmall(q.digits_, 1024);
  }
  // Amounts finer than a nano unit round up (away from zero): asking for
  // some resource should never give none.
  if (q.scale_ < kNano) {
    // "1.5n" is 15 at scale -10: one digit is dropped, it is not zero, and the result is 2 at
    // scale -9. "0.1n" loses its only digit and becomes 1. The sign is applied later, so "-1.5n"
    // becomes -2n.
    size_t drop = static_cast<size_t>(kNano - q.scale_);
    bool rest = false;
    if (drop >= q.digits_.size()) {
      rest = q.digits_ != "0";
      q.digits_ = "0";
    } else {
      rest = q.digits_.find_first_not_of('0', q.digits_.size() - drop) != std::string::npos;
      q.digits_ = Normalize(q.digits_.substr(0, q.digits_.size() - drop));
    }
    if (rest) q.digits_ = AddOne(q.digits_ == "0" ? "" : q.digits_);
    q.scale_ = kNano;
  }
  // Only the binary form is capped. "8Ei" is 2^63, one above the limit, and becomes
  // 9223372036854775807, while a decimal "10E" stays exact.
  if (q.format_ == Format::kBinarySI &&
      CmpScaled(q.digits_, q.scale_, std::string(kMaxInt64), 0) > 0) {
    q.digits_ = std::string(kMaxInt64);
    q.scale_ = 0;
  }
  // Zero is never negative, so "-0" equals "0".
  q.negative_ = !p.positive && q.digits_ != "0";

  // A text already in canonical form is kept as written.
  std::string shifted = std::string(p.num) + std::string(p.denom);
  int precision = -1;
  int32_t fast_scale = 0;
  if (sfx.base == 10) {
    // Allows up to 18 digits, which fit int64. Longer text is not kept, and String builds it from
    // the digits.
    precision = 18 - static_cast<int>(shifted.size());
    fast_scale = sfx.exponent - static_cast<int32_t>(p.denom.size());
  } else if (p.denom.empty()) {
    // A rough digit budget for the binary form: "1Gi" gives 15 - 1 - 9 - 1 = 4 and may be kept,
    // "100Ti" gives -1 and is printed from its digits.
    precision =
        15 - static_cast<int>(p.num.size()) - static_cast<int>(sfx.exponent * 3.0f / 10) - 1;
  }
  if (precision >= 0 && fast_scale >= kNano) {
    int64_t value = 0;
    auto [ptr, ec] = std::from_chars(shifted.data(), shifted.data() + shifted.size(), value);
    bool parsed = ec == std::errc() && ptr == shifted.data() + shifted.size();
    // The shifted limit checks that value × 2^exponent fits int64 without computing the product.
    bool fits = parsed &&
                (sfx.base == 10 || value <= (std::numeric_limits<int64_t>::max() >> sfx.exponent));
    if (fits) {
      // A binary count with one of its low three bits set is no multiple of 1024, so no larger
      // suffix fits. A decimal one needs a scale divisible by three and no "000" at the end:
      // "1500m" is kept, while "1000m" is later printed as "1" and "1.5" as "1500m".
      bool canonical = sfx.base == 2
                           ? (value & 0x07) != 0
                           : fast_scale % 3 == 0 && !shifted.ends_with("000") && shifted[0] != '0';
      if (canonical) q.text_ = std::string(text);
    }
  }
  return q;
}

Quantity Quantity::FromInt(int64_t value, Format format) {
  Quantity q;
  q.format_ = format;
  q.negative_ = value < 0;
  // Negated as unsigned, since the minimum int64 has no positive counterpart in int64.
  uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  q.digits_ = std::to_string(mag);
  return q;
}

Quantity Quantity::FromMilli(int64_t milli, Format format) {
  Quantity q = FromInt(milli, format);
  if (!q.IsZero()) q.scale_ = -3;
  return q;
}

Quantity MustParseQuantity(std::string_view text) {
  auto q = Quantity::Parse(text);
  if (!q) {
    // The precision in the format bounds the read, as a string_view need not end in a null
    // character.
    std::fprintf(stderr, "cannot parse '%.*s': %s\n", static_cast<int>(text.size()), text.data(),
                 q.error().Text().c_str());
    std::abort();
  }
  return *q;
}

int Quantity::Cmp(const Quantity& o) const {
  // Different signs settle the order at once; for two negative amounts the larger magnitude is the
  // lesser. The format plays no part, so "1Ki" equals "1024".
  if (Sign() != o.Sign()) return Sign() < o.Sign() ? -1 : 1;
  int c = CmpScaled(digits_, scale_, o.digits_, o.scale_);
  return negative_ ? -c : c;
}

int64_t Quantity::ScaledValue(int32_t scale) const {
  if (IsZero()) return 0;
  std::string d = digits_;
  int32_t shift = scale_ - scale;
  if (shift >= 0) {
    // Any nonzero amount times 10^20 is beyond int64, so the zeros need not be built.
    if (shift > 19) return Saturate(negative_);
    d += std::string(static_cast<size_t>(shift), '0');
  } else {
    size_t drop = static_cast<size_t>(-static_cast<int64_t>(shift));
    bool rest;
    if (drop >= d.size()) {
      // The amount is nonzero here, so dropping all of its digits always loses something.
      rest = true;
      d = "0";
    } else {
      // For 1500m at scale 0 three digits go, "500" is not all zeros, and "1" becomes "2".
      // Magnitudes are rounded, so -1500m gives -2.
      rest = d.find_first_not_of('0', d.size() - drop) != std::string::npos;
      d = Normalize(d.substr(0, d.size() - drop));
    }
    if (rest) d = AddOne(d == "0" ? "" : d);
  }
  d = Normalize(d);
  // The magnitude of int64's minimum is one more than its maximum.
  std::string_view limit = negative_ ? "9223372036854775808" : kMaxInt64;
  if (CmpDigits(d, std::string(limit)) > 0) return Saturate(negative_);
  uint64_t mag = 0;
  std::from_chars(d.data(), d.data() + d.size(), mag);
  // Negating as unsigned lets the magnitude 2^63 become the int64 minimum.
  return negative_ ? static_cast<int64_t>(0 - mag) : static_cast<int64_t>(mag);
}

std::string Quantity::String() const {
  if (!text_.empty()) return text_;
  if (IsZero()) return "0";
  std::string sign = negative_ ? "-" : "";
  Format format = format_;
  if (format == Format::kBinarySI) {
    bool small = CmpScaled(digits_, scale_, "1024", 0) < 0;
    // With a negative scale the amount is whole only if the digits behind the point are all zeros.
    bool integer = scale_ >= 0 ||
                   (digits_.size() > static_cast<size_t>(-scale_) &&
                    digits_.find_first_not_of('0', digits_.size() + scale_) == std::string::npos);
    // Small or fractional binary amounts have no exact binary suffix, so 512 prints as "512" and
    // half a unit as "500m".
    if (small || !integer) format = Format::kDecimalSI;
  }
  if (format == Format::kBinarySI) {
    std::string v = scale_ >= 0 ? digits_ + std::string(static_cast<size_t>(scale_), '0')
                                : digits_.substr(0, digits_.size() + scale_);
    int k = 0;
    // Divides while nothing is lost: 1.5Gi is 1610612736, then 1572864, then 1536, which leaves a
    // remainder, so it prints "1536Mi". The loop stops at "Ei", the last suffix.
    while (k < 6) {
      auto [quot, rem] = DivSmall(v, 1024);
      if (rem != 0) break;
      v = quot;
      ++k;
    }
    static constexpr std::string_view kSuffix[] = {"", "Ki", "Mi", "Gi", "Ti", "Pi", "Ei"};
    return sign + v + std::string(kSuffix[k]);
  }
  std::string d = digits_;
  int64_t e = scale_;
  while (d.size() > 1 && d.back() == '0') {
    d.pop_back();
    ++e;
  }
  // Suffixes exist for every third power only, so zeros go back on until the exponent fits. The
  // remainder keeps the sign of e, hence two cases each: 15 at -1 becomes 1500 at -3, printed
  // "1500m".
  switch (e % 3) {
    case 1:
    case -2:
      d += "0";
      e -= 1;
      break;
    case 2:
    case -1:
      d += "00";
      e -= 2;
      break;
    default:
      break;
  }
  if (e == 0) return sign + d;
  if (format == Format::kDecimalSI && e >= -9 && e <= 18) {
    static constexpr std::string_view kSuffix[] = {"n", "u", "m", "", "k", "M", "G", "T", "P", "E"};
    return sign + d + std::string(kSuffix[(e + 9) / 3]);
  }
  // Exponent form, also for decimal amounts beyond the largest SI suffix.
  return sign + d + "e" + std::to_string(e);
}

void Quantity::WriteJson(json::Encoder& e) const { json::AppendString(e.out, String()); }

Result<void> Quantity::ReadJson(json::Decoder& d) {
  json::Token t = d.r.Peek();
  std::string text;
  // Null reads as zero, not as an error, and also resets the format.
  if (t == json::Token::kNull) {
    *this = Quantity();
    return d.r.ReadNull();
  }
  if (t == json::Token::kString) {
    TQ_ASSIGN_OR_RETURN(text, d.r.ReadString());
  } else if (t == json::Token::kNumber) {
    // A bare JSON number is parsed from its own characters, so 0.1 stays exact.
    TQ_ASSIGN_OR_RETURN(std::string_view n, d.r.ReadNumber());
    text = std::string(n);
  } else {
    return d.TypeError(t, "Quantity");
  }
  size_t b = text.find_first_not_of(" \t\r\n\v\f");
  size_t e = text.find_last_not_of(" \t\r\n\v\f");
  // Blank text becomes empty, which Parse refuses.
  text = b == std::string::npos ? "" : text.substr(b, e - b + 1);
  TQ_ASSIGN_OR_RETURN(*this, Parse(text));
  return Ok();
}

}  // namespace tq::kube
