// The platform's own cloud identity in its AKS management cluster, made by
// the installer: a user-assigned managed identity with the platform's
// minimal custom role, bound to the platform's pods through AAD pod
// identity (installed first when missing).
#pragma once

#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::common {
class ProgressReporter;
}
namespace tq::server::cloudinfra::clusters::providers::akshelpers {
class AKSClientInterface;
}

namespace tq::server::cloudaccess::providers::azure {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

struct AzureClusterIdentity {
  std::string IdentityName;
  std::string ClientID;
  std::string ResourceID;
  std::string PrincipalID;
  std::string ClusterResourceID;
  std::string ResourceGroup;
  std::string SubscriptionID;
  std::string Location;
};

// tq-<cluster without its leading "tq-"s>-<suffix>.
std::string AzureClusterIdentityName(std::string_view cluster, std::string_view suffix);

// The owner what an installation makes in Azure carries: "Installation/<id>".
std::string InstallationOwner(std::string_view instance_id);

// The identity carries the installation (`suffix`, its instance id) as owner.
Result<AzureClusterIdentity> EnsureAzureClusterIdentity(const Context& ctx,
                                                        common::ProgressReporter& progress,
                                                        akshelpers::AKSClientInterface& aks,
                                                        std::string_view pod_namespace,
                                                        std::string_view suffix);

}  // namespace tq::server::cloudaccess::providers::azure
