#include "server/cloudinfra/clusters/providers/register_clusters.h"

#include <utility>

#include "server/cloudinfra/clusters/providers/aks/provider.h"
#include "server/cloudinfra/clusters/providers/dummy/provider.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/clusters/providers/gke/provider.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/clusters/providers/unmanaged/provider.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::clusterproviders {

void RegisterClusterProviders() {
  // One call per kind, in the order "Unmanaged", "AKS", "GKE", "EKS"; the
  // managed kinds hand out their fakes while the switch is on.
  RegisterClusterProvider("Unmanaged", unmanagedcluster::NewProvider,
                          unmanagedcluster::NewValidator);
  RegisterClusterProvider("AKS",
                          clusternetwork::WithDummy<ProviderFactory>(
                              aksprovider::NewProvider, dummycluster::NewAKSDummyProvider),
                          aksprovider::NewValidator);
  RegisterClusterProvider("GKE",
                          clusternetwork::WithDummy<ProviderFactory>(
                              gkeprovider::NewProvider, dummycluster::NewGKEDummyProvider),
                          gkeprovider::NewValidator);
  RegisterClusterProvider("EKS",
                          clusternetwork::WithDummy<ProviderFactory>(
                              eks::NewProvider, dummycluster::NewEKSDummyProvider),
                          eks::NewValidator);
}

}  // namespace tq::clusterproviders
