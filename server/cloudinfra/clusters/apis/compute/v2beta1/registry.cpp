/*
 * Provides the TQ_INSTANTIATE_KIND lines that match the two TQ_EXTERN_KIND lines of registry.h.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/registry.h"

namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(ContainerRegistry);
TQ_INSTANTIATE_KIND(GlobalContainerRegistry);

}  // namespace tq::apis::compute::v2beta1
