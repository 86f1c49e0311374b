/*
 * Fills the registry with the four cluster kinds, pairing a provider factory with a validator
 * factory under each name. The managed kinds wrap their provider factory in WithDummy, which
 * chooses between the real and the fake one each time it runs, not at registration. Run it once
 * per process, since a repeated name stops the program.
 */
#include "server/cloudinfra/clusters/providers/register_clusters.h"

#include <utility>

#include "server/cloudinfra/clusters/providers/aks/provider.h"
#include "server/cloudinfra/clusters/providers/dummy/provider.h"
#include "server/cloudinfra/clusters/providers/eks/eks.h"
#include "server/cloudinfra/clusters/providers/gke/provider.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/clusters/providers/unmanaged/provider.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::server::cloudinfra::clusters::providers {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;

void RegisterClusterProviders() {
  // One call per kind, in the order "Unmanaged", "AKS", "GKE", "EKS"; the
  // managed kinds hand out their fakes while the switch is on.
  RegisterClusterProvider("Unmanaged", unmanaged::NewProvider, unmanaged::NewValidator);
  // Only the provider factory is wrapped; the validator is the real one whatever the switch says.
  RegisterClusterProvider(
      "AKS",
      clusternetwork::WithDummy<ProviderFactory>(aks::NewProvider, dummy::NewAKSDummyProvider),
      aks::NewValidator);
  RegisterClusterProvider(
      "GKE",
      clusternetwork::WithDummy<ProviderFactory>(gke::NewProvider, dummy::NewGKEDummyProvider),
      gke::NewValidator);
  RegisterClusterProvider(
      "EKS",
      clusternetwork::WithDummy<ProviderFactory>(eks::NewProvider, dummy::NewEKSDummyProvider),
      eks::NewValidator);
}

}  // namespace tq::server::cloudinfra::clusters::providers
