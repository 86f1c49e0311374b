/*
 * Holds the TQ_INSTANTIATE_KIND that pairs with the header's TQ_EXTERN_KIND.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"

namespace tq::apis::networking::v2beta1 {

TQ_INSTANTIATE_KIND(ClusterNetworkPlan);

}  // namespace tq::apis::networking::v2beta1
