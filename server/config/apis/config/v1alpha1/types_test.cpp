#include "server/config/apis/config/v1alpha1/types.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/json/json.h"

namespace tq::apis::config::v1alpha1 {
namespace {

std::string Fixture(std::string_view name, std::string_view variant) {
  std::string path = std::string(TQ_SOURCE_DIR) + "/server/config/apis/config/v1alpha1/testdata/" +
                     std::string(name) + "." + std::string(variant) + ".json";
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  auto compact = json::Compact(ss.str());
  EXPECT_TRUE(compact.ok()) << path;
  return compact.ok() ? *compact : std::string();
}

TEST(CostConfigKinds, GoldenFixturesRoundTrip) {
  ASSERT_EQ(Kinds().size(), 3u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    for (std::string_view variant : {"full", "min"}) {
      std::string text = Fixture(info->kind, variant);
      ASSERT_FALSE(text.empty());
      auto obj = New(info->kind);
      ASSERT_NE(obj, nullptr);
      auto r = obj->UnmarshalJSON(text, {.strict = true});
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*obj->MarshalJSON(), text) << variant;
      EXPECT_FALSE(obj->DefaultsToSuccess());
    }
    EXPECT_EQ(*New(info->kind)->MarshalJSON(), Fixture(info->kind, "min"));
    EXPECT_EQ(NewList(info->kind)->ObjectType()->APIPath(), info->resource);
  }
}

TEST(CostConfigKinds, CostLimitAllocation) {
  struct Case {
    std::string ns, key;
    bool want;
  };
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
  EXPECT_EQ(*json::Encode(CostLimitSpec{}), R"({"limit":0,"scope":{"selector":{}}})");
  EXPECT_EQ(*json::Encode(CostImportRun{}), "{}");
}

}  // namespace
}  // namespace tq::apis::config::v1alpha1
