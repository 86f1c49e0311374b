/*
 * Pins the Go text forms to fixed strings, so these cases need no Go program to run. Quoting,
 * floats and durations are driven by tables of input and expected result, whose loops print the
 * row concerned when it fails; lists, maps and the Sprint family are checked one call at a time.
 */
#include "lib/base/gofmt.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tq {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(QuoteTest, MatchesGo) {
  struct Case {
    // A std::string with an explicit length can hold the NUL byte, at which a plain literal would
    // end.
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"h\xC3\xA9llo \xE4\xB8\x96", "\"h\xC3\xA9llo \xE4\xB8\x96\""},  // printable
      {"\xC2\xA0", R"("\u00a0")"},                   // no-break space: not printable
      {"\xE2\x80\x8B", R"("\u200b")"},               // zero-width space (format)
      {"\xEF\xBB\xBF", R"("\ufeff")"},               // byte order mark
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},  // emoji
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},       // language tag
      {"\xff", R"("\xff")"},
      {"\xC3", R"("\xc3")"},                  // truncated sequence
      {"\xC0\xAF", R"("\xc0\xaf")"},          // overlong
      {"\xED\xA0\x80", R"("\xed\xa0\x80")"},  // surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.want) << c.want;
}

// The rows 123456 and 1e6, and 0.0001 and 0.00001, stand on the two sides of the switch to
// exponent form.
TEST(FormatVTest, Floats) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {1e6, "1e+06"},
      {123456, "123456"},
      {123456789, "1.23456789e+08"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1e21, "1e+21"},
      {-2.5e-10, "-2.5e-10"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::nan(""), "NaN"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatFloat(c.in), c.want) << c.want;
  // Goes through the float overload; as a double the same value would need many more digits.
  EXPECT_EQ(FormatFloat32(0.1f), "0.1");
  EXPECT_EQ(FormatFloat32(16777216.0f), "1.6777216e+07");
}

TEST(FormatVTest, CompositesAndSprint) {
  EXPECT_EQ(FormatV(std::vector<std::string>{"a", "b"}), "[a b]");
  EXPECT_EQ(FormatV(std::vector<int>{}), "[]");
  // std::map orders the keys, so "a" prints first although "b" is given first.
  EXPECT_EQ(FormatV(std::map<std::string, int>{{"b", 2}, {"a", 1}}), "map[a:1 b:2]");
  EXPECT_EQ(FormatV(std::vector<std::vector<bool>>{{true}, {false, true}}),
            "[[true] [false true]]");
  EXPECT_EQ(FormatV(90s), "1m30s");
  // Sprint puts spaces only between two operands that are not strings.
  EXPECT_EQ(Sprint("a", 1, 2, "b", "c", 3.5), "a1 2bc3.5");
  EXPECT_EQ(Sprintln("a", 1, "b"), "a 1 b");
}

TEST(DurationTest, Format) {
  struct Case {
    // Coarser literals such as 90s convert to nanoseconds without loss.
    nanoseconds in;
    const char* want;
  } cases[] = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {1100ns, "1.1\xC2\xB5s"},
      {2200us, "2.2ms"},
      {100ms, "100ms"},
      {1500ms, "1.5s"},
      {90s, "1m30s"},
      {1h, "1h0m0s"},
      {-(1h + 2min + 3s + 4ms), "-1h2m3.004s"},
      {nanoseconds(std::numeric_limits<int64_t>::max()), "2562047h47m16.854775807s"},
      {nanoseconds(std::numeric_limits<int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatDuration(c.in), c.want) << c.want;
}

// A third of an hour cannot be written exactly; the arithmetic in double still rounds the long row
// of threes to exactly 20 minutes.
TEST(DurationTest, Parse) {
  struct Case {
    const char* in;
    nanoseconds want;
  } cases[] = {
      {"0", 0ns},
      {"+0", 0ns},
      {"-0", 0ns},
      {"300ms", 300ms},
      {"-1.5h", -90min},
      {"2h45m", 165min},
      {"1.5s", 1500ms},
      {".5s", 500ms},
      {"5.s", 5s},
      {"1us", 1us},
      {"1\xC2\xB5s", 1us},
      {"1\xCE\xBCs", 1us},
      {"1h1m1s1ms1us1ns", 1h + 1min + 1s + 1ms + 1us + 1ns},
      {"0.3333333333333333333h", 20min},
      {"9223372036854775807ns", nanoseconds(std::numeric_limits<int64_t>::max())},
      {"-9223372036854775808ns", nanoseconds(std::numeric_limits<int64_t>::min())},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    // Stops the test on an error, since the next line reads the value.
    ASSERT_TRUE(got.ok()) << c.in << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << c.in;
  }
}

// Whole messages are compared. "3000000h" is refused because it exceeds the int64 range of
// nanoseconds, not for its form.
TEST(DurationTest, ParseErrors) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", R"(time: invalid duration "")"},
      {"x", R"(time: invalid duration "x")"},
      {"3", R"(time: missing unit in duration "3")"},
      {"3d", R"(time: unknown unit "d" in duration "3d")"},
      {".s", R"(time: invalid duration ".s")"},
      {"-", R"(time: invalid duration "-")"},
      {"1h-2m", R"(time: unknown unit "h-" in duration "1h-2m")"},
      {"9223372036854775808ns", R"(time: invalid duration "9223372036854775808ns")"},
      {"3000000h", R"(time: invalid duration "3000000h")"},
      {"1\xffs", R"(time: unknown unit "\xffs" in duration "1\xffs")"},
  };
  for (const Case& c : cases) {
    auto got = ParseDuration(c.in);
    // error() is read next, so an unexpected success has to stop here.
    ASSERT_FALSE(got.ok()) << c.in;
    EXPECT_EQ(got.error().Text(), c.want);
  }
}

}  // namespace
}  // namespace tq
