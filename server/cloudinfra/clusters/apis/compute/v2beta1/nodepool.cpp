/*
 * Instantiates the NodePool kind once, matching the extern declaration in its header.
 */
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"

namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(NodePool);

}  // namespace tq::apis::compute::v2beta1
