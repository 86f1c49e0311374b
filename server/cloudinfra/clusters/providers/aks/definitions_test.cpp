/*
 * Checks the JSON records built for a managed cluster and its agent pools, and the exact texts of
 * the errors when a record cannot be built. Helpers make a small cluster, pool and network that
 * build without error; the table-driven tests apply one change per case to fresh objects and
 * compare the fields that the change touches. Optional fields are checked for absence as well as
 * for value, since a key sent empty is not the same request as a key left out.
 */
#include "server/cloudinfra/clusters/providers/aks/definitions.h"

#include <gtest/gtest.h>

#include <functional>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::aks {
namespace {

const Context kCtx = Background();

// Sets neither version, autoscaling, spot, labels nor taints, so a case that needs one adds it
// itself. Names are passed with their "-": for "gpu-pool" the record must say "gpupool".
compute::NodePoolSpec Pool(std::string name) {
  compute::NodePoolSpec p;
  p.logical_name = std::move(name);
  p.machine = "Standard_D4s_v3";
  p.size = 2;
  p.disk_size = 60;
  p.image = "img-1";
  return p;
}

compute::Cluster NewCluster() {
  compute::Cluster c;
  c.SetNamespace("team");
  c.SetName("dev");
  c.spec.cloud_resource_name = "team-dev";
  c.spec.shared.region = "uksouth";
  c.spec.shared.version = "1.24.9";
  c.spec.shared.node_pools.push_back(Pool("system-pool"));
  return c;
}

networking::ClusterNetwork NewNetwork() {
  networking::ClusterNetwork n;
  n.spec.ipv4.cidr_blocks.push_back({"node", "10.0.0.0/16", 0});
  n.spec.ipv4.cidr_blocks.push_back({"service", "10.96.5.7/16", 0});
  n.status.azure.emplace();
  n.status.azure->subnet_ids = {"/subnets/aks-nodes"};
  return n;
}

// The first pool starts in zone 3, yet both profiles and the cluster's own spec must end with
// zones 1 and 2: the argument replaces a pool's zones and does not add to them. Of the two labels
// only the cluster id becomes a tag, and the pools carry the same tags as the cluster.
TEST(AksClusterDefinition, Fields) {
  auto cluster = NewCluster();
  cluster.SetLabels({{"corvane.io/clusterid", "c-1"}, {"other", "x"}});
  cluster.spec.shared.node_pools.push_back(Pool("b"));
  cluster.spec.shared.node_pools[0]->zones = {"3"};
  auto network = NewNetwork();
  auto def = CreateClusterDefinition(kCtx, cluster, &network, {"1", "2"}, false);
  ASSERT_TRUE(def) << def.error().Text();
  const Json& p = (*def)["properties"];
  EXPECT_EQ((*def)["location"], "uksouth");
  EXPECT_EQ((*def)["sku"], Json({{"name", "Basic"}, {"tier", "Free"}}));
  EXPECT_EQ((*def)["identity"], Json({{"type", "SystemAssigned"}}));
  EXPECT_EQ((*def)["tags"], Json({{"tessary-cluster", "c-1"}}));
  EXPECT_EQ(p["kubernetesVersion"], "1.24.9");
  EXPECT_EQ(p["dnsPrefix"], "tessary");
  EXPECT_EQ(p["enableRBAC"], true);
  EXPECT_EQ(p["enablePodSecurityPolicy"], false);
  EXPECT_EQ(p["nodeResourceGroup"], "tq-team-dev-infra-uksouth");
  EXPECT_FALSE(p.contains("apiServerAccessProfile"));
  EXPECT_FALSE(p.contains("linuxProfile"));
  EXPECT_EQ(p["networkProfile"], Json({{"networkPlugin", "azure"},
                                       {"networkPolicy", "azure"},
                                       {"loadBalancerSku", "standard"},
                                       {"serviceCidr", "10.96.5.7/16"},
                                       {"dnsServiceIP", "10.96.5.10"}}));
  ASSERT_EQ(p["agentPoolProfiles"].size(), 2u);
  for (const auto& prof : p["agentPoolProfiles"]) {
    EXPECT_EQ(prof["availabilityZones"], Json({"1", "2"}));
    EXPECT_EQ(prof["tags"], (*def)["tags"]);
  }
  EXPECT_EQ(cluster.spec.shared.node_pools[0]->zones, (std::vector<std::string>{"1", "2"}));
}

TEST(AksClusterDefinition, SwitchesAndErrors) {
  struct Case {
    std::string name;
    std::function<void(compute::Cluster&, networking::ClusterNetwork&)> change;
    bool nat = false;
    std::string path;  // JSON pointer into the definition
    Json want;         // or, with `error` set, nothing
    std::string error = {};
  };
  // Both emplace calls start from empty details and drop what was set before, so a case calls this
  // once and makes its changes through the returned reference.
  auto aks = [](compute::Cluster& c) -> compute::AKSSpec& {
    c.spec.shared.provider_details.emplace();
    return c.spec.shared.provider_details->aks.emplace();
  };
  const std::vector<Case> cases = {
      {"paid tier", [&](auto& c, auto&) { aks(c).sku_tier = "Paid"; }, false, "/sku/tier", "Paid"},
      {"paid lower case is free", [&](auto& c, auto&) { aks(c).sku_tier = "paid"; }, false,
       "/sku/tier", "Free"},
      {"calico",
       [](auto& c, auto&) { c.spec.shared.networking.emplace().network_provider = "calico"; },
       false, "/properties/networkProfile/networkPolicy", "calico"},
      {"Calico capitalised",
       [](auto& c, auto&) { c.spec.shared.networking.emplace().network_provider = "Calico"; },
       false, "/properties/networkProfile/networkPolicy", "azure"},
      {"private", [](auto& c, auto&) { c.spec.shared.enable_private_cluster = false; }, false,
       "/properties/apiServerAccessProfile", Json{{"enablePrivateCluster", false}}},
      {"nat", [](auto&, auto&) {}, true, "/properties/networkProfile/natGatewayProfile",
       Json{{"managedOutboundIPProfile", {{"count", 2}}}, {"idleTimeoutInMinutes", 4}}},
      {"dns of a /22", [](auto&, auto& n) { n.spec.ipv4.cidr_blocks[1].cidr = "172.20.8.0/22"; },
       false, "/properties/networkProfile/dnsServiceIP", "172.20.8.10"},
      {"linux profile",
       [&](auto& c, auto&) {
         aks(c).linux_profile = compute::LinuxProfile{"azureuser", {"ssh-rsa A", "ssh-rsa B"}};
       },
       false, "/properties/linuxProfile",
       Json{{"adminUsername", "azureuser"},
            {"ssh", {{"publicKeys", {{{"keyData", "ssh-rsa A"}}, {{"keyData", "ssh-rsa B"}}}}}}}},
      {"windows profile without password",
       [&](auto& c, auto&) {
         // The first member is the password; when empty it must leave its key out of the record,
         // not send an empty one.
         aks(c).windows_profile = compute::WindowsProfile{"", "admin"};
       },
       false, "/properties/windowsProfile", Json{{"adminUsername", "admin"}}},
      {"no service block", [](auto&, auto& n) { n.spec.ipv4.cidr_blocks.pop_back(); }, false, "",
       nullptr, "no service range available"},
      {"empty service range", [](auto&, auto& n) { n.spec.ipv4.cidr_blocks[1].cidr = ""; }, false,
       "", nullptr, "no service range available"},
      {"auto", [](auto&, auto& n) { n.spec.ipv4.cidr_blocks[1].cidr = "auto"; }, false, "", nullptr,
       "network assignment for the service range is not permitted"},
      {"IPv6 range", [](auto&, auto& n) { n.spec.ipv4.cidr_blocks[1].cidr = "fd00::/108"; }, false,
       "", nullptr, "service range fd00::/108 is not an IPv4 range"},
      {"malformed range", [](auto&, auto& n) { n.spec.ipv4.cidr_blocks[1].cidr = "10.96/x"; },
       false, "", nullptr, "service range 10.96/x is not an IPv4 range"},
      {"pool error wrapped", [](auto&, auto& n) { n.status.azure->subnet_ids.clear(); }, false, "",
       nullptr,
       "trying to create nodepool definition: multiple networks found in the azure fabric"},
      {"size beyond 32 bits", [](auto& c, auto&) { c.spec.shared.node_pools[0]->size = 1LL << 32; },
       false, "", nullptr,
       "trying to create nodepool definition: size 4294967296 is out of range for Azure"},
  };
  for (const auto& c : cases) {
    // Rebuilt for each case, since both the change and CreateClusterDefinition write into the
    // cluster.
    auto cluster = NewCluster();
    auto network = NewNetwork();
    c.change(cluster, network);
    auto def = CreateClusterDefinition(kCtx, cluster, &network, {}, c.nat);
    if (!c.error.empty()) {
      ASSERT_FALSE(def) << c.name;
      EXPECT_EQ(def.error().Text(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(def) << c.name << ": " << def.error().Text();
    // A path that is not in the record yields null, which no case without an error wants, so a
    // missing field fails the check instead of throwing.
    EXPECT_EQ(def->value(Json::json_pointer(c.path), Json()), c.want) << c.name;
    if (!c.nat) {
      EXPECT_FALSE((*def)["properties"]["networkProfile"].contains("natGatewayProfile")) << c.name;
    }
    EXPECT_FALSE((*def)["properties"]["networkProfile"].contains("outboundType")) << c.name;
  }
  auto cluster = NewCluster();
  auto none = CreateClusterDefinition(kCtx, cluster, nullptr, {}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "no cluster network found");
}

// The plain pool sets the baseline: lists and maps without content are sent as empty ones and
// maxPods as 0, while version, autoscaling and spot fields are left out until the pool asks for
// them. An unset mode gives User, and so does "System", as only lower-case "system" selects the
// system mode.
TEST(AksNodePoolDefinition, Fields) {
  struct Case {
    std::string name;
    std::function<void(compute::NodePoolSpec&)> change;
    Json want;  // fields that must hold these values
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases = {
      {"plain user pool",
       [](auto&) {},
       {{"name", "gpupool"},
        {"count", 2},
        {"vmSize", "Standard_D4s_v3"},
        {"osDiskSizeGB", 60},
        {"maxPods", 0},
        {"osType", "Linux"},
        {"mode", "User"},
        {"nodeImageVersion", "img-1"},
        {"vnetSubnetID", "/subnets/aks-nodes"},
        {"availabilityZones", Json::array()},
        {"nodeLabels", Json::object()},
        {"nodeTaints", Json::array()}},
       {"orchestratorVersion", "enableAutoScaling", "minCount", "maxCount", "scaleSetPriority",
        "spotMaxPrice"}},
      {"system mode",
       [](auto& p) { p.provider_details.emplace().aks.emplace().mode = "system"; },
       {{"mode", "System"}},
       {}},
      {"System capitalised is user",
       [](auto& p) { p.provider_details.emplace().aks.emplace().mode = "System"; },
       {{"mode", "User"}},
       {}},
      {"version and autoscaling",
       [](auto& p) {
         p.version = "1.24.9";
         p.autoscaling = compute::AutoScalingOptions{true, 1, 5};
       },
       {{"orchestratorVersion", "1.24.9"},
        {"enableAutoScaling", true},
        {"minCount", 1},
        {"maxCount", 5}},
       {}},
      {"autoscaling off sends no counts",
       [](auto& p) {
         // Bounds are given but must not be sent: with enabled false not even enableAutoScaling
         // itself appears.
         p.autoscaling = compute::AutoScalingOptions{false, 1, 5};
       },
       Json::object(),
       {"enableAutoScaling", "minCount", "maxCount"}},
      {"spot pool",
       [](auto& p) {
         // The price is text in the spec and a number in the record. The spot label and taint are
         // added to the pool's own, and the taint comes last, so two taints in the spec become
         // three.
         p.spot.emplace().enabled = true;
         p.spot->aks.emplace().max_spot_price = "0.25";
         p.labels.Get()["role"] = "batch";
         p.taints.Get() = {{"dedicated", "gpu", "NoSchedule"}, {"a", "b", "NoExecute"}};
       },
       {{"scaleSetPriority", "Spot"},
        {"spotMaxPrice", 0.25},
        {"nodeLabels", {{"role", "batch"}, {"kubernetes.azure.com/scalesetpriority", "spot"}}},
        {"nodeTaints",
         {"dedicated=gpu:NoSchedule", "a=b:NoExecute",
          "kubernetes.azure.com/scalesetpriority=spot:NoSchedule"}}},
       {}},
      {"spot disabled is ordinary",
       [](auto& p) { p.spot.emplace().enabled = false; },
       {{"nodeTaints", Json::array()}},
       {"scaleSetPriority"}},
  };
  // Shared by the cases: CreateNodePoolDefinition takes both as const, so only the pool has to be
  // new each time.
  auto cluster = NewCluster();
  auto network = NewNetwork();
  for (const auto& c : cases) {
    auto pool = Pool("gpu-pool");
    c.change(pool);
    auto def = CreateNodePoolDefinition(kCtx, cluster, pool, network);
    ASSERT_TRUE(def) << c.name << ": " << def.error().Text();
    // On a missing key operator[] adds a null, which then differs from the wanted value and is
    // reported. No case lists a key both as wanted and as absent, so this lookup cannot disturb
    // the check below.
    for (const auto& [k, v] : c.want.items()) EXPECT_EQ((*def)[k], v) << c.name << " " << k;
    for (const auto& k : c.absent) EXPECT_FALSE(def->contains(k)) << c.name << " " << k;
  }
}

// A pool needs exactly one subnet: two give the "multiple networks" error, and so does an empty
// list, with the same text. -(1LL << 40) is -1099511627776, which shows that the range check
// covers values far below zero too.
TEST(AksNodePoolDefinition, Errors) {
  auto cluster = NewCluster();
  struct Case {
    std::string name;
    std::function<void(compute::NodePoolSpec&, networking::ClusterNetwork&)> change;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"no azure status", [](auto&, auto& n) { n.status.azure.reset(); },
       "no azure status found in cluster network"},
      {"two subnets", [](auto&, auto& n) { n.status.azure->subnet_ids.push_back("/s2"); },
       "multiple networks found in the azure fabric"},
      {"price not a number",
       [](auto& p, auto&) {
         p.spot.emplace().enabled = true;
         p.spot->aks.emplace().max_spot_price = "cheap";
       },
       "strconv.ParseFloat: parsing \"cheap\": invalid syntax"},
      {"max pods beyond 32 bits", [](auto& p, auto&) { p.max_pods_per_node = -(1LL << 40); },
       "maxPodsPerNode -1099511627776 is out of range for Azure"},
  };
  for (const auto& c : cases) {
    auto pool = Pool("p");
    auto network = NewNetwork();
    c.change(pool, network);
    auto def = CreateNodePoolDefinition(kCtx, cluster, pool, network);
    ASSERT_FALSE(def) << c.name;
    EXPECT_EQ(def.error().Text(), c.want) << c.name;
  }
  auto network = NewNetwork();
  network.status.azure->subnet_ids.clear();
  // The agent-pool form wraps the failure with "node pool" in two words where the cluster form
  // says "nodepool", so code or tests that match the text must keep them apart.
  auto agent = CreateNodePoolAgentDefinition(kCtx, cluster, Pool("p"), network);
  ASSERT_FALSE(agent);
  EXPECT_EQ(agent.error().Text(),
            "trying to create node pool definition: multiple networks found in the azure fabric");
  auto ok = CreateNodePoolAgentDefinition(kCtx, cluster, Pool("p"), NewNetwork());
  ASSERT_TRUE(ok);
  EXPECT_FALSE((*ok)["properties"].contains("name"));
  EXPECT_EQ((*ok)["properties"]["vnetSubnetID"], "/subnets/aks-nodes");
}

// A cluster with no labels still sends tags, as an empty object, both for itself and for its pool.
TEST(AksNodePoolDefinition, CloudTagsFromIdentityLabelsOnly) {
  auto cluster = NewCluster();
  auto network = NewNetwork();
  auto def = CreateClusterDefinition(kCtx, cluster, &network, {}, false);
  ASSERT_TRUE(def);
  EXPECT_EQ((*def)["tags"], Json::object());
  EXPECT_EQ((*def)["properties"]["agentPoolProfiles"][0]["tags"], Json::object());
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::aks
