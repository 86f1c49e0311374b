// The network and cluster provider registrations, made once per test
// program (a second registration stops the program).
#pragma once

#include "server/cloudinfra/clusters/providers/register_clusters.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks.h"

namespace tq::cmd::install::infra {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

inline void RegisterCloudProvidersOnce() {
  static const bool done = (clusternetwork::RegisterNetworkProviders(),
                            clusterproviders::RegisterClusterProviders(), true);
  (void)done;
}

}  // namespace tq::cmd::install::infra
