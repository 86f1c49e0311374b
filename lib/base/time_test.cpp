/*
 * Pins the exact text the time functions print and accept, including the wording of parse errors.
 * Expected instants are built from UTC calendar fields by At, so parsing is checked against chrono
 * and not against the formatter, save for one round trip. The zone tests pass the offset and name
 * in directly, so the results do not depend on the machine's time zone.
 */
#include "lib/base/time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace tq {
namespace {

using namespace std::chrono;

// The fields are taken as UTC and must form a real date, as nothing here checks them.
sys_seconds At(int y, int mo, int d, int h, int mi, int s) {
  return sys_days(year(y) / mo / d) + hours(h) + minutes(mi) + seconds(s);
}

TEST(TimeTest, FormatsGoLayouts) {
  sys_seconds t = At(2006, 1, 2, 15, 4, 5);
  EXPECT_EQ(FormatRFC3339(t), "2006-01-02T15:04:05Z");
  EXPECT_EQ(FormatRFC1123(t), "Mon, 02 Jan 2006 15:04:05 UTC");
  EXPECT_EQ(FormatRFC1123Z(t), "Mon, 02 Jan 2006 15:04:05 +0000");
  EXPECT_EQ(FormatHTTPDate(t), "Mon, 02 Jan 2006 15:04:05 GMT");
  EXPECT_EQ(FormatRFC822(t), "02 Jan 06 15:04 UTC");
  EXPECT_EQ(FormatRFC822Z(t), "02 Jan 06 15:04 +0000");
  // One second before the epoch, where rounding towards zero would pick the wrong day.
  EXPECT_EQ(FormatRFC3339(At(1969, 12, 31, 23, 59, 59)), "1969-12-31T23:59:59Z");
}

TEST(TimeTest, FormatsNanoTrimmingZeros) {
  SysNanos base{duration_cast<nanoseconds>(At(2024, 2, 29, 0, 0, 0).time_since_epoch())};
  EXPECT_EQ(FormatRFC3339Nano(base), "2024-02-29T00:00:00Z");
  // 120 ms is 120000000 ns, so the trailing zeros go; the next case shows that leading zeros stay.
  EXPECT_EQ(FormatRFC3339Nano(base + milliseconds(120)), "2024-02-29T00:00:00.12Z");
  EXPECT_EQ(FormatRFC3339Nano(base + nanoseconds(1)), "2024-02-29T00:00:00.000000001Z");
  // Before the epoch the fraction still counts up from the whole second.
  EXPECT_EQ(FormatRFC3339Nano(SysNanos(nanoseconds(-1))), "1969-12-31T23:59:59.999999999Z");
}

// Each input goes through both parsers. The cases include an offset that moves midnight back to
// the day before, a leap day in a century year, and a twelve-digit fraction of which nine digits
// count.
TEST(TimeTest, ParsesRFC3339) {
  struct Case {
    const char* in;
    sys_seconds want;
    int64_t nanos;
  } cases[] = {
      {"2006-01-02T15:04:05Z", At(2006, 1, 2, 15, 4, 5), 0},
      {"2006-01-02T15:04:05+07:00", At(2006, 1, 2, 8, 4, 5), 0},
      {"2006-01-02T15:04:05-01:30", At(2006, 1, 2, 16, 34, 5), 0},
      {"2006-01-02T15:04:05.5Z", At(2006, 1, 2, 15, 4, 5), 500000000},
      {"2006-01-02T15:04:05,123456789123Z", At(2006, 1, 2, 15, 4, 5), 123456789},
      {"2000-02-29T00:00:00Z", At(2000, 2, 29, 0, 0, 0), 0},
      {"2006-01-02T00:00:00+01:00", At(2006, 1, 1, 23, 0, 0), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseRFC3339(c.in);
    // ASSERT and not EXPECT, since the value is read from the result right after.
    ASSERT_TRUE(got.ok()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
    auto nano = ParseRFC3339Nano(c.in);
    ASSERT_TRUE(nano.ok());
    // want holds whole seconds only; the plain parser drops the fraction, and here it is added
    // back from nanos.
    EXPECT_EQ(nano->time_since_epoch(),
              duration_cast<nanoseconds>(c.want.time_since_epoch()) + nanoseconds(c.nanos));
  }
}

// The cases fail at different steps, and the quoted remainder shows where: "2006-1-02" stops at
// "1-02" because the month needs two digits. 30 February passes the first day check and fails only
// against the length of its month.
TEST(TimeTest, RejectsBadRFC3339WithGoWording) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(parsing time "" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "2006")"},
      {"2006-01-02 15:04:05Z",
       R"(parsing time "2006-01-02 15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse " 15:04:05Z" as "T")"},
      {"2006-13-02T15:04:05Z", R"(parsing time "2006-13-02T15:04:05Z": month out of range)"},
      {"2006-02-30T15:04:05Z", R"(parsing time "2006-02-30T15:04:05Z": day out of range)"},
      {"2006-01-02T24:04:05Z", R"(parsing time "2006-01-02T24:04:05Z": hour out of range)"},
      {"2006-01-02T15:04:05",
       R"(parsing time "2006-01-02T15:04:05" as "2006-01-02T15:04:05Z07:00": cannot parse "" as "Z07:00")"},
      {"2006-01-02T15:04:05Zjunk",
       R"(parsing time "2006-01-02T15:04:05Zjunk": extra text: "junk")"},
      {"2006-1-02T15:04:05Z",
       R"(parsing time "2006-1-02T15:04:05Z" as "2006-01-02T15:04:05Z07:00": cannot parse "1-02T15:04:05Z" as "01")"},
  };
  for (const Case& c : cases) {
    auto got = ParseRFC3339(c.in);
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want);
  }
  // The year 3000 is about 32.5 billion seconds after the epoch, above the 9.2 billion or so that
  // fit in 64-bit nanoseconds.
  EXPECT_FALSE(ParseRFC3339Nano("3000-01-01T00:00:00Z").ok());
}

TEST(TimeTest, ParsesRFC1123) {
  EXPECT_EQ(*ParseRFC1123("Mon, 02 Jan 2006 15:04:05 GMT"), At(2006, 1, 2, 15, 4, 5));
  // Seven hours behind UTC, so the instant is seven hours later: 22:04:05.
  EXPECT_EQ(*ParseRFC1123("Mon, 02 Jan 2006 15:04:05 -0700"), At(2006, 1, 2, 22, 4, 5));
  EXPECT_EQ(*ParseRFC1123(FormatRFC1123(At(2030, 7, 9, 1, 2, 3))), At(2030, 7, 9, 1, 2, 3));
  EXPECT_FALSE(ParseRFC1123("Mon, 02 Foo 2006 15:04:05 GMT").ok());
  // The missing zone is caught at the zone step, since the space before it may be absent at the
  // end of the text.
  EXPECT_FALSE(ParseRFC1123("Mon, 02 Jan 2006 15:04:05").ok());
}

}  // namespace
}  // namespace tq

namespace tq {
namespace {

TEST(LocalTime, ZoneWithoutAbbreviationShowsItsOffset) {
  using namespace std::chrono;
  // 22:04 UTC, late enough that the eastern offsets below reach the next day: plus 5:30 is 03:34
  // on the 3rd.
  const sys_seconds t = sys_days(year(2006) / 1 / 2) + hours(22) + minutes(4);
  EXPECT_EQ(FormatRFC822In(t, {-7 * 3600, ""}), "02 Jan 06 15:04 -0700");
  EXPECT_EQ(FormatRFC822In(t, {5 * 3600 + 1800, ""}), "03 Jan 06 03:34 +0530");
  // A name that is given is printed as it stands, even when it looks like an offset.
  EXPECT_EQ(FormatRFC822In(t, {3 * 3600, "+03"}), "03 Jan 06 01:04 +03");
}

TEST(LocalTime, WindowsZoneNames) {
  struct Case {
    const char* key;
    bool daylight;
    const char* want;
  };
  const Case cases[] = {
      {"Pacific Standard Time", false, "PST"},
      {"Pacific Standard Time", true, "PDT"},
      {"W. Europe Standard Time", false, "CET"},
      {"W. Europe Standard Time", true, "CEST"},
      {"GMT Standard Time", true, "BST"},
      {"UTC", false, "UTC"},
      {"AUS Eastern Standard Time", true, "AEDT"},
      // Not in the table: the capitals, summer time named "Daylight".
      {"Arabian Standard Time", false, "AST"},
      {"Mountain Standard Time (Mexico)", true, "MDTM"},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    // The message carries the flag as well as the key, because some keys appear for both seasons.
    EXPECT_EQ(WindowsZoneAbbreviation(c.key, c.daylight), c.want) << c.key << " " << c.daylight;
  }
}

}  // namespace
}  // namespace tq
