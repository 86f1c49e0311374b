// Registration of the cluster providers, called once from start-up.
#pragma once

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::clusterproviders {

// Registers every kind's cluster provider in the fixed order.
void RegisterClusterProviders();

// A factory that hands out `fake` while the process-wide switch of the
// in-memory fakes is on (read each time it runs), else `real`.
ProviderFactory WithDummy(ProviderFactory real, ProviderFactory fake);

}  // namespace tq::clusterproviders
