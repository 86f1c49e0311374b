/*
 * Checks the three cost kinds: their wire form against golden fixtures, the workspace rules of the
 * two limit kinds, and which fields an encoded default value keeps. The allocation tests are
 * tables, with a fresh limit for each row so that no state carries over.
 */
#include "server/config/apis/config/v1alpha1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::config::v1alpha1 {
namespace {

const std::filesystem::path kDir =
    std::filesystem::path(TQ_SOURCE_DIR) / "server/config/apis/config/v1alpha1/testdata";

TEST(CostConfigKinds, GoldenFixturesRoundTrip) {
  // Fails when a kind joins or leaves the group, so that its fixtures and this test are looked at
  // together.
  ASSERT_EQ(Kinds().size(), 3u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    testing::CheckKindRoundTrip(kDir, info->kind, New, [&](core::Object& obj, std::string_view) {
      EXPECT_FALSE(obj.DefaultsToSuccess());
    });
    EXPECT_EQ(NewList(info->kind)->ObjectType()->APIPath(), info->resource);
  }
}

TEST(CostConfigKinds, CostLimitAllocation) {
  struct Case {
    std::string ns, key;
    bool want;
  };
  // The key is the namespace without its "ws-" prefix: ws-team1 gives team1, so the full name
  // ws-team1 is not a matching key.
  const Case cases[] = {{"ws-team1", "team1", true},
                        {"ws-team1", "team2", false},
                        {"team1", "team1", true},  // no prefix: the whole namespace
                        {"ws-team1", "ws-team1", false},
                        {"", "", true}};
  for (const Case& c : cases) {
    CostLimit l;
    l.SetNamespace(c.ns);
    EXPECT_EQ(l.AllocatedToWorkspace(core::WorkspaceKey(c.key)), c.want) << c.ns << " " << c.key;
    EXPECT_FALSE(l.IsGlobal());
  }
}

TEST(CostConfigKinds, GlobalCostLimitAllocation) {
  struct Case {
    std::string ns;
    std::optional<core::ResourceAllocation> allocation;
    std::string key;
    bool want;
  };
  // An empty list is not the same as no allocation: it still lets the limit's own workspace
  // through.
  const core::ResourceAllocation none_listed{"workspaces", {}};
  const core::ResourceAllocation listed{"workspaces", {"dev"}};
  const core::ResourceAllocation all{"all", {}};
  const Case cases[] = {
      {"ws-admin", std::nullopt, "admin", false},  // not even its own workspace
      {"ws-admin", none_listed, "admin", true},
      {"ws-admin", none_listed, "dev", false},
      {"ws-admin", listed, "dev", true},
      {"ws-admin", listed, "prod", false},
      {"", all, "anything", true},
  };
  for (const Case& c : cases) {
    GlobalCostLimit l;
    l.SetNamespace(c.ns);
    l.spec.scope.allocation = c.allocation;
    EXPECT_EQ(l.AllocatedToWorkspace(core::WorkspaceKey(c.key)), c.want) << c.key;
    EXPECT_TRUE(l.IsGlobal());
  }
}

TEST(CostConfigKinds, SpecAccessAndPresence) {
  GlobalCostLimit l;
  l.GetCostLimitSpec().limit = 5;
  EXPECT_EQ(l.spec.limit, 5);
  CostLimit c;
  c.GetCostLimitSpec().scope.allocation = core::ResourceAllocation{"all", {}};
  EXPECT_TRUE(c.spec.scope.allocation.has_value());
  // limit is Req and stays as 0; the absent allocation is dropped, while the empty selector is
  // still written.
  EXPECT_EQ(*json::Encode(CostLimitSpec{}), R"({"limit":0,"scope":{"selector":{}}})");
  EXPECT_EQ(*json::Encode(CostImportRun{}), "{}");
}

}  // namespace
}  // namespace tq::apis::config::v1alpha1
