/*
 * Turns time points into Go's textual layouts and back. Formatting splits the instant into
 * calendar fields with ToCivil and prints them; several layouts are made by swapping the zone
 * suffix of another. Parsing drives a Parser through the layout's elements in order, each step
 * consuming the front of the remaining text or storing an error and returning false. The day is
 * checked against its month only once the whole text has parsed, and FromCivil then applies the
 * offset to give UTC.
 */
#include "lib/base/time.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <limits>

namespace tq {
namespace {

using namespace std::chrono;

// Indexed by Civil::weekday, so Sunday must stay first; ParseRFC1123 also matches input against
// these names.
constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The layouts are only quoted in error messages. The parse steps are written out by hand in
// ParseRFC3339Parts and ParseRFC1123, so a change here must be matched there.
constexpr std::string_view kLayoutRFC3339 = "2006-01-02T15:04:05Z07:00";
constexpr std::string_view kLayoutRFC1123 = "Mon, 02 Jan 2006 15:04:05 MST";

// The time package's own quoting in parse errors: bytes outside printable
// ASCII as \x escapes.
std::string TimeQuote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  // Taken as unsigned so the shift below gives an index from 0 to 15: byte 0xC3 becomes \xc3. A
  // negative char would index outside kHex.
  for (unsigned char c : s) {
    if (c >= 0x80 || c < ' ') {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      if (c == '"' || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

// Calendar fields of one instant: month and day count from 1, weekday from 0 for Sunday.
struct Civil {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int weekday = 0;
};

Civil ToCivil(sys_seconds t) {
  // Rounds towards the earlier day, so the time of day is not negative before 1970: one second
  // before the epoch is 1969-12-31 plus 86399 seconds, or 23:59:59.
  sys_days d = floor<days>(t);
  year_month_day ymd(d);
  hh_mm_ss<seconds> hms(t - d);
  Civil c;
  c.year = static_cast<int>(ymd.year());
  c.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
  c.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
  c.hour = static_cast<int>(hms.hours().count());
  c.minute = static_cast<int>(hms.minutes().count());
  c.second = static_cast<int>(hms.seconds().count());
  c.weekday = static_cast<int>(weekday(d).c_encoding());
  return c;
}

std::string Year4(int y) {
  // The sign is printed apart because {:04d} counts it in the width: -5 gives "-0005", not "-005".
  if (y < 0) return fmt::format("-{:04d}", -y);
  return fmt::format("{:04d}", y);
}

// A parse in the manner of Go's time.Parse, over a fixed sequence of steps.
class Parser {
 public:
  Parser(std::string_view layout, std::string_view value)
      : layout_(layout), value_(value), rest_(value) {}

  // Literal text between elements; spaces match runs of spaces.
  bool Skip(std::string_view prefix) {
    std::string_view p = prefix;
    while (!p.empty()) {
      if (p[0] == ' ') {
        // A space in the layout needs one in the value unless the value has ended. In that case
        // the step passes, and a later step that needs text reports the error.
        if (!rest_.empty() && rest_[0] != ' ') return Bad(rest_, prefix);
        while (!p.empty() && p[0] == ' ') p.remove_prefix(1);
        while (!rest_.empty() && rest_[0] == ' ') rest_.remove_prefix(1);
        continue;
      }
      // The error quotes the text from the mismatch on, but the whole prefix, not just the part
      // still unmatched.
      if (rest_.empty() || rest_[0] != p[0]) return Bad(rest_, prefix);
      p.remove_prefix(1);
      rest_.remove_prefix(1);
    }
    return true;
  }

  // Two digits when fixed, else one or two.
  bool Num(bool fixed, std::string_view elem, int& out) {
    std::string_view at = rest_;
    if (!IsDigit(0)) return Bad(at, elem);
    if (!IsDigit(1)) {
      // With fixed set, "1-02" fails as a month; without it, "9:04" gives 9 and leaves ":04".
      if (fixed) return Bad(at, elem);
      out = rest_[0] - '0';
      rest_.remove_prefix(1);
      return true;
    }
    out = (rest_[0] - '0') * 10 + (rest_[1] - '0');
    rest_.remove_prefix(2);
    return true;
  }

  // Four characters, the first a digit; Go reports the text after them
  // when the rest are not digits.
  bool Year(int& out) {
    if (rest_.size() < 4 || !IsDigit(0)) return Bad(rest_, "2006");
    std::string_view p = rest_.substr(0, 4);
    // Consumed before the digits are checked, so the error for "20x6-01" quotes "-01".
    rest_.remove_prefix(4);
    out = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return Bad(rest_, "2006");
      out = out * 10 + (c - '0');
    }
    return true;
  }

  // Matches the start of the remaining text against the names, ignoring ASCII case, and sets out
  // to the zero-based index of the first match. elem serves only the error message.
  bool Lookup(std::string_view elem, const std::string_view* names, int n, int& out) {
    for (int i = 0; i < n; ++i) {
      std::string_view name = names[i];
      if (rest_.size() < name.size()) continue;
      bool same = true;
      for (size_t k = 0; k < name.size(); ++k) {
        char a = rest_[k], b = name[k];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) {
          same = false;
          break;
        }
      }
      if (same) {
        out = i;
        rest_.remove_prefix(name.size());
        return true;
      }
    }
    return Bad(rest_, elem);
  }

  // Optional ".123" or ",123" after the seconds; digits past nine dropped.
  void Fraction(int64_t& nanos) {
    nanos = 0;
    // A separator without a digit after it is left in place, for the next step to accept or
    // reject.
    if (rest_.size() < 2 || (rest_[0] != '.' && rest_[0] != ',') || !IsDigit(1)) {
      return;
    }
    size_t n = 1;
    int digits = 0;
    while (n < rest_.size() && IsDigit(n)) {
      if (digits < 9) {
        nanos = nanos * 10 + (rest_[n] - '0');
        ++digits;
      }
      // Moves on past the ninth digit too, so that the dropped digits are still consumed.
      ++n;
    }
    // Scales a short fraction to nanoseconds: ".5" reads as 5 with one digit, then eight
    // multiplications give 500000000.
    for (; digits < 9; ++digits) nanos *= 10;
    rest_.remove_prefix(n);
  }

  // This and the next two store the message and return false, so a step can fail with a single
  // return statement. Callers then fetch the text through error().
  bool Range(std::string_view what) {
    error_ = fmt::format("parsing time {}: {} out of range", TimeQuote(value_), what);
    return false;
  }
  bool Message(std::string_view msg) {
    error_ = fmt::format("parsing time {}{}", TimeQuote(value_), msg);
    return false;
  }
  bool Bad(std::string_view at, std::string_view elem) {
    error_ = fmt::format("parsing time {} as {}: cannot parse {} as {}", TimeQuote(value_),
                         TimeQuote(layout_), TimeQuote(at), TimeQuote(elem));
    return false;
  }
  bool End() {
    if (!rest_.empty()) {
      return Message(": extra text: " + TimeQuote(rest_));
    }
    return true;
  }

  // Checks the bound itself, so steps can look ahead without testing the length first.
  bool IsDigit(size_t i) const { return i < rest_.size() && rest_[i] >= '0' && rest_[i] <= '9'; }
  std::string_view& rest() { return rest_; }
  Error error() const { return Error(error_); }

 private:
  // value_ stays whole for the messages while rest_ shrinks from the front. All three are views,
  // so the caller's text must outlive the parser; error_ owns its text.
  std::string_view layout_, value_, rest_;
  std::string error_;
};

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// month must be 1 to 12, as it indexes the table unchecked. Both parsers make sure of that before
// they call.
int DaysIn(int month, int year) {
  static constexpr int kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && LeapYear(year)) return 29;
  return kDaysIn[month - 1];
}

// Needs a date that exists, which the parsers check with DaysIn. The offset is seconds east of UTC
// and so is subtracted: 15:04:05 at +07:00 (25200) becomes 08:04:05.
sys_seconds FromCivil(int y, int mo, int d, int h, int mi, int s, int offset_seconds) {
  sys_days day = sys_days(year_month_day(year(y), month(mo), std::chrono::day(d)));
  return day + hours(h) + minutes(mi) + seconds(s) - seconds(offset_seconds);
}

// Hour, minute, second with Go's range checks; `hour_fixed` is false for
// layouts using "15" (Go accepts one digit there).
bool ParseClock(Parser& p, int& h, int& mi, int& s) {
  if (!p.Num(false, "15", h)) return false;
  if (h < 0 || h >= 24) return p.Range("hour");
  if (!p.Skip(":")) return false;
  if (!p.Num(true, "04", mi)) return false;
  if (mi < 0 || mi >= 60) return p.Range("minute");
  if (!p.Skip(":")) return false;
  if (!p.Num(true, "05", s)) return false;
  // 60 is refused as well, so a leap second does not parse.
  if (s < 0 || s >= 60) return p.Range("second");
  return true;
}

// The fraction is kept apart from the whole seconds so that ParseRFC3339 can return years a
// nanosecond count cannot hold. nanos is 0 to 999999999 and counts up from secs.
struct Parsed {
  sys_seconds secs;
  int64_t nanos = 0;
};

Result<Parsed> ParseRFC3339Parts(std::string_view s) {
  Parser p(kLayoutRFC3339, s);
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  int64_t nanos = 0;
  int offset = 0;
  if (!p.Year(y)) return p.error();
  if (!p.Skip("-") || !p.Num(true, "01", mo)) return p.error();
  // The comma expression first stores the message in the parser, then returns it as the error.
  if (mo <= 0 || mo > 12) return (p.Range("month"), p.error());
  if (!p.Skip("-") || !p.Num(true, "02", d)) return p.error();
  if (d < 0 || d > 31) return (p.Range("day"), p.error());
  if (!p.Skip("T")) return p.error();
  if (!ParseClock(p, h, mi, sec)) return p.error();
  p.Fraction(nanos);
  // A reference to the parser's own view: what is removed here is consumed for End() as well.
  std::string_view& rest = p.rest();
  if (!rest.empty() && rest[0] == 'Z') {
    rest.remove_prefix(1);
  } else {
    // The shortest numeric offset is six characters, as in "+07:00", with the colon at index 3.
    // The length test also guards that index.
    if (rest.size() < 6 || rest[3] != ':') return (p.Bad(rest, "Z07:00"), p.error());
    // Go reports the text after the offset once its shape is right.
    std::string_view z = rest.substr(0, 6);
    rest.remove_prefix(6);
    auto digit = [&](size_t i) { return z[i] >= '0' && z[i] <= '9'; };
    if ((z[0] != '+' && z[0] != '-') || !digit(1) || !digit(2) || !digit(4) || !digit(5)) {
      return (p.Bad(rest, "Z07:00"), p.error());
    }
    int oh = (z[1] - '0') * 10 + (z[2] - '0');
    int om = (z[4] - '0') * 10 + (z[5] - '0');
    // "-01:30" gives (1 * 60 + 30) * 60 = 5400, negated below.
    offset = (oh * 60 + om) * 60;
    if (z[0] == '-') offset = -offset;
  }
  if (!p.End()) return p.error();
  // Day 32 already failed above, before the clock was read. Day 0 and days such as 30 February get
  // this far and fail here with the same wording.
  if (d < 1 || d > DaysIn(mo, y)) return (p.Message(": day out of range"), p.error());
  return Parsed{FromCivil(y, mo, d, h, mi, sec, offset), nanos};
}

}  // namespace

std::string FormatRFC3339(sys_seconds t) {
  Civil c = ToCivil(t);
  return fmt::format("{}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}Z", Year4(c.year), c.month, c.day,
                     c.hour, c.minute, c.second);
}

std::string FormatRFC3339Nano(SysNanos t) {
  // Rounds down, so the fraction stays positive before 1970: -1 ns splits into second -1 and
  // 999999999 ns.
  sys_seconds secs = floor<seconds>(t);
  int64_t nanos = (t - secs).count();
  std::string out = FormatRFC3339(secs);
  if (nanos == 0) return out;
  // Padded to nine digits before trimming, so 120 ms goes from "120000000" to "12" and 1 ns keeps
  // its leading zeros.
  std::string frac = fmt::format("{:09d}", nanos);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // Goes in just before the final "Z".
  out.insert(out.size() - 1, "." + frac);
  return out;
}

Result<sys_seconds> ParseRFC3339(std::string_view s) {
  TQ_ASSIGN_OR_RETURN(Parsed p, ParseRFC3339Parts(s));
  return p.secs;
}

Result<SysNanos> ParseRFC3339Nano(std::string_view s) {
  TQ_ASSIGN_OR_RETURN(Parsed p, ParseRFC3339Parts(s));
  // One second short of the limit, 9223372035, so that adding a fraction of up to 999999999 ns
  // cannot overflow.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max() / 1000000000 - 1;
  int64_t c = p.secs.time_since_epoch().count();
  // Has to come before the cast to nanoseconds, which would itself overflow.
  if (c > kMax || c < -kMax) {
    return Errorf("parsing time {}: out of range", TimeQuote(s));
  }
  return SysNanos(duration_cast<nanoseconds>(p.secs.time_since_epoch()) + nanoseconds(p.nanos));
}

std::string FormatRFC1123(sys_seconds t) {
  Civil c = ToCivil(t);
  return fmt::format("{}, {:02d} {} {} {:02d}:{:02d}:{:02d} UTC", kDays[c.weekday], c.day,
                     kMonths[c.month - 1], Year4(c.year), c.hour, c.minute, c.second);
}

std::string FormatRFC1123Z(sys_seconds t) {
  std::string s = FormatRFC1123(t);
  // Drops the three characters of "UTC"; the other functions that swap a suffix rely on that
  // length too.
  return s.substr(0, s.size() - 3) + "+0000";
}

std::string FormatHTTPDate(sys_seconds t) {
  std::string s = FormatRFC1123(t);
  return s.substr(0, s.size() - 3) + "GMT";
}

std::string FormatRFC822(sys_seconds t) {
  Civil c = ToCivil(t);
  // Keeps the two digits within 0 to 99 for negative years, where % gives a negative remainder: -1
  // becomes 99.
  int yy = ((c.year % 100) + 100) % 100;
  return fmt::format("{:02d} {} {:02d} {:02d}:{:02d} UTC", c.day, kMonths[c.month - 1], yy, c.hour,
                     c.minute);
}

std::string FormatRFC822Z(sys_seconds t) {
  std::string s = FormatRFC822(t);
  return s.substr(0, s.size() - 3) + "+0000";
}

std::string FormatRFC822In(sys_seconds t, const ZoneAt& zone) {
  // Shifts the instant by the offset and reads the result as if it were UTC, which gives the local
  // date and time: 22:04 at -7 hours shows 15:04.
  Civil c = ToCivil(t + seconds(zone.offset_seconds));
  int yy = ((c.year % 100) + 100) % 100;
  std::string name = zone.abbreviation;
  if (name.empty()) {
    // A zone without a name shows its offset, as "-0700".
    int off = zone.offset_seconds;
    char sign = off < 0 ? '-' : '+';
    // The sign is taken off first so the digits come from a positive number: 19800 gives 5 and 330
    // % 60 = 30, so "+0530".
    off = off < 0 ? -off : off;
    name = fmt::format("{}{:02d}{:02d}", sign, off / 3600, off / 60 % 60);
  }
  return fmt::format("{:02d} {} {:02d} {:02d}:{:02d} {}", c.day, kMonths[c.month - 1], yy, c.hour,
                     c.minute, name);
}

// The zone is looked up at t itself, so a summer date shows summer time whatever the season now.
std::string FormatRFC822Local(sys_seconds t) { return FormatRFC822In(t, LocalZoneAt(t)); }

std::string WindowsZoneAbbreviation(std::string_view key_name, bool daylight) {
  struct Known {
    std::string_view key, standard, summer;
  };
  // Zones whose usual abbreviations are not the capitals of their names.
  static constexpr Known kKnown[] = {
      {"UTC", "UTC", "UTC"},
      {"Coordinated Universal Time", "UTC", "UTC"},
      {"GMT Standard Time", "GMT", "BST"},
      {"Greenwich Standard Time", "GMT", "GMT"},
      {"W. Europe Standard Time", "CET", "CEST"},
      {"Romance Standard Time", "CET", "CEST"},
      {"Central Europe Standard Time", "CET", "CEST"},
      {"Central European Standard Time", "CET", "CEST"},
      {"E. Europe Standard Time", "EET", "EEST"},
      {"FLE Standard Time", "EET", "EEST"},
      {"GTB Standard Time", "EET", "EEST"},
      {"Russian Standard Time", "MSK", "MSK"},
      {"Eastern Standard Time", "EST", "EDT"},
      {"Central Standard Time", "CST", "CDT"},
      {"Mountain Standard Time", "MST", "MDT"},
      {"US Mountain Standard Time", "MST", "MST"},
      {"Pacific Standard Time", "PST", "PDT"},
      {"Alaskan Standard Time", "AKST", "AKDT"},
      {"Hawaiian Standard Time", "HST", "HST"},
      {"Atlantic Standard Time", "AST", "ADT"},
      {"Newfoundland Standard Time", "NST", "NDT"},
      {"India Standard Time", "IST", "IST"},
      {"China Standard Time", "CST", "CST"},
      {"Tokyo Standard Time", "JST", "JST"},
      {"Korea Standard Time", "KST", "KST"},
      {"Singapore Standard Time", "+08", "+08"},
      {"AUS Eastern Standard Time", "AEST", "AEDT"},
      {"E. Australia Standard Time", "AEST", "AEST"},
      {"Cen. Australia Standard Time", "ACST", "ACDT"},
      {"AUS Central Standard Time", "ACST", "ACST"},
      {"W. Australia Standard Time", "AWST", "AWST"},
      {"New Zealand Standard Time", "NZST", "NZDT"},
      {"South Africa Standard Time", "SAST", "SAST"},
      {"Israel Standard Time", "IST", "IDT"},
  };
  for (const Known& k : kKnown) {
    // The key must match exactly, including case; anything else falls through to the capitals.
    if (k.key == key_name) return std::string(daylight ? k.summer : k.standard);
  }
  std::string name(key_name);
  if (daylight) {
    size_t at = name.find("Standard");
    // 8 is the length of "Standard". "Mountain Standard Time (Mexico)" in summer becomes "Mountain
    // Daylight Time (Mexico)" and so "MDTM".
    if (at != std::string::npos) name.replace(at, 8, "Daylight");
  }
  std::string caps;
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') caps += c;
  }
  // Empty when the name has no capitals, in which case FormatRFC822In prints the offset instead.
  return caps;
}

Result<sys_seconds> ParseRFC1123(std::string_view s) {
  Parser p(kLayoutRFC1123, s);
  int wd = 0, d = 0, mo = 0, y = 0, h = 0, mi = 0, sec = 0;
  int64_t nanos = 0;
  // The weekday must be a known name but is not compared with the date.
  if (!p.Lookup("Mon", kDays.data(), 7, wd)) return p.error();
  if (!p.Skip(", ") || !p.Num(true, "02", d)) return p.error();
  if (d < 0 || d > 31) return (p.Range("day"), p.error());
  if (!p.Skip(" ") || !p.Lookup("Jan", kMonths.data(), 12, mo)) return p.error();
  // Lookup counts from 0, while DaysIn and FromCivil count months from 1.
  ++mo;
  if (!p.Skip(" ") || !p.Year(y)) return p.error();
  if (!p.Skip(" ")) return p.error();
  if (!ParseClock(p, h, mi, sec)) return p.error();
  // A fraction is accepted here, but its value is dropped.
  p.Fraction(nanos);
  if (!p.Skip(" ")) return p.error();
  std::string_view& rest = p.rest();
  int offset = 0;
  std::string_view at = rest;
  if (!rest.empty() && (rest[0] == '+' || rest[0] == '-')) {
    if (rest.size() < 5) return (p.Bad(at, "-0700"), p.error());
    for (int i = 1; i < 5; ++i) {
      if (rest[i] < '0' || rest[i] > '9') return (p.Bad(at, "-0700"), p.error());
    }
    // "-0700" gives (7 * 60 + 0) * 60 = 25200, negated below; FromCivil subtracts it, so 15:04
    // becomes 22:04 UTC.
    offset =
        (((rest[1] - '0') * 10 + (rest[2] - '0')) * 60 + (rest[3] - '0') * 10 + (rest[4] - '0')) *
        60;
    if (rest[0] == '-') offset = -offset;
    rest.remove_prefix(5);
  } else {
    size_t n = 0;
    while (n < rest.size() && rest[n] >= 'A' && rest[n] <= 'Z') ++n;
    // Three to five capitals count as a zone name, and the offset stays 0 whatever they spell. In
    // "GMT+3" only "GMT" is consumed, and End() rejects the rest.
    if (n < 3 || n > 5) return (p.Bad(at, "MST"), p.error());
    rest.remove_prefix(n);
  }
  if (!p.End()) return p.error();
  if (d < 1 || d > DaysIn(mo, y)) return (p.Message(": day out of range"), p.error());
  return FromCivil(y, mo, d, h, mi, sec, offset);
}

}  // namespace tq
