/*
 * Checks the CloudResourcePlan kind from the outside: its wire form against golden fixtures, its
 * status default, its workspace allocation rule and its template values. The tests share nothing
 * but kDir, which goes to the round trip; the others build their plans in memory.
 */
#include "server/cloudresources/apis/cloudresources/v2beta1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::cloudresources::v2beta1 {
namespace {

const std::filesystem::path kDir = std::filesystem::path(TQ_SOURCE_DIR) /
                                   "server/cloudresources/apis/cloudresources/v2beta1/testdata";

TEST(CloudResourcePlanKind, GoldenFixturesRoundTrip) {
  testing::CheckKindRoundTrip(kDir, "CloudResourcePlan", New);
  CloudResourcePlan fresh;
  EXPECT_EQ(fresh.APIPath(), "cloudresourceplans");
  EXPECT_FALSE(fresh.Info().namespaced);
  EXPECT_EQ(NewList("CloudResourcePlanList")->ObjectType()->Info().kind, "CloudResourcePlan");
  // A name from outside the group yields a null pointer, so callers have to test the result before
  // using it.
  EXPECT_EQ(New("AppEnv"), nullptr);
}

TEST(CloudResourcePlanKind, EmptyStatusReadsAsSuccessWithoutChangingTheObject) {
  CloudResourcePlan p;
  EXPECT_TRUE(p.DefaultsToSuccess());
  ASSERT_NE(p.GetCommonStatus(), nullptr);
  EXPECT_EQ(p.GetCommonStatus()->status, "");
  // The empty status is still written out, so success is how readers take it and is not stored in
  // the object.
  EXPECT_NE(p.MarshalJSON()->find(R"("status":{"status":""})"), std::string::npos);
}

TEST(CloudResourcePlanKind, AllocatedToWorkspace) {
  struct Case {
    std::optional<core::ResourceAllocation> allocation;
    std::string plan_namespace;
    std::string key;
    bool want;
  };
  core::ResourceAllocation ab{"workspaces", {"a", "b"}};
  core::ResourceAllocation all{"all", {}};
  core::ResourceAllocation blank{"", {"a"}};
  // Without an allocation the plan's own namespace decides: ws-c stands for workspace c, and an
  // empty namespace for the empty key. The blank allocation type refuses "a" although its list
  // names it.
  const Case cases[] = {
      {ab, "", "b", true},
      {ab, "", "c", false},
      {all, "", "anything", true},
      {blank, "", "a", false},
      {std::nullopt, "", "a", false},
      {std::nullopt, "", "", true},  // an empty key matches a platform-wide plan
      {std::nullopt, "ws-c", "c", true},
  };
  for (const auto& tc : cases) {
    CloudResourcePlan p;
    p.spec.plan.allocation = tc.allocation;
    p.metadata.namespace_ = tc.plan_namespace;
    EXPECT_EQ(p.AllocatedToWorkspace(core::WorkspaceKey(tc.key)), tc.want)
        << tc.key << " in " << tc.plan_namespace;
  }
}

TEST(CloudResourcePlanKind, TemplateValuesAndPolicies) {
  CloudResourcePlan p;
  EXPECT_TRUE(p.GetPolicies().empty());
  p.spec.plan.policies.emplace_back().path = "size";
  EXPECT_EQ(p.GetPolicies()[0].path, "size");

  // Variables that were not set read as an empty object, not as an error.
  auto none = p.spec.template_.GetValues();
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
  ASSERT_TRUE(p.spec.template_.SetValues(json::Value{{"a", 1}}).ok());
  EXPECT_EQ(p.spec.template_.GetValues()->at("a"), 1);
  // Writes the raw bytes directly, past SetValues: valid JSON, but a string where GetValues needs
  // an object.
  p.spec.template_.variables.bytes = "\"text\"";
  EXPECT_FALSE(p.spec.template_.GetValues().ok());
}

}  // namespace
}  // namespace tq::apis::cloudresources::v2beta1
