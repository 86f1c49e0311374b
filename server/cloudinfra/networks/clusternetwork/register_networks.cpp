#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

#include "server/cloudinfra/networks/clusternetwork/aws/provider.h"
#include "server/cloudinfra/networks/clusternetwork/aws/validator.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"

namespace tq::clusternetwork {

void RegisterNetworkProviders() {
  // One call per cloud, in the order "azure", "gcp", "aws".
  RegisterNetworkFabricProvider("azure", azurenetwork::NewProvider, azurenetwork::NewValidator,
                                azurenetwork::NewNetworkSpecManager);
  RegisterNetworkFabricProvider("aws", awsnetwork::NewProvider, awsnetwork::NewValidator,
                                awsnetwork::NewNetworkSpecManager);
}

}  // namespace tq::clusternetwork
