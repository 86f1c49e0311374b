/*
 * Provides the TQ_INSTANTIATE_KIND lines for the two kinds of updates.h.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/updates.h"

namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(KubernetesUpdate);
TQ_INSTANTIATE_KIND(NodePoolUpdate);

}  // namespace tq::apis::compute::v2beta1
