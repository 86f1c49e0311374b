// The provider checks the installer and the API run on every object: a
// change between two clusters of 50 node pools, and an AWS network of 64
// address blocks.
#include <benchmark/benchmark.h>

#include "lib/base/context.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/validation.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/validator.h"

namespace {

namespace compute = tq::apis::compute::v2beta1;
namespace networking = tq::apis::networking::v2beta1;

// Only the last pool, pool-49, takes the given machine. Two clusters built with different
// arguments therefore differ in one field of one pool.
compute::Cluster FiftyPools(const std::string& machine) {
  compute::Cluster c;
  c.SetName("bench");
  c.SetLabels({{"corvane.io/clusterid", "c1"}, {"corvane.io/workspaceid", "w1"}});
  c.spec.plan = "plan";
  c.spec.stage = "prod";
  c.spec.shared.provider = "EKS";
  c.spec.shared.region = "eu-west-2";
  c.spec.shared.version = "1.27";
  for (int i = 0; i < 50; ++i) {
    compute::NodePoolSpec p;
    p.logical_name = "pool-" + std::to_string(i);
    p.image = "ubuntu";
    p.machine = i == 49 ? machine : "m5.large";
    p.disk_size = 30;
    p.size = 3;
    // Five label values shared out evenly: pools 0, 5, 10 and so on get "t0", ten pools for each
    // value.
    p.labels.Get()["tier"] = "t" + std::to_string(i % 5);
    p.taints.Get() = {{"dedicated", "x", "NoSchedule"}};
    c.spec.shared.node_pools.push_back(std::move(p));
  }
  return c;
}

void BM_ClusterIsUpdatable(benchmark::State& state) {
  // Both clusters are built outside the loop and are const, so the turns compare the same pair and
  // pay nothing for setting it up.
  const compute::Cluster old_cluster = FiftyPools("m5.large");
  const compute::Cluster new_cluster = FiftyPools("m6.large");  // one finding
  for (auto _ : state) {
    auto r = tq::server::cloudinfra::clusters::providers::IsUpdatable(old_cluster, new_cluster);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ClusterIsUpdatable)->Unit(benchmark::kMicrosecond);

networking::ClusterNetwork SixtyFourBlocks() {
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "bench";
  n.spec.stage = "prod";
  n.spec.provider = "aws";
  n.spec.location = "eu-west-2";
  n.spec.layout = {"auto", 3, 3};
  for (int i = 0; i < 64; ++i) {
    n.spec.ipv4.cidr_blocks.push_back(
        {"node", networking::IPv4CIDR("10." + std::to_string(i) + ".0.0/16"), 0});
  }
  // emplace creates the optional's value and returns a reference to it, so details and aws below
  // fill n in place. Without it there would be no value to write to.
  auto& details = n.spec.provider_details.emplace();
  details.type = "aws";
  auto& aws = details.aws.emplace();
  aws.availability_zones = 3;
  aws.nat_gateways = 3;
  return n;
}

void BM_AwsNetworkIsValid(benchmark::State& state) {
  const networking::ClusterNetwork n = SixtyFourBlocks();
  // One validator serves the whole run; its construction is not timed, while the Context made for
  // each call is.
  auto v = tq::server::cloudinfra::networks::clusternetwork::providers::aws::NewValidator();
  for (auto _ : state) {
    auto r = v->IsValid(tq::Context(), n);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_AwsNetworkIsValid)->Unit(benchmark::kMicrosecond);

}  // namespace
