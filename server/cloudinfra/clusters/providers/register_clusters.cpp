#include "server/cloudinfra/clusters/providers/register_clusters.h"

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::clusterproviders {

void RegisterClusterProviders() {
  // One call per kind, in the order "Unmanaged", "AKS", "GKE", "EKS".
}

}  // namespace tq::clusterproviders
