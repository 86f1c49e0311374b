/*
 * Pins down how the compute records answer questions about themselves and which keys they write as
 * JSON. Records are built in memory and their methods called directly, with no server or cluster
 * involved. Rules with many edge cases are laid out as tables, whose rows are named by a trace so
 * that a failure points at its input. The JSON checks compare the whole text, so a reordered key
 * or a newly written empty field fails them too.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

#include <gtest/gtest.h>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/group.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/registry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/updates.h"

namespace tq::apis::compute::v2beta1 {
namespace {

using core::WorkspaceKey;

// Takes the namespace as stored, such as "ws-team", whereas the workspace keys in these tests use
// the bare "team".
Cluster MakeCluster(std::string ns, std::string name) {
  Cluster c;
  c.SetNamespace(std::move(ns));
  c.SetName(std::move(name));
  return c;
}

// Covers the odd namespaces as well: "shared" has no workspace prefix and is used whole, an empty
// namespace matches an empty key and gives the bare name, and seen from "team" it leaves nothing
// before the dot.
TEST(Cluster, UniqueName) {
  struct Case {
    std::string ns, name, key, want;
  } cases[] = {
      {"ws-team", "prod", "team", "prod"},       {"ws-other", "prod", "team", "other.prod"},
      {"shared", "prod", "team", "shared.prod"}, {"", "prod", "", "prod"},
      {"ws-team", "prod", "", "team.prod"},      {"", "prod", "team", ".prod"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ns + "/" + c.key);
    EXPECT_EQ(MakeCluster(c.ns, c.name).UniqueName(WorkspaceKey(c.key)), c.want);
  }
}

// The cluster belongs to "team" throughout. An empty list under "workspaces" falls back to that
// owner, names are compared with their case, and "none" wins over a list that names the caller.
TEST(Cluster, AllocatedToWorkspace) {
  struct Case {
    std::optional<core::ResourceAllocation> allocation;
    std::string key;
    bool want;
  } cases[] = {
      {std::nullopt, "team", true},
      {std::nullopt, "other", false},
      {core::ResourceAllocation{"all", {}}, "anyone", true},
      {core::ResourceAllocation{"workspaces", {}}, "team", true},
      {core::ResourceAllocation{"workspaces", {}}, "other", false},
      {core::ResourceAllocation{"workspaces", {"other"}}, "other", true},
      {core::ResourceAllocation{"workspaces", {"other"}}, "Other", false},
      {core::ResourceAllocation{"none", {"other"}}, "other", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto cl = MakeCluster("ws-team", "prod");
    cl.spec.allocation = c.allocation;
    EXPECT_EQ(cl.AllocatedToWorkspace(WorkspaceKey(c.key)), c.want);
  }

  ClusterPlan plan;  // platform-wide: only an empty key matches the namespace
  EXPECT_TRUE(plan.AllocatedToWorkspace(WorkspaceKey("")));
  EXPECT_FALSE(plan.AllocatedToWorkspace(WorkspaceKey("team")));
  // Naming a workspace in the allocation is what opens a plan to it; "ops" is not listed and stays
  // out.
  plan.spec.plan.allocation = core::ResourceAllocation{"workspaces", {"team"}};
  EXPECT_TRUE(plan.AllocatedToWorkspace(WorkspaceKey("team")));
  EXPECT_FALSE(plan.AllocatedToWorkspace(WorkspaceKey("ops")));
}

TEST(Cluster, NodePoolsHashesAndReferences) {
  auto c = MakeCluster("ws-a", "c1");
  NodePoolSpec first, second;
  first.logical_name = second.logical_name = "workers";
  first.size = 1;
  second.size = 2;
  // The absent entry in front shows that the search skips it, and the two pools called "workers"
  // show that the first one wins, hence size 1 and not 2.
  c.spec.shared.node_pools = {std::nullopt, first, second};
  NodePoolSpec* p = c.GetNodePool("workers");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->size, 1);
  p->size = 9;  // the entry itself
  // Index 1, since index 0 is the absent entry.
  EXPECT_EQ(c.spec.shared.node_pools[1]->size, 9);
  EXPECT_EQ(c.GetNodePool("Workers"), nullptr);
  // Built from the cluster's name and the pool's logical name; the namespace "ws-a" plays no part.
  EXPECT_EQ(first.GetNodePoolMetaName(MakeCluster("ws-a", "prod")), "prod-workers");
  EXPECT_EQ(first.GenerateCloudResourceName(), "workers");

  EXPECT_EQ(c.GetDeployedResourceHash("authproxy"), "");
  // The duplicate is put in by hand, because SetDeployedResourceHash would have replaced the first
  // entry. The update then has to touch that entry alone.
  c.status.deployed_resource_hashes = {{"authproxy", "1"}, {"authproxy", "2"}};
  c.SetDeployedResourceHash("authproxy", "3");
  EXPECT_EQ(c.status.deployed_resource_hashes[0].hash, "3");
  EXPECT_EQ(c.status.deployed_resource_hashes[1].hash, "2");
  c.SetDeployedResourceHash("charts", "x");
  ASSERT_EQ(c.status.deployed_resource_hashes.size(), 3u);
  EXPECT_EQ(c.status.deployed_resource_hashes[2].name, "charts");
  EXPECT_EQ(c.GetDeployedResourceHash("authproxy"), "3");

  auto ref = c.GetServiceAccountRef();
  EXPECT_EQ(ref.namespace_, "ws-a");
  EXPECT_EQ(ref.name, "c1");
  // The name comes first and the namespace second; both are strings, so swapping them would still
  // compile.
  c.spec.secret_ref = core::SecretReference{"token", "ws-b"};
  EXPECT_EQ(c.GetServiceAccountRef().namespace_, "ws-b");
  EXPECT_EQ(c.Ownership(),
            (core::Ownership{"compute.corvane.io", "v2beta1", "Cluster", "ws-a", "c1"}));
}

// The expected text shows three rules at once: the required stage appears although empty, the
// explicit false is kept, and the "tier" label is gone.
TEST(ClusterTemplate, ToClusterSpecCopiesSharedOnly) {
  ClusterTemplate t;
  t.shared.provider = "GKE";
  t.shared.channel = "stable";
  t.shared.enable_auto_upgrade = false;
  t.cluster_labels = {{"tier", "gold"}};
  ClusterSpec s = t.ToClusterSpec();
  EXPECT_EQ(*json::Encode(s),
            R"({"stage":"","channel":"stable","enableAutoUpgrade":false,"provider":"GKE"})");
}

// Of the three kinds checked, plans alone default to success, and asking leaves the stored status
// empty.
TEST(ClusterPlan, StatusDefaultsToSuccessWithoutChangingTheObject) {
  ClusterPlan plan;
  EXPECT_TRUE(plan.DefaultsToSuccess());
  EXPECT_EQ(plan.GetCommonStatus()->status, "");
  EXPECT_FALSE(Cluster{}.DefaultsToSuccess());
  EXPECT_FALSE(NodePool{}.DefaultsToSuccess());
}

// The hour may have one or two digits, but the minute must have exactly two, so "9:30" passes and
// "9:5" does not. Spaces, seconds and any other trailing text are refused. In failing rows the
// hour and minute are not looked at.
TEST(MaintenanceWindow, Start) {
  struct Case {
    std::string text;
    bool ok;
    int hour, minute;
  } cases[] = {
      {"15:00", true, 15, 0},  {"09:30", true, 9, 30},  {"9:30", true, 9, 30},
      {"23:59", true, 23, 59}, {"7:05", true, 7, 5},    {"0:00", true, 0, 0},
      {"24:00", false, 0, 0},  {"9:5", false, 0, 0},    {"15:00:00", false, 0, 0},
      {" 15:00", false, 0, 0}, {"15:00 ", false, 0, 0}, {"", false, 0, 0},
      {"15:60", false, 0, 0},  {"123:00", false, 0, 0}, {"15-00", false, 0, 0},
      {"15:0x", false, 0, 0},  {"1500", false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    MaintenanceWindow w{c.text, ""};
    auto r = w.MaintenanceWindowStart();
    // Stops the test on a mismatch, so the value below is not read from a failed result.
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, (TimeOfDay{c.hour, c.minute}));
    }
  }
}

// No text means one hour, while "0" is a real duration of zero. A number without a unit, such as
// "90", is refused. Negative durations are accepted, so a caller that needs a positive window has
// to check for itself.
TEST(MaintenanceWindow, Duration) {
  using namespace std::chrono_literals;
  struct Case {
    std::string text;
    bool ok;
    std::chrono::nanoseconds want;
  } cases[] = {{"", true, 1h},     {"90m", true, 90min}, {"1h30m", true, 90min}, {"0", true, 0ns},
               {"-2h", true, -2h}, {"1x", false, 0ns},   {"90", false, 0ns}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = MaintenanceWindow{"", c.text}.MaintenanceWindowDuration();
    ASSERT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(Networking, AuthorizedListsSkipAbsentEntries) {
  Networking n;
  EXPECT_TRUE(n.AuthorizedMasterNetworksList().empty());
  // The absent entry in the middle must disappear without leaving an empty string between the two
  // ranges.
  n.authorized_networks.Get() = {AuthorizedNetwork{"a", "10.0.0.0/8"}, std::nullopt,
                                 AuthorizedNetwork{"b", "192.168.0.0/16"}};
  EXPECT_EQ(n.AuthorizedNetworksList(), (std::vector<std::string>{"10.0.0.0/8", "192.168.0.0/16"}));
  PodSecurityStandard pss;
  pss.allowed_profiles = {"baseline"};
  // The key is "allowed", not the name of the member.
  EXPECT_EQ(*json::Encode(pss), R"({"allowed":["baseline"]})");
}

// Shows which empty values reach the JSON: cloudWatchLogging is written as an empty object and
// ready as false, while the unset parts of the provider details are left out.
TEST(ProviderRecords, Presence) {
  ClusterProviderDetails d;
  d.type = "EKS";
  EXPECT_EQ(*json::Encode(d), R"({"type":"EKS"})");
  EXPECT_EQ(*json::Encode(EKSSpec{}), R"({"cloudWatchLogging":{}})");
  EXPECT_EQ(*json::Encode(EKSEncryptionStatus{}), R"({"ready":false})");
  GKESpec g;
  g.enable_shielded_nodes = false;
  EXPECT_EQ(*json::Encode(g), R"({"enableShieldedNodes":false})");
}

}  // namespace
}  // namespace tq::apis::compute::v2beta1
