// The managed-cluster and agent-pool records against the Azure SDK's models
// (Debian's python3-azure): the committed table is regenerated when the SDK
// is installed and must match, and the records built here for the same
// cluster must equal it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/os/process.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/aks/definitions.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::aks {
namespace {

// An absolute path, so PATH does not choose the interpreter; the probe and the generator run under
// the same one.
constexpr char kPython[] = "/usr/bin/python3";

std::string Testdata(const char* name) {
  return std::string(TQ_SOURCE_DIR) + "/server/cloudinfra/clusters/providers/aks/testdata/" + name;
}

// A missing or unreadable table gives empty text, on which Json::parse throws, so the test fails
// instead of comparing against nothing.
Json Committed() {
  std::ifstream in(Testdata("definitions.json"));
  std::stringstream s;
  s << in.rdbuf();
  return Json::parse(s.str());
}

// A failed import skips the test, but once the SDK is there a failing generator is a test failure
// and its stderr becomes the message. Both sides are compared as parsed JSON, so spacing and key
// order in the committed file do not matter.
TEST(AksSdkOracle, TableIsCurrent) {
  os::Command probe;
  probe.argv = {kPython, "-c", "import azure.mgmt.containerservice"};
  probe.capture_stdout = probe.capture_stderr = true;
  auto have = os::Run(probe);
  if (!have || !have->Success()) GTEST_SKIP() << "python3-azure is not installed";
  os::Command c;
  c.argv = {kPython, Testdata("gen_definitions.py")};
  c.capture_stdout = c.capture_stderr = true;
  auto r = os::Run(c);
  ASSERT_TRUE(r && r->Success()) << (r ? r->err : r.error().Text());
  EXPECT_EQ(Json::parse(r->out), Committed()) << "regenerate testdata/definitions.json";
}

// The values set here have to agree with those the table was generated from, so a change to this
// cluster, pool or network needs the same change in the generator and a new table.
TEST(AksSdkOracle, RecordsMatchTheSdkModels) {
  compute::Cluster cluster;
  cluster.SetNamespace("team");
  cluster.SetName("dev");
  cluster.SetLabels({{"corvane.io/clusterid", "c-1"}});
  cluster.spec.cloud_resource_name = "dev";
  cluster.spec.shared.region = "uksouth";
  cluster.spec.shared.version = "1.24.9";
  cluster.spec.shared.enable_private_cluster = true;
  cluster.spec.shared.networking.emplace().network_provider = "calico";
  auto& aks = cluster.spec.shared.provider_details.emplace().aks.emplace();
  aks.sku_tier = "Paid";
  aks.linux_profile = compute::LinuxProfile{"azureuser", {"ssh-rsa A"}};
  aks.windows_profile = compute::WindowsProfile{"pw", "admin"};
  compute::NodePoolSpec pool;
  pool.logical_name = "gpu-pool";
  pool.size = 2;
  pool.machine = "Standard_D4s_v3";
  pool.disk_size = 60;
  pool.max_pods_per_node = 30;
  pool.image = "img-1";
  pool.version = "1.24.9";
  pool.provider_details.emplace().aks.emplace().mode = "system";
  pool.autoscaling = compute::AutoScalingOptions{true, 1, 5};
  pool.spot.emplace().enabled = true;
  pool.spot->aks.emplace().max_spot_price = "0.25";
  pool.labels.Get()["role"] = "batch";
  pool.taints.Get() = {{"dedicated", "gpu", "NoSchedule"}};
  // Stored as a copy: the zones that CreateClusterDefinition writes into the cluster's pools do
  // not reach the local pool, which is why its zones are set by hand before the agent-pool record
  // is built.
  cluster.spec.shared.node_pools.push_back(pool);
  networking::ClusterNetwork network;
  network.spec.ipv4.cidr_blocks.push_back({"service", "10.96.0.0/16", 0});
  network.status.azure.emplace();
  // Exactly one subnet: the pool's vnetSubnetID is taken from it, and an empty or longer list is
  // an error.
  network.status.azure->subnet_ids = {"/subnets/aks-nodes"};

  const Json want = Committed();
  auto mc = CreateClusterDefinition(Background(), cluster, &network, {"1", "2"}, true);
  ASSERT_TRUE(mc) << mc.error().Text();
  // Read-only in this API version: the SDK leaves it out, Azure ignores it.
  (*mc)["properties"]["agentPoolProfiles"][0].erase("nodeImageVersion");
  EXPECT_EQ(*mc, want["managedCluster"]);
  pool.zones = {"1", "2"};
  auto ap = CreateNodePoolAgentDefinition(Background(), cluster, pool, network);
  ASSERT_TRUE(ap) << ap.error().Text();
  (*ap)["properties"].erase("nodeImageVersion");
  EXPECT_EQ(*ap, want["agentPool"]);
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::aks
