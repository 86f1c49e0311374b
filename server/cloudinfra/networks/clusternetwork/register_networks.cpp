#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

#include "server/cloudinfra/networks/clusternetwork/aws/provider.h"
#include "server/cloudinfra/networks/clusternetwork/aws/validator.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::clusternetwork {

void RegisterNetworkProviders() {
  // One call per cloud, in the order "azure", "gcp", "aws".
  RegisterNetworkFabricProvider("aws", awsnetwork::NewProvider, awsnetwork::NewValidator,
                                awsnetwork::NewNetworkSpecManager);
}

}  // namespace tq::clusternetwork
