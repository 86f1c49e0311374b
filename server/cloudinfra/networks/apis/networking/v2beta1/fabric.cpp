/*
 * Holds the instantiations that pair with the two TQ_EXTERN_KIND lines in fabric.h.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/fabric.h"

namespace tq::apis::networking::v2beta1 {

TQ_INSTANTIATE_KIND(NetworkFabric);
TQ_INSTANTIATE_KIND(NetworkFabricPlan);

}  // namespace tq::apis::networking::v2beta1
