#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::apis::networking::v2beta1 {

TQ_INSTANTIATE_KIND(PeeringRule);
TQ_INSTANTIATE_KIND(Peering);

}  // namespace tq::apis::networking::v2beta1
