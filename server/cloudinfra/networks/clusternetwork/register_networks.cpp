#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

#include "server/cloudinfra/networks/clusternetwork/aws/provider.h"
#include "server/cloudinfra/networks/clusternetwork/aws/validator.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/dummy/dummy.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"

namespace tq::clusternetwork {
void RegisterNetworkProviders() {
  // One call per cloud, in the order "azure", "gcp", "aws".
  RegisterNetworkFabricProvider(
      "azure",
      WithDummy<ProviderFactory>(azurenetwork::NewProvider, dummynetwork::NewAzureDummyProvider),
      azurenetwork::NewValidator, azurenetwork::NewNetworkSpecManager);
  RegisterNetworkFabricProvider(
      "gcp", WithDummy<ProviderFactory>(gcpnetwork::NewProvider, dummynetwork::NewGCPDummyProvider),
      gcpnetwork::NewValidator, gcpnetwork::NewNetworkSpecManager);
  RegisterNetworkFabricProvider(
      "aws", WithDummy<ProviderFactory>(awsnetwork::NewProvider, dummynetwork::NewAWSDummyProvider),
      awsnetwork::NewValidator, awsnetwork::NewNetworkSpecManager);
}

}  // namespace tq::clusternetwork
