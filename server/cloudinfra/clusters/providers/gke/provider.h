// The GKE cluster provider: the cluster and its node pools through the GKE
// API (v1beta1), the master firewall rule of a private cluster, and a
// client of the new cluster authenticated with the GCP token source.
#pragma once

#include <memory>

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers::gke {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

std::unique_ptr<clusterproviders::Provider> NewProvider();
std::unique_ptr<clusterproviders::Validator> NewValidator();

}  // namespace tq::server::cloudinfra::clusters::providers::gke
