// The names of the two resource groups of an AKS cluster the platform
// manages.
#pragma once

#include <string>

namespace tq::apis::compute::v2beta1 {
struct Cluster;
}

namespace tq::server::cloudinfra::clusters::providers::akshelpers {

// The AKS resourceGroupOverride, else "tq-<cloudResourceName>-<region>".
std::string ResourceGroupName(const ::tq::apis::compute::v2beta1::Cluster& cluster);
// The AKS infraResourceGroupOverride, else
// "tq-<cloudResourceName>-infra-<region>".
std::string InfraResourceGroupName(const ::tq::apis::compute::v2beta1::Cluster& cluster);

}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
