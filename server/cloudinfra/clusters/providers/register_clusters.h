// Registration of the cluster providers, called once from start-up.
#pragma once

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::clusterproviders {

// Registers every kind's cluster provider in the fixed order.
void RegisterClusterProviders();

}  // namespace tq::clusterproviders
