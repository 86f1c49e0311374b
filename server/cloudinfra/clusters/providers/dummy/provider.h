// In-memory cluster providers for callers of the registry that run without
// a cloud. Clusters and node pools live in one process-wide table keyed by
// "<namespace>/<name>", so a fake made again for a cluster sees its state.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers::dummy {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

// The generic fake and its per-kind variants, which check the network's
// cloud block in Initialise (AKS also writes its own status block).
std::unique_ptr<clusterproviders::Provider> NewDummyProvider();
std::unique_ptr<clusterproviders::Provider> NewAKSDummyProvider();
std::unique_ptr<clusterproviders::Provider> NewGKEDummyProvider();
std::unique_ptr<clusterproviders::Provider> NewEKSDummyProvider();

// The auth-proxy address every fake cluster answers.
std::string GetAuthProxyEndpoint();

// The objects a fake cluster starts with in "kube-system" (the admin
// service account and its token Secret); empty for an unknown cluster.
// GetClient gives a client of the cluster's in-memory API server, which
// holds them and whatever callers write.
std::vector<kube::Unstructured> ClusterObjects(std::string_view ns, std::string_view name);

// Forgets every fake cluster (tests only).
void ResetForTesting();

}  // namespace tq::server::cloudinfra::clusters::providers::dummy
