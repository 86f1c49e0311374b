/*
 * Checks the compute kinds in memory, without a server or stored objects. Most tests build a small
 * table of inputs, run the method under test on each row and compare with the wanted result, with
 * helpers supplying known starting objects. The cases fix the rules other code can lean on: when
 * two node pools count as the same, how conditions and status strings become yes or no answers,
 * how a quota template is picked, and how quantities convert. The last two tests go through
 * base-class pointers and the group factories, so they also cover the virtual interface and the
 * registration of kinds.
 */
#include <gtest/gtest.h>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/registry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/updates.h"

namespace tq::apis::compute::v2beta1 {
namespace {

using core::WorkspaceKey;

// Sets the namespace and name only; a caller that needs the type metadata fills it in, as the
// registry test does.
Cluster ClusterIn(std::string ns, std::string name) {
  Cluster c;
  c.SetNamespace(std::move(ns));
  c.SetName(std::move(name));
  return c;
}

// The common starting pool for the equivalence cases. Channel, labels, taints and autoscaling stay
// unset, so a case that sets one of them on a single side creates a real difference, and the
// version counts unless the case adds a channel.
NodePoolSpec Pool() {
  NodePoolSpec p;
  p.logical_name = "workers";
  p.image = "img";
  p.machine = "m";
  p.size = 3;
  p.disk_size = 20;
  p.version = "1.27";
  return p;
}

TEST(NodePoolSpec, IsNodePoolEquivalent) {
  struct Case {
    std::string name;
    // Receives both pools, because the result depends on which side is asked: a is the pool whose
    // method runs, b is the argument.
    std::function<void(NodePoolSpec& a, NodePoolSpec& b)> change;
    bool want;
  } cases[] = {
      {"identical", [](NodePoolSpec&, NodePoolSpec&) {}, true},
      {"cloud name only", [](NodePoolSpec&, NodePoolSpec& b) { b.cloud_resource_name = "x"; },
       true},
      {"version, first has channel",
       [](NodePoolSpec& a, NodePoolSpec& b) {
         // Both channels are equal and the asked pool has one, so version 1.27 against 1.28 is
         // ignored and the pools match.
         a.channel = "stable";
         b.channel = "stable";
         b.version = "1.28";
       },
       true},
      {"version, only the other has channel",
       [](NodePoolSpec&, NodePoolSpec& b) {
         // Here a has no channel, so the versions 1.27 and 1.28 are compared, and the channels ""
         // and "stable" differ as well.
         b.channel = "stable";
         b.version = "1.28";
       },
       false},
      {"version without channel", [](NodePoolSpec&, NodePoolSpec& b) { b.version = "1.28"; },
       false},
      {"nil labels vs empty labels", [](NodePoolSpec&, NodePoolSpec& b) { b.labels.Get(); }, false},
      {"nil taints vs empty taints", [](NodePoolSpec&, NodePoolSpec& b) { b.taints.Get(); }, false},
      {"same labels",
       [](NodePoolSpec& a, NodePoolSpec& b) {
         // Get() turns the nil map into a real one before the key is added. Both sides do this, so
         // they agree on being non-nil as well as on the content.
         a.labels.Get()["k"] = "v";
         b.labels.Get()["k"] = "v";
       },
       true},
      {"size", [](NodePoolSpec&, NodePoolSpec& b) { b.size = 4; }, false},
      {"nested autoscaling",
       [](NodePoolSpec& a, NodePoolSpec& b) {
         // Only the upper bound differs, 3 against 4, which shows that the comparison looks inside
         // the optional and not just at its presence.
         a.autoscaling = AutoScalingOptions{true, 1, 3};
         b.autoscaling = AutoScalingOptions{true, 1, 4};
       },
       false},
      {"absent vs empty autoscaling",
       [](NodePoolSpec&, NodePoolSpec& b) { b.autoscaling.emplace(); }, false},
      {"same expiry instant",
       [](NodePoolSpec& a, NodePoolSpec& b) {
         // Two separately built times, both 100 seconds after the epoch, must compare by value.
         a.expires = kube::Time(std::chrono::sys_seconds(std::chrono::seconds(100)));
         b.expires = kube::Time(std::chrono::sys_seconds(std::chrono::seconds(100)));
       },
       true},
      {"zones order",
       [](NodePoolSpec& a, NodePoolSpec& b) {
         // Zones are a vector, so the same names in another order make a different pool.
         a.zones = {"a", "b"};
         b.zones = {"b", "a"};
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    NodePoolSpec a = Pool(), b = Pool();
    c.change(a, b);
    // Copied after the change and before the call, so that a version or cloud name cleared in the
    // caller's pools, rather than in copies, would show up below.
    NodePoolSpec a_before = a, b_before = b;
    EXPECT_EQ(a.IsNodePoolEquivalent(b), c.want);
    EXPECT_EQ(a, a_before);  // inputs unchanged
    EXPECT_EQ(b, b_before);
  }
  // Only the asked pool's channel clears the versions; since the channels
  // themselves are compared, pools with different channels never match
  // either way round.
  NodePoolSpec with = Pool(), without = Pool();
  // This pool stays at version 1.27 with a channel, while the other has 1.28 and no channel.
  with.channel = "stable";
  without.version = "1.28";
  EXPECT_FALSE(with.IsNodePoolEquivalent(without));
  EXPECT_FALSE(without.IsNodePoolEquivalent(with));
}

// Nil and empty must stay distinct through encoding and decoding, since pool equivalence treats
// them as different.
TEST(NodePoolSpec, LabelsAndTaintsKeepNilApartFromEmptyOnTheWire) {
  NodePoolSpec p;
  std::string nil = *json::Encode(p);
  EXPECT_EQ(nil.find("labels"), std::string::npos);
  // Called only for its side effect: the first Get() makes a nil value an empty one, and the
  // returned reference is dropped.
  p.labels.Get();
  p.taints.Get();
  std::string empty = *json::Encode(p);
  EXPECT_NE(empty.find(R"("labels":{})"), std::string::npos);
  EXPECT_NE(empty.find(R"("taints":[])"), std::string::npos);
  auto back = json::DecodeAs<NodePoolSpec>(empty);
  ASSERT_TRUE(back.ok());
  EXPECT_FALSE(back->labels.IsNil());
  EXPECT_FALSE(back->taints.IsNil());
  // The text has no labels key, so decoding must leave the field nil instead of creating an empty
  // map.
  auto back_nil = json::DecodeAs<NodePoolSpec>(nil);
  EXPECT_TRUE(back_nil->labels.IsNil());
}

// With negative polarity the meaning is turned round: the condition holds when its status is
// "False".
core::Condition Ready(std::string status, bool negative = false) {
  core::Condition c;
  c.type = "Ready";
  c.status = std::move(status);
  c.negative_polarity = negative;
  return c;
}

// Only the first Ready condition is consulted. In the last case "False" comes before "True", so
// the answer is false even though the second one would hold. No conditions at all, or "Unknown",
// also mean not ready.
TEST(Readiness, FirstReadyConditionDecides) {
  struct Case {
    core::Conditions conditions;
    bool want;
  } cases[] = {
      {{}, false},
      {{Ready("True")}, true},
      {{Ready("Unknown")}, false},
      {{Ready("False", true)}, true},
      {{Ready("True", true)}, false},
      {{Ready("False"), Ready("True")}, false},
  };
  for (const auto& c : cases) {
    NodePool p;
    // The same list goes into three kinds, because each has its own IsReady and they must agree.
    p.status.common.conditions = c.conditions;
    KubernetesUpdate k;
    k.status.common.conditions = c.conditions;
    NodePoolUpdate n;
    n.status.common.conditions = c.conditions;
    EXPECT_EQ(p.IsReady(), c.want);
    EXPECT_EQ(k.IsReady(), c.want);
    EXPECT_EQ(n.IsReady(), c.want);
  }
}

// The match is on exact strings: "failure" in lower case is not an error, and neither is an empty
// status.
TEST(NodePool, IsError) {
  for (std::string s : {"Failure", "DeleteFailed", "Error", "DeleteError"}) {
    NodePool p;
    p.status.common.status = s;
    EXPECT_TRUE(p.IsError()) << s;
  }
  for (std::string s : {"", "Pending", "Deleting", "Success", "failure"}) {
    NodePool p;
    p.status.common.status = s;
    EXPECT_FALSE(p.IsError()) << s;
  }
  NodePool p;
  p.status.provisioning_state = "Succeeded";
  // The provisioning state is written under "providerStatus", a key that differs from the member's
  // name.
  EXPECT_NE(p.MarshalJSON()->find(R"("providerStatus":"Succeeded")"), std::string::npos);
}

TEST(Updates, ProgressApprovalAndPrerequisite) {
  // Completion means exactly 100. Both 99 and 101 count as incomplete, so the check is not "at
  // least 100".
  for (auto [pct, complete] : {std::pair{99, false}, {100, true}, {101, false}, {0, false}}) {
    KubernetesUpdate k;
    k.status.estimated_percentage_complete = pct;
    NodePoolUpdate n;
    n.status.estimated_percentage_complete = pct;
    EXPECT_EQ(k.IsComplete(), complete) << pct;
    EXPECT_EQ(n.IsComplete(), complete) << pct;
    EXPECT_EQ(k.EstimatePercentageComplete(), pct);
  }
  KubernetesUpdate k;
  // A fresh update has a percentage of zero, and the key is then left out of the JSON.
  EXPECT_EQ(k.MarshalJSON()->find("estimatedPercentageComplete"), std::string::npos);
  EXPECT_FALSE(k.IsAwaitingApproval());
  EXPECT_FALSE(k.GetPreRequisite().has_value());
  k.spec.update.awaiting_approval = true;
  // The inner braces fill the step's owner, whose last string is the name read back below.
  k.spec.update.pre_requisite = core::UpdateStep{{"g", "v", "NodePoolUpdate", "ws-a", "u0"}};
  EXPECT_TRUE(k.IsAwaitingApproval());
  ASSERT_TRUE(k.GetPreRequisite().has_value());
  EXPECT_EQ(k.GetPreRequisite()->owner.name, "u0");
  // Every field is written even when unset, with a null start time. Comparing the whole string
  // also fixes the order of the keys.
  EXPECT_EQ(*json::Encode(OriginalNodePoolStatus{}),
            R"({"autoscalingDisabled":false,"deleted":false,"cordoned":false,)"
            R"("drainStartTime":null,"migratedNodes":0,"migrated":false,"size":0})");
}

// Without a cpu value the constraints stay absent, which is enough for cases that look at the name
// only. With one, the template carries a single hard quota entry, so two templates of the same
// name can be told apart.
QuotaLimitTemplate Template(std::string name, std::string cpu = "") {
  QuotaLimitTemplate t;
  t.name = std::move(name);
  if (!cpu.empty()) t.constraints = Constraints{{{"requests.cpu", cpu}}, {}};
  return t;
}

// No value leaves the labels untouched, while an empty string sets the label with an empty value.
// The quota cases need both.
NamespaceClaim Claim(std::optional<std::string> label) {
  NamespaceClaim c;
  if (label) c.SetLabels({{"corvane.io/quotalimit", *label}});
  return c;
}

// The claim's label names the template to use. If the label is absent, empty or names no template,
// the default is used and used_default is set; if the default cannot be found either, the call
// fails.
TEST(Quota, GetTemplateOrDefault) {
  const std::string key = "corvane.io/quotalimit";
  ClusterQuotaLimits q{{Template("small"), Template("large")}, "small"};
  struct Case {
    std::string name;
    ClusterQuotaLimits quota;
    std::optional<std::string> label;
    std::string want;  // empty: error
    bool used_default;
  } cases[] = {
      {"label wins", q, "large", "large", false},
      {"no label", q, std::nullopt, "small", true},
      {"missing template falls back", q, "medium", "small", true},
      {"empty label value", q, "", "small", true},
      {"named wins over a later default",
       ClusterQuotaLimits{{Template("large"), Template("small")}, "small"}, "large", "large",
       false},
      {"no default", ClusterQuotaLimits{{Template("small"), Template("large")}, ""}, std::nullopt,
       "", false},
      {"no templates", ClusterQuotaLimits{{}, "small"}, std::nullopt, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = GetTemplateOrDefault(&c.quota, Claim(c.label), key);
    // Error cases have no result to look at, so they check the message and move on to the next
    // row.
    if (c.want.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(),
                "invalid cluster, unable to find any QuotaLimit template (or default)");
      continue;
    }
    ASSERT_TRUE(r.ok());
    ASSERT_TRUE(r->chosen.has_value());
    EXPECT_EQ(r->chosen->name, c.want);
    EXPECT_EQ(r->used_default, c.used_default);
  }
  // A later template named like the default replaces the earlier one.
  ClusterQuotaLimits twice{{Template("small", "1"), Template("small", "2")}, "small"};
  // Both entries are called "small", with cpu "1" and then "2". Getting "2" shows that the search
  // does not stop at the first match for the default.
  auto r = GetTemplateOrDefault(&twice, Claim(std::nullopt), key);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->chosen->constraints->hard_quota.at("requests.cpu"), "2");
  // Absent quota settings: nothing chosen, no error.
  auto none = GetTemplateOrDefault(nullptr, Claim("large"), key);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->chosen.has_value());
  EXPECT_FALSE(none->used_default);
}

TEST(Quota, Conversions) {
  auto list = ToNativeResourceList({{"cpu", "1"}, {"memory", "1Gi"}});
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list->at("cpu").String(), "1");
  EXPECT_EQ(list->at("memory").String(), "1Gi");
  // One value that does not parse fails the whole conversion; the entry is not silently dropped.
  EXPECT_FALSE(ToNativeResourceList({{"cpu", "lots"}}).ok());
  EXPECT_TRUE(ToNativeResourceList({})->empty());

  // The fields are type, default limits and default requests, in that order, so memory lands in
  // the limits and cpu in the requests.
  LimitRangeDefault d{"Container", {{"memory", "256Mi"}}, {{"cpu", "100m"}}};
  auto item = d.ToNativeResource();
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item->type, "Container");
  // A default fills only the two default lists. The maximum stays empty and is missing from the
  // JSON below.
  EXPECT_TRUE(item->max.empty());
  EXPECT_EQ(item->default_.at("memory").String(), "256Mi");
  EXPECT_EQ(item->default_request.at("cpu").String(), "100m");
  EXPECT_EQ(*json::Encode(*item),
            R"({"type":"Container","default":{"memory":"256Mi"},"defaultRequest":{"cpu":"100m"}})");

  // The third field is the ratio of limit to request, so cpu "2" is read back from
  // max_limit_request_ratio.
  LimitRangeConstraint lc{"Pod", {{"memory", "8Gi"}}, {{"cpu", "2"}}};
  auto citem = lc.ToNativeResource();
  ASSERT_TRUE(citem.ok());
  EXPECT_TRUE(citem->default_.empty());
  EXPECT_EQ(citem->max_limit_request_ratio.at("cpu").String(), "2");

  // The hard quota is unparsable on purpose and stays so for both calls. The first limit range is
  // good and the second, "x1", is not.
  Constraints cons{{{"requests.cpu", "not-a-quantity"}},
                   {lc, LimitRangeConstraint{"Pod", {{"cpu", "x1"}}, {}}}};
  EXPECT_FALSE(cons.ToLimitRangeResources().ok());  // stops at the bad entry
  // Removing the bad range leaves one good one, so the conversion succeeds with a single result.
  cons.limit_ranges.pop_back();
  auto ranges = cons.ToLimitRangeResources();  // hardQuota takes no part
  ASSERT_TRUE(ranges.ok());
  EXPECT_EQ(ranges->size(), 1u);
  EXPECT_EQ(*json::Encode(Constraints{}), R"({"limitRanges":null})");

  NamespaceClaim claim;
  // A claim that never set its defaults converts to an empty list rather than an error.
  EXPECT_TRUE(claim.ToLimitRangeDefaults()->empty());
  // Get() creates the list on first use, so the push works on a claim whose defaults were nil.
  claim.spec.resource_defaults.Get().push_back(d);
  ASSERT_EQ(claim.ToLimitRangeDefaults()->size(), 1u);
  claim.spec.cluster.name = "prod";
  EXPECT_EQ(claim.Owner().name, "prod");
}

TEST(ContainerRegistry, SharedOperations) {
  ContainerRegistry scoped;
  GlobalContainerRegistry global;
  // Held as base pointers so that the calls below use the interface shared by both registry kinds.
  std::vector<ContainerRegistryObject*> regs{&scoped, &global};
  EXPECT_FALSE(regs[0]->IsGlobal());
  EXPECT_TRUE(regs[1]->IsGlobal());
  // The accessor returns a reference into the object: a write through the base must appear in the
  // registry's own spec.
  regs[0]->GetClusterTarget().match_labels["env"] = "prod";
  EXPECT_EQ(scoped.spec.target.cluster.match_labels.at("env"), "prod");
  regs[1]->GetNamespaceTarget().match_labels["team"] = "a";
  EXPECT_EQ(global.spec.target.namespace_.match_labels.at("team"), "a");
  Cluster target = ClusterIn("ws-a", "c1");
  target.type_meta = {"Cluster", "compute.corvane.io/v2beta1"};
  core::RoutingTargetStatus st;
  st.status = "Success";
  // The first status recorded for a target returns true and adds one routing entry.
  EXPECT_TRUE(regs[0]->GetRoutingStatus().SetStatusFor(target, st));
  EXPECT_EQ(scoped.status.routing.routing.size(), 1u);
  // Addresses are compared, since an equal copy would let later writes get lost.
  EXPECT_EQ(&regs[0]->GetContainerRegistryStatus(), &scoped.status);
  EXPECT_EQ(scoped.GetCommonStatus(), &scoped.status.common);
}

// The order of this table matters: entry i is checked against entry i of Kinds(), so a kind added
// to the group needs a row at the same position.
TEST(ComputeGroup, KindsAndFactories) {
  struct Case {
    std::string kind, path;
    bool namespaced;
  } cases[] = {{"Cluster", "clusters", true},
               {"ClusterPlan", "clusterplans", false},
               {"ContainerRegistry", "containerregistries", true},
               {"GlobalContainerRegistry", "globalcontainerregistries", false},
               {"KubernetesUpdate", "kubernetesupdates", true},
               {"NamespaceClaim", "namespaceclaims", true},
               {"NodePool", "nodepools", true},
               {"NodePoolUpdate", "nodepoolupdates", true},
               {"QuotaLimit", "quotalimits", true}};
  auto kinds = Kinds();
  // Stops here on a mismatch, because the loop indexes both lists with the same i.
  ASSERT_EQ(kinds.size(), std::size(cases));
  for (size_t i = 0; i < kinds.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(kinds[i]->kind, c.kind);
    EXPECT_EQ(kinds[i]->GVK(), (kube::GroupVersionKind{"compute.corvane.io", "v2beta1", c.kind}));
    auto obj = New(c.kind);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->APIPath(), c.path);
    EXPECT_EQ(obj->Info().namespaced, c.namespaced);
    // The list factory takes the name of the item kind, without a "List" suffix.
    EXPECT_EQ(NewList(c.kind)->ItemInfo().kind, c.kind);
  }
  // An unknown kind gives a null pointer, so callers have to check before use.
  EXPECT_EQ(New("ClusterNetwork"), nullptr);
}

}  // namespace
}  // namespace tq::apis::compute::v2beta1
