/*
 * Checks lookup by name, the tag helpers and the version shortener with stubs that reach no cloud.
 * StubProvider records what Initialise received in public fields, and the lookup tests read them
 * back through a cast. The registry is shared by the whole process, so a test that needs the
 * "STUB" entry first goes through RegisterStubOnce, which lets the tests run alone or in a
 * different order.
 */
#include "server/cloudinfra/clusters/providers/provider.h"

#include <gtest/gtest.h>

#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

class StubNodePools : public NodePools {
 public:
  Result<void> Create(const Context&, compute::NodePool&) override { return Ok(); }
  Result<void> Delete(const Context&, std::string_view) override { return Ok(); }
  // Answers with the sentinel as an error, where the unmanaged kind answers with a found flag.
  Result<StatusAndFlag> Exists(const Context&, std::string_view) override {
    return Error(ErrNodePoolNotFound);
  }
  Result<std::vector<kube::Unstructured>> GetNodes(const Context&, std::string_view) override {
    return std::vector<kube::Unstructured>{};
  }
  Result<StatusAndFlag> IsChanged(const Context&, const compute::NodePool&) override {
    return StatusAndFlag{};
  }
  Result<std::vector<Status>> List(const Context&) override { return std::vector<Status>{}; }
  Result<void> Update(const Context&, const compute::NodePool&) override { return Ok(); }
};

// Keeps what Initialise saw; refuses an absent cluster name as a kind would.
class StubProvider : public Provider {
 public:
  Result<Status> Create(const Context&) override { return Status{}; }
  Result<std::optional<Status>> Delete(const Context&, bool) override { return std::nullopt; }
  Result<void> DeleteObsoleteResource(
      const Context&, const ::tq::apis::core::v1alpha1::ObsoleteResource&) override {
    return Ok();
  }
  Result<StatusAndFlag> Exists(const Context&) override { return StatusAndFlag{}; }
  Result<std::unique_ptr<kube::Client>> GetClient(const Context&) override {
    return Error(common::ErrNotSupported);
  }
  Result<kube::RestConfig> GetClientConfig(const Context&) override { return kube::RestConfig{}; }
  Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) override {
    if (cluster.GetName().empty()) return Error("no cluster defined");
    // Reached only after the name check, so a refused cluster leaves the pointer null. The address
    // is kept, not a copy, which lets a test compare it with its own cluster.
    cluster_ = &cluster;
    // Copied because the reference is only known to be valid during the call, while the tests read
    // the options after the lookup has returned.
    opts_ = opts;
    return Ok();
  }
  Result<StatusAndFlag> IsChanged(const Context&) override { return StatusAndFlag{}; }
  // The return type needs its namespace: inside the class the plain name NodePools means this
  // method, not the type.
  clusterproviders::NodePools& NodePools() override { return pools_; }
  Result<void> PostNodePoolEnsure(const Context&) override { return Ok(); }
  Result<bool> PreDeleteCleanup(const Context&) override { return true; }
  Result<void> Update(const Context&) override { return Ok(); }
  Result<void> UpdateStatus(const Context&) override { return Ok(); }

  compute::Cluster* cluster_ = nullptr;
  ProviderOpts opts_;
  StubNodePools pools_;
};

// A function-local static runs its initialiser once, so the first caller registers and later
// callers do nothing. Without it the second test in a process would repeat the name and stop the
// program. The validator factory may give null because no test here asks for a validator of
// "STUB".
void RegisterStubOnce() {
  static bool done = [] {
    RegisterClusterProvider(
        "STUB", [] { return std::make_unique<StubProvider>(); }, [] { return nullptr; });
    return true;
  }();
  (void)done;
}

TEST(ClusterRegistryDeathTest, DuplicateNameStopsTheProgram) {
  // EXPECT_EXIT runs the block in a child process, so neither registration reaches the registry
  // the other tests see. The first call makes sure the name is taken, and the second must then end
  // the child with code 1. In the pattern, the optional character before each quote lets the name
  // match whether or not its quotes are escaped in the log.
  EXPECT_EXIT(
      {
        RegisterStubOnce();
        RegisterClusterProvider(
            "STUB", [] { return nullptr; }, [] { return nullptr; });
      },
      ::testing::ExitedWithCode(1), R"(cluster provider .?"STUB.?" was already registered)");
}

TEST(ClusterRegistry, LookupIsExactAndGivesNewInitialisedProviders) {
  RegisterStubOnce();
  compute::Cluster cluster;
  cluster.SetName("c1");
  networking::ClusterNetwork network;
  auto a = GetClusterProvider("STUB", cluster, {WithNetwork(&network), WithReadOnly()});
  ASSERT_TRUE(a.ok()) << a.error().Text();
  // The second lookup passes no options, so it shows both that a new object is built and that
  // nothing carries over from the first lookup.
  auto b = GetClusterProvider("STUB", cluster);
  ASSERT_TRUE(b.ok());
  // The downcast holds because the factory registered for "STUB" builds a StubProvider.
  auto* pa = static_cast<StubProvider*>(a->get());
  EXPECT_NE(pa, b->get());
  EXPECT_EQ(pa->cluster_, &cluster);
  EXPECT_EQ(pa->opts_.Network, &network);
  EXPECT_TRUE(pa->opts_.ReadOnly);
  // ReadOnly was set for the first provider only; the second one sees the default of false.
  EXPECT_FALSE(static_cast<StubProvider*>(b->get())->opts_.ReadOnly);

  auto lower = GetClusterProvider("stub", cluster);
  ASSERT_FALSE(lower.ok());
  // The sentinel must be the outermost error, and the exact text below confirms that no context
  // was wrapped around it.
  EXPECT_TRUE(IsTop(lower.error(), common::ErrNotFound));
  EXPECT_EQ(lower.error().Text(), "requested object does not exist");
  EXPECT_FALSE(GetClusterValidator("stub").ok());
}

TEST(ClusterRegistry, InitialiseErrorComesBackUnchanged) {
  RegisterStubOnce();
  // A cluster with no name makes the stub's Initialise fail, so the error must come from there and
  // not from the name lookup.
  compute::Cluster unnamed;
  auto p = GetClusterProvider("STUB", unnamed);
  ASSERT_FALSE(p.ok());
  EXPECT_EQ(p.error().Text(), "no cluster defined");
}

TEST(ClusterCloudTags, ClusterAndNodePoolTags) {
  compute::Cluster bare;
  compute::NodePoolSpec pool;
  pool.cloud_resource_name = "pool-a";
  // A cluster without labels contributes no tags, which leaves the pool's own tag alone in the
  // map.
  EXPECT_EQ(GetClusterNodepoolTags(bare, pool),
            (std::map<std::string, std::string>{{"tessary-nodepool", "pool-a"}}));
  // The label is added while cloud_resource_name is still "pool-a", so the next check proves which
  // of the two takes precedence.
  pool.labels.Get()["corvane.io/nodepool"] = "from-label";
  EXPECT_EQ(GetClusterNodepoolTags(bare, pool).at("tessary-nodepool"), "from-label");
  compute::NodePoolSpec unnamed;
  // With neither a label nor a resource name the tag is still there, holding an empty value.
  EXPECT_EQ(GetClusterNodepoolTags(bare, unnamed),
            (std::map<std::string, std::string>{{"tessary-nodepool", ""}}));

  compute::Cluster labelled;
  // The managed label is present but empty and must still give a tag, while the network label has
  // no matching row in the tag table and must be dropped: five labels in, four tags out.
  labelled.SetLabels({{"corvane.io/tessaryid", "i"},
                      {"corvane.io/workspaceid", "w"},
                      {"corvane.io/clusterid", "c"},
                      {"corvane.io/managed", ""},
                      {"corvane.io/networkid", "n"}});
  EXPECT_EQ(GetCloudProviderTags(labelled),
            (std::map<std::string, std::string>{{"tessary-instance", "i"},
                                                {"tessary-workspace", "w"},
                                                {"tessary-cluster", "c"},
                                                {"tessary-managed", ""}}));
}

TEST(ClusterVersions, MajorMinor) {
  // A leading "v" is accepted, a missing minor counts as 0 ("1" gives "1.0"), and text that does
  // not parse gives an empty string instead of an error.
  for (const auto& [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"1.24.6", "1.24"}, {"v1.24", "1.24"}, {"1", "1.0"}, {"latest", ""}, {"", ""}}) {
    EXPECT_EQ(GetMajorMinorVersion(in), want) << in;
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers
