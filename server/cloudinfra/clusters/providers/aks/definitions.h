// The request records of Azure's managed-cluster API (2021-10-01) built
// from a cluster, its node pools and its network. Nothing here calls Azure.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
struct NodePoolSpec;
struct NodeTaint;
}  // namespace tq::apis::compute::v2beta1
namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
using Json = nlohmann::json;

// AKS's node labels: a node's scale-set priority and its agent pool.
inline constexpr std::string_view kScaleSetPriorityLabel = "kubernetes.azure.com/scalesetpriority";
inline constexpr std::string_view kAgentPoolLabel = "kubernetes.azure.com/agentpool";

// Agent-pool names are letters and digits only: the pool's name without
// its "-". Every agent-pool call uses this form.
std::string AgentPoolName(std::string_view name);

// The managed cluster; writes `zones` into every node-pool spec first.
Result<Json> CreateClusterDefinition(const Context& ctx, compute::Cluster& cluster,
                                     const networking::ClusterNetwork* network,
                                     const std::vector<std::string>& zones, bool nat_gateway);
// One agent-pool profile of the cluster record.
Result<Json> CreateNodePoolDefinition(const Context& ctx, const compute::Cluster& cluster,
                                      const compute::NodePoolSpec& pool,
                                      const networking::ClusterNetwork& network);
// An agent pool for the agent-pool API: the profile's fields but the name.
Result<Json> CreateNodePoolAgentDefinition(const Context& ctx, const compute::Cluster& cluster,
                                           const compute::NodePoolSpec& pool,
                                           const networking::ClusterNetwork& network);
// "key=value:effect" per taint, in order.
std::vector<std::string> CreateNodeTaintsDefinition(const Context& ctx,
                                                    const std::vector<compute::NodeTaint>& taints);

}  // namespace tq::server::cloudinfra::clusters::providers::aks
