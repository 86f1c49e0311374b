/*
 * Reads and writes a plan template's variables through the app group's shared codec, and decides
 * from a plan's allocation and namespace whether a workspace may use it.
 */
#include "server/cloudresources/apis/cloudresources/v2beta1/types.h"

#include "server/app/apis/app/v2beta1/types.h"

namespace tq::apis::cloudresources::v2beta1 {

Result<std::map<std::string, json::Value>> Configuration::GetValues() const {
  return app::v2beta1::DecodeVariables(variables);
}

Result<void> Configuration::SetValues(const json::Value& v) {
  return app::v2beta1::EncodeVariables(variables, v);
}

bool CloudResourcePlan::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  // An absent allocation has an empty type: only the plan's own namespace.
  core::ResourceAllocation none;
  const core::ResourceAllocation& a = spec.plan.allocation ? *spec.plan.allocation : none;
  return a.Allowed(metadata.namespace_, key);
}

// Supplies the instantiation that TQ_EXTERN_KIND in the header refers to.
TQ_INSTANTIATE_KIND(CloudResourcePlan);

}  // namespace tq::apis::cloudresources::v2beta1
