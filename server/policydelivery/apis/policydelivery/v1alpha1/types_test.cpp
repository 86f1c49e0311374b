/*
 * Pins what the policy delivery kinds promise to their callers: their JSON form, the names and
 * role references they derive, and the RBAC objects they build. Golden fixtures under kDir feed
 * the round-trip and Kyverno tests, while the other tests fill objects in memory and read them
 * back through accessors. Most of the tests are tables whose rows differ in one input, so a
 * failing row points at the rule that changed. No state is shared between tests apart from the
 * fixture directory, so they can run in any order.
 */
#include "server/policydelivery/apis/policydelivery/v1alpha1/types.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/json/json.h"
#include "testing/golden_kinds.h"

namespace tq::apis::policydelivery::v1alpha1 {
namespace {

// The build has to define TQ_SOURCE_DIR, or this does not compile. Both the round-trip test and
// Fixture read from this directory.
const std::filesystem::path kDir = std::filesystem::path(TQ_SOURCE_DIR) /
                                   "server/policydelivery/apis/policydelivery/v1alpha1/testdata";

std::string Fixture(std::string_view name, std::string_view variant) {
  return testing::GoldenFixture(kDir, name, variant);
}

TEST(PolicyDeliveryKinds, GoldenFixturesRoundTrip) {
  // Guards the loop below: with an empty registry it would pass without checking a kind. Adding or
  // removing a kind means changing this number.
  ASSERT_EQ(Kinds().size(), 7u);
  for (const core::KindInfo* info : Kinds()) {
    SCOPED_TRACE(info->kind);
    // The callback runs inside CheckKindRoundTrip with the object and the variant name. It
    // captures info by reference, which is fine while the call finishes within the same loop step.
    testing::CheckKindRoundTrip(
        kDir, info->kind, New, [&](core::Object& obj, std::string_view variant) {
          EXPECT_EQ(obj.DefaultsToSuccess(), info->kind == "AccessPolicy");
          // The full fixture names its own kind. Any other variant is expected to leave it empty,
          // so decoding must not fill the kind in from the C++ type.
          EXPECT_EQ(obj.GroupVersionKind().kind, variant == "full" ? info->kind : "");
        });
    // The list type has to report the same API path as the registry entry of its item kind.
    EXPECT_EQ(NewList(info->kind)->ObjectType()->APIPath(), info->resource);
  }
}

TEST(PolicyDeliveryKinds, KyvernoRulesPassThrough) {
  ClusterPolicy p;
  ASSERT_TRUE(p.UnmarshalJSON(Fixture("ClusterPolicy", "full")).ok());
  // The full fixture must carry both a policy and its kyverno part, since both are dereferenced
  // here.
  const KyvernoPolicySpec& k = *p.spec.policy->kyverno;
  ASSERT_EQ(k.rules.size(), 1u);
  // Keys stay where and in the order they arrived.
  const std::string& rule = k.rules[0].bytes;
  EXPECT_NE(rule.find(R"("match":{"roles":["dev"],"resources":{"kinds":["Pod"])"),
            std::string::npos);
  // Here "z" comes before "a", so decoding a rule and writing it again with sorted keys would
  // break this match. The null and the 2.5 must survive as well.
  EXPECT_NE(rule.find(R"({"image":"!*:latest","z":1,"a":[true,null,2.5]})"), std::string::npos);

  kyverno::Spec spec = k.GetKyvernoSpec();
  EXPECT_EQ(spec.rules, k.rules);
  // An explicit false and, on the next line, an explicit 0 must arrive as set optionals. Comparing
  // with an optional rather than a plain value fails if they were taken for absent.
  EXPECT_EQ(spec.background, std::optional<bool>(false));
  EXPECT_EQ(spec.webhook_timeout_seconds, std::optional<int32_t>(0));
  EXPECT_EQ(spec.failure_policy, std::optional<std::string>("Ignore"));
  EXPECT_TRUE(spec.generate_existing_on_policy_update);
  EXPECT_EQ(*json::Encode(spec), *json::Encode(k));

  struct Case {
    std::optional<bool> background;
    std::string_view want;
  };
  // background has three states: unset writes nothing, while false and true are both written.
  const Case cases[] = {
      {std::nullopt, "{}"}, {false, R"({"background":false})"}, {true, R"({"background":true})"}};
  for (const Case& c : cases) {
    KyvernoPolicySpec s;
    s.background = c.background;
    EXPECT_EQ(*json::Encode(s), c.want);
  }
  // Unlike background, this flag is dropped when false, so the encoded text does not tell an
  // explicit false from a flag nobody set.
  KyvernoPolicySpec falsy;
  falsy.mutate_existing_on_policy_update = false;
  EXPECT_EQ(*json::Encode(falsy), "{}");
}

TEST(PolicyDeliveryKinds, ConditionOperators) {
  const auto& ops = kyverno::ConditionOperators();
  EXPECT_EQ(ops.size(), 18u);
  // The table maps an operator's name to itself, so a mistyped entry shows up as a key that
  // differs from its value.
  for (const auto& [name, op] : ops) EXPECT_EQ(name, op);
  EXPECT_TRUE(ops.contains("DurationLessThan"));
  EXPECT_FALSE(ops.contains("equals"));
}

TEST(PolicyDeliveryKinds, AccessRoleRef) {
  struct Case {
    bool cluster_scope;
    std::string_view kind;
  };
  // cluster_scope alone picks the kind of the reference. The name gets a "tq:" prefix either way,
  // so "view-pods" becomes "tq:view-pods".
  for (const Case& c : {Case{false, "Role"}, Case{true, "ClusterRole"}}) {
    AccessRole r;
    r.SetName("view-pods");
    r.spec.cluster_scope = c.cluster_scope;
    EXPECT_EQ(r.GetRoleRef(),
              (rbacv1::RoleRef{"rbac.authorization.k8s.io", std::string(c.kind), "tq:view-pods"}));
  }
  GlobalAccessRole g;
  g.spec.access_role_template.description = "d";
  AccessRoleSpec copy = g.GetAccessRoleSpec();
  copy.description = "changed";
  EXPECT_EQ(g.spec.access_role_template.description, "d");
}

TEST(PolicyDeliveryKinds, BindingNames) {
  AccessRoleBinding b;
  b.SetNamespace("ws-team1");
  b.SetName("s1");
  b.spec.access_role_ref = "support";
  EXPECT_EQ(b.GetNamespacedName(), (NamespacedName{"ws-team1", "s1"}));
  EXPECT_EQ(b.GetAccessRoleNamespacedName(), (NamespacedName{"ws-team1", "support"}));
  // Without a claim reference both parts are empty; the binding's namespace is not filled in by
  // itself.
  EXPECT_EQ(b.GetNamespaceClaimNamespaceName(), (NamespacedName{"", ""}));
  // A reference set to "" differs from an unset one: the namespace is now filled in, and the field
  // is written to the JSON even though its text is empty.
  b.spec.namespace_claim_ref = "";
  EXPECT_EQ(b.GetNamespaceClaimNamespaceName(), (NamespacedName{"ws-team1", ""}));
  EXPECT_NE(b.MarshalJSON()->find(R"("namespaceClaimRef":"")"), std::string::npos);
  b.spec.namespace_claim_ref = "team-a";
  EXPECT_EQ(b.GetNamespaceClaimNamespaceName(), (NamespacedName{"ws-team1", "team-a"}));
}

TEST(PolicyDeliveryKinds, EnabledOnlyOffForExactFalse) {
  struct Case {
    std::optional<std::string> value;
    bool enabled;
  };
  // Only the exact text "false" switches a policy off. Other casing, a leading space, "no" and "0"
  // all leave it enabled, as does a missing annotation.
  const Case cases[] = {{std::nullopt, true}, {"false", false}, {"False", true},
                        {"FALSE", true},      {"no", true},     {"0", true},
                        {"", true},           {"true", true},   {" false", true}};
  for (const Case& c : cases) {
    AccessPolicy p;
    // The annotation is left out for nullopt, which keeps the missing case apart from the row with
    // an empty value.
    if (c.value) p.metadata.annotations["corvane.io/enabled"] = *c.value;
    EXPECT_EQ(p.Enabled(), c.enabled) << c.value.value_or("(none)");
  }
}

TEST(PolicyDeliveryKinds, HasTargetForType) {
  auto policy = [](std::vector<std::string> roles, std::string subject, bool enabled) {
    AccessPolicy p;
    p.spec.access_role_refs = std::move(roles);
    p.spec.subject_kind = std::move(subject);
    if (!enabled) p.metadata.annotations["corvane.io/enabled"] = "false";
    return p;
  };
  struct Case {
    std::string name;
    std::vector<AccessPolicy> items;
    std::string_view role, subject;
    bool want;
  };
  // A match needs one item that is enabled, lists the exact role name and has the same subject
  // kind. In "later enabled one counts" the first item is disabled, so the search has to skip it
  // and go on to the second.
  const std::vector<Case> cases = {
      {"empty list", {}, "support", "User", false},
      {"match", {policy({"support"}, "User", true)}, "support", "User", true},
      {"disabled ignored", {policy({"support"}, "User", false)}, "support", "User", false},
      {"later enabled one counts",
       {policy({"support"}, "User", false), policy({"support"}, "User", true)},
       "support",
       "User",
       true},
      {"wrong subject kind", {policy({"support"}, "User", true)}, "support", "AccessToken", false},
      {"role names exact", {policy({"Support"}, "User", true)}, "support", "User", false},
      {"no roles", {policy({}, "User", true)}, "support", "User", false},
  };
  for (const Case& c : cases) {
    AccessPolicyList list;
    list.items = c.items;
    EXPECT_EQ(list.HasTargetForType(c.role, c.subject), c.want) << c.name;
  }
}

TEST(PolicyDeliveryKinds, DaysOfWeek) {
  DaysOfWeekConstraint d{{"Monday"}, {"Sunday"}};
  EXPECT_TRUE(d.AllowedContains("Monday"));
  EXPECT_FALSE(d.AllowedContains("monday"));
  EXPECT_FALSE(d.AllowedContains("Sunday"));
  EXPECT_TRUE(d.DeniedContains("Sunday"));
  // An empty constraint contains no day in either list, so an empty allowed list does not read as
  // "all days" at this level.
  EXPECT_FALSE(DaysOfWeekConstraint{}.AllowedContains("Monday"));
  EXPECT_FALSE(DaysOfWeekConstraint{}.DeniedContains("Monday"));
}

TEST(PolicyDeliveryKinds, PolicyStatusAccess) {
  AccessPolicy p;
  // Defaulting to success is a property of the kind and leaves the stored status empty, as the
  // next check shows.
  EXPECT_TRUE(p.DefaultsToSuccess());
  EXPECT_EQ(p.GetCommonStatus()->status, "");  // reading never writes
  GlobalAccessPolicy g;
  EXPECT_FALSE(g.DefaultsToSuccess());
  AccessPolicySpec copy = p.GetAccessPolicySpec();
  copy.description = "changed";
  EXPECT_EQ(p.spec.description, "");
}

TEST(PolicyDeliveryKinds, RBACBuilders) {
  rbacv1::PolicyRule rule{{"get"}, {""}, {"pods"}, {}, {}};
  rbacv1::Subject subject{"User", "rbac.authorization.k8s.io", "alice", ""};
  // A type with nothing but spec.name is enough for the namespaced builders, which take the target
  // namespace from it, here "team-a".
  struct Claim {
    struct {
      std::string name;
    } spec;
  };
  const Claim claim{{"team-a"}};
  struct Case {
    std::string name;
    bool cluster_scoped, rules, subjects;
    std::optional<rbacv1::RoleRef> ref;
    bool role, binding, cluster_role, cluster_binding;
    rbacv1::RoleRef want_ref;
  };
  const rbacv1::RoleRef given{"rbac.authorization.k8s.io", "ClusterRole", "view"};
  // Rules call for a role and subjects for a binding, while cluster_scoped decides whether the
  // namespaced or the cluster pair is built. A given role_ref is returned unchanged, even a
  // ClusterRole for a namespaced grant; otherwise the reference is derived from the scope and the
  // policy name. "cluster binding only" therefore refers to "tq:grant-1" although no cluster role
  // is built.
  const std::vector<Case> cases = {
      {"namespaced",
       false,
       true,
       true,
       std::nullopt,
       true,
       true,
       false,
       false,
       {"rbac.authorization.k8s.io", "Role", "tq:grant-1"}},
      {"cluster-wide",
       true,
       true,
       true,
       std::nullopt,
       false,
       false,
       true,
       true,
       {"rbac.authorization.k8s.io", "ClusterRole", "tq:grant-1"}},
      {"binding only", false, false, true, given, false, true, false, false, given},
      {"cluster binding only",
       true,
       false,
       true,
       std::nullopt,
       false,
       false,
       false,
       true,
       {"rbac.authorization.k8s.io", "ClusterRole", "tq:grant-1"}},
      {"role only",
       false,
       true,
       false,
       std::nullopt,
       true,
       false,
       false,
       false,
       {"rbac.authorization.k8s.io", "Role", "tq:grant-1"}},
      {"mismatched ref kept", false, true, true, given, true, true, false, false, given},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClusterPolicy policy;
    policy.SetName("grant-1");
    KubeRBACParameters k;
    k.cluster_scoped = c.cluster_scoped;
    if (c.rules) k.rules = {rule, rule};
    if (c.subjects) k.subjects = {subject};
    k.role_ref = c.ref;
    // Both overrides are set in all rows to show that they do not affect the names checked below,
    // which come from the policy.
    k.role_name_override = "ignored";
    k.role_binding_override_name = "ignored";
    EXPECT_EQ(k.HasRules(), c.rules);
    EXPECT_EQ(k.HasSubjects(), c.subjects);
    EXPECT_EQ(k.HasRoleRef(), c.ref.has_value());

    auto role = k.GetRole(policy, claim);
    ASSERT_EQ(role.has_value(), c.role);
    if (role) {
      EXPECT_EQ(role->metadata.name, "tq:grant-1");
      EXPECT_EQ(role->metadata.namespace_, "team-a");
      // The role comes back without rules although k holds two, so a caller cannot rely on finding
      // them in the result.
      EXPECT_TRUE(role->rules.empty());
    }
    auto binding = k.GetRoleBinding(policy, claim);
    ASSERT_EQ(binding.has_value(), c.binding);
    if (binding) {
      // The binding takes the plain policy name, while the role has the "tq:" prefix. Subjects and
      // role_ref stay empty here too; the reference comes from GetRoleRef.
      EXPECT_EQ(binding->metadata.name, "grant-1");
      EXPECT_EQ(binding->metadata.namespace_, "team-a");
      EXPECT_TRUE(binding->subjects.empty());
      EXPECT_EQ(binding->role_ref, rbacv1::RoleRef{});
    }
    auto cluster_role = k.GetClusterRole(policy);
    ASSERT_EQ(cluster_role.has_value(), c.cluster_role);
    if (cluster_role) {
      EXPECT_EQ(cluster_role->metadata.name, "tq:grant-1");
      EXPECT_EQ(cluster_role->metadata.namespace_, "");
    }
    auto cluster_binding = k.GetClusterRoleBinding(policy);
    ASSERT_EQ(cluster_binding.has_value(), c.cluster_binding);
    if (cluster_binding) {
      EXPECT_EQ(cluster_binding->metadata.name, "grant-1");
    }
    // Checked for all rows, including "role only" where there is no binding to use it.
    EXPECT_EQ(k.GetRoleRef(policy), c.want_ref);
  }
}

TEST(PolicyDeliveryKinds, ClusterPolicyCommonView) {
  ClusterPolicy scoped;
  GlobalClusterPolicy global;
  struct Case {
    GlobalOrScopedClusterPolicy* p;
    bool global;
  };
  for (const Case& c : {Case{&scoped, false}, Case{&global, true}}) {
    EXPECT_EQ(c.p->IsGlobal(), c.global);
    // Null as long as spec.policy is unset; the emplace further down is what makes the details
    // available.
    EXPECT_EQ(c.p->GetPolicyProviderDetails(), nullptr);
    // These getters must hand out references into the object itself. The writes made here through
    // the base pointer are read back from the concrete specs and status after the loop.
    c.p->GetClusterTarget().match_labels["env"] = "prod";
    c.p->GetNamespaceTarget().match_labels["team"] = "a";
    c.p->GetRoutingStatus().routing.push_back({});
    EXPECT_EQ(c.p->AsObject().GetCommonStatus()->status, "");
  }
  EXPECT_EQ(scoped.spec.target.cluster.match_labels.at("env"), "prod");
  EXPECT_EQ(global.spec.target.namespace_.match_labels.at("team"), "a");
  EXPECT_EQ(scoped.status.routing.routing.size(), 1u);
  scoped.spec.policy.emplace();
  scoped.GetPolicyProviderDetails()->type = "kuberbac";
  EXPECT_EQ(scoped.spec.policy->type, "kuberbac");
  auto clone = scoped.Clone();
  // The cast to a reference throws if Clone lost the concrete type, and the type check shows that
  // the policy details were copied along.
  EXPECT_EQ(dynamic_cast<ClusterPolicy&>(*clone).GetPolicyProviderDetails()->type, "kuberbac");
}

}  // namespace
}  // namespace tq::apis::policydelivery::v1alpha1
