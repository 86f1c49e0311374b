// The AWS network validator and spec manager: checks of AWS network plans
// and networks, and the AWS defaults of a new network's spec.
#pragma once

#include <memory>

#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {

std::unique_ptr<clusternetwork::Validator> NewValidator();
std::unique_ptr<clusternetwork::ClusterNetworkSpecManager> NewNetworkSpecManager();

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
