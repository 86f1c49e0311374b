/*
 * Pins down which version texts are accepted, how pre-releases are ordered and which versions a
 * constraint admits. The tables parse their texts with the functions under test and dereference
 * the versions unchecked, so each version in the ordering and constraint tables must be valid.
 */
#include "lib/base/semver.h"

#include <gtest/gtest.h>

namespace tq::semver {
namespace {

TEST(SemverTest, ParseKeepsPartsAndRejectsMalformedText) {
  auto v = Parse("v1.2.3-rc.1+build.5");
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 2u);
  EXPECT_EQ(v->patch, 3u);
  EXPECT_EQ(v->prerelease, "rc.1");
  EXPECT_EQ(v->metadata, "build.5");
  EXPECT_EQ(v->original, "v1.2.3-rc.1+build.5");
  auto short_form = Parse("2");
  ASSERT_TRUE(short_form);
  EXPECT_EQ(Compare(*short_form, *Parse("2.0.0")), 0);

  // Only a lower-case "v" is stripped, so "V1.2" fails on its first part. In "-1" the dash starts
  // a pre-release and leaves no number before it.
  for (const char* bad :
       {"", "v", "V1.2", "1.2.3.4", "1..2", "1.2.3-", "1.2.3+", "-1", "1.2.3-a..b"}) {
    auto r = Parse(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(Is(r.error(), kErrInvalidSemVer)) << bad;
  }
  auto huge = Parse("1.99999999999999999999");
  ASSERT_FALSE(huge);
  // The dot in the message shows that the segment was not the first one.
  EXPECT_EQ(huge.error().Text(), "Error parsing version segment: .99999999999999999999");
}

TEST(SemverTest, PrereleasePrecedence) {
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0", -1},
      {"1.0.0+a", "1.0.0+b", 0},
      {"1.0.0-99999999999999999999", "1.0.0-1", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(*Parse(c.a), *Parse(c.b)), c.want) << c.a << " vs " << c.b;
    // Swapping the two sides must flip the sign, and equal versions stay at 0.
    EXPECT_EQ(Compare(*Parse(c.b), *Parse(c.a)), -c.want) << c.b << " vs " << c.a;
  }
}

TEST(SemverTest, Constraints) {
  // ">=1.0" refuses 1.5.0-rc.1 because it names no pre-release. ">=1.5.0-0" names one, and the
  // numeric "0" sorts before "rc", so it admits the same version.
  struct Case {
    const char *constraint, *version;
    bool want;
  } cases[] = {
      {">=1.2.0", "1.3.0", true},     {"~1.2.0", "1.3.0", false},
      {"~1.2", "1.2.9", true},        {"~1", "1.9.0", true},
      {"~1.x", "1.9.0", true},        {"~0.0.0", "3.1.0", true},
      {"~0", "1.0.0", false},         {"^1.2.0", "1.9.9", true},
      {"^0.2.3", "0.3.0", false},     {"1.2.x", "1.2.7", true},
      {"1.2.x", "1.3.0", false},      {"<2.0.0", "2.0.0", false},
      {">1.0, <3.0", "2.5.0", true},  {">= 1.0 < 2", "2.5.0", false},
      {"1.0 || 2.0", "2.0.0", true},  {"1.2 - 1.4", "1.4.0", true},
      {"1.2 - 1.4", "1.5.0", false},  {"!=1.0.0", "1.0.1", true},
      {">=1.0", "1.5.0-rc.1", false}, {">=1.5.0-0", "1.5.0-rc.1", true},
      {"*", "9.9.9", true},
  };
  for (const auto& c : cases) {
    auto cs = Constraints::Parse(c.constraint);
    ASSERT_TRUE(cs) << c.constraint << ": " << cs.error().Text();
    EXPECT_EQ(cs->Check(*Parse(c.version)), c.want) << c.constraint << " on " << c.version;
  }
  // The first alternative is valid, but one bad term fails the whole text, and the message names
  // that term alone.
  auto bad = Constraints::Parse(">=1.0 || >=banana");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "improper constraint: >=banana");
}

}  // namespace
}  // namespace tq::semver
