// Helpers the kinds' cluster providers share.
#pragma once

#include <string>

#include "lib/base/result.h"
#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers {

Status MakeStatus(std::string name, std::string detail, std::string state, int64_t count = 0);

// The network `given` when there is one, else the ClusterNetwork the
// cluster's spec.networking.networkRef names, read through `client`:
// "no network reference defined" or "no network resource found".
Result<networking::ClusterNetwork> FindClusterNetwork(const networking::ClusterNetwork* given,
                                                      kube::Client* client,
                                                      const compute::Cluster& cluster);

}  // namespace tq::server::cloudinfra::clusters::providers
