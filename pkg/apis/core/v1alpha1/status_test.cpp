/*
 * Pins the rules for statuses, conditions, workspace keys, references, allocations and plan
 * records, including what their JSON leaves out. The cases build small values in memory and
 * compare exact results, so a changed key order or separator fails here. The condition and routing
 * tests run in steps on one shared value, where each expectation depends on the changes made
 * before it.
 */
#include "pkg/apis/core/v1alpha1/status.h"

#include <gtest/gtest.h>

#include "pkg/apis/core/v1alpha1/plans.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::apis::core::v1alpha1 {
namespace {

// Each row gives a status and its expected answer from all four classifiers. The last row,
// "success" in lower case, shows that letter case counts.
TEST(Status, Classification) {
  struct Case {
    const char* s;
    bool success, failed, error, deleting;
  } cases[] = {
      {"Success", true, false, false, false},    {"Failure", false, true, true, false},
      {"Warning", false, false, false, false},   {"ActionRequired", false, false, false, false},
      {"Error", false, false, true, false},      {"Pending", false, false, false, false},
      {"Unknown", false, false, false, false},   {"Deleting", false, false, false, true},
      {"Deleted", false, false, false, true},    {"DeleteFailed", false, true, true, true},
      {"DeleteError", false, false, true, true}, {"success", false, false, false, false},
  };
  for (const auto& c : cases) {
    Status s(c.s);
    EXPECT_EQ(s.IsSuccess(), c.success) << c.s;
    EXPECT_EQ(s.IsFailed(), c.failed) << c.s;
    EXPECT_EQ(s.IsError(), c.error) << c.s;
    EXPECT_EQ(s.IsDeleting(), c.deleting) << c.s;
  }
  EXPECT_TRUE(Status("Pending").OneOf({"Success", "Pending"}));
  EXPECT_FALSE(Status("Pending").OneOf({}));
}

TEST(CommonStatus, EmptyStatusJson) {
  CommonStatus s;
  // Only the required key appears; the optional members are left out while they are empty, false
  // or unset.
  EXPECT_EQ(*json::Encode(s), R"({"status":""})");
  s.SetStatusIfNotSet("Pending");
  EXPECT_EQ(s.status, "Pending");
  s.SetStatus("Success");
  // Has no effect, since the status is already "Success"; the earlier call worked because it was
  // empty.
  s.SetStatusIfNotSet("Pending");
  EXPECT_EQ(s.status, "Success");
  EXPECT_EQ(s.LastReconcileGeneration(), 0);
}

TEST(CommonStatus, ConditionsAndErrors) {
  CommonStatus s;
  EXPECT_FALSE(s.InCondition("Ready"));
  auto add = [&](const char* type, const char* status, bool neg, const char* reason,
                 const char* msg, const char* detail) {
    Condition c;
    c.type = type;
    c.status = status;
    c.negative_polarity = neg;
    c.reason = reason;
    c.message = msg;
    c.detail = detail;
    s.conditions.push_back(c);
  };
  add("Ready", "Unknown", false, "InProgress", "wait", "");
  add("Ready", "True", false, "", "second", "");
  EXPECT_FALSE(s.InCondition("Ready"));  // the first of the type decides
  EXPECT_EQ(s.GetCondition("Ready")->message, "wait");
  s.conditions.clear();
  // Under negative polarity "False" means that the condition holds, so "Broken" is in condition
  // and "Bad", being "True", is not.
  add("Broken", "False", true, "", "", "");
  add("Bad", "True", true, "", "", "");
  EXPECT_TRUE(s.InCondition("Broken"));
  EXPECT_FALSE(s.InCondition("Bad"));
  // Neither condition has an error reason, so ToError() below falls back to the message.
  EXPECT_FALSE(ConditionsError(s.conditions).has_value());
  s.message = "plain message";
  EXPECT_EQ(s.ToError().Text(), "plain message");
  add("A", "False", false, "Error", "first", "why");
  add("B", "False", false, "ErrorDeleting", "second", "");
  // The erroring conditions now displace "plain message". The first has a detail and becomes
  // "first: why"; the second has none, so no colon follows it.
  EXPECT_EQ(s.ToError().Text(), "first: why, second");
  Condition d;
  d.status = "True";
  d.reason = "Deleting";
  // The reason alone is not enough; the status must be "False" as well.
  EXPECT_FALSE(d.IsDeleting());
  d.status = "False";
  EXPECT_TRUE(d.IsDeleting());
}

TEST(Condition, PresenceRules) {
  Condition c;
  c.type = "Ready";
  c.status = "True";
  // An unset time is written as null, and the empty required reason and name stay in the text.
  EXPECT_EQ(*json::Encode(c),
            R"({"type":"Ready","status":"True","lastTransitionTime":null,"reason":"","name":""})");
}

TEST(WorkspaceKey, NamespacesAndOwnership) {
  EXPECT_EQ(WorkspaceKey("abc").Namespace(), "ws-abc");
  EXPECT_EQ(WorkspaceKey("").Namespace(), "");
  EXPECT_EQ(ToWorkspace("ws-abc"), "abc");
  EXPECT_EQ(ToWorkspace("kube-system"), "kube-system");
  // The bare prefix leaves an empty key, whose namespace is "" again, so this name does not
  // survive a round trip.
  EXPECT_EQ(ToWorkspace("ws-"), "");
  Ownership o{"Compute.corvane.io", "v2beta1", "Cluster", "", "c1"};
  // The empty namespace keeps its place, which is why two slashes stand before the name.
  EXPECT_EQ(o.String(), "Cluster.Compute.corvane.io/v2beta1//c1");
  Ownership p{"compute.corvane.io", "v2beta1", "Cluster", "", "c2"};
  // Type comparison ignores the letter case of the group, while IsOwn() below does not.
  EXPECT_TRUE(o.IsSameType(p));
  EXPECT_FALSE(o.Equals(p));
  p.name = "c1";
  EXPECT_TRUE(o.Equals(p));
  EXPECT_FALSE(o.IsOwn(p));
}

TEST(ResourceAllocation, EqualAndAllowed) {
  ResourceAllocation a{"workspaces", {"a", "b"}};
  ResourceAllocation b{"workspaces", {"b", "a"}};
  ResourceAllocation c{"workspaces", {"a"}};
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a.Equal(c));
  ResourceAllocation none{"workspaces", {}};
  // The list is empty, but "ws-abc" is the workspace's own namespace.
  EXPECT_TRUE(none.Allowed("ws-abc", WorkspaceKey("abc")));
  EXPECT_FALSE(none.Allowed("ws-x", WorkspaceKey("abc")));
  ResourceAllocation all{"all", {}};
  EXPECT_TRUE(all.Allowed("ws-x", WorkspaceKey("abc")));
  // Here the namespace is foreign, and the listed key "a" is what grants access.
  EXPECT_TRUE(c.Allowed("ws-x", WorkspaceKey("a")));
  ResourceAllocation other{"other", {"a"}};
  EXPECT_FALSE(other.Allowed("ws-x", WorkspaceKey("a")));
  // The empty key has the empty namespace, so the own-namespace rule applies even without a type.
  EXPECT_TRUE(ResourceAllocation{}.Allowed("", WorkspaceKey("")));
}

// Declared ahead because Thing names its list type as a template argument, while the list in turn
// needs Thing.
struct ThingList;
struct Thing : Kind<Thing, ThingList> {
  static constexpr KindInfo kInfo{"x.corvane.io", "v1", "Thing", "things", kNamespaced};
  static constexpr auto kJsonFields = KindFields<Thing>();
};
struct ThingList : KindList<ThingList, Thing> {};

TEST(RoutingStatus, SetGetRemove) {
  Thing t;
  t.type_meta = {"Thing", "x.corvane.io/v1"};
  t.SetNamespace("ws-a");
  t.SetName("n");
  RoutingStatus rs;
  RoutingTargetStatus s;
  s.target = GetOwnershipFromObject(t);
  s.status = "Success";
  EXPECT_TRUE(rs.SetStatusFor(t, s));
  s.status = "Failure";
  // False means that the entry for the same target was replaced, so the size stays 1 and the later
  // "Failure" is read back.
  EXPECT_FALSE(rs.SetStatusFor(t, s));
  ASSERT_EQ(rs.routing.size(), 1u);
  EXPECT_EQ(rs.GetStatusFor(t).status, "Failure");
  EXPECT_TRUE(rs.GetStatusFor(t).LastReconcileTime().IsZero());
  Ownership ref = GetOwnershipFromObject(t);
  // Naming the target twice must neither drop nor double its entry.
  rs.RemoveStatusesExcluding({ref, ref});
  EXPECT_EQ(rs.routing.size(), 1u);
  rs.RemoveStatusesExcluding({});
  EXPECT_TRUE(rs.routing.empty());
}

TEST(Plans, PresenceRules) {
  PlanPolicy p;
  p.min = 0;
  // A minimum of 0 that was set is written, unlike the members left unset.
  EXPECT_EQ(*json::Encode(p), R"({"min":0})");
  ValuesFrom v;
  // The unset optional and the two empty strings are left out of the JSON below.
  v.secret = SecretValuesFrom{{"s", "ns"}, {"p", std::nullopt, "k", "", ""}};
  EXPECT_EQ(*json::Encode(v), R"({"secret":{"name":"s","namespace":"ns","path":"p","key":"k"}})");
  ClusterCapability cap;
  // Required members are written at every level, even with their default values.
  EXPECT_EQ(*json::Encode(cap),
            R"({"name":"","status":{"status":""},"spec":{"enabled":false,"readOnly":false}})");
}

}  // namespace
}  // namespace tq::apis::core::v1alpha1
