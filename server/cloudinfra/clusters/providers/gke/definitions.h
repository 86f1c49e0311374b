// The GKE (v1beta1) request records built from a cluster spec, and the
// comparisons of the spec with a cluster or node pool as GKE reports it.
// Nothing here calls GKE: the region's zones come from the caller.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
struct NodePoolSpec;
}  // namespace tq::apis::compute::v2beta1
namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}

namespace tq::server::cloudinfra::clusters::providers::gke {

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
using Json = nlohmann::json;

// The label GKE puts on every node with the name of its pool.
inline constexpr std::string_view kNodePoolLabel = "cloud.google.com/gke-nodepool";

// "projects/<project>/locations/<region>" and ".../clusters/<name>".
std::string ContainerAPIPath(std::string_view project, std::string_view region);
std::string ClusterPath(std::string_view project, const compute::Cluster& cluster);
// The project's workload-identity pool.
std::string WorkloadIdentityPool(std::string_view project);

// {"projectId", "cluster"}: the creation request.
Result<Json> CreateClusterDefinition(const compute::Cluster& cluster,
                                     const networking::ClusterNetwork& network,
                                     std::string_view project,
                                     const std::vector<std::string>& zones);
Json CreateNodePoolDefinition(const compute::Cluster& cluster, const compute::NodePoolSpec& pool);
// {"parent", "nodePool"}.
Json CreateNewNodePoolDefinition(const compute::Cluster& cluster, const compute::NodePoolSpec& pool,
                                 std::string_view cluster_path);

struct UpdateDefinition {
  std::string name;              // the cluster path
  Json update = Json::object();  // a ClusterUpdate; empty: nothing to change
  std::vector<std::string> reasons;
  bool Empty() const { return update.empty(); }
};
// At most one version step per request; channels are matched without
// regard to case, as creation matches them.
UpdateDefinition CreateUpdateDefinition(const compute::Cluster& cluster, std::string_view project,
                                        const Json& gke);
// {"resourceLabels", "labelFingerprint"} when a cloud tag differs.
std::optional<Json> CreateUpdateLabelDefinition(const compute::Cluster& cluster, const Json& gke);
// At most one of "imageType" and "locations"; empty when the pool matches.
Json CreateNodePoolUpdateDefinition(const compute::NodePoolSpec& pool, const Json& gke_pool);
// The same blocks (displayName and cidrBlock) in any order.
bool CompareCidrBlocks(const Json& gke_blocks, const Json& spec_blocks);

// GKE's cluster or node-pool status as the platform's state.
std::string MapStatus(std::string_view gke_status);

}  // namespace tq::server::cloudinfra::clusters::providers::gke
