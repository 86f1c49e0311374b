/*
 * Checks the choice of the newest version under a prefix, the error texts, and the parsing and
 * ordering that the choice rests on. Tables cover the regular cases; the two error cases stand
 * apart because they compare messages.
 */
#include "pkg/utils/version/semver.h"

#include <gtest/gtest.h>

namespace tq::utils::version {
namespace {

TEST(FindLatestWithPrefixTest, Table) {
  const std::vector<std::string> k8s = {"1.25.3", "1.26.1", "1.26.10", "1.27.0"};
  // 1.26.10 must beat 1.26.1, so parts compare as numbers, not as text. A pre-release is passed
  // over for prefix "1.26" but taken for "1.26.0-0", which names a pre-release itself.
  struct Case {
    std::vector<std::string> versions;
    std::string prefix, want;
  } cases[] = {
      {k8s, "1.26", "1.26.10"},
      {k8s, "1.28", ""},
      {k8s, "1", "1.27.0"},
      {k8s, "", "1.27.0"},
      {k8s, "1.26.2", "1.26.10"},
      {k8s, "1.x", "1.27.0"},
      {{"v1.26.1", "1.26.2-rc.1"}, "1.26", "v1.26.1"},
      {{"1.26.1", "1.26.2-rc.1"}, "1.26.0-0", "1.26.2-rc.1"},
      {{"0.0.0"}, "", ""},
      {{"2.0", "10", "1.9.9"}, "", "10"},
      {{"0.3.1", "1.0.0"}, "0", "0.3.1"},
      {{}, "1.26", ""},
      {{}, "nonsense", ""},
  };
  for (const auto& c : cases) {
    auto got = FindLatestWithPrefix(c.versions, c.prefix);
    ASSERT_TRUE(got) << c.prefix << ": " << got.error().Text();
    EXPECT_EQ(*got, c.want) << "prefix " << c.prefix;
  }
}

TEST(FindLatestWithPrefixTest, Errors) {
  auto bad = FindLatestWithPrefix({"1.26.1", "latest", "1.27.0"}, "1.26");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "failed to parse version \"latest\": Invalid Semantic Version");
  // The sentinel is still found beneath the context added to the message.
  EXPECT_TRUE(Is(bad.error(), kErrInvalidSemVer));
  auto prefix = FindLatestWithPrefix({"1.26.1"}, "1.2x");
  ASSERT_FALSE(prefix);
  EXPECT_EQ(prefix.error().Text().rfind("failed to parse prefix \"1.2x\": ", 0), 0u);
}

TEST(VersionTest, ParseAndCompare) {
  // Numeric pre-release parts compare by value (rc.2 before rc.10) and sort before alphabetic
  // ones; with equal leading parts the shorter list comes first.
  struct Case {
    std::string a, b;
    int want;
  } cases[] = {
      {"1.2.3", "1.2.3", 0},
      {"v1.2", "1.2.0", 0},
      {"1.2.3+b1", "1.2.3", 0},
      {"1.2.3-rc.1", "1.2.3", -1},
      {"1.2.3-rc.2", "1.2.3-rc.10", -1},
      {"1.2.3-1", "1.2.3-a", -1},
      {"1.2.3-a", "1.2.3-a.1", -1},
      {"1.10.0", "1.9.0", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Compare(ParseVersion(c.a).value(), ParseVersion(c.b).value()), c.want)
        << c.a << " vs " << c.b;
  }
  for (const char* bad : {"", "v", "1.2.3.4", "1..2", "1.2.3-", "1.2.3+", "a.b.c", "1.2.3-a..b"}) {
    EXPECT_FALSE(ParseVersion(bad)) << bad;
  }
}

}  // namespace
}  // namespace tq::utils::version
