// Registration of the network providers, called once from start-up.
#pragma once

namespace tq::server::cloudinfra::networks::clusternetwork {

// Registers every cloud's network provider in the fixed order; a second
// call stops the program, as any duplicate registration does.
void RegisterNetworkProviders();

}  // namespace tq::server::cloudinfra::networks::clusternetwork
