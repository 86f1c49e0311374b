/*
 * Binds the provider names "azure", "gcp" and "aws" to the factories that serve them. Each
 * registration hands over a provider factory, a validator factory and a spec manager factory. The
 * provider factory is built by WithDummy from the cloud's real provider and its dummy counterpart,
 * while validators and spec managers are passed as they are, without a dummy.
 */
#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

#include "server/cloudinfra/networks/clusternetwork/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/dummy/dummy.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"

namespace tq::server::cloudinfra::networks::clusternetwork {
// The names have to match, letter for letter, those IsValid accepts in spec.provider. A cloud
// registered here alone would still be refused there as an unsupported provider, so both places
// change together.
void RegisterNetworkProviders() {
  // One call per cloud, in the order "azure", "gcp", "aws".
  RegisterNetworkFabricProvider("azure",
                                WithDummy<ProviderFactory>(providers::azure::NewProvider,
                                                           providers::dummy::NewAzureDummyProvider),
                                providers::azure::NewValidator,
                                providers::azure::NewNetworkSpecManager);
  RegisterNetworkFabricProvider("gcp",
                                WithDummy<ProviderFactory>(providers::gcp::NewProvider,
                                                           providers::dummy::NewGCPDummyProvider),
                                providers::gcp::NewValidator,
                                providers::gcp::NewNetworkSpecManager);
  RegisterNetworkFabricProvider("aws",
                                WithDummy<ProviderFactory>(providers::aws::NewProvider,
                                                           providers::dummy::NewAWSDummyProvider),
                                providers::aws::NewValidator,
                                providers::aws::NewNetworkSpecManager);
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork
