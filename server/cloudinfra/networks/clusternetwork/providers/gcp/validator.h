// The GCP network validator and spec manager: checks of GCP network plans
// and networks, and the GCP defaults of a new network's spec.
#pragma once

#include <memory>

#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {

std::unique_ptr<clusternetwork::Validator> NewValidator();
std::unique_ptr<clusternetwork::ClusterNetworkSpecManager> NewNetworkSpecManager();

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
