/*
 * Checks the GKE request builders, the spec-against-GKE comparisons and the validator without
 * contacting GKE. The helpers give a spec, a network and a GKE reply that agree with each other.
 * The table tests build their inputs afresh for each case, change what the case is about, and
 * compare the resulting JSON, reasons or field errors exactly. Changes to the helpers therefore
 * reach several tables at once. The last test checks the names of the fields that are sent against
 * a field list read from disk.
 */
#include "server/cloudinfra/clusters/providers/gke/definitions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/gke/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "serverinfra/apihandlers/field_errors_test.h"

namespace tq::server::cloudinfra::clusters::providers::gke {
namespace {

using apihandlers::fieldcheck::FieldErrors;
using apihandlers::fieldcheck::FieldErrorsOf;

// The logical and the cloud name are the same here, so an expected record looks the same whichever
// of the two a builder reads. 110 pods per node keeps the pool clear of the validator's minimum of
// 1.
compute::NodePoolSpec Pool(std::string name) {
  compute::NodePoolSpec p;
  p.logical_name = name;
  p.cloud_resource_name = name;
  p.machine = "e2-standard-4";
  p.image = "COS_CONTAINERD";
  p.size = 2;
  p.max_pods_per_node = 110;
  return p;
}

// This spec has to stay in step with Running(): both say version 1.27 and a pool called "compute",
// and that is why the "converged" case gives an empty update. It sets no plan, stage, provider or
// disk size, which the validator test relies on.
compute::Cluster NewCluster() {
  compute::Cluster c;
  c.SetNamespace("team");
  c.SetName("dev");
  c.spec.cloud_resource_name = "dev";
  c.spec.shared.region = "europe-west2";
  c.spec.shared.version = "1.27";
  c.spec.shared.node_pools.push_back(Pool("compute"));
  return c;
}

// The subnet has the same name as the network's cloud resource, "net", because cluster creation
// looks its subnet up by that name. The secondary ranges "pods" and "services" turn up in the
// request as the cluster and services range names.
networking::ClusterNetwork NewNetwork() {
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "net";
  networking::ClusterNetworkSubnet s;
  s.name = "net";
  s.ipv4.provider_details.emplace().gcp.emplace().secondary_ip_ranges = {
      {"10.1.0.0/16", "pods"}, {"10.2.0.0/20", "services"}};
  n.spec.subnets.push_back(s);
  return n;
}

// emplace() replaces any networking block already on the spec, so a second call would drop the
// first network. A case that wants two networks pushes the second one onto the list itself.
void AddMasterNetwork(compute::Cluster& c, std::string name, std::string cidr) {
  c.spec.shared.networking.emplace();
  c.spec.shared.networking->authorized_master_networks.Get().push_back(
      compute::AuthorizedNetwork{std::move(name), std::move(cidr)});
}

TEST(GkeClusterDefinition, FieldsAndErrors) {
  struct Case {
    std::string name;
    std::function<void(compute::Cluster&, networking::ClusterNetwork&)> change;
    std::vector<std::pair<std::string, Json>> want;  // JSON pointer into "cluster"
    std::string error = {};
  };
  // Each call starts the provider details over. A case that sets two switches calls this once and
  // reaches the same record through provider_details for the second, or the first switch would be
  // lost.
  auto gke = [](compute::Cluster& c) -> compute::GKESpec& {
    c.spec.shared.provider_details.emplace();
    return c.spec.shared.provider_details->gke.emplace();
  };
  const std::vector<Case> cases = {
      {"plain version",
       [](auto&, auto&) {},
       {{"/initialClusterVersion", "1.27"},
        {"/releaseChannel", {{"channel", "UNSPECIFIED"}}},
        {"/locations", {"europe-west2-a", "europe-west2-b"}},
        {"/network", "net"},
        {"/subnetwork", "net"},
        {"/ipAllocationPolicy",
         {{"useIpAliases", true},
          {"createSubnetwork", false},
          {"clusterSecondaryRangeName", "pods"},
          {"servicesSecondaryRangeName", "services"}}},
        {"/workloadIdentityConfig/identityNamespace", "p1.svc.id.goog"},
        {"/addonsConfig/horizontalPodAutoscaling", Json::object()},
        {"/addonsConfig/istioConfig", {{"auth", "AUTH_NONE"}, {"disabled", true}}},
        {"/masterAuthorizedNetworksConfig", Json::object()},
        {"/networkPolicy", {{"enabled", true}, {"provider", "CALICO"}}},
        {"/nodePools/0/config/tags", {"dev"}},
        {"/nodePools/0/autoscaling", Json::object()}}},
      {"Latest is the regular channel",
       [](auto& c, auto&) { c.spec.shared.version = "Latest"; },
       {{"/releaseChannel", {{"channel", "REGULAR"}}}, {"/initialClusterVersion", nullptr}}},
      {"GKE switches absent are off",
       [&](auto& c, auto&) { gke(c); },
       {{"/addonsConfig/horizontalPodAutoscaling", {{"disabled", true}}},
        {"/addonsConfig/httpLoadBalancing", {{"disabled", true}}},
        {"/shieldedNodes", {{"enabled", false}}},
        {"/loggingService", nullptr}}},
      {"logging and monitoring",
       [&](auto& c, auto&) {
         gke(c).enable_stack_driver_logging = true;
         c.spec.shared.provider_details->gke->enable_stack_driver_metrics = true;
       },
       {{"/loggingService", "logging.googleapis.com/kubernetes"},
        {"/monitoringService", "monitoring.googleapis.com/kubernetes"}}},
      {"private",
       [&](auto& c, auto&) {
         c.spec.shared.enable_private_cluster = true;
         gke(c).master_ipv4_cidr = "172.16.0.0/28";
       },
       {{"/privateClusterConfig",
         {{"enablePrivateNodes", true}, {"masterIpv4CidrBlock", "172.16.0.0/28"}}}}},
      {"master networks and window",
       [](auto& c, auto&) {
         AddMasterNetwork(c, "office", "1.2.3.0/24");
         // The expected window holds the start time alone, and the comparison covers the whole
         // object, so the "4h" duration must not appear in the request.
         c.spec.shared.maintenance = compute::MaintenanceWindow{"03:00", "4h"};
       },
       {{"/masterAuthorizedNetworksConfig",
         {{"cidrBlocks", {{{"cidrBlock", "1.2.3.0/24"}, {"displayName", "office"}}}},
          {"enabled", true}}},
        {"/maintenancePolicy/window/dailyMaintenanceWindow", {{"startTime", "03:00"}}}}},
      {"pool taints, spot and autoscaling",
       [](auto& c, auto&) {
         auto& p = *c.spec.shared.node_pools[0];
         // "NoSchedule" maps to GKE's NO_SCHEDULE, while "Sometimes", which is no known effect,
         // maps to an empty string and its taint is still sent. The spot setting below comes out
         // as "preemptible".
         p.taints.Get() = {{"a", "b", "NoSchedule"}, {"c", "d", "Sometimes"}};
         p.spot.emplace().enabled = true;
         p.autoscaling = compute::AutoScalingOptions{true, 1, 3};
       },
       {{"/nodePools/0/config/taints",
         {{{"key", "a"}, {"value", "b"}, {"effect", "NO_SCHEDULE"}},
          {{"key", "c"}, {"value", "d"}, {"effect", ""}}}},
        {"/nodePools/0/config/preemptible", true},
        {"/nodePools/0/autoscaling",
         {{"enabled", true}, {"minNodeCount", 1}, {"maxNodeCount", 3}}}}},
      {"no subnet named like the network",
       [](auto&, auto& n) { n.spec.subnets[0].name = "x"; },
       {},
       "network does not have expected subnet net defined"},
      {"private without details",
       [](auto& c, auto&) { c.spec.shared.enable_private_cluster = true; },
       {},
       "spec.providerDetails is required for GKE private networking"},
      {"private without gke details",
       [](auto& c, auto&) {
         c.spec.shared.enable_private_cluster = true;
         c.spec.shared.provider_details.emplace();
       },
       {},
       "spec.providerDetails.gke is required for GKE private networking"},
      {"private without master range",
       [&](auto& c, auto&) {
         c.spec.shared.enable_private_cluster = true;
         gke(c);
       },
       {},
       "spec.providerDetails.gke.masterIPV4Cidr is required for GKE private networking"},
  };
  for (const auto& c : cases) {
    auto cluster = NewCluster();
    auto network = NewNetwork();
    // Both records were just built for this case, so a change made here cannot leak into the next
    // one.
    c.change(cluster, network);
    auto r = CreateClusterDefinition(cluster, network, "p1", {"europe-west2-a", "europe-west2-b"});
    // A case with an error text expects creation to fail with exactly that text; its empty `want`
    // list is not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ((*r)["projectId"], "p1");
    for (const auto& [path, want] : c.want) {
      // A pointer that leads nowhere yields the null default, so a wanted nullptr means "this
      // field is not sent". For "Latest", that is how the table proves that a channel goes out
      // without an initialClusterVersion.
      EXPECT_EQ((*r)["cluster"].value(Json::json_pointer(path), Json()), want) << c.name << path;
    }
  }
}

// GKE's reply for a cluster that already matches NewCluster(). It has no release channel and no
// authorized networks, so the comparison must treat their absence as equal to a plain version and
// an empty network list.
Json Running() {
  return {{"currentMasterVersion", "1.27"},
          {"currentNodeVersion", "1.27"},
          {"workloadIdentityConfig", {{"identityNamespace", "p1.svc.id.goog"}}},
          {"nodePools", {{{"name", "compute"}, {"autoscaling", Json::object()}}}}};
}

TEST(GkeUpdateDefinition, FieldsAndReasons) {
  struct Case {
    std::string name;
    std::function<void(compute::Cluster&, Json&)> change;
    Json update;
    std::vector<std::string> reasons;
  };
  const std::vector<Case> cases = {
      {"converged", [](auto&, auto&) {}, Json::object(), {}},
      {"master networks added",
       [](auto& c, auto&) { AddMasterNetwork(c, "o", "1.2.3.0/24"); },
       {{"desiredMasterAuthorizedNetworksConfig",
         {{"cidrBlocks", {{{"cidrBlock", "1.2.3.0/24"}, {"displayName", "o"}}}},
          {"enabled", true}}}},
       {"master authorized networks added"}},
      {"master networks removed",
       [](auto&, auto& g) {
         g["masterAuthorizedNetworksConfig"] = {
             {"enabled", true},
             {"cidrBlocks", {{{"displayName", "o"}, {"cidrBlock", "1.2.3.0/24"}}}}};
       },
       {{"desiredMasterAuthorizedNetworksConfig", {{"enabled", false}}}},
       {"master authorized networks removed"}},
      {"the empty config creation sends is no change",
       [](auto&, auto& g) { g["masterAuthorizedNetworksConfig"] = Json::object(); },
       Json::object(),
       {}},
      {"master networks in another order are unchanged",
       [](auto& c, auto& g) {
         // The spec lists a then b and the reply lists b then a, each with the same range, so an
         // order-sensitive comparison would report a change here.
         AddMasterNetwork(c, "a", "1.0.0.0/24");
         c.spec.shared.networking->authorized_master_networks.Get().push_back(
             compute::AuthorizedNetwork{"b", "2.0.0.0/24"});
         g["masterAuthorizedNetworksConfig"] = {
             {"enabled", true},
             {"cidrBlocks",
              {{{"displayName", "b"}, {"cidrBlock", "2.0.0.0/24"}},
               {{"displayName", "a"}, {"cidrBlock", "1.0.0.0/24"}}}}};
       },
       Json::object(),
       {}},
      {"workload identity",
       [](auto&, auto& g) { g.erase("workloadIdentityConfig"); },
       {{"desiredWorkloadIdentityConfig", {{"identityNamespace", "p1.svc.id.goog"}}}},
       {"workload identity enabled"}},
      {"master version first",
       [](auto& c, auto&) { c.spec.shared.version = "1.28"; },
       {{"desiredMasterVersion", "1.28"}},
       {"cluster version changed from 1.27 to 1.28"}},
      {"then node version",
       [](auto&, auto& g) { g["currentNodeVersion"] = "1.26"; },
       {{"desiredNodeVersion", "1.27"}},
       {"node version changed from 1.26 to 1.27"}},
      // A capitalised channel is a channel, never a master version GKE refuses.
      {"Latest is the regular channel",
       [](auto& c, auto& g) {
         c.spec.shared.version = "Latest";
         g["releaseChannel"] = {{"channel", "UNSPECIFIED"}};
       },
       {{"desiredReleaseChannel", {{"channel", "REGULAR"}}}},
       {"release channel changed from UNSPECIFIED to REGULAR"}},
      {"shielded nodes stop the rest",
       [](auto& c, auto& g) {
         // Three things differ, but the expected update has two: workload identity is compared
         // before shielded nodes, and turning shielded nodes on ends the comparison. The move to
         // 1.28 is left for a later pass, once GKE reports the nodes as shielded.
         c.spec.shared.provider_details.emplace().gke.emplace().enable_shielded_nodes = true;
         c.spec.shared.version = "1.28";
         g.erase("workloadIdentityConfig");
       },
       {{"desiredWorkloadIdentityConfig", {{"identityNamespace", "p1.svc.id.goog"}}},
        {"desiredShieldedNodes", {{"enabled", true}}}},
       {"workload identity enabled", "shielded nodes enabled"}},
      {"pool autoscaling, no reason",
       [](auto& c, auto&) {
         // GKE's pool reports an empty autoscaling object, so this differs. The update is filled
         // while the reasons stay empty, so callers must judge by the update, not by the reasons,
         // whether there is work to do.
         c.spec.shared.node_pools[0]->autoscaling = compute::AutoScalingOptions{true, 1, 4};
       },
       {{"desiredNodePoolId", "compute"},
        {"desiredNodePoolAutoscaling",
         {{"enabled", true}, {"maxNodeCount", 4}, {"minNodeCount", 1}}}},
       {}},
      {"pod security policy",
       [](auto&, auto& g) {
         g["podSecurityPolicyConfig"] = {{"enabled", true}};
       },
       {{"desiredPodSecurityPolicyConfig", Json::object()}},
       {"pod security policy disabled"}},
  };
  for (const auto& c : cases) {
    auto cluster = NewCluster();
    Json gke = Running();
    c.change(cluster, gke);
    UpdateDefinition d = CreateUpdateDefinition(cluster, "p1", gke);
    EXPECT_EQ(d.name, "projects/p1/locations/europe-west2/clusters/dev");
    // The whole update is compared, so an extra field fails a case just as a missing one does.
    EXPECT_EQ(d.update, c.update) << c.name;
    EXPECT_EQ(d.reasons, c.reasons) << c.name;
  }
}

TEST(GkeLabelAndPoolUpdates, OnlyWhatDiffers) {
  auto cluster = NewCluster();
  // The cluster has no tags of its own yet. A label that GKE holds and the spec does not know,
  // x=y, is no reason for an update.
  EXPECT_FALSE(CreateUpdateLabelDefinition(cluster, {{"resourceLabels", {{"x", "y"}}}}));
  // This cluster label is sent to GKE under the key "tessary-cluster", as the expected record
  // below shows.
  cluster.SetLabels({{"corvane.io/clusterid", "c-1"}});
  auto labels = CreateUpdateLabelDefinition(
      cluster, {{"resourceLabels", {{"x", "y"}}}, {"labelFingerprint", "fp1"}});
  ASSERT_TRUE(labels);
  // GKE's call replaces the whole label set, so the foreign x=y has to be sent back along with the
  // new tag or it would be deleted. The fingerprint from the same reply goes with it, so GKE can
  // refuse the write if the labels have changed meanwhile.
  EXPECT_EQ(*labels, Json({{"resourceLabels", {{"x", "y"}, {"tessary-cluster", "c-1"}}},
                           {"labelFingerprint", "fp1"}}));
  EXPECT_FALSE(
      CreateUpdateLabelDefinition(cluster, {{"resourceLabels", {{"tessary-cluster", "c-1"}}}}));

  struct Case {
    std::string name;
    std::vector<std::string> zones;
    std::string image;
    Json gke;
    Json want;
  };
  // The first two cases show that the pool's zones are sorted and GKE's are taken as they come:
  // b,a against a,b is a match, but a,b against b,a sends the locations. In the third both image
  // and zones differ and the image alone is sent, leaving the zones to the next round.
  const std::vector<Case> cases = {
      {"sorted zones match",
       {"b", "a"},
       "COS",
       {{"config", {{"imageType", "COS"}}}, {"locations", {"a", "b"}}},
       Json::object()},
      {"GKE's order differs",
       {"a", "b"},
       "COS",
       {{"config", {{"imageType", "COS"}}}, {"locations", {"b", "a"}}},
       {{"locations", {"a", "b"}}}},
      {"image first",
       {"c"},
       "UBUNTU",
       {{"config", {{"imageType", "COS"}}}, {"locations", {"a"}}},
       {{"imageType", "UBUNTU"}}},
  };
  for (const auto& c : cases) {
    auto pool = Pool("p");
    pool.zones = c.zones;
    pool.image = c.image;
    EXPECT_EQ(CreateNodePoolUpdateDefinition(pool, c.gke), c.want) << c.name;
  }
}

TEST(GkeValidator, Rules) {
  struct Case {
    std::string name;
    std::function<void(compute::Cluster&)> change;
    FieldErrors want;
  };
  auto provider = [](compute::Cluster& c, std::string name) {
    auto& n = c.spec.shared.networking.emplace();
    n.authorized_networks.Get();
    n.authorized_master_networks.Get();
    n.network_provider = std::move(name);
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {}},
      {"Calico any case", [&](auto& c) { provider(c, "CaLiCo"); }, {}},
      {"other provider",
       [&](auto& c) { provider(c, "cni"); },
       {{"spec.networking.networkProvider", "invalidValue", "only calico supported"}}},
      {"no max pods",
       [](auto& c) { c.spec.shared.node_pools[0]->max_pods_per_node = 0; },
       {{"spec.nodePools[0].maxPodsPerNode", "invalidValue", "max pods per node must be postive"}}},
  };
  auto v = NewValidator();
  for (const auto& c : cases) {
    auto cluster = NewCluster();
    // The shared rules run before the GKE ones and end the check on failure. These fields get a
    // case past them, so that the errors seen are those of the GKE rules.
    cluster.spec.plan = "plan";
    cluster.spec.stage = "dev";
    cluster.spec.shared.provider = "GKE";
    cluster.spec.shared.node_pools[0]->disk_size = 30;
    c.change(cluster);
    auto r = v->IsValid(Background(), cluster);
    EXPECT_EQ(FieldErrorsOf(r), c.want) << c.name << ": " << (r ? "" : r.error().Text());
  }
  // The shared rules answer alone.
  auto bad = NewCluster();
  // This pool breaks the GKE rule too, but the cluster lacks the plan and the other fields filled
  // in above. The error must come without the text "cluster invalid", the message of the GKE
  // rules, which shows that they were not reached.
  bad.spec.shared.node_pools[0]->max_pods_per_node = 0;
  auto shared = v->IsValid(Background(), bad);
  ASSERT_FALSE(shared);
  EXPECT_EQ(shared.error().Text().find("cluster invalid"), std::string::npos);
  EXPECT_FALSE(v->IsInstanceTypeValid(Background(), "e2-micro"));
  EXPECT_TRUE(v->IsInstanceTypeValid(Background(), "e2-standard-4"));
}

// Every top-level field sent is one gcloud's generated client knows for its
// message (lib/gcp/testdata/methods.json).
TEST(GkeWireOracle, FieldsAreTheApis) {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/lib/gcp/testdata/methods.json");
  std::stringstream text;
  text << in.rdbuf();
  // If the file cannot be read the text is empty and the parse throws, so a missing list fails the
  // test instead of passing it with nothing checked.
  const Json messages = Json::parse(text.str())["messages"];
  // Looks at the keys of the record itself and does not descend. Nested records need a call of
  // their own, as the first node pool gets below. The ASSERT leaves this lambda, not the test.
  auto check = [&](const Json& record, const std::string& message) {
    ASSERT_TRUE(messages.contains(message)) << message;
    for (const auto& [key, value] : record.items()) {
      EXPECT_TRUE(messages[message].contains(key)) << message << " has no field " << key;
    }
  };
  auto cluster = NewCluster();
  // Turns on optional parts of the spec so that their fields are present in the request; a field
  // that is not sent is not checked.
  cluster.spec.shared.enable_private_cluster = true;
  auto& gke = cluster.spec.shared.provider_details.emplace().gke.emplace();
  gke.master_ipv4_cidr = "172.16.0.0/28";
  gke.enable_stack_driver_logging = gke.enable_stack_driver_metrics = true;
  cluster.spec.shared.maintenance = compute::MaintenanceWindow{"03:00", ""};
  AddMasterNetwork(cluster, "o", "1.2.3.0/24");
  auto created = CreateClusterDefinition(cluster, NewNetwork(), "p1", {"europe-west2-a"});
  ASSERT_TRUE(created) << created.error().Text();
  check((*created)["cluster"], "container.Cluster");
  check((*created)["cluster"]["nodePools"][0], "container.NodePool");

  // One comparison cannot produce every update field, since a version step or shielded nodes may
  // hold others back. The loop runs one change at a time on fresh input and merges the keys.
  Json all = Json::object();
  for (auto change : std::vector<std::function<void(compute::Cluster&, Json&)>>{
           [](auto&c, auto&g) {
             c.spec.shared.node_pools[0]->autoscaling = compute::AutoScalingOptions{true, 1, 2};
             g["podSecurityPolicyConfig"] = {{"enabled", true}};
             g.erase("workloadIdentityConfig");
           },
           [](auto&c, auto&) { c.spec.shared.version = "1.28"; },
           [](auto&, auto&g) { g["currentNodeVersion"] = "1.26"; },
           [](auto&c, auto&) { c.spec.shared.version = "stable"; },
           [](auto&c, auto&) {
             c.spec.shared.provider_details.emplace().gke.emplace().enable_shielded_nodes = true;
           }}) {
    auto c = NewCluster();
    AddMasterNetwork(c, "o", "1.2.3.0/24");
    Json g = Running();
    change(c, g);
    // Merging overwrites equal keys, so the authorized-networks field, which each round produces,
    // counts once.
    all.update(CreateUpdateDefinition(c, "p1", g).update);
  }
  // Nine distinct fields: authorized networks, pool id, pool autoscaling, pod security, workload
  // identity, master version, node version, release channel and shielded nodes. Without the count,
  // a change that stopped producing its field would shrink the check unnoticed. A new update field
  // needs a round above and a higher number.
  EXPECT_EQ(all.size(), 9u) << all.dump();
  check(all, "container.ClusterUpdate");
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::gke
