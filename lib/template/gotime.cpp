/*
 * Formats and parses times by Go's reference-time layouts and renders durations. Next splits a
 * layout into literal text, one recognized element and the rest; FormatTime and ParseTime both
 * loop on it, so they read a layout the same way. A Time holds UTC seconds, nanoseconds, an offset
 * and a zone name: formatting adds the offset before splitting the date into fields, and parsing
 * subtracts it at the end. Calendar conversion is plain day arithmetic, and only InLocal looks up
 * a local zone.
 */
#include "lib/template/gotime.h"

#include <chrono>
#include <cstdio>
#include <utility>

#include "lib/base/time.h"

namespace tq::tmpl {

namespace {

// One value for each layout element Next can recognize; kNone means only literal text is left. The
// ISO8601 zone kinds are spelled with Z and print Z for a zero offset, while the Num kinds print
// digits even then.
enum Std {
  kNone,
  kLongMonth,
  kMonth,
  kNumMonth,
  kZeroMonth,
  kLongWeekDay,
  kWeekDay,
  kDay,
  kUnderDay,
  kZeroDay,
  kUnderYearDay,
  kZeroYearDay,
  kHour,
  kHour12,
  kZeroHour12,
  kMinute,
  kZeroMinute,
  kSecond,
  kZeroSecond,
  kLongYear,
  kYear,
  kPM,
  kpm,
  kTZ,
  kISO8601TZ,
  kISO8601SecondsTZ,
  kISO8601ShortTZ,
  kISO8601ColonTZ,
  kISO8601ColonSecondsTZ,
  kNumTZ,
  kNumSecondsTz,
  kNumShortTZ,
  kNumColonTZ,
  kNumColonSecondsTZ,
  kFrac0,
  kFrac9,
};

// One step through a layout. The views point into the text given to Next, which must outlive the
// chunk. frac_digits and frac_sep matter only for the two fraction kinds.
struct Chunk {
  std::string_view prefix;
  Std std = kNone;
  int frac_digits = 0;
  char frac_sep = '.';
  std::string_view suffix;
};

bool StartsLower(std::string_view s) { return !s.empty() && s[0] >= 'a' && s[0] <= 'z'; }
// substr shortens w.size() at the end of s, so a word that doesn't fit compares unequal. i must
// not lie past the end, or substr throws.
bool Has(std::string_view s, size_t i, std::string_view w) { return s.substr(i, w.size()) == w; }

// Finds the leftmost element. For 2006-01-02 the first call returns kLongYear with suffix -01-02,
// and the next returns prefix - with kZeroMonth. Longer spellings are tested before their own
// beginnings; otherwise 2006 would match as the day 2 and leave 006 behind.
Chunk Next(std::string_view l) {
  auto mk = [&](size_t i, Std s, size_t len) {
    return Chunk{l.substr(0, i), s, 0, '.', l.substr(i + len)};
  };
  for (size_t i = 0; i < l.size(); ++i) {
    switch (l[i]) {
      case 'J':
        if (Has(l, i, "Jan")) {
          if (Has(l, i, "January")) return mk(i, kLongMonth, 7);
          // A lower-case letter right after Jan means a longer word, such as Janitor, which stays
          // literal.
          if (!StartsLower(l.substr(i + 3))) return mk(i, kMonth, 3);
        }
        break;
      case 'M':
        if (Has(l, i, "Mon")) {
          if (Has(l, i, "Monday")) return mk(i, kLongWeekDay, 6);
          if (!StartsLower(l.substr(i + 3))) return mk(i, kWeekDay, 3);
        }
        if (Has(l, i, "MST")) return mk(i, kTZ, 3);
        break;
      case '0':
        // The second digit indexes the table: 01 is the month, 02 the day, and so on up to 06 for
        // the two-digit year.
        if (i + 1 < l.size() && l[i + 1] >= '1' && l[i + 1] <= '6') {
          static constexpr Std k0x[] = {kZeroMonth,  kZeroDay,    kZeroHour12,
                                        kZeroMinute, kZeroSecond, kYear};
          return mk(i, k0x[l[i + 1] - '1'], 2);
        }
        if (Has(l, i, "002")) return mk(i, kZeroYearDay, 3);
        break;
      case '1':
        if (Has(l, i, "15")) return mk(i, kHour, 2);
        return mk(i, kNumMonth, 1);
      case '2':
        if (Has(l, i, "2006")) return mk(i, kLongYear, 4);
        return mk(i, kDay, 1);
      case '_':
        if (Has(l, i, "_2")) {
          // The underscore in _2006 is literal, so it joins the prefix; otherwise _2 would be
          // taken as a space-padded day.
          if (Has(l, i, "_2006"))
            return Chunk{l.substr(0, i + 1), kLongYear, 0, '.', l.substr(i + 5)};
          return mk(i, kUnderDay, 2);
        }
        if (Has(l, i, "__2")) return mk(i, kUnderYearDay, 3);
        break;
      case '3':
        return mk(i, kHour12, 1);
      case '4':
        return mk(i, kMinute, 1);
      case '5':
        return mk(i, kSecond, 1);
      case 'P':
        if (Has(l, i, "PM")) return mk(i, kPM, 2);
        break;
      case 'p':
        if (Has(l, i, "pm")) return mk(i, kpm, 2);
        break;
      case '-':
        // -07 begins each of these spellings, so it is tested last; tested first, it would leave
        // the minutes behind as literal text.
        if (Has(l, i, "-070000")) return mk(i, kNumSecondsTz, 7);
        if (Has(l, i, "-07:00:00")) return mk(i, kNumColonSecondsTZ, 9);
        if (Has(l, i, "-0700")) return mk(i, kNumTZ, 5);
        if (Has(l, i, "-07:00")) return mk(i, kNumColonTZ, 6);
        if (Has(l, i, "-07")) return mk(i, kNumShortTZ, 3);
        break;
      case 'Z':
        if (Has(l, i, "Z070000")) return mk(i, kISO8601SecondsTZ, 7);
        if (Has(l, i, "Z07:00:00")) return mk(i, kISO8601ColonSecondsTZ, 9);
        if (Has(l, i, "Z0700")) return mk(i, kISO8601TZ, 5);
        if (Has(l, i, "Z07:00")) return mk(i, kISO8601ColonTZ, 6);
        if (Has(l, i, "Z07")) return mk(i, kISO8601ShortTZ, 3);
        break;
      case '.':
      case ',':
        if (i + 1 < l.size() && (l[i + 1] == '0' || l[i + 1] == '9')) {
          char ch = l[i + 1];
          size_t j = i + 1;
          while (j < l.size() && l[j] == ch) ++j;
          // A run of 0s or 9s is a fraction only if no other digit follows. .000 gives three
          // digits, while in .05 the dot stays literal and 05 is then found as the seconds.
          if (!(j < l.size() && l[j] >= '0' && l[j] <= '9')) {
            Chunk c{l.substr(0, i), ch == '0' ? kFrac0 : kFrac9, static_cast<int>(j - i - 1), l[i],
                    l.substr(j)};
            return c;
          }
        }
        break;
      default:
        break;
    }
  }
  return Chunk{l, kNone, 0, '.', {}};
}

constexpr const char* kLongMonths[] = {"January",   "February", "March",    "April",
                                       "May",       "June",     "July",     "August",
                                       "September", "October",  "November", "December"};
constexpr const char* kLongDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};

// Local date and time fields. month, day and yday count from 1 and wday from 0 for Sunday, so
// kLongDays is indexed directly and kLongMonths with month - 1.
struct Civil {
  std::int64_t year;
  int month, day, hour, minute, second, yday, wday;
};

// Days since 1970-01-01 to civil date (Howard Hinnant's algorithm).
void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
  // Moves day 0 to 1 March of year 0. With years starting in March the leap day comes last, so one
  // formula covers the month lengths; January and February belong to the previous year until the
  // last line adds it back.
  z += 719468;
  // An era is 400 years, or 146097 days. The adjustment for negative z makes the division round
  // down, which keeps doe within 0 to 146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  // The corrections take out leap days before dividing by 365. For 1970-01-01, z is 719468, giving
  // era 4, doe 135080, yoe 369, doy 306 and mp 10, hence 1 January of 1969 + 1.
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t yy = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  *d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *y = yy + (*m <= 2);
}

// Inverse of CivilFromDays, using the same March-based year: 1970-01-01 becomes year 1969, day
// 306, and the result is 0. The date isn't checked here, so ParseTime validates month and day
// before calling.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
  y -= m <= 2;
  std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  std::int64_t yoe = y - era * 400;
  std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool IsLeap(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

Civil ToCivil(const Time& t) {
  // With the offset added first, the arithmetic below yields local fields.
  std::int64_t s = t.unix_seconds + t.offset;
  // Rounds down for times before 1970 so that rem stays within 0 to 86399: -1 gives day -1 and rem
  // 86399, which is 23:59:59 on 31 December 1969.
  std::int64_t days = s >= 0 ? s / 86400 : -((-s + 86399) / 86400);
  std::int64_t rem = s - days * 86400;
  Civil c{};
  CivilFromDays(days, &c.year, &c.month, &c.day);
  c.hour = static_cast<int>(rem / 3600);
  c.minute = static_cast<int>(rem % 3600 / 60);
  c.second = static_cast<int>(rem % 60);
  // days % 7 can be as low as -6 for early dates; adding 11 makes it positive and puts day 0 on
  // index 4.
  c.wday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  c.yday = static_cast<int>(days - DaysFromCivil(c.year, 1, 1)) + 1;
  return c;
}

// The sign goes in front after filling and doesn't count toward the width: -5 with width 4 gives
// -0005.
std::string Pad(std::int64_t v, int width, char fill = '0') {
  bool neg = v < 0;
  std::string s = std::to_string(neg ? -v : v);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), fill);
  return neg ? "-" + s : s;
}

}  // namespace

// Each round copies the literal prefix, ends if there is no element, and otherwise moves layout on
// to the suffix before writing the element. A layout can't be rejected; text that Next doesn't
// recognize comes out unchanged.
std::string FormatTime(const Time& t, std::string_view layout) {
  Civil c = ToCivil(t);
  std::string out;
  while (!layout.empty()) {
    Chunk ch = Next(layout);
    out.append(ch.prefix);
    if (ch.std == kNone) break;
    layout = ch.suffix;
    switch (ch.std) {
      case kYear:
        // The remainder of a negative year is negative in C++; adding 100 brings it into 0 to 99.
        out += Pad(((c.year % 100) + 100) % 100, 2);
        break;
      case kLongYear:
        out += Pad(c.year, 4);
        break;
      case kMonth:
        out += std::string(kLongMonths[c.month - 1]).substr(0, 3);
        break;
      case kLongMonth:
        out += kLongMonths[c.month - 1];
        break;
      case kNumMonth:
        out += std::to_string(c.month);
        break;
      case kZeroMonth:
        out += Pad(c.month, 2);
        break;
      case kWeekDay:
        out += std::string(kLongDays[c.wday]).substr(0, 3);
        break;
      case kLongWeekDay:
        out += kLongDays[c.wday];
        break;
      case kDay:
        out += std::to_string(c.day);
        break;
      case kUnderDay:
        out += Pad(c.day, 2, ' ');
        break;
      case kZeroDay:
        out += Pad(c.day, 2);
        break;
      case kUnderYearDay:
        out += Pad(c.yday, 3, ' ');
        break;
      case kZeroYearDay:
        out += Pad(c.yday, 3);
        break;
      case kHour:
        out += Pad(c.hour, 2);
        break;
      case kHour12:
        // Hours 0 and 12 both read 12 on a twelve-hour clock, and 13 reads 1.
        out += std::to_string(c.hour % 12 == 0 ? 12 : c.hour % 12);
        break;
      case kZeroHour12:
        out += Pad(c.hour % 12 == 0 ? 12 : c.hour % 12, 2);
        break;
      case kMinute:
        out += std::to_string(c.minute);
        break;
      case kZeroMinute:
        out += Pad(c.minute, 2);
        break;
      case kSecond:
        out += std::to_string(c.second);
        break;
      case kZeroSecond:
        out += Pad(c.second, 2);
        break;
      case kPM:
        out += c.hour >= 12 ? "PM" : "AM";
        break;
      case kpm:
        out += c.hour >= 12 ? "pm" : "am";
        break;
      case kISO8601TZ:
      case kISO8601ColonTZ:
      case kISO8601SecondsTZ:
      case kISO8601ShortTZ:
      case kISO8601ColonSecondsTZ:
      case kNumTZ:
      case kNumColonTZ:
      case kNumSecondsTz:
      case kNumShortTZ:
      case kNumColonSecondsTZ: {
        bool iso = ch.std == kISO8601TZ || ch.std == kISO8601ColonTZ ||
                   ch.std == kISO8601SecondsTZ || ch.std == kISO8601ShortTZ ||
                   ch.std == kISO8601ColonSecondsTZ;
        if (iso && t.offset == 0) {
          out.push_back('Z');
          break;
        }
        // Whole minutes drive the hour and minute parts: 19800 seconds give 330, printed as
        // +05:30. absoff keeps the seconds for layouts that show them.
        int zone = t.offset / 60;
        int absoff = t.offset;
        if (zone < 0) {
          out.push_back('-');
          zone = -zone;
          absoff = -absoff;
        } else {
          out.push_back('+');
        }
        out += Pad(zone / 60, 2);
        bool colon = ch.std == kISO8601ColonTZ || ch.std == kNumColonTZ ||
                     ch.std == kISO8601ColonSecondsTZ || ch.std == kNumColonSecondsTZ;
        if (colon) out.push_back(':');
        if (ch.std != kNumShortTZ && ch.std != kISO8601ShortTZ) out += Pad(zone % 60, 2);
        if (ch.std == kISO8601SecondsTZ || ch.std == kNumSecondsTz ||
            ch.std == kNumColonSecondsTZ || ch.std == kISO8601ColonSecondsTZ) {
          if (colon) out.push_back(':');
          out += Pad(absoff % 60, 2);
        }
        break;
      }
      case kTZ:
        if (!t.zone.empty()) {
          out += t.zone;
        } else {
          // Without an abbreviation the offset takes its place, so 19800 seconds print as +0530.
          int zone = t.offset / 60;
          if (zone < 0) {
            out.push_back('-');
            zone = -zone;
          } else {
            out.push_back('+');
          }
          out += Pad(zone / 60, 2) + Pad(zone % 60, 2);
        }
        break;
      case kFrac0:
      case kFrac9: {
        // Digits are cut, not rounded: 129000000 prints as .12 under .00. Nines also drop trailing
        // zeros, and a fraction of nothing but zeros vanishes with its separator, which is why the
        // separator is written only after that check.
        std::string digits = Pad(t.nanos, 9).substr(0, ch.frac_digits);
        if (ch.std == kFrac9) {
          while (!digits.empty() && digits.back() == '0') digits.pop_back();
          if (digits.empty()) break;
        }
        out.push_back(ch.frac_sep);
        out += digits;
        break;
      }
      case kNone:
        break;
    }
  }
  return out;
}

// Consumes value as Next walks the layout. Fields are checked and combined only after the loop,
// because elements may come in any order. Those the layout lacks keep their starting values: year
// 1, 1 January, midnight. A value without a zone is read in default_offset and gets default_zone.
Result<Time> ParseTime(std::string_view layout, std::string_view value, std::int32_t default_offset,
                       const std::string& default_zone) {
  // Both views shrink during parsing, so the full texts are copied for error messages.
  const std::string orig_layout(layout), orig_value(value);
  auto fail = [&](std::string_view elem, std::string_view rest) {
    return Errorf("parsing time \"{}\" as \"{}\": cannot parse \"{}\" as \"{}\"", orig_value,
                  orig_layout, rest, elem);
  };
  std::int64_t year = 1;
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, nanos = 0;
  bool pm_set = false, pm = false, have_zone = false;
  int offset = 0;
  std::string zone;
  // Takes up to max_digits digits off the front of value. With fewer than min_digits it returns
  // false and leaves value and out unchanged. No caller asks for more than four digits, so v can't
  // overflow.
  auto getnum = [&](int min_digits, int max_digits, int* out) -> bool {
    size_t n = 0;
    int v = 0;
    while (n < value.size() && n < static_cast<size_t>(max_digits) && value[n] >= '0' &&
           value[n] <= '9') {
      v = v * 10 + (value[n] - '0');
      ++n;
    }
    if (n < static_cast<size_t>(min_digits)) return false;
    *out = v;
    value.remove_prefix(n);
    return true;
  };
  while (true) {
    Chunk ch = Next(layout);
    // The element's own spelling, needed for errors; it must be cut out before layout moves on to
    // the suffix.
    std::string_view std_text =
        layout.substr(ch.prefix.size(), layout.size() - ch.prefix.size() - ch.suffix.size());
    // Literal prefix, blanks being lenient as in Go.
    std::string_view p = ch.prefix;
    if (value.substr(0, p.size()) != p) return fail(p, value);
    value.remove_prefix(p.size());
    if (ch.std == kNone) {
      // The layout is used up at this point, so anything left in value is an error.
      if (!value.empty())
        return Errorf("parsing time \"{}\": extra text: \"{}\"", orig_value, value);
      break;
    }
    layout = ch.suffix;
    // Kept so that an error quotes the value from the start of the failed element, even if part of
    // it was consumed.
    std::string_view before = value;
    bool ok = true;
    int v = 0;
    switch (ch.std) {
      case kYear:
        ok = value.size() >= 2 && getnum(2, 2, &v);
        // Two-digit years turn at 69: 69 means 1969, 68 means 2068.
        year = v >= 69 ? v + 1900 : v + 2000;
        break;
      case kLongYear:
        ok = getnum(4, 4, &v);
        year = v;
        break;
      case kMonth:
      case kLongMonth: {
        ok = false;
        for (int m = 0; m < 12; ++m) {
          std::string name = kLongMonths[m];
          if (ch.std == kMonth) name = name.substr(0, 3);
          if (value.substr(0, name.size()) == name) {
            month = m + 1;
            value.remove_prefix(name.size());
            ok = true;
            break;
          }
        }
        break;
      }
      case kWeekDay:
      case kLongWeekDay: {
        // The weekday name is matched and skipped, not stored, so it has no influence on the date.
        ok = false;
        for (int d = 0; d < 7; ++d) {
          std::string name = kLongDays[d];
          if (ch.std == kWeekDay) name = name.substr(0, 3);
          if (value.substr(0, name.size()) == name) {
            value.remove_prefix(name.size());
            ok = true;
            break;
          }
        }
        break;
      }
      case kNumMonth:
        ok = getnum(1, 2, &month);
        break;
      case kZeroMonth:
        ok = getnum(2, 2, &month);
        break;
      case kDay:
        ok = getnum(1, 2, &day);
        break;
      case kUnderDay:
        // Accepts the blank that FormatTime writes before a one-digit day.
        if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
        ok = getnum(1, 2, &day);
        break;
      case kZeroDay:
        ok = getnum(2, 2, &day);
        break;
      case kHour:
        ok = getnum(2, 2, &hour);
        break;
      case kHour12:
        ok = getnum(1, 2, &hour);
        break;
      case kZeroHour12:
        ok = getnum(2, 2, &hour);
        break;
      case kMinute:
        ok = getnum(1, 2, &minute);
        break;
      case kZeroMinute:
        ok = getnum(2, 2, &minute);
        break;
      case kSecond:
      case kZeroSecond:
        ok = getnum(ch.std == kSecond ? 1 : 2, 2, &second);
        // A fractional second may follow even when the layout has none.
        if (ok && value.size() >= 2 && (value[0] == '.' || value[0] == ',') && value[1] >= '0' &&
            value[1] <= '9' && Next(layout).std != kFrac0 && Next(layout).std != kFrac9) {
          // Under a layout ending in 05, the value 07.25 gives second 7 and nanos 250000000. When
          // the layout's next element is a fraction, the digits are left for that case.
          value.remove_prefix(1);
          int digits = 0;
          nanos = 0;
          while (!value.empty() && value[0] >= '0' && value[0] <= '9') {
            // Nine digits are kept and further ones are read but dropped; the loop below scales
            // shorter fractions up to nanoseconds.
            if (digits < 9) {
              nanos = nanos * 10 + (value[0] - '0');
              ++digits;
            }
            value.remove_prefix(1);
          }
          for (; digits < 9; ++digits) nanos *= 10;
        }
        break;
      case kPM:
      case kpm: {
        std::string_view ampm = value.substr(0, 2);
        if (ampm == "PM" || ampm == "pm") {
          pm = true;
        } else if (ampm != "AM" && ampm != "am") {
          ok = false;
        }
        // Only noted here, since the hour may not have been read yet; the shift is made after the
        // loop.
        pm_set = true;
        if (ok) value.remove_prefix(2);
        break;
      }
      case kFrac0:
      case kFrac9: {
        if (value.empty() || (value[0] != '.' && value[0] != ',')) {
          // A layout with nines makes the fraction optional; one with zeros requires at least the
          // separator.
          ok = ch.std == kFrac9;
          break;
        }
        value.remove_prefix(1);
        int digits = 0;
        nanos = 0;
        while (!value.empty() && value[0] >= '0' && value[0] <= '9') {
          if (digits < 9) {
            nanos = nanos * 10 + (value[0] - '0');
            ++digits;
          }
          value.remove_prefix(1);
        }
        for (; digits < 9; ++digits) nanos *= 10;
        break;
      }
      case kTZ: {
        if (value.substr(0, 3) == "UTC") {
          value.remove_prefix(3);
          zone = "UTC";
          have_zone = true;
          break;
        }
        size_t n = 0;
        while (n < value.size() && value[n] >= 'A' && value[n] <= 'Z') ++n;
        // An abbreviation needs at least three capital letters. The only name that brings an
        // offset of its own is default_zone.
        if (n < 3) {
          ok = false;
          break;
        }
        zone = std::string(value.substr(0, n));
        value.remove_prefix(n);
        if (zone == default_zone) {
          offset = default_offset;
          have_zone = true;
        } else {
          // An unknown abbreviation keeps a zero offset, as Go does.
          have_zone = true;
          offset = 0;
        }
        break;
      }
      default: {
        // Numeric zones.
        bool iso = ch.std == kISO8601TZ || ch.std == kISO8601ColonTZ ||
                   ch.std == kISO8601SecondsTZ || ch.std == kISO8601ShortTZ ||
                   ch.std == kISO8601ColonSecondsTZ;
        if (iso && !value.empty() && value[0] == 'Z') {
          value.remove_prefix(1);
          offset = 0;
          zone = "UTC";
          have_zone = true;
          break;
        }
        if (value.empty() || (value[0] != '+' && value[0] != '-')) {
          ok = false;
          break;
        }
        int sign = value[0] == '-' ? -1 : 1;
        value.remove_prefix(1);
        int hh = 0, mm = 0, ss = 0;
        ok = getnum(2, 2, &hh);
        bool colon = ch.std == kISO8601ColonTZ || ch.std == kNumColonTZ ||
                     ch.std == kISO8601ColonSecondsTZ || ch.std == kNumColonSecondsTZ;
        bool short_tz = ch.std == kNumShortTZ || ch.std == kISO8601ShortTZ;
        if (ok && !short_tz) {
          if (colon) {
            ok = !value.empty() && value[0] == ':';
            if (ok) value.remove_prefix(1);
          }
          ok = ok && getnum(2, 2, &mm);
        }
        bool with_secs = ch.std == kISO8601SecondsTZ || ch.std == kNumSecondsTz ||
                         ch.std == kNumColonSecondsTZ || ch.std == kISO8601ColonSecondsTZ;
        if (ok && with_secs) {
          if (colon) {
            ok = !value.empty() && value[0] == ':';
            if (ok) value.remove_prefix(1);
          }
          ok = ok && getnum(2, 2, &ss);
        }
        // The sign covers all parts: -05:30 gives -(5 * 3600 + 30 * 60), which is -19800.
        offset = sign * (hh * 3600 + mm * 60 + ss);
        have_zone = true;
        // Digits carry no zone name; default_zone is filled in after the loop if the offsets
        // agree.
        zone.clear();
        break;
      }
    }
    if (!ok) return fail(std_text, before);
  }
  // 12 AM is hour 0 and 12 PM stays 12, while 3 PM becomes 15. The hour is checked before the
  // shift, because afterwards 13 PM could no longer be told from a valid hour.
  if (pm_set) {
    if (hour > 12) return Errorf("parsing time \"{}\": hour out of range", orig_value);
    if (pm && hour < 12) hour += 12;
    if (!pm && hour == 12) hour = 0;
  }
  // The month must pass before it indexes kDays. Lower bounds are tested only for month and day,
  // since getnum yields no negative numbers and 0 is valid for the others.
  if (month < 1 || month > 12) return Errorf("parsing time \"{}\": month out of range", orig_value);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int mdays = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day < 1 || day > mdays) return Errorf("parsing time \"{}\": day out of range", orig_value);
  if (hour > 23) return Errorf("parsing time \"{}\": hour out of range", orig_value);
  if (minute > 59) return Errorf("parsing time \"{}\": minute out of range", orig_value);
  if (second > 59) return Errorf("parsing time \"{}\": second out of range", orig_value);
  // Seconds as if the local clock showed UTC; subtracting the offset gives the real instant, so
  // 12:00 at offset 7200 is 10:00 UTC.
  std::int64_t local = DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  Time t;
  t.nanos = nanos;
  if (have_zone) {
    t.offset = offset;
    t.zone = zone;
    t.unix_seconds = local - offset;
    if (zone.empty() && offset == default_offset) t.zone = default_zone;
    if (zone.empty() && offset == 0 && default_offset != 0) t.zone = "";
  } else {
    t.offset = default_offset;
    t.zone = default_zone;
    t.unix_seconds = local - default_offset;
  }
  return t;
}

Time InUTC(std::int64_t unix_seconds, std::int32_t nanos) {
  Time t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  t.offset = 0;
  t.zone = "UTC";
  return t;
}

// The zone is looked up for the given instant rather than the current one, because an offset can
// change during the year.
Time InLocal(std::int64_t unix_seconds, std::int32_t nanos) {
  ZoneAt zone = LocalZoneAt(std::chrono::sys_seconds(std::chrono::seconds(unix_seconds)));
  Time t;
  t.unix_seconds = unix_seconds;
  t.nanos = nanos;
  t.offset = zone.offset_seconds;
  t.zone = std::move(zone.abbreviation);
  // Uses the same name for zero-offset GMT as InUTC does.
  if (t.zone == "GMT" && t.offset == 0) t.zone = "UTC";
  return t;
}

Time Now() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::int64_t s = ns / 1000000000;
  auto n = static_cast<std::int32_t>(ns % 1000000000);
  // Division truncates toward zero, so a time before 1970 leaves a negative remainder. -1 ns
  // becomes second -1 with 999999999 ns, which keeps nanos within 0 to 999999999.
  if (n < 0) {
    n += 1000000000;
    --s;
  }
  return InLocal(s, n);
}

// Writes a nanosecond count in the style of Go's Duration.String. Below one second a single unit
// is chosen, so 1500000 gives 1.5ms; above that it uses hours, minutes and seconds, and hours
// aren't turned into days.
std::string DurationString(std::int64_t d) {
  if (d == 0) return "0s";
  bool neg = d < 0;
  // The unsigned magnitude also exists for the smallest int64, which can't be negated as a signed
  // number.
  std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(d) : static_cast<std::uint64_t>(d);
  auto frac = [](std::uint64_t v, int prec, std::string* out) {
    // v has prec decimal digits of fraction; drop trailing zeros.
    std::string digits;
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      int digit = static_cast<int>(v % 10);
      // Digits come from the right, so zeros are skipped until the first nonzero one and kept
      // after it: 1050 with prec 3 leaves .05.
      print = print || digit != 0;
      if (print) digits.insert(digits.begin(), static_cast<char>('0' + digit));
      v /= 10;
    }
    // The fraction goes in front of what out holds, and the whole part is returned. With out at
    // "s", 1500000000 and prec 9 give .5s and 1.
    if (print) *out = "." + digits + *out;
    return v;
  };
  std::string out;
  if (u < 1000000000ULL) {
    int prec = 0;
    std::string unit;
    if (u < 1000ULL) {
      unit = "ns";
    } else if (u < 1000000ULL) {
      prec = 3;
      unit = "\xC2\xB5s";
    } else {
      prec = 6;
      unit = "ms";
    }
    std::string tail = unit;
    std::string f;
    std::uint64_t w = frac(u, prec, &f);
    out = std::to_string(w) + f + tail;
  } else {
    std::string f = "s";
    std::uint64_t w = frac(u, 9, &f);
    out = std::to_string(w % 60) + f;
    // A larger unit appears only once it is nonzero, but the smaller ones then stay: 3600 seconds
    // give 1h0m0s.
    w /= 60;
    if (w > 0) {
      out = std::to_string(w % 60) + "m" + out;
      w /= 60;
      if (w > 0) out = std::to_string(w) + "h" + out;
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace tq::tmpl
