// The provider of an existing cluster the platform adopts but does not
// build: no cloud is touched, and the client comes from the cluster-access
// Secret ("endpoint", "token", "ca.crt").
#pragma once

#include <memory>

#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers::unmanaged {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

std::unique_ptr<clusterproviders::Provider> NewProvider();
std::unique_ptr<clusterproviders::Validator> NewValidator();

}  // namespace tq::server::cloudinfra::clusters::providers::unmanaged
