// The Azure identities the platform acts as in its cloud roles: an AD
// application with a service principal and password, or a managed identity
// bound to the platform's pods, each with a custom role named after the
// account and the role, and the CloudIdentity that records it.
#pragma once

#include <string>
#include <string_view>

#include "pkg/utils/cloud/azure/manager.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"

namespace tq::server::cloudinfra::clusters::providers::akshelpers {

using ::tq::utils::cloud::azure::CloudAccountOrOrg;
using ::tq::utils::cloud::azure::CloudIdentity;

struct MSIAndIdentity {
  MSI msi;
  CloudIdentity identity;
};

struct SPAndIdentity {
  ::tq::utils::cloud::azure::ServicePrincipalIdentity sp;
  CloudIdentity identity;
};

// The cloud layer's manager with the two steps that make an account's role
// identity, which need the platform's kinds and so are defined here.
class RoleIdentityManager : public ::tq::utils::cloud::azure::azureManager {
 public:
  virtual Result<MSIAndIdentity> EnsureRoleForCloudAccountWithManagedIdentity(
      const Context& ctx, Authorizer auth, const CloudAccountOrOrg& account,
      const common::CloudAccessRoleInfo& role, std::string_view suffix,
      std::string_view aks_cluster_id, std::string_view pod_namespace) const;
  virtual Result<SPAndIdentity> EnsureRoleForCloudAccountWithServicePrincipal(
      const Context& ctx, Authorizer graph, Authorizer manager, const CloudAccountOrOrg& account,
      const common::CloudAccessRoleInfo& role, std::string_view suffix) const;
};

// The role document with its assignable scopes set to the subscription.
Result<Json> GetSubscriptionScopedRoleDefinition(std::string_view text,
                                                 std::string_view subscription_id);
// The account's recorded name for the role, else the generated,
// lower-cased "tq-[<workspace>-]<account>-<role>-<suffix>".
std::string GetCloudResourceNameForRole(const CloudAccountOrOrg& account, std::string_view role,
                                        std::string_view suffix);
// The owner the account's Azure objects carry: "CloudAccessConfig/<ns>/<name>",
// or "CloudOrg/<name>" for an organisation (which has no namespace).
std::string AccountOwner(const CloudAccountOrOrg& account);
std::string getCredNameForRole(std::string_view account_name, std::string_view role);
CloudIdentity getRoleCredDefinitionForRole(const CloudAccountOrOrg& account,
                                           const Json& role_definition,
                                           const common::CloudAccessRoleInfo& role);
Result<MSIAndIdentity> ensureRoleForCloudOrgForAccountFactory(
    const Context& ctx, AKSClientInterface& aks, const CloudAccountOrOrg& account,
    std::string_view suffix, const common::CloudAccessRoleInfo& role,
    std::string_view pod_namespace);

}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
