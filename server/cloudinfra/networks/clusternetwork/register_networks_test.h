// The network provider registrations for tests: each suite that needs them
// registers afresh, since a second registration stops the program.
#pragma once

#include "server/cloudinfra/networks/clusternetwork/provider.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

namespace tq::server::cloudinfra::networks::clusternetwork {

inline void RegisterNetworkProvidersForTest() {
  internal::ResetNetworkProvidersForTesting();
  RegisterNetworkProviders();
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork
