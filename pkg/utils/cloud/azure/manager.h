// The Azure session and the stateless identity and role operations of the
// platform (`AzureManager`): custom roles by display name, assignments that
// wait out directory replication, roles removed with their assignments,
// applications with service principals and secrets, tenant and object id
// look-ups. Every operation takes the authorizers it needs.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kube/rest_config.h"
#include "pkg/common/cloudaccess.h"
#include "pkg/utils/azureclient/base.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/cloud/azure/auth/auth.h"
#include "pkg/utils/cloud/azure/naming.h"
#include "pkg/utils/cloud/azure/ownership.h"

namespace tq::apis::cloudaccess::v2beta1 {
class CloudAccountOrOrg;
struct CloudIdentity;
}  // namespace tq::apis::cloudaccess::v2beta1

namespace tq::utils::cloud::azure {

using Json = nlohmann::json;
using auth::Authorizer;

struct Session {
  std::string SubscriptionID;
  std::string ClientID;
  Authorizer Auth;
  std::map<std::string, Authorizer> AuthByResource;
};

// The provider's session, which must be a Session.
Result<Session> GetAzureSession(const Context& ctx, common::CloudAccessSessionProvider& provider,
                                std::string_view namespace_, std::string_view name,
                                const common::CloudAccessRole& role,
                                const std::vector<common::CloudAccessSessionOptionFunc>& opts);

struct SP {
  std::string AppID;
  std::string ClientSecret;
  std::string PrincipleID;
  // The key id of the new password, for RemoveOldApplicationPasswords once
  // the caller has stored the secret.
  std::string KeyID;
  std::string AppObjectID;
};

struct RoleAssignementInput {
  std::string SusbscriptionID;
  std::string RoleUUID;
  bool TenantScopedRoleDefinition = false;
  std::string PrincipleID;
  std::string Scope;
};

struct roleAndAssigmnet {
  std::string SubscriptionID;
  std::string RoleName;
  std::string IdentityID;
  std::vector<std::string> AssignmentScopes;
  Json RoleDef;  // role definition properties
  // Who the definition is made for: its description carries it, and a
  // definition of that name another owner made is refused.
  std::string Owner;
};

// What a pod identity should be (absent texts take the cluster's values).
struct AKSPodIdentityParams {
  std::string IdentityName;
  bool AssociateOnly = false;
  std::string PodNamespace;
  std::string PodSelector;
  std::optional<std::string> SubscriptionID;
  std::optional<std::string> ResourceGroupName;
  std::optional<std::string> Location;
  std::optional<Json> RoleDefinition;  // role definition properties
  std::vector<std::string> RoleScopes;
  // The identity's owner tag (and its role definition's owner).
  std::string Owner;
  // Other owners whose identity this caller may also remove; none when empty.
  std::function<bool(std::string_view)> AcceptOwner;
  // An identity of the name that is not the owner's is used as it is
  // rather than refused (one the operator named).
  bool UseExisting = false;
};

// A user-assigned managed identity.
struct MSI {
  std::string ID;
  std::string PrincipalID;
  std::string ClientID;
  std::string Name;
};

using ClusterAuth = ::tq::utils::azureclient::ClusterAuth;

// The service-principal identity made for one platform role.
struct ServicePrincipalIdentity {
  std::string Name;
  std::string ClientID;
  std::string PrincipleID;
  std::string Secret;
  std::string SubscriptionID;
  std::string TenantID;  // not filled here
  // The key id of the password, for RemoveOldApplicationPasswords.
  std::string KeyID;
  std::string AppObjectID;
};

using CloudAccountOrOrg = ::tq::apis::cloudaccess::v2beta1::CloudAccountOrOrg;
using CloudIdentity = ::tq::apis::cloudaccess::v2beta1::CloudIdentity;

struct RoleIDLookup {
  std::string name;
  bool found = false;
};

// What a removal did with an object: gone (or never there), or left in
// place with the line that says why.
struct Removal {
  bool existed = false;
  std::string left;     // "left in place: ..."; empty when removed or missing
  int assignments = 0;  // a role definition's assignments removed with it
};

class AzureManager {
 public:
  virtual ~AzureManager() = default;
  virtual Result<bool> AssignRole(const Context& ctx, Authorizer auth,
                                  const RoleAssignementInput& in) const = 0;
  // Deletes the identity when it is the owner's (params.Owner).
  virtual Result<Removal> DeleteAzureIdentity(const Context& ctx, Authorizer auth,
                                              const AKSPodIdentityParams& params) const = 0;
  // Deletes the custom role `rule.name` of `rule.subscription` and its
  // assignments when it is the rule's owner's.
  virtual Result<Removal> DeleteAzureRole(const Context& ctx, Authorizer auth,
                                          const OwnerRule& rule) const = 0;
  virtual Result<Json> DeleteRoleByID(const Context& ctx, Authorizer auth,
                                      std::string_view subscription, std::string_view scope,
                                      std::string_view name) const = 0;
  virtual Result<void> EnsureAzureRole(const Context& ctx, Authorizer auth,
                                       const roleAndAssigmnet& request) const = 0;
  virtual Result<SP> EnsureAzureServicePrincipalWithRole(
      const Context& ctx, Authorizer graph, Authorizer manager, std::string_view tenant,
      std::string_view subscription, std::string_view name, std::string_view scope,
      const Json& role_definition, std::string_view owner) const = 0;
  virtual Result<ClusterAuth> GetAKSClusterAuthFromClusterName(
      const Context& ctx, ::tq::utils::azureclient::ManagedCluster& client, std::string_view group,
      std::string_view name, std::string_view server_fqdn) const = 0;
  virtual Result<std::string> GetObjectIDByApplicationID(const Context& ctx, Authorizer graph,
                                                         std::string_view tenant,
                                                         std::string_view app_id) const = 0;
  // The cluster's admin access from its managed-cluster record.
  virtual Result<kube::RestConfig> GetRestConfigFromAKSCluster(const Context& ctx, Authorizer auth,
                                                               const Json& cluster) const = 0;
  virtual Result<RoleIDLookup> GetRoleIDByDisplayName(const Context& ctx, Authorizer auth,
                                                      std::string_view subscription,
                                                      std::string_view scope,
                                                      std::string_view display_name) const = 0;
  virtual Result<std::string> GetTenantIDBySubscriptionID(const Context& ctx, Authorizer auth,
                                                          std::string_view subscription) const = 0;
  virtual Result<int> RemoveAllRoleAssignments(const Context& ctx, Authorizer auth,
                                               std::string_view subscription,
                                               std::string_view definition_name) const = 0;
  // Removes every password of the application but `keep_key_id`.
  virtual Result<int> RemoveOldApplicationPasswords(const Context& ctx, Authorizer graph,
                                                    std::string_view tenant,
                                                    std::string_view app_object_id,
                                                    std::string_view keep_key_id) const = 0;
};

// The one implementation: no fields, no state between calls.
class azureManager : public AzureManager {
 public:
  Result<bool> AssignRole(const Context& ctx, Authorizer auth,
                          const RoleAssignementInput& in) const override;
  Result<Removal> DeleteAzureIdentity(const Context& ctx, Authorizer auth,
                                      const AKSPodIdentityParams& params) const override;
  Result<Removal> DeleteAzureRole(const Context& ctx, Authorizer auth,
                                  const OwnerRule& rule) const override;
  Result<Json> DeleteRoleByID(const Context& ctx, Authorizer auth, std::string_view subscription,
                              std::string_view scope, std::string_view name) const override;
  Result<void> EnsureAzureRole(const Context& ctx, Authorizer auth,
                               const roleAndAssigmnet& request) const override;
  Result<SP> EnsureAzureServicePrincipalWithRole(const Context& ctx, Authorizer graph,
                                                 Authorizer manager, std::string_view tenant,
                                                 std::string_view subscription,
                                                 std::string_view name, std::string_view scope,
                                                 const Json& role_definition,
                                                 std::string_view owner) const override;
  Result<ClusterAuth> GetAKSClusterAuthFromClusterName(
      const Context& ctx, ::tq::utils::azureclient::ManagedCluster& client, std::string_view group,
      std::string_view name, std::string_view server_fqdn) const override;
  Result<std::string> GetObjectIDByApplicationID(const Context& ctx, Authorizer graph,
                                                 std::string_view tenant,
                                                 std::string_view app_id) const override;
  Result<kube::RestConfig> GetRestConfigFromAKSCluster(const Context& ctx, Authorizer auth,
                                                       const Json& cluster) const override;
  Result<RoleIDLookup> GetRoleIDByDisplayName(const Context& ctx, Authorizer auth,
                                              std::string_view subscription, std::string_view scope,
                                              std::string_view display_name) const override;
  Result<std::string> GetTenantIDBySubscriptionID(const Context& ctx, Authorizer auth,
                                                  std::string_view subscription) const override;
  Result<int> RemoveAllRoleAssignments(const Context& ctx, Authorizer auth,
                                       std::string_view subscription,
                                       std::string_view definition_name) const override;
  Result<int> RemoveOldApplicationPasswords(const Context& ctx, Authorizer graph,
                                            std::string_view tenant, std::string_view app_object_id,
                                            std::string_view keep_key_id) const override;
};

// The custom role of that display name at `scope`, as listed; none when
// there is none, an error when there are several.
Result<std::optional<Json>> FindRoleDefinition(const Context& ctx, Authorizer auth,
                                               std::string_view subscription,
                                               std::string_view scope,
                                               std::string_view display_name);
// Whether a stored definition's properties already hold what `wanted`
// asks for (lists the service fills in count as empty when absent).
bool RoleDefinitionMatches(const Json& stored, const Json& wanted);

// The GUID of a role definition id, case kept.
Result<std::string> parseRoleDefinitionId(std::string_view id);
// Whether two role definition ids name the same definition: their GUIDs
// compare without regard to case (built-in roles are listed with and
// without a subscription prefix).
bool SameRoleDefinition(std::string_view a, std::string_view b);

// The parsed id of a managed-cluster record: "invalid aks structure,
// expecting ID" without one.
Result<ResID> getResID(const Json& cluster);

}  // namespace tq::utils::cloud::azure
