/*
 * Derives the names of an AKS cluster's two resource groups from its spec alone, so the same spec
 * gives the same names on every call; a non-empty override wins over the generated name.
 */
#include "server/cloudinfra/clusters/providers/akshelpers/resource_groups.h"

#include <fmt/format.h>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::server::cloudinfra::clusters::providers::akshelpers {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;

// Null when the cluster has no provider details or the details hold no AKS block. The pointer aims
// into the cluster and must not outlive it.
const compute::AKSSpec* AKSOf(const compute::Cluster& c) {
  const auto& details = c.spec.shared.provider_details;
  return details && details->aks ? &*details->aks : nullptr;
}

}  // namespace

std::string ResourceGroupName(const compute::Cluster& cluster) {
  const compute::AKSSpec* aks = AKSOf(cluster);
  // An empty override counts as unset; a set one is returned as written, with no prefix or region
  // added.
  if (aks && !aks->resource_group_override.empty()) return aks->resource_group_override;
  return fmt::format(
      "tq-{}", fmt::format("{}-{}", cluster.spec.cloud_resource_name, cluster.spec.shared.region));
}

std::string InfraResourceGroupName(const compute::Cluster& cluster) {
  const compute::AKSSpec* aks = AKSOf(cluster);
  if (aks && !aks->infra_resource_group_override.empty()) {
    return aks->infra_resource_group_override;
  }
  return fmt::format("tq-{}-infra-{}", cluster.spec.cloud_resource_name,
                     cluster.spec.shared.region);
}

}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
