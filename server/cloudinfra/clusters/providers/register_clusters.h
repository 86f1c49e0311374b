// Registration of the cluster providers, called once from start-up.
#pragma once

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers {

// Registers every kind's cluster provider in the fixed order.
void RegisterClusterProviders();

}  // namespace tq::server::cloudinfra::clusters::providers
