// The AKS cluster provider: one resource group per cluster (created with
// this cluster's ownership mark), the resource providers and preview
// feature AKS needs, the managed cluster and its agent pools, and a client
// configuration from the cluster's admin credentials.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "pkg/utils/cloud/azure/ownership.h"
#include "server/cloudinfra/clusters/providers/provider.h"

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

// The ownership mark of what the provider creates: "tessary-owner" holds
// "Cluster/<namespace>/<name>". Only a group whose mark names this cluster
// is ever deleted.
inline constexpr std::string_view kManagedTag = ::tq::utils::cloud::azure::kManagedTag;
inline constexpr std::string_view kOwnerTag = ::tq::utils::cloud::azure::kOwnerTag;

std::unique_ptr<clusterproviders::Provider> NewProvider();
std::unique_ptr<clusterproviders::Validator> NewValidator();

// Azure's provisioning state as the platform's.
std::string MapProvisioningState(std::string_view azure_state);
// Whether the running version satisfies the wanted one: a wanted patch of
// 0 (or none) compares major and minor only, else the texts must match.
Result<bool> IsEqualWithPatch(std::string_view wanted, std::string_view running);

}  // namespace tq::server::cloudinfra::clusters::providers::aks
