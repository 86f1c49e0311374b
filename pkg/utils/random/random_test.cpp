/*
 * Checks the generators by the form of their output, since the values differ on every run, and
 * UserObjectName against fixed pairs. Loops repeat the random cases so that a rule kept only by
 * luck would soon show.
 */
#include "pkg/utils/random/random.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tq::utils::random {
namespace {

// The cases cover case folding, padding at either end or both, and the empty name.
TEST(UserObjectNameTest, Rules) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"John.Doe@Example.COM", "john.doe-at-example.com"},
      {"-admin", "u-admin"},
      {"admin_", "admin-u"},
      {"", "uu"},
      {"@", "u-at-u"},
      {"a b+c", "a-b-c"},
      {"j\xC3\xBCrgen", "j-rgen"},  // one non-ASCII character, one "-"
      {".x.", "u.x.u"},
  };
  for (const auto& c : cases) EXPECT_EQ(UserObjectName(c.in), c.want) << c.in;
}

TEST(RandomWithCharsetTest, LengthSetAndSpread) {
  auto r = RandomWithCharset(6000, "abc");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 6000u);
  std::map<char, int> counts;
  for (char c : *r) counts[c]++;
  ASSERT_EQ(counts.size(), 3u);
  // The spread around 2000 is about 37, so a fair draw practically never falls to 1600.
  for (auto [c, n] : counts) EXPECT_GT(n, 1600) << c;  // about 2000 each
  EXPECT_EQ(RandomWithCharset(0, "abc").value(), "");
  // An empty set is refused, although the length alone would be fine.
  EXPECT_FALSE(RandomWithCharset(3, ""));
}

TEST(GeneratePasswordTest, HoldsEveryClass) {
  const std::string symbols = "-=[];'\\`,./!@#$%^&*()_+{}:\"|~<>?";
  ASSERT_EQ(symbols.size(), 32u);
  for (int i = 0; i < 200; ++i) {
    // Three is the shortest length allowed, so each class must appear exactly once. A single
    // unchecked draw would manage that only about one time in six.
    auto p = GeneratePassword(3, false);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->size(), 3u);
    EXPECT_THAT(*p, ::testing::MatchesRegex("[a-zA-Z0-9]*"));
    EXPECT_THAT(*p, ::testing::ContainsRegex("[a-z]"));
    EXPECT_THAT(*p, ::testing::ContainsRegex("[A-Z]"));
    EXPECT_THAT(*p, ::testing::ContainsRegex("[0-9]"));
  }
  for (int i = 0; i < 50; ++i) {
    auto p = GeneratePassword(4, true);
    ASSERT_TRUE(p);
    EXPECT_NE(p->find_first_of(symbols), std::string::npos) << *p;
  }
  auto p = GeneratePassword(32, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->size(), 32u);
}

// Each length is below the number of classes asked for: three without symbols, four with them.
TEST(GeneratePasswordTest, TooShortEndsWithAnError) {
  EXPECT_FALSE(GeneratePassword(2, false));
  EXPECT_FALSE(GeneratePassword(3, true));
  EXPECT_FALSE(GeneratePassword(0, false));
}

TEST(GenerateNameTest, BaseCutTo58AndFiveRandomCharacters) {
  struct Case {
    std::string base, want_prefix;
  } cases[] = {
      {"namespace.admin.dev.web.dev-user1-", "namespace.admin.dev.web.dev-user1-"},
      {"", ""},
      {std::string(70, 'r') + "-", std::string(58, 'r')},
  };
  for (const auto& c : cases) {
    auto n = GenerateName(c.base);
    ASSERT_TRUE(n) << c.base;
    ASSERT_EQ(n->size(), c.want_prefix.size() + 5) << c.base;
    EXPECT_EQ(n->substr(0, c.want_prefix.size()), c.want_prefix);
    EXPECT_EQ(n->substr(c.want_prefix.size()).find_first_not_of("bcdfghjklmnpqrstvwxz2456789"),
              std::string::npos)
        << *n;
  }
}

TEST(RandomUUIDTest, Version4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    auto u = RandomUUID();
    ASSERT_TRUE(u);
    // The fixed 4 is the version digit, and [89ab] is the variant.
    EXPECT_THAT(*u, ::testing::MatchesRegex(
                        "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
    seen.insert(*u);
  }
  EXPECT_EQ(seen.size(), 100u);
}

// Identifiers made within the same second differ only in the counter, so the order check rests on
// it there.
TEST(GenerateIdentifierTest, FormAndOrder) {
  std::string prev = GenerateIdentifier();
  for (int i = 0; i < 1000; ++i) {
    std::string id = GenerateIdentifier();
    ASSERT_EQ(id.size(), 20u);
    EXPECT_THAT(id, ::testing::MatchesRegex("[0-9a-v]{20}"));
    EXPECT_LT(prev, id);
    // Same machine and process: the middle part never changes.
    EXPECT_EQ(prev.substr(7, 7), id.substr(7, 7));
    prev = id;
  }
}

}  // namespace
}  // namespace tq::utils::random
