/*
 * Instantiates the AssignableNetwork kind in this one translation unit.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/assignablenetwork.h"

namespace tq::apis::networking::v2beta1 {

TQ_INSTANTIATE_KIND(AssignableNetwork);

}  // namespace tq::apis::networking::v2beta1
