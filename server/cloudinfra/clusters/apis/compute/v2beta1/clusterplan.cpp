#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

// Apart from Cluster, whose codec alone comes near the memory budget of one
// compilation.
namespace tq::apis::compute::v2beta1 {

TQ_INSTANTIATE_KIND(ClusterPlan);

}  // namespace tq::apis::compute::v2beta1
