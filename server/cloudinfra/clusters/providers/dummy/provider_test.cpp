/*
 * Exercises the fake cluster providers through the same interface callers use: create, update,
 * delete, node pools, client config and the in-memory API server. The fixture owns one cluster
 * object and hands it to each fake, and the tests edit that object between calls to simulate a
 * changed specification. Because the fakes share one process-wide table, several tests drive two
 * of them over the same cluster and expect each to see what the other did. That sharing is also
 * why the table is emptied before each test.
 */
#include "server/cloudinfra/clusters/providers/dummy/provider.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/status.h"
#include "lib/kube/unstructured.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/status_matchers.h"

namespace tq::server::cloudinfra::clusters::providers::dummy {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

// Wraps a label selector such as "app=x" in list options that are otherwise default, so that List
// calls below stay on one line.
kube::ListOptions Selected(std::string selector) {
  kube::ListOptions o;
  o.label_selector = std::move(selector);
  return o;
}

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
using clusterproviders::ErrNodePoolNotFound;
using clusterproviders::ProviderOpts;

// The fakes made by Make keep seeing later edits to cluster_, and UpdateStatus writes back into
// it, so cluster_ has to outlive them. Providers held as locals of a test body satisfy this, since
// they are destroyed before the fixture's members.
class DummyClusters : public ::testing::Test {
 protected:
  void SetUp() override {
    // The table outlives a single test, so an entry for team/dev left by an earlier test would
    // otherwise start this one partway through its walk.
    ResetForTesting();
    cluster_.SetNamespace("team");
    cluster_.SetName("dev");
    cluster_.spec.cloud_resource_name = "team-dev";
    cluster_.spec.shared.version = "1.30";
    cluster_.spec.shared.region = "westeurope";
    // Initialise refuses options that hold neither a kube client nor a network unless ReadOnly is
    // set. This flag lets the tests run with neither.
    opts_.ReadOnly = true;
  }
  std::unique_ptr<clusterproviders::Provider> Make(
      std::unique_ptr<clusterproviders::Provider> (*factory)() = NewDummyProvider) {
    auto p = factory();
    EXPECT_TRUE(p->Initialise(cluster_, opts_));
    return p;
  }
  // Gives the pool a cloud name that differs from its own: "plain" becomes "cloud-plain". Lookups
  // by pool name and names reported in results can then be told apart.
  compute::NodePool Pool(std::string name, int64_t size, std::string version = "") {
    compute::NodePool np;
    np.SetName(name);
    np.spec.cloud_resource_name = "cloud-" + name;
    np.spec.size = size;
    np.spec.version = std::move(version);
    return np;
  }
  const Context ctx_ = Background();
  compute::Cluster cluster_;
  ProviderOpts opts_;
};

TEST_F(DummyClusters, InitialiseNeedsClientNetworkOrReadOnly) {
  auto p = NewDummyProvider();
  auto r = p->Initialise(cluster_, ProviderOpts{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Text(), "either kube client or existing network required for cluster");
}

// Two fakes of one cluster share the entry: the walks run across them.
TEST_F(DummyClusters, ProvisioningAndDeletionWalksSharedBetweenFakes) {
  auto a = Make();
  auto b = Make();
  // Initialise alone does not make the cluster exist; that takes the first Create. Deleting at
  // this stage succeeds and returns an empty optional instead of a status.
  auto before = b->Exists(ctx_);
  ASSERT_TRUE(before);
  EXPECT_FALSE(before->second);
  auto gone = a->Delete(ctx_, true);
  ASSERT_TRUE(gone);
  EXPECT_FALSE(gone->has_value());

  struct Step {
    std::string detail, status;
  };
  const std::vector<Step> walk = {{"Creating a new managed cluster", "Provisioning"},
                                  {"Cluster running", "Succeeded"},
                                  {"Cluster is Succeeded", "Succeeded"}};
  // Calls alternate between the fakes: a makes the first, b the second, a the third. The details
  // come out in the expected order only if progress is held in the shared entry and not in each
  // provider.
  for (size_t i = 0; i < walk.size(); ++i) {
    auto s = (i % 2 == 0 ? a : b)->Create(ctx_);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->Name, "team-dev");
    EXPECT_EQ(s->Detail, walk[i].detail) << i;
    EXPECT_EQ(s->Status, walk[i].status) << i;
    if (i == 0) {
      auto e = b->Exists(ctx_);
      ASSERT_TRUE(e);
      EXPECT_TRUE(e->second);
      EXPECT_EQ(e->first.Status, "Provisioning");
    }
  }
  // Both calls still answer "Deleting"; the second one also drops the entry. Afterwards the seeded
  // objects are gone, and Create on a fake made earlier fails because it does not bring the entry
  // back.
  for (int i = 0; i < 2; ++i) {
    auto d = b->Delete(ctx_, false);
    ASSERT_TRUE(d);
    ASSERT_TRUE(d->has_value());
    EXPECT_EQ((*d)->Status, "Deleting");
    EXPECT_EQ((*d)->Detail, "Deleting the managed cluster");
  }
  EXPECT_TRUE(ClusterObjects("team", "dev").empty());
  EXPECT_FALSE(a->Create(ctx_));
}

TEST_F(DummyClusters, VersionChangesAndStatus) {
  auto p = Make();
  ASSERT_TRUE(p->Create(ctx_));
  auto same = p->IsChanged(ctx_);
  ASSERT_TRUE(same);
  EXPECT_FALSE(same->second);
  // Edits the object the provider was initialised with, without a new Initialise, so IsChanged has
  // to compare the current specification with the recorded version.
  cluster_.spec.shared.version = "1.31";
  auto changed = p->IsChanged(ctx_);
  ASSERT_TRUE(changed);
  EXPECT_TRUE(changed->second);
  EXPECT_EQ(changed->first.Status, "Provisioning");
  // After an Update to "latest" the cluster must count as unchanged, otherwise a caller that
  // updates until nothing differs would never stop. Going back to "1.31" must settle in the same
  // way.
  cluster_.spec.shared.version = "latest";
  ASSERT_TRUE(p->Update(ctx_));
  EXPECT_FALSE(p->IsChanged(ctx_)->second);
  cluster_.spec.shared.version = "1.31";
  ASSERT_TRUE(p->Update(ctx_));
  EXPECT_FALSE(p->IsChanged(ctx_)->second);

  // A fake of another kind over the same cluster. The expected resource group name carries
  // "team-dev" and the region "westeurope" from SetUp, and the block of a different cloud must
  // stay unset.
  auto aks = Make(NewAKSDummyProvider);
  ASSERT_TRUE(aks->UpdateStatus(ctx_));
  EXPECT_EQ(cluster_.status.kube_api_endpoint, "dummyendpoint");
  EXPECT_EQ(cluster_.status.version, "1.31");
  ASSERT_TRUE(cluster_.status.provider_status.aks);
  EXPECT_EQ(cluster_.status.provider_status.aks->infra_resource_group_name,
            "tq-team-dev-infra-westeurope");
  EXPECT_FALSE(cluster_.status.provider_status.eks);
}

TEST_F(DummyClusters, VariantsNeedTheirCloudBlock) {
  struct Case {
    std::unique_ptr<clusterproviders::Provider> (*factory)();
    std::string want;
    std::function<void(networking::ClusterNetwork&)> fill;
  };
  const std::vector<Case> cases = {
      {NewEKSDummyProvider, "must provide valid AWS VPC details",
       [](auto& n) { n.status.aws.emplace(); }},
      {NewAKSDummyProvider, "must provide valid Azure details",
       [](auto& n) { n.status.azure.emplace(); }},
      {NewGKEDummyProvider, "must provide valid GCP network details",
       [](auto& n) { n.status.gcp.emplace(); }},
  };
  for (const auto& c : cases) {
    networking::ClusterNetwork network;
    ProviderOpts opts;
    // A network stands in for ReadOnly here, so Initialise gets past the general check and reaches
    // the one for the cloud block. The same network object fails while the block is absent and
    // passes once fill has added it, even with default contents.
    opts.Network = &network;
    auto bad = c.factory()->Initialise(cluster_, opts);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), c.want);
    c.fill(network);
    EXPECT_TRUE(c.factory()->Initialise(cluster_, opts)) << c.want;
  }
}

TEST_F(DummyClusters, NodePools) {
  auto p = Make();
  auto& pools = p->NodePools();
  EXPECT_TRUE(Is(pools.Delete(ctx_, "never").error(), ErrNodePoolNotFound));
  auto plain = Pool("plain", 2);
  ASSERT_TRUE(pools.Create(ctx_, plain));
  auto dup = pools.Create(ctx_, plain);
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().Text(), "nodepool exists, must be updated instead");

  struct Case {
    std::string name;
    compute::NodePool pool;
    bool changed;
  };
  auto scaled = Pool("plain", 2);
  scaled.spec.autoscaling =
      compute::AutoScalingOptions{.enabled = true, .min_size = 1, .max_size = 3};
  // Each row is compared with the pool stored by Create: size 2, no version, no autoscaling.
  // IsChanged only reads, so the rows do not affect one another.
  const std::vector<Case> cases = {
      {"same spec", Pool("plain", 2), false},
      {"size", Pool("plain", 3), true},
      {"version never recorded by Create", Pool("plain", 2, "1.30"), true},
      {"autoscaling added", scaled, true},
  };
  for (const auto& c : cases) {
    auto r = pools.IsChanged(ctx_, c.pool);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->second, c.changed) << c.name;
    EXPECT_EQ(r->first.Name, "cloud-plain") << c.name;
  }
  // Update records the version that Create left out, so the same pool now compares equal. The next
  // Update stores autoscaling as well, which makes the plain pool differ again.
  ASSERT_TRUE(pools.Update(ctx_, Pool("plain", 2, "1.30")));
  EXPECT_FALSE(pools.IsChanged(ctx_, Pool("plain", 2, "1.30"))->second);
  ASSERT_TRUE(pools.Update(ctx_, scaled));
  EXPECT_TRUE(pools.IsChanged(ctx_, Pool("plain", 2))->second);
  auto e = pools.Exists(ctx_, "plain");
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->second);
  // The count is the size given in the specification, 2, not a bound of the autoscaling range of 1
  // to 3.
  EXPECT_EQ(e->first.NodeCount, 2);
  EXPECT_TRUE(Is(pools.IsChanged(ctx_, Pool("other", 1)).error(), ErrNodePoolNotFound));
  EXPECT_TRUE(Is(pools.Update(ctx_, Pool("other", 1)).error(), ErrNodePoolNotFound));
  ASSERT_TRUE(pools.Delete(ctx_, "plain"));
  EXPECT_TRUE(pools.List(ctx_)->empty());
}

TEST_F(DummyClusters, ClientConfigAndSeedObjects) {
  auto p = Make();
  for (auto [endpoint, want] : {std::pair{"10.0.0.1:443", "https://10.0.0.1:443"},
                                std::pair{"http://api:80", "http://api:80"}}) {
    cluster_.status.kube_api_endpoint = endpoint;
    auto c = p->GetClientConfig(ctx_);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->host, want);
    EXPECT_FALSE(c->bearer_token.empty());
    EXPECT_TRUE(c->ca_data.empty());
  }
  // No Create has run in this test: Initialise is enough to seed the two objects.
  auto objects = ClusterObjects("team", "dev");
  ASSERT_EQ(objects.size(), 2u);
  EXPECT_EQ(objects[1].GetName(), "tq-cluster-admin-secret");
  EXPECT_EQ(objects[1].GetNamespace(), "kube-system");
  // Secret data holds base64 text, so the token is decoded before its ending is compared.
  auto token = encoding::Base64Decode(objects[1].Object()["data"]["token"].get<std::string>());
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->ends_with("-team-dev"));
  EXPECT_EQ(GetAuthProxyEndpoint().rfind("https://", 0), 0u);
}

// The fake cluster's client works over the seeded objects, and what one
// fake writes another made for the same cluster reads.
TEST_F(DummyClusters, ClientOverTheSeededObjects) {
  auto p = Make();
  TQ_ASSERT_OK_AND_ASSIGN(auto client, p->GetClient(ctx_));
  TQ_ASSERT_OK_AND_ASSIGN(
      auto secret, client->Get({"", "v1", "Secret"}, "kube-system", "tq-cluster-admin-secret"));
  auto token = encoding::Base64Decode(secret.Object()["data"]["token"].get<std::string>());
  ASSERT_TRUE(token);
  EXPECT_TRUE(token->ends_with("-team-dev"));
  TQ_ASSERT_OK_AND_ASSIGN(
      auto account, client->Get({"", "v1", "ServiceAccount"}, "kube-system", "tq-cluster-admin"));
  EXPECT_EQ(account.Object()["secrets"][0]["name"], "tq-cluster-admin-secret");
  auto missing = client->Get({"", "v1", "Secret"}, "kube-system", "nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(kube::IsNotFound(missing.error())) << missing.error().Text();

  kube::Unstructured cm(nlohmann::json{
      {"apiVersion", "v1"},
      {"kind", "ConfigMap"},
      {"metadata",
       {{"name", "aws-auth"}, {"namespace", "kube-system"}, {"labels", {{"app", "x"}}}}},
      {"data", {{"mapRoles", "[]"}}}});
  TQ_ASSERT_OK(client->Create(cm));
  EXPECT_TRUE(kube::IsAlreadyExists(client->Create(cm).error()));
  // This fake is made after the write, so it finds the ConfigMap only if Initialise keeps the
  // existing entry instead of seeding a new one.
  auto again = Make();
  TQ_ASSERT_OK_AND_ASSIGN(auto other, again->GetClient(ctx_));
  TQ_ASSERT_OK_AND_ASSIGN(auto listed,
                          other->List({"", "v1", "ConfigMap"}, "kube-system", Selected("app=x")));
  ASSERT_EQ(listed["items"].size(), 1u);
  TQ_ASSERT_OK_AND_ASSIGN(auto none,
                          other->List({"", "v1", "ConfigMap"}, "kube-system", Selected("app=y")));
  EXPECT_TRUE(none["items"].empty());
  TQ_ASSERT_OK(other->Delete({"", "v1", "ConfigMap"}, "kube-system", "aws-auth"));
  EXPECT_TRUE(
      kube::IsNotFound(client->Get({"", "v1", "ConfigMap"}, "kube-system", "aws-auth").error()));

  // A cluster the store has forgotten has none.
  ResetForTesting();
  // The provider still exists but its entry does not, and GetClient must report that instead of
  // quietly starting an empty API server.
  auto gone = p->GetClient(ctx_);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().Text(), "no client available for this cluster");
}

// The store is shared by every fake in the process; callers on several
// threads must not lose entries.
TEST_F(DummyClusters, StoreIsSafeAcrossThreads) {
  // Eight threads each create their own cluster, "c0" to "c7", so they compete for the table as a
  // whole and not for one entry. The repeated Create calls prolong the overlap and their results
  // are ignored. The check runs after all joins and expects both seeded objects for each cluster.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t, this] {
      compute::Cluster c;
      c.SetNamespace("team");
      c.SetName("c" + std::to_string(t));
      ProviderOpts opts;
      opts.ReadOnly = true;
      auto p = NewDummyProvider();
      ASSERT_TRUE(p->Initialise(c, opts));
      for (int i = 0; i < 50; ++i) (void)p->Create(ctx_);
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < 8; ++t) {
    EXPECT_EQ(ClusterObjects("team", "c" + std::to_string(t)).size(), 2u) << t;
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::dummy
