/*
 * Instantiates the Cluster kind that cluster.h declares as extern.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(Cluster);

}  // namespace tq::apis::compute::v2beta1
