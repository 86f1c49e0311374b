// The Azure network validator and spec manager: checks of Azure network
// plans and networks, and the Azure defaults of a new network's spec.
#pragma once

#include <memory>
#include <vector>

#include "lib/net/ip.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
struct ProviderDetailsAzure;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {

std::unique_ptr<clusternetwork::Validator> NewValidator();
std::unique_ptr<clusternetwork::ClusterNetworkSpecManager> NewNetworkSpecManager();

// The ranges an AKS service range must not overlap, in a fixed order.
const std::vector<net::IPNet>& GetInvalidAKSServiceNets();

// The Azure details of a new network: its resource group is
// "tq-<cloudResourceName>-<location>".
::tq::apis::networking::v2beta1::ProviderDetailsAzure GetNetworkFabricProviderDetailsAzureDefaults(
    const ::tq::apis::networking::v2beta1::ClusterNetwork& network);

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
