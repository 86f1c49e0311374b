/*
 * Decides whether a cost limit applies to a workspace, from its namespace or its allocation, and
 * instantiates the kinds that the header declares extern.
 */
#include "server/config/apis/config/v1alpha1/types.h"

namespace tq::apis::config::v1alpha1 {

bool CostLimit::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  return core::Workspace(*this) == key;
}

bool GlobalCostLimit::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  // Guards the dereference below.
  if (!spec.scope.allocation) return false;
  return spec.scope.allocation->Allowed(metadata.namespace_, key);
}

TQ_INSTANTIATE_KIND(CostImport);
TQ_INSTANTIATE_KIND(CostLimit);
TQ_INSTANTIATE_KIND(GlobalCostLimit);

}  // namespace tq::apis::config::v1alpha1
