// The GKE update check the installer runs on every pass: the update request
// of a cluster with 100 authorised master networks, and the comparison of
// those networks with what GKE lists (in reverse order).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/gke/definitions.h"

namespace {

namespace compute = tq::apis::compute::v2beta1;
using Json = nlohmann::json;

// Builds a cluster spec and a GKE answer that already matches it, then times the update check on
// the pair and the network comparison alone. HundredNetworks and Gke must be changed together: if
// versions, pool name or networks drift apart, the check may return a non-empty definition, which
// BM_GkeUpdateDefinition reports as an error. All input is made before the timed loops.
compute::Cluster HundredNetworks() {
  compute::Cluster c;
  c.SetName("bench");
  c.SetLabels({{"corvane.io/clusterid", "c1"}, {"corvane.io/workspaceid", "w1"}});
  c.spec.cloud_resource_name = "bench";
  c.spec.shared.region = "europe-west2";
  c.spec.shared.version = "1.27";
  auto& n = c.spec.shared.networking.emplace();
  for (int i = 0; i < 100; ++i) {
    n.authorized_master_networks.Get().push_back(
        compute::AuthorizedNetwork{fmt::format("net-{}", i), fmt::format("10.{}.0.0/16", i)});
  }
  compute::NodePoolSpec p;
  p.cloud_resource_name = "compute";
  c.spec.shared.node_pools.push_back(p);
  return c;
}

Json Gke() {
  Json blocks = Json::array();
  // Counts down from net-99 to net-0 while the spec counts up, so a comparison place by place
  // would find the lists different.
  for (int i = 99; i >= 0; --i) {
    blocks.push_back(
        {{"displayName", fmt::format("net-{}", i)}, {"cidrBlock", fmt::format("10.{}.0.0/16", i)}});
  }
  // The identity namespace starts with p1, the project given to CreateUpdateDefinition below. The
  // extra brace level around the pool makes nodePools an array holding one object.
  return {{"currentMasterVersion", "1.27"},
          {"currentNodeVersion", "1.27"},
          {"workloadIdentityConfig", {{"identityNamespace", "p1.svc.id.goog"}}},
          {"masterAuthorizedNetworksConfig", {{"enabled", true}, {"cidrBlocks", blocks}}},
          {"nodePools", {{{"name", "compute"}, {"autoscaling", Json::object()}}}}};
}

void BM_GkeUpdateDefinition(benchmark::State& state) {
  const compute::Cluster cluster = HundredNetworks();
  const Json gke = Gke();
  for (auto _ : state) {
    auto d = tq::server::cloudinfra::clusters::providers::gke::CreateUpdateDefinition(cluster, "p1",
                                                                                      gke);
    benchmark::DoNotOptimize(d);
    if (!d.Empty()) state.SkipWithError("a converged cluster asked for an update");
  }
}
BENCHMARK(BM_GkeUpdateDefinition)->Unit(benchmark::kMicrosecond);

void BM_GkeCompareCidrBlocks(benchmark::State& state) {
  // Gke() returns a temporary, so the list is copied into a value here; a reference to it would
  // dangle after this statement.
  const Json gke = Gke()["masterAuthorizedNetworksConfig"]["cidrBlocks"];
  Json spec = Json::array();
  for (int i = 0; i < 100; ++i) {
    spec.push_back(
        {{"cidrBlock", fmt::format("10.{}.0.0/16", i)}, {"displayName", fmt::format("net-{}", i)}});
  }
  for (auto _ : state) {
    bool same = tq::server::cloudinfra::clusters::providers::gke::CompareCidrBlocks(gke, spec);
    benchmark::DoNotOptimize(same);
  }
}
BENCHMARK(BM_GkeCompareCidrBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace
