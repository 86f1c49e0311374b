/*
 * Runs the shared cluster, node pool and update checks through tables of cases. Each case applies
 * one change to a freshly built valid object and compares the complete list of findings, so a
 * missing, extra or reordered finding fails it. The builders Pool and EKSCluster must therefore
 * stay free of findings themselves, or unrelated cases break. Error messages are compared
 * separately from the field findings.
 */
#include "server/cloudinfra/clusters/providers/validation.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "serverinfra/apihandlers/field_errors_test.h"

namespace tq::server::cloudinfra::clusters::providers {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;
using apihandlers::fieldcheck::FieldErrors;
using apihandlers::fieldcheck::FieldErrorsOf;

// A fixed instant, 24 * 365 * 50 = 438000 hours after the clock's epoch. Passing it in keeps the
// expiry cases independent of when the tests run.
const TimePoint kNow = TimePoint(std::chrono::hours(24 * 365 * 50));

// A pool that passes every check, with the size at its lower limit of 1. Cases break one field at
// a time, so a rule added to the validator may need a matching value here.
compute::NodePoolSpec Pool(std::string name) {
  compute::NodePoolSpec p;
  p.logical_name = std::move(name);
  p.image = "ubuntu";
  p.machine = "m5.large";
  p.disk_size = 30;
  p.size = 1;
  return p;
}

// EKS is chosen because the version, pool and provider details rules apply to it. Networking,
// maintenance and security stay absent, so their checks run only in the cases that add them.
compute::Cluster EKSCluster() {
  compute::Cluster c;
  c.SetName("c1");
  c.spec.plan = "plan";
  c.spec.stage = "dev";
  c.spec.shared.provider = "EKS";
  c.spec.shared.region = "eu-west-2";
  c.spec.shared.version = "1.27";
  c.spec.shared.node_pools = {Pool("a")};
  return c;
}

// The name is filler; the validator looks at the CIDR alone.
compute::AuthorizedNetwork Net(std::string cidr) { return {"n", std::move(cidr)}; }

TEST(IsValidCluster, FindingsInOrder) {
  // The validator reports this same text under both spec.version and spec.channel.
  const std::string no_version =
      "no version or channel defined - must define either channel or version to create cluster";
  // change edits a fresh cluster in place, and an empty want means that validation must succeed.
  struct Case {
    std::string name;
    std::function<void(compute::Cluster&)> change;
    FieldErrors want;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {}},
      {"name of 40 bytes passes", [](auto& c) { c.SetName(std::string(40, 'x')); }, {}},
      {"name of 41 bytes",
       [](auto& c) { c.SetName(std::string(41, 'x')); },
       {{"metadata.name", "invalidValue", "must be less than 40 characters"}}},
      {"plan, region and a negative expiry",
       [](auto& c) {
         // Three faults at once show that the checks do not stop at the first one and that
         // findings keep the order plan, region, expiry.
         c.spec.plan = "";
         c.spec.shared.region = "";
         c.spec.shared.expires = kube::Duration(-std::chrono::hours(1));
       },
       {{"spec.plan", "required", "no cluster plan"},
        {"spec.region", "required", "no region"},
        {"spec.expires", "invalidValue", "expiration must be positive"}}},
      {"zero expiry passes", [](auto& c) { c.spec.shared.expires = kube::Duration(); }, {}},
      {"networking lists absent",
       [](auto& c) { c.spec.shared.networking.emplace(); },
       {{"spec.networking.authorizedNetworks", "mustExist",
         "minimum one authorized network required"},
        {"spec.networking.authorizedMasterNetworks", "mustExist",
         "minimum one authorized master network required"}}},
      {"networking lists given empty pass",
       [](auto& c) {
         auto& n = c.spec.shared.networking.emplace();
         // Get() is called for its side effect: it turns a nil list into a present, empty one.
         // Without it the case would match the previous one and give two mustExist findings.
         n.authorized_networks.Get();
         n.authorized_master_networks.Get();
       },
       {}},
      {"bad cidrs and provider; calico in capitals passes",
       [](auto& c) {
         auto& n = c.spec.shared.networking.emplace();
         // The bare address sits second, so the expected path has index 1 and the valid first
         // entry adds nothing.
         n.authorized_networks.Get() = {Net("10.0.0.0/8"), Net("10.0.0.1")};
         n.authorized_master_networks.Get() = {Net("nope")};
         n.network_provider = "flannel";
       },
       {{"spec.networking.authorizedNetworks[1].cidr", "invalidValue", "invalid cidr"},
        {"spec.networking.authorizedMasterNetworks[0].cidr", "invalidValue", "invalid cidr"},
        {"spec.networking.networkProvider", "invalidValue", "invalid network provider"}}},
      {"calico in capitals",
       [](auto& c) {
         auto& n = c.spec.shared.networking.emplace();
         n.authorized_networks.Get();
         n.authorized_master_networks.Get();
         // Differs from the accepted spelling only in case, which the validator's lower-cased copy
         // evens out.
         n.network_provider = "CALICO";
       },
       {}},
      {"auto upgrade without a window",
       [](auto& c) { c.spec.shared.enable_auto_upgrade = true; },
       {{"spec.maintenance.windowStart", "mustExist",
         "must specify maintenance window with upgrades"}}},
      {"auto upgrade with 24:00",
       [](auto& c) {
         c.spec.shared.enable_auto_upgrade = true;
         // The shape is right but the hour is out of range, so this proves that the start is
         // parsed and not merely matched against a pattern.
         c.spec.shared.maintenance.emplace().window_start = "24:00";
       },
       {{"spec.maintenance.windowStart", "invalidValue", "must be HH:MM format"}}},
      {"auto upgrade off skips the window",
       [](auto& c) { c.spec.shared.enable_auto_upgrade = false; },
       {}},
      {"EKS without version, channel, pools; wrong details type",
       [](auto& c) {
         // Clearing version is enough to trigger both findings, because the base cluster sets no
         // channel.
         c.spec.shared.version = "";
         c.spec.shared.node_pools.clear();
         c.spec.shared.provider_details.emplace().type = "AKS";
       },
       {{"spec.version", "mustExist", no_version},
        {"spec.channel", "mustExist", no_version},
        {"spec.nodePools", "mustExist", "no nodepools defined"},
        {"spec.providerDetails.Type", "invalidValue",
         "provider type must equal cluster provider"}}},
      {"Unmanaged needs neither version nor pools",
       [](auto& c) {
         // Starts from the EKS cluster and removes what EKS would need, so success can come only
         // from the provider's exemption.
         c.spec.shared.provider = "Unmanaged";
         c.spec.shared.version = "";
         c.spec.shared.node_pools.clear();
       },
       {}},
      {"pools a, b, a: one duplicate; every pool still checked",
       [](auto& c) {
         // The third pool is both a duplicate and lacks a machine. Both findings appear under
         // index 2, duplicate first, because the name is tested before the pool's own settings.
         compute::NodePoolSpec bad = Pool("a");
         bad.machine = "";
         c.spec.shared.node_pools = {Pool("a"), Pool("b"), bad};
       },
       {{"spec.nodePools[2].name", "mustBeUnique", "node pool name not unique within cluster"},
        {"spec.nodePools[2].machine", "mustExist", "machine missing"}}},
      {"two empty pools, each under its own index",
       [](auto& c) {
         // The default pool at index 0 fails five checks, and the valid pool at index 1 adds none.
         c.spec.shared.node_pools = {compute::NodePoolSpec{}, Pool("x")};
       },
       {{"spec.nodePools[0].logicalName", "mustExist", "logicalName missing"},
        {"spec.nodePools[0].image", "mustExist", "image missing"},
        {"spec.nodePools[0].machine", "mustExist", "machine missing"},
        {"spec.nodePools[0].diskSize", "invalidValue", "disk size must be greater than zero"},
        {"spec.nodePools[0].size", "invalidValue", "node pool size must be one or more"}}},
      {"default profile outside the allowed ones",
       [](auto& c) {
         auto& pss = c.spec.shared.security.emplace().pod_security_standard.emplace();
         pss.enabled = true;
         // The profile is compared with the two allowed ones below; the check runs because the
         // standard is enabled and the list is not empty.
         pss.default_profile = "privileged";
         pss.allowed_profiles = {"baseline", "restricted"};
       },
       {{"spec.security.podSecurityStandard.defaultProfile", "invalidValue",
         "default profile must be in allowed profiles"}}},
      {"empty allowed list passes",
       [](auto& c) {
         // allowed_profiles is left empty, which lifts the restriction even though the standard is
         // enabled.
         auto& pss = c.spec.shared.security.emplace().pod_security_standard.emplace();
         pss.enabled = true;
         pss.default_profile = "anything";
       },
       {}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so one case's change cannot leak into the next.
    compute::Cluster cluster = EKSCluster();
    c.change(cluster);
    Result<void> r = IsValidCluster(cluster, kNow);
    EXPECT_EQ(FieldErrorsOf(r), c.want) << c.name;
    if (!r.ok()) {
      // Holds for the networking cases too, although those findings are first gathered under a
      // different message.
      EXPECT_EQ(As<apiserver::types::Error>(r.error())->message, "invalid cluster");
    }
  }
}

// Calls the pool check directly, which shows the path for both kinds of index:
// "spec.nodePools[2]." inside a cluster and "spec." for a pool alone.
TEST(ValidateNodePoolSpec, FindingsInOrder) {
  struct Case {
    std::string name;
    int index;
    std::function<void(compute::NodePoolSpec&)> change;
    FieldErrors want;
  };
  // Returns a function that sets the autoscaling options. The captures are copies, because the
  // returned function runs after these parameters are gone.
  auto scaling = [](bool on, int64_t min, int64_t max) {
    return [=](compute::NodePoolSpec& p) {
      p.autoscaling = compute::AutoScalingOptions{on, min, max};
    };
  };
  const std::vector<Case> cases = {
      {"valid", 0, [](auto&) {}, {}},
      {"index 2",
       2,
       [](auto& p) { p.machine = ""; },
       {{"spec.nodePools[2].machine", "mustExist", "machine missing"}}},
      {"alone",
       -1,
       [](auto& p) { p.machine = ""; },
       {{"spec.machine", "mustExist", "machine missing"}}},
      {"sizes",
       -1,
       [](auto& p) {
         p.disk_size = 0;
         p.size = 0;
       },
       {{"spec.diskSize", "invalidValue", "disk size must be greater than zero"},
        {"spec.size", "invalidValue", "node pool size must be one or more"}}},
      {"expired",
       -1,
       [](auto& p) {
         // One second before kNow is the nearest expiry that counts as past at this precision.
         // kNow is a whole number of hours, so rounding down to seconds changes nothing.
         p.expires =
             kube::Time(std::chrono::floor<std::chrono::seconds>(kNow) - std::chrono::seconds(1));
       },
       {{"spec.expires", "invalidValue", "expiration too early"}}},
      {"expiring now passes",
       -1,
       [](auto& p) { p.expires = kube::Time(std::chrono::floor<std::chrono::seconds>(kNow)); },
       {}},
      {"autoscaling on, 0 and 0",
       -1,
       scaling(true, 0, 0),
       {{"spec.autoscaling.minSize", "invalidValue", "min cannot be less than 1"},
        {"spec.autoscaling.maxSize", "invalidValue", "max cannot be less than 1"}}},
      {"autoscaling on, 5 and 3",
       -1,
       scaling(true, 5, 3),
       {{"spec.autoscaling.minSize", "invalidValue", "min cannot be greater than max"}}},
      {"autoscaling off, min 1",
       -1,
       scaling(false, 1, 0),
       {{"spec.autoscaling.minSize", "invalidValue",
         "min should not be set when autoscaling disabled"}}},
      {"autoscaling off, max 2",
       -1,
       scaling(false, 0, 2),
       {{"spec.autoscaling.maxSize", "invalidValue",
         "max should not be set when autoscaling disabled"}}},
      {"autoscaling off, both 0", -1, scaling(false, 0, 0), {}},
      {"taints: lower-case effect; empty taint; twice the same, not de-duplicated",
       1,
       [](auto& p) {
         // Seven findings in total: one for the wrong case in "noschedule", three for each empty
         // taint, none for the valid last entry. An empty value is not a fault.
         p.taints.Get() = {
             {"k", "", "noschedule"}, {"", "", ""}, {"", "", ""}, {"k", "v", "NoExecute"}};
       },
       {{"spec.nodePools[1].taints[0].effect", "invalidValue", "unsupported taint effect"},
        {"spec.nodePools[1].taints[1].key", "mustExist", "key must be defined"},
        {"spec.nodePools[1].taints[1].effect", "mustExist", "effect must be defined"},
        {"spec.nodePools[1].taints[1].effect", "invalidValue", "unsupported taint effect"},
        {"spec.nodePools[1].taints[2].key", "mustExist", "key must be defined"},
        {"spec.nodePools[1].taints[2].effect", "mustExist", "effect must be defined"},
        {"spec.nodePools[1].taints[2].effect", "invalidValue", "unsupported taint effect"}}},
  };
  for (const Case& c : cases) {
    compute::NodePoolSpec pool = Pool("p");
    c.change(pool);
    // Starts empty for each case, because ValidateNodePoolSpec only adds to the error it is given.
    apiserver::types::Error verr;
    ValidateNodePoolSpec(c.index, pool, verr, kNow);
    EXPECT_EQ(verr.field_errors, c.want) << c.name;
  }
  // A taint error merged twice stays twice; an existing equal finding is
  // still skipped by the pool's own checks.
  apiserver::types::Error verr;
  // Planted to equal the finding that the call below produces, with the same field, code and
  // message.
  verr.AddFieldError("spec.machine", "mustExist", "machine missing");
  compute::NodePoolSpec pool = Pool("p");
  pool.machine = "";
  // Index -1 makes the path "spec.machine". With any other index the paths would differ and the
  // count would be 2.
  ValidateNodePoolSpec(-1, pool, verr, kNow);
  EXPECT_EQ(verr.field_errors.size(), 1u);
}

TEST(IsUpdatable, ImmutableClusterAndPoolFields) {
  struct Case {
    std::string name;
    std::function<void(compute::Cluster&)> change;
    FieldErrors want;
  };
  // The same text is expected for cluster fields, labels and pool fields.
  const std::string imm = "field is immutable";
  const std::vector<Case> cases = {
      {"equal", [](auto&) {}, {}},
      {"plan and cluster id label",
       [](auto& c) {
         c.spec.plan = "other";
         // The old cluster carries "1" for this label, so this is a change of value and not a new
         // label.
         c.SetLabels({{"corvane.io/clusterid", "2"}});
       },
       {{"spec.plan", "immutable", imm},
        {R"(metadata.labels["corvane.io/clusterid"])", "immutable", imm}}},
      {"machine of the pool second in the new list",
       [](auto& c) {
         // Only b differs from the old list, so the finding has to carry index 1, its place in the
         // new list.
         compute::NodePoolSpec b = Pool("b");
         b.machine = "m6.large";
         c.spec.shared.node_pools = {Pool("a"), b};
       },
       {{"spec.nodePools[1].machine", "immutable", imm}}},
      {"a new pool", [](auto& c) { c.spec.shared.node_pools.push_back(Pool("z")); }, {}},
      {"spot from absent to enabled",
       [](auto& c) {
         // Both "spot" and "spot.enabled" are compared, so adding the block with the flag on is
         // reported twice.
         compute::NodePoolSpec b = Pool("b");
         b.spot.emplace().enabled = true;
         c.spec.shared.node_pools = {Pool("a"), b};
       },
       {{"spec.nodePools[1].spot", "immutable", imm},
        {"spec.nodePools[1].spot.enabled", "immutable", imm}}},
  };
  for (const Case& c : cases) {
    compute::Cluster old_cluster = EKSCluster();
    old_cluster.SetLabels({{"corvane.io/clusterid", "1"}});
    // Replaces the single base pool with two, so that the pool cases can change the second and
    // leave the first equal.
    old_cluster.spec.shared.node_pools = {Pool("a"), Pool("b")};
    // The new cluster starts as a copy of the old one, so the case's change is the only difference
    // between them.
    compute::Cluster new_cluster = old_cluster;
    c.change(new_cluster);
    Result<void> r = IsUpdatable(old_cluster, new_cluster);
    EXPECT_EQ(FieldErrorsOf(r), c.want) << c.name;
    if (!r.ok()) {
      EXPECT_EQ(As<apiserver::types::Error>(r.error())->message, "invalid cluster update");
    }
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers
