#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(Cluster);
TQ_INSTANTIATE_KIND(ClusterPlan);

}  // namespace tq::apis::compute::v2beta1
