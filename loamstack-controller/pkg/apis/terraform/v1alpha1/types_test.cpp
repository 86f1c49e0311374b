/*
 * Pins how the Terraform resource kinds and their helper methods behave, using literal inputs and
 * expected results. The kinds are first checked through their registry functions and golden files,
 * then directly as values built in memory. Many helpers return a Result, so a test asserts ok()
 * before it looks inside, or expects an error for malformed input. The tests share only a constant
 * path and a small builder for conditions, so their order does not matter.
 */
#include "loamstack-controller/pkg/apis/terraform/v1alpha1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::terraform::v1alpha1 {
namespace {

const std::filesystem::path kDir = std::filesystem::path(TQ_SOURCE_DIR) /
                                   "loamstack-controller/pkg/apis/terraform/v1alpha1/testdata";

TEST(LoamstackKinds, GoldenFixturesRoundTrip) {
  // An exact count, so that adding or dropping a kind fails here until the test and its fixtures
  // are brought into line.
  ASSERT_EQ(Kinds().size(), 3u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    EXPECT_EQ(info->APIVersion(), "terraform.corvane.io/v1alpha1");
    testing::CheckKindRoundTrip(kDir, info->kind, New);
    // Goes from item kind to list kind and back: the object type that a list reports must carry
    // the kind the loop started from.
    EXPECT_EQ(NewList(info->ListKind())->ObjectType()->Info().kind, info->kind);
    // The generic status accessor yields null for these kinds; Configuration exposes its
    // conditions through GetLoamstackStatus instead, as the last test shows.
    EXPECT_EQ(New(info->kind)->GetCommonStatus(), nullptr);
  }
}

TEST(LoamstackKinds, ConfigurationWithModuleAndProvider) {
  Configuration c;
  c.metadata.name = "db";
  c.spec.module = "m";
  c.spec.provider_ref.emplace().name = "aws";
  // Compares the whole text, so key order counts too. Unset optional fields disappear, yet
  // creationTimestamp is still written as null and status as an empty object.
  EXPECT_EQ(*c.MarshalJSON(), R"({"metadata":{"name":"db","creationTimestamp":null},)"
                              R"("spec":{"module":"m","providerRef":{"name":"aws"}},"status":{}})");
  // The secret names are built from the uid and not from the name: "db" appears in none of them,
  // and "u-1" ends each.
  c.metadata.uid = "u-1";
  EXPECT_EQ(c.GetTerraformStateSecretName(), "tfstate-default-u-1");
  EXPECT_EQ(c.GetTerraformConfigSecretName(), "config-u-1");
  EXPECT_EQ(c.GetTerraformPolicySecretName(), "policy-u-1");
  EXPECT_EQ(c.GetTerraformCostSecretName(), "costs-u-1");
}

TEST(LoamstackKinds, Variables) {
  struct Case {
    std::optional<std::string> raw;
    bool has;
    size_t entries;
  };
  // Presence is judged on the raw text: "{}" counts as no variables, while "{ }" counts as present
  // although it parses to zero entries. Text after the first JSON value is ignored, so the last
  // case still gives one entry.
  const Case cases[] = {{std::nullopt, false, 0}, {"", false, 0},
                        {"{}", false, 0},         {"{ }", true, 0},
                        {R"({"a":1})", true, 1},  {R"({"a":1} trailing)", true, 1}};
  for (const auto& tc : cases) {
    Configuration c;
    if (tc.raw) c.spec.variables = kube::RawExtension{*tc.raw};
    EXPECT_EQ(c.HasVariables(), tc.has) << tc.raw.value_or("(absent)");
    auto v = c.GetVariables();
    ASSERT_TRUE(v.ok()) << tc.raw.value_or("(absent)");
    EXPECT_EQ(v->size(), tc.entries);
  }
  Configuration bad;
  // Valid JSON, but an array cannot become a map of variables, so the call gives an error and not
  // an empty map.
  bad.spec.variables = kube::RawExtension{"[1]"};
  EXPECT_FALSE(bad.GetVariables().ok());
}

TEST(LoamstackKinds, Approval) {
  struct Case {
    std::optional<std::string> value;
    bool approved, needs;
  };
  // The two methods are not opposites. Only the exact texts "true" and "false" count, so a missing
  // annotation, "True" and an empty value are neither approved nor waiting for approval.
  const Case cases[] = {{std::nullopt, false, false},
                        {"true", true, false},
                        {"false", false, true},
                        {"True", false, false},
                        {"", false, false}};
  for (const auto& tc : cases) {
    Configuration c;
    if (tc.value) c.metadata.annotations[std::string(kApplyAnnotation)] = *tc.value;
    EXPECT_EQ(c.HasApproval(), tc.approved) << tc.value.value_or("(none)");
    EXPECT_EQ(c.NeedsApproval(), tc.needs) << tc.value.value_or("(none)");
  }
}

TEST(LoamstackKinds, KeysMap) {
  WriteConnectionSecret w;
  EXPECT_FALSE(w.HasKeys());
  auto none = w.KeysMap();
  ASSERT_TRUE(none.ok());
  // Success with an empty optional: having no keys is told apart from both an error and an empty
  // map.
  EXPECT_FALSE(none->has_value());

  // A bare key maps to itself, and a later entry for the same key wins: DB_HOST first maps to
  // DB_HOST, then to HOST. Either side of the colon may be empty.
  w.keys = {"DB_HOST", "DB_HOST:HOST", "a:", ":b"};
  auto m = w.KeysMap();
  ASSERT_TRUE(m.ok());
  std::map<std::string, std::string> want{{"DB_HOST", "HOST"}, {"a", ""}, {"", "b"}};
  EXPECT_EQ(**m, want);

  // One entry with two colons fails the whole call, even though "ok" before it is well formed.
  w.keys = {"ok", "a:b:c"};
  auto bad = w.KeysMap();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "invalid key format a:b:c, should be KEY:NEWNAME");
}

TEST(LoamstackKinds, ModuleMatching) {
  // Without patterns nothing matches; an empty constraint does not mean "allow all".
  ModuleConstraint none;
  EXPECT_FALSE(*none.Matches("github.com/x"));

  ModuleConstraint mc;
  // Patterns are tried in order up to the first match. The github address matches the first one
  // and never meets the broken second, while the gitlab address falls through to it and gets an
  // error that names it.
  mc.allowed = {"^github", "[unclosed"};
  EXPECT_TRUE(*mc.Matches("github.com/x"));
  auto bad = mc.Matches("gitlab.com/x");
  ASSERT_FALSE(bad.ok());
  EXPECT_NE(bad.error().Text().find("[unclosed"), std::string::npos);

  DefaultVariablesSelector sel;
  sel.modules = {"example/"};
  Configuration c;
  c.spec.module = "github.com/example/mod";  // unanchored search
  EXPECT_TRUE(*sel.IsModulesMatch(c));
  c.spec.module = "other";
  EXPECT_FALSE(*sel.IsModulesMatch(c));
}

TEST(LoamstackKinds, NamespaceLabelsAndChecks) {
  std::map<std::string, std::string> labels{{"env", "dev"}};
  // An absent namespace selector matches nothing, while one that is present but empty matches any
  // labels.
  DefaultVariablesSelector absent;
  EXPECT_FALSE(*absent.IsLabelsMatch(labels));
  DefaultVariablesSelector empty;
  empty.namespace_.emplace();
  EXPECT_TRUE(*empty.IsLabelsMatch(labels));
  DefaultVariablesSelector prod;
  prod.namespace_.emplace().match_labels = {{"env", "prod"}};
  EXPECT_FALSE(*prod.IsLabelsMatch(labels));
  DefaultVariablesSelector broken;
  // "Near" is not a label selector operator, so the result is an error and not a plain mismatch.
  broken.namespace_.emplace().match_expressions = {{"env", "Near", {}}};
  EXPECT_FALSE(broken.IsLabelsMatch(labels).ok());

  PolicyConstraint pc;
  EXPECT_TRUE(pc.ExternalCheckNames().empty());
  // The middle check keeps its default empty name, and the result holds its place, so positions
  // still line up with the external list.
  pc.external.resize(3);
  pc.external[0].name = "a";
  pc.external[2].name = "c";
  EXPECT_EQ(pc.ExternalCheckNames(), (std::vector<std::string>{"a", "", "c"}));
}

TEST(LoamstackKinds, ProviderConfiguration) {
  Provider p;
  p.metadata.namespace_ = "ns";
  p.metadata.name = "aws";
  // The namespace part comes back empty although the metadata says "ns".
  EXPECT_EQ(p.GetNamespacedName(), (std::pair<std::string, std::string>{"", "aws"}));
  EXPECT_FALSE(p.HasConfiguration());
  // An empty object counts as no configuration for both methods, just like an absent one.
  p.spec.configuration = kube::RawExtension{"{}"};
  EXPECT_FALSE(p.HasConfiguration());
  EXPECT_FALSE(p.GetConfiguration().has_value());
  p.spec.configuration = kube::RawExtension{R"({"region":"x"})"};
  EXPECT_EQ(p.GetConfiguration(), R"({"region":"x"})");
}

lcore::Condition Cond(std::string type, std::string status, int64_t generation,
                      std::string reason = "") {
  lcore::Condition c;
  c.type = std::move(type);
  c.status = std::move(status);
  c.observed_generation = generation;
  c.reason = std::move(reason);
  return c;
}

TEST(LoamstackStatus, ConditionsAndStatus) {
  auto c = Cond("Ready", "True", 3);
  // A condition is complete only for the generation it observed: 3 matches, 4 does not.
  EXPECT_TRUE(c.IsComplete(3));
  EXPECT_FALSE(c.IsComplete(4));
  auto err = Cond("Apply", "True", 2, "Error");
  EXPECT_TRUE(err.IsFailed(2));
  EXPECT_FALSE(err.IsFailed(1));
  // The reason alone does not decide: "Deleting" with status "Unknown" is not reported as
  // deleting, while "Deleted" with "False" is.
  auto unknown_deleting = Cond("Ready", "Unknown", 0, "Deleting");
  EXPECT_FALSE(lcore::IsDeleting(&unknown_deleting));
  auto deleted = Cond("Ready", "False", 0, "Deleted");
  EXPECT_TRUE(lcore::IsDeleting(&deleted));
  EXPECT_FALSE(lcore::IsDeleting(nullptr));
  EXPECT_TRUE(Cond("Ready", "Unknown", 0, "InProgress").InProgress());

  lcore::CommonStatus s;
  EXPECT_FALSE(s.HasCondition("Ready"));
  EXPECT_FALSE(s.InCondition("Ready"));
  EXPECT_EQ(s.GetCondition("Ready"), nullptr);
  EXPECT_FALSE(s.IsFailed());

  s.conditions = {err};
  EXPECT_FALSE(s.IsFailed());  // "Error" with status "True" is not a failure here
  // Only the status text changes here, and that turns the same condition into a failure for
  // CommonStatus.
  s.conditions[0].status = "False";
  EXPECT_TRUE(s.IsFailed());

  // With two conditions of one type the first is the one consulted, so the "True" entry behind it
  // has no effect.
  s.conditions = {Cond("Ready", "False", 3), Cond("Ready", "True", 3)};
  EXPECT_TRUE(s.HasCondition("Ready"));
  EXPECT_FALSE(s.InCondition("Ready"));
  EXPECT_FALSE(s.IsComplete("Ready", 3));
  // GetCondition points into the conditions list, so writing through it changes what the following
  // calls see.
  s.GetCondition("Ready")->status = "True";
  EXPECT_TRUE(s.IsComplete("Ready", 3));
  EXPECT_FALSE(s.IsComplete("Ready", 2));

  Configuration cfg;
  // The accessor gives a pointer to status.common itself, not to a copy, so the added condition
  // shows up in the object.
  cfg.GetLoamstackStatus()->conditions.push_back(Cond("Ready", "True", 1));
  EXPECT_EQ(cfg.status.common.conditions.size(), 1u);
}

}  // namespace
}  // namespace tq::apis::terraform::v1alpha1
