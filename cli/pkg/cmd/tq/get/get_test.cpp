/*
 * Checks that ParseRaw keeps only the path and the ordered query of a raw value, and checks the
 * wording and banner helpers used for help text.
 */
#include "cli/pkg/cmd/tq/get/get.h"

#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/commands.h"

namespace tq::cmd::get {
namespace {

TEST(GetRaw, ParsesPathAndQuery) {
  struct Case {
    std::string raw;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
  };
  // Repeated keys stay separate and in order, and scheme, host, port and fragment are dropped.
  const Case cases[] = {
      {"/workspaces/dev/clusters?x=1&x=2", "/workspaces/dev/clusters", {{"x", "1"}, {"x", "2"}}},
      {"https://elsewhere.example:8443/serverinfo?a=b#frag", "/serverinfo", {{"a", "b"}}},
      {"/whoami", "/whoami", {}},
  };
  for (const auto& c : cases) {
    auto t = ParseRaw(c.raw);
    ASSERT_TRUE(t.ok()) << c.raw;
    EXPECT_EQ(t->path, c.path);
    EXPECT_EQ(t->query, c.query);
  }
  // A bad escape in the path, one in the query, and a raw control character.
  for (std::string bad : std::vector<std::string>{"/a%zz", "/a?b=%zz", "/a\x01"}) {
    auto t = ParseRaw(bad);
    ASSERT_FALSE(t.ok()) << bad;
    EXPECT_EQ(t.error().Text(), "raw URL is invalid");
  }
}

TEST(GetHelp, WordsAndBanner) {
  EXPECT_EQ(SplitWords("ClusterPlans"), "cluster plans");
  EXPECT_EQ(SplitWords("Workspaces"), "workspaces");
  EXPECT_EQ(CenterText(""), std::string(80, '-'));
  std::string odd = CenterText("abc");
  EXPECT_EQ(odd.size(), 80u);
  // 80 columns less 3 letters leave 77 dashes: 38 on the left, 39 on the right.
  EXPECT_EQ(odd.find("abc"), 38u) << "the extra dash goes right";
}

}  // namespace
}  // namespace tq::cmd::get
