/*
 * Provides the TQ_INSTANTIATE_KIND for each kind quota.h marks with TQ_EXTERN_KIND.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"

namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(NamespaceClaim);
TQ_INSTANTIATE_KIND(QuotaLimit);

}  // namespace tq::apis::compute::v2beta1
