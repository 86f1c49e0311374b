// The provider of an existing cluster the platform adopts but does not
// build: no cloud is touched, and the client comes from the cluster-access
// Secret ("endpoint", "token", "ca.crt").
#pragma once

#include <memory>

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::unmanagedcluster {

std::unique_ptr<clusterproviders::Provider> NewProvider();
std::unique_ptr<clusterproviders::Validator> NewValidator();

}  // namespace tq::unmanagedcluster
