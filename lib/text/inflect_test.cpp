/*
 * Checks the English rules one direction at a time and as round trips over word pairs, then the
 * fallbacks of a ruleset without rules.
 */
#include "lib/text/inflect.h"

#include <gtest/gtest.h>

namespace tq::text {
namespace {

// The kind registry's additions are tested with them in
// pkg/utils/inflect; here the English rules alone.
TEST(Inflections, EnglishRulesBeforeAdditions) {
  Inflections base = Inflections::English();
  EXPECT_EQ(base.Pluralize("ch"), "ches");
  EXPECT_EQ(base.Pluralize("cs"), "cs");
  // No "sses" here, so the general "s" rule applies and strips one letter.
  EXPECT_EQ(base.Singularize("access"), "acces");
}

TEST(Inflections, EnglishIrregularAndUncountableWords) {
  Inflections r = Inflections::English();
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"person", "people"},
      {"child", "children"},
      {"box", "boxes"},
      {"wolf", "wolves"},
      {"knife", "knives"},
      {"status", "statuses"},
      {"matrix", "matrices"},
      {"sheep", "sheep"},
      {"mouse", "mice"},
      {"quiz", "quizzes"},
      {"city", "cities"},
      {"day", "days"},
      {"", ""},
  };
  // Each pair runs both ways, so a pair fits here only if its plural leads back to the same
  // singular.
  for (auto [s, p] : cases) {
    EXPECT_EQ(r.Pluralize(s), p) << s;
    EXPECT_EQ(r.Singularize(p), s) << p;
  }
  Inflections empty;
  EXPECT_EQ(empty.Pluralize("box"), "boxs");
  EXPECT_EQ(empty.Singularize("boxes"), "boxes");
}

}  // namespace
}  // namespace tq::text
