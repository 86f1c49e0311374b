// The AKS provider and its node pools against the Azure fake: the creation
// walk from an empty subscription, pools under their agent-pool names,
// deletion that spares groups this cluster did not create, and a client of
// the new cluster (a fake API server) that verifies its certificate.
#include "server/cloudinfra/clusters/providers/aks/provider.h"

#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/aks/definitions.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/azure_world.h"
#include "testing/kube/api_server.h"

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
using clusterproviders::Status;
using Json = nlohmann::json;

constexpr const char* kSub = "sub-1";
const std::string kGroupId = "/subscriptions/sub-1/resourceGroups/tq-dev-uksouth";
const std::string kClusterId =
    kGroupId + "/providers/Microsoft.ContainerService/managedClusters/dev";

class AksProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w_.fake->AddResourceSku("uksouth", "Standard_D4s_v3", {"1", "2"});
    cluster_.SetNamespace("team");
    cluster_.SetName("dev");
    cluster_.spec.cloud_resource_name = "dev";
    cluster_.spec.shared.region = "uksouth";
    cluster_.spec.shared.version = "1.24";
    compute::NodePoolSpec pool;
    pool.logical_name = "system";
    pool.machine = "Standard_D4s_v3";
    pool.size = 1;
    cluster_.spec.shared.node_pools.push_back(pool);
    network_.SetNamespace("team");
    network_.SetName("net");
    network_.spec.ipv4.cidr_blocks.push_back({"service", "10.96.0.0/16", 0});
    network_.status.azure.emplace();
    network_.status.azure->subnet_ids = {"/subnets/aks-nodes"};
  }

  std::unique_ptr<clusterproviders::Provider> Make() {
    auto p = NewProvider();
    clusterproviders::ProviderOpts opts;
    opts.CloudSession = utils::cloud::azure::Session{
        .SubscriptionID = kSub, .ClientID = "", .Auth = w_.auth, .AuthByResource = {}};
    opts.Network = &network_;
    auto r = p->Initialise(cluster_, opts);
    EXPECT_TRUE(r) << r.error().Text();
    return p;
  }

  // Calls Create until the detail changes from `detail` (at most ten times).
  Status CreateUntilNot(clusterproviders::Provider& p, const std::string& detail) {
    for (int i = 0; i < 10; ++i) {
      auto s = p.Create(w_.ctx);
      EXPECT_TRUE(s) << s.error().Text();
      if (!s || s->Detail != detail) return s ? *s : Status{};
    }
    ADD_FAILURE() << "stuck at " << detail;
    return {};
  }

  size_t Writes(const std::string& path_part) {
    size_t n = 0;
    for (const auto& r : w_.fake->Server().Requests()) {
      if (r.method != "GET" && r.path.find(path_part) != std::string::npos) ++n;
    }
    return n;
  }

  testing::AzureWorld w_;
  compute::Cluster cluster_;
  networking::ClusterNetwork network_;
};

TEST_F(AksProviderTest, CreateWalksFromAnEmptySubscription) {
  auto p = Make();
  auto first = p->Create(w_.ctx);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Detail, "Provisioning the Azure Resource Group");
  EXPECT_EQ(first->Status, "Provisioning");
  Json group = w_.fake->ArmResource(kGroupId);
  EXPECT_EQ(group["tags"]["tessary-owner"], "Cluster/team/dev");
  EXPECT_EQ(group["location"], "uksouth");

  Status s = CreateUntilNot(*p, "Provisioning the Azure Resource Group");
  EXPECT_EQ(s.Detail, "Enabling the Azure Features");
  s = CreateUntilNot(*p, "Enabling the Azure Features");
  EXPECT_EQ(s.Detail, "Creating a new managed cluster");
  EXPECT_EQ(s.Status, "Provisioning");
  // One feature registration however often the walk passed it.
  EXPECT_EQ(Writes("/features/PodSecurityPolicyPreview/register"), 1u);

  Json mc = w_.fake->ArmResource(kClusterId);
  ASSERT_FALSE(mc.is_null());
  EXPECT_EQ(mc["properties"]["agentPoolProfiles"][0]["availabilityZones"], Json({"1", "2"}));
  EXPECT_EQ(cluster_.spec.shared.node_pools[0]->zones, (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(mc["properties"]["networkProfile"].contains("natGatewayProfile"));

  s = CreateUntilNot(*p, "Creating a new managed cluster");
  for (int i = 0; i < 5 && s.Status != "Succeeded"; ++i) s = *p->Create(w_.ctx);
  EXPECT_EQ(s.Status, "Succeeded");
  ASSERT_TRUE(p->UpdateStatus(w_.ctx));
  EXPECT_FALSE(cluster_.status.kube_api_endpoint.empty());
  ASSERT_TRUE(cluster_.status.provider_status.aks);
  EXPECT_EQ(cluster_.status.provider_status.aks->infra_resource_group_name, "tq-dev-infra-uksouth");
  EXPECT_FALSE(cluster_.status.provider_status.aks->cluster_principal_id.empty());

  // Converged: no change, and an update sends nothing.
  auto changed = p->IsChanged(w_.ctx);
  ASSERT_TRUE(changed) << changed.error().Text();
  EXPECT_FALSE(changed->second);
  const size_t puts = Writes("/managedClusters/dev");
  ASSERT_TRUE(p->Update(w_.ctx));
  EXPECT_EQ(Writes("/managedClusters/dev"), puts);
}

TEST_F(AksProviderTest, ClusterWithoutNodePoolsIsAnError) {
  w_.fake->SetFeatureState("Microsoft.ContainerService", "PodSecurityPolicyPreview", "Registered");
  cluster_.spec.shared.node_pools.clear();
  auto p = Make();
  (void)p->Create(w_.ctx);
  auto r = p->Create(w_.ctx);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().Text().find("no node pools"), std::string::npos) << r.error().Text();
}

// A request that never reached Azure is a failure, not an accepted creation.
TEST_F(AksProviderTest, CreationThatNeverReachedAzureIsAnError) {
  w_.fake->SetFeatureState("Microsoft.ContainerService", "PodSecurityPolicyPreview", "Registered");
  auto p = Make();
  ASSERT_EQ(p->Create(w_.ctx)->Detail, "Provisioning the Azure Resource Group");
  testing::Answer slow;
  slow.delay = std::chrono::milliseconds(3000);
  w_.fake->Server().Enqueue("PUT", kClusterId, slow, 5);
  auto r = p->Create(WithTimeout(Background(), std::chrono::milliseconds(500)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text().rfind("trying to provision the cluster: ", 0), 0u) << r.error().Text();
}

TEST(AksVersions, EqualWithPatch) {
  struct Case {
    std::string wanted, running;
    bool equal;
  };
  const std::vector<Case> cases = {{"1.24", "1.24.9", true},     {"1.24.0", "1.24.9", true},
                                   {"1.24.10", "1.24.9", false}, {"1.25", "1.24.9", false},
                                   {"v1.24.9", "1.24.9", false}, {"1.24.9", "1.24.9", true}};
  for (const auto& c : cases) {
    auto r = IsEqualWithPatch(c.wanted, c.running);
    ASSERT_TRUE(r) << c.wanted;
    EXPECT_EQ(*r, c.equal) << c.wanted << " vs " << c.running;
  }
  EXPECT_FALSE(IsEqualWithPatch("x.y", "1.24.9"));
  EXPECT_EQ(MapProvisioningState("Updating"), "Unknown");
  EXPECT_EQ(MapProvisioningState("Creating"), "Provisioning");
}

class AksRunningCluster : public AksProviderTest {
 protected:
  void SetUp() override {
    AksProviderTest::SetUp();
    w_.fake->SetFeatureState("Microsoft.ContainerService", "PodSecurityPolicyPreview",
                             "Registered");
    p_ = Make();
    Status s;
    for (int i = 0; i < 10 && s.Status != "Succeeded"; ++i) {
      auto r = p_->Create(w_.ctx);
      ASSERT_TRUE(r) << r.error().Text();
      s = *r;
    }
    ASSERT_EQ(s.Status, "Succeeded");
  }
  compute::NodePool Pool(std::string name, int64_t size) {
    compute::NodePool np;
    np.SetNamespace("team");
    np.SetName("dev-" + name);
    np.spec.logical_name = name;
    np.spec.cloud_resource_name = name;
    np.spec.machine = "Standard_D4s_v3";
    np.spec.size = size;
    return np;
  }
  std::unique_ptr<clusterproviders::Provider> p_;
};

TEST_F(AksRunningCluster, PoolNamedWithDashIsFoundUpdatedAndDeleted) {
  auto& pools = p_->NodePools();
  auto gpu = Pool("gpu-pool", 2);
  ASSERT_TRUE(pools.Create(w_.ctx, gpu));
  EXPECT_FALSE(w_.fake->ArmResource(kClusterId + "/agentPools/gpupool").is_null());
  auto e = pools.Exists(w_.ctx, "gpu-pool");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->second);
  EXPECT_EQ(e->first.NodeCount, 2);
  auto again = pools.Create(w_.ctx, gpu);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "nodepool exists, must be updated instead");

  auto same = pools.IsChanged(w_.ctx, gpu);
  ASSERT_TRUE(same) << same.error().Text();
  EXPECT_FALSE(same->second);
  const size_t writes = Writes("/agentPools/gpupool");
  auto bigger = Pool("gpu-pool", 3);
  ASSERT_TRUE(pools.IsChanged(w_.ctx, bigger)->second);
  ASSERT_TRUE(pools.Update(w_.ctx, bigger));
  EXPECT_EQ(Writes("/agentPools/gpupool"), writes + 1);
  EXPECT_FALSE(pools.IsChanged(w_.ctx, bigger)->second);
  auto scaled = bigger;
  scaled.spec.autoscaling = compute::AutoScalingOptions{true, 1, 4};
  EXPECT_TRUE(pools.IsChanged(w_.ctx, scaled)->second);
  ASSERT_TRUE(pools.Update(w_.ctx, scaled));
  scaled.spec.size = 9;  // ignored while autoscaling
  EXPECT_FALSE(pools.IsChanged(w_.ctx, scaled)->second);

  auto list = pools.List(w_.ctx);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[1].Name, "gpupool");
  ASSERT_TRUE(pools.Delete(w_.ctx, "gpu-pool"));
  EXPECT_TRUE(w_.fake->ArmResource(kClusterId + "/agentPools/gpupool").is_null());
  EXPECT_FALSE(pools.Exists(w_.ctx, "gpu-pool")->second);
  EXPECT_TRUE(Is(pools.Delete(w_.ctx, "gpu-pool").error(), clusterproviders::ErrNodePoolNotFound));
  EXPECT_TRUE(
      Is(pools.Update(w_.ctx, Pool("gpu-pool", 1)).error(), clusterproviders::ErrNodePoolNotFound));
}

// The zones looked up for the machine type reach the caller's pool; zones
// the caller chose are sent as they are.
TEST_F(AksRunningCluster, CreateLeavesTheZonesInTheCallersPool) {
  struct Case {
    std::string name;
    std::vector<std::string> given, want;
  };
  const std::vector<Case> cases = {{"looked-up", {}, {"1", "2"}}, {"chosen", {"2"}, {"2"}}};
  for (const auto& c : cases) {
    auto pool = Pool(c.name, 1);
    pool.spec.zones = c.given;
    auto r = p_->NodePools().Create(w_.ctx, pool);
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(pool.spec.zones, c.want) << c.name;
    Json agent = w_.fake->ArmResource(kClusterId + "/agentPools/" + AgentPoolName(c.name));
    EXPECT_EQ(agent["properties"]["availabilityZones"], Json(c.want)) << c.name;
  }
}

TEST_F(AksRunningCluster, DeleteRemovesOnlyTheGroupItCreated) {
  const Json vnet = {{"id", kGroupId + "/providers/Microsoft.Network/virtualNetworks/v"},
                     {"location", "uksouth"},
                     {"tags", {{"tessary-managed", "true"}}}};
  w_.fake->PutArmResource(vnet);
  std::optional<Status> s;
  for (int i = 0; i < 10; ++i) {
    auto r = p_->Delete(w_.ctx, true);
    ASSERT_TRUE(r) << r.error().Text();
    s = *r;
    if (!s) break;
    EXPECT_EQ(s->Status, "Deleting");
  }
  EXPECT_FALSE(s.has_value());
  EXPECT_TRUE(w_.fake->ArmResource(kClusterId).is_null());
  EXPECT_TRUE(w_.fake->ArmResource(kGroupId).is_null());
  EXPECT_EQ(w_.fake->ForceDeletionTypes(),
            (std::vector<std::string>{
                "Microsoft.Compute/virtualMachines,Microsoft.Compute/virtualMachineScaleSets"}));
}

TEST_F(AksRunningCluster, ItsGroupStaysWhileItHoldsWhatThePlatformDidNotMake) {
  w_.fake->SetResourceListPageSize(1);
  const std::string ours =
      kGroupId + "/providers/Microsoft.ManagedIdentity/userAssignedIdentities/a";
  const std::string theirs = kGroupId + "/providers/Microsoft.Storage/storageAccounts/z";
  w_.fake->PutArmResource({{"id", ours}, {"tags", {{"tessary-managed", "true"}}}});
  w_.fake->PutArmResource({{"id", theirs}, {"tags", {{"team", "data"}}}});
  std::optional<Status> s = Status{};
  for (int i = 0; i < 10 && s; ++i) {
    auto r = p_->Delete(w_.ctx, true);
    ASSERT_TRUE(r) << r.error().Text();
    s = *r;
  }
  EXPECT_FALSE(s.has_value());
  EXPECT_TRUE(w_.fake->ArmResource(kClusterId).is_null());
  EXPECT_FALSE(w_.fake->ArmResource(kGroupId).is_null());
  EXPECT_FALSE(w_.fake->ArmResource(theirs).is_null());
  EXPECT_TRUE(w_.fake->ForceDeletionTypes().empty());
  // Done again at once, with no write.
  w_.fake->Server().ClearRequests();
  auto again = p_->Delete(w_.ctx, true);
  ASSERT_TRUE(again) << again.error().Text();
  EXPECT_FALSE(again->has_value());
  EXPECT_EQ(Writes("/subscriptions/"), 0u);
}

TEST_F(AksRunningCluster, GroupsOfOthersSurviveWithTheirContents) {
  struct Case {
    std::string name;
    Json tags;
  };
  const std::vector<Case> cases = {
      {"made by the network provider",
       {{"tessary-managed", "true"}, {"tessary-owner", "ClusterNetwork/team/net"}}},
      {"an override group without a mark", Json::object()},
  };
  const Json vnet = {{"id", kGroupId + "/providers/Microsoft.Network/virtualNetworks/v"},
                     {"location", "uksouth"}};
  for (const auto& c : cases) {
    Json group = w_.fake->ArmResource(kGroupId);
    group["tags"] = c.tags;
    w_.fake->PutArmResource(group);
    w_.fake->PutArmResource(vnet);
    std::optional<Status> s = Status{};
    for (int i = 0; i < 10 && s; ++i) {
      auto r = p_->Delete(w_.ctx, false);
      ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
      s = *r;
    }
    EXPECT_FALSE(s.has_value()) << c.name;
    EXPECT_FALSE(w_.fake->ArmResource(kGroupId).is_null()) << c.name;
    EXPECT_FALSE(w_.fake->ArmResource(vnet["id"]).is_null()) << c.name;
    EXPECT_TRUE(w_.fake->ForceDeletionTypes().empty()) << c.name;
  }
}

TEST_F(AksRunningCluster, ClientConfigReachesTheClusterWithTlsVerified) {
  auto api = testing::kube::FakeApiServer::Start();
  ASSERT_TRUE(api) << api.error().Text();
  (*api)->AddToken("admin-token", "admin");
  w_.fake->SetAdminKubeconfig(kClusterId, (*api)->KubeConfigYaml({{"token", "admin-token"}}));
  ASSERT_TRUE(p_->UpdateStatus(w_.ctx));
  EXPECT_TRUE(cluster_.status.ca_certificate.empty());
  cluster_.status.kube_api_endpoint = (*api)->Url();
  auto config = p_->GetClientConfig(w_.ctx);
  ASSERT_TRUE(config) << config.error().Text();
  EXPECT_EQ(config->host, (*api)->Url());
  EXPECT_FALSE(config->insecure);
  EXPECT_EQ(config->ca_data, (*api)->Certificates().ca_pem);
  auto client = p_->GetClient(w_.ctx);
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_TRUE((*client)->ServerVersion());
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::aks
