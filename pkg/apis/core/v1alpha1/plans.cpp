/*
 * Defines the JSON codecs that plans.h declares, so they are compiled once, here. A record added
 * there with TQ_JSON_EXTERN needs its matching TQ_JSON_INSTANTIATE in this list.
 */
#include "pkg/apis/core/v1alpha1/plans.h"

namespace tq::apis::core::v1alpha1 {

TQ_JSON_INSTANTIATE(PlanPolicy);
TQ_JSON_INSTANTIATE(PlanSpec);
TQ_JSON_INSTANTIATE(UpdateStep);
TQ_JSON_INSTANTIATE(UpdateSpec);
TQ_JSON_INSTANTIATE(Value);
TQ_JSON_INSTANTIATE(ClusterValuesFrom);
TQ_JSON_INSTANTIATE(CloudAccessConfigValuesFrom);
TQ_JSON_INSTANTIATE(ResourceValuesFrom);
TQ_JSON_INSTANTIATE(SecretReference);
TQ_JSON_INSTANTIATE(SecretValuesFrom);
TQ_JSON_INSTANTIATE(DomainValuesFrom);
TQ_JSON_INSTANTIATE(ValuesFrom);
TQ_JSON_INSTANTIATE(ClusterCapabilitySpec);
TQ_JSON_INSTANTIATE(ClusterCapability);
TQ_JSON_INSTANTIATE(ClusterCapabilitiesList);

}  // namespace tq::apis::core::v1alpha1
