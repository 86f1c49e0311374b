// The management network's provider, as every cloud's infrastructure
// provider makes it: the network's conditions registered and its
// reconcile marked as started before the provider is asked for.
#pragma once

#include <any>
#include <memory>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}
namespace tq::clusternetwork {
class Provider;
}

namespace tq::cmd::install::infra {

Result<std::unique_ptr<clusternetwork::Provider>> NewManagementNetworkProvider(
    const Context& ctx, const std::string& cloud, apis::networking::v2beta1::ClusterNetwork& net,
    std::any session);

}  // namespace tq::cmd::install::infra
