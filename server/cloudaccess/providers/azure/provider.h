// The Azure cloud-access provider: tenant and subscription ids, service
// principal and managed-identity sessions, the role catalogue and its
// custom-role documents, role names, and the managed identities of
// workload identities with their role assignments.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/value.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "server/cloudaccess/cloudaccess.h"

namespace tq::server::cloudaccess::providers::azure {

namespace azureutil = ::tq::utils::cloud::azure;

inline constexpr std::string_view kProviderName = "azure";

// An error that running the same step again cannot cure.
struct CriticalError {};

// Whether the text, with every "-" removed, is exactly 32 hexadecimal digits.
bool ValidGUID(std::string_view s);

// The documents of a role's custom role, by key; a fresh map per call.
std::map<std::string, std::string> GetDefinitionForRole(std::string_view role);
// The minimal role of the platform's first credential in a subscription.
json::Value GetTessaryCredentialRoleDefinition(std::string_view subscription_id,
                                               std::string_view role_name);
// The pod-identity selector of a workload identity's role.
Result<std::string> GetPodSelector(const ca::WorkloadIdentity& wi);

// tq-[<workspace>-]<account>-<role>-<suffix>, lower-cased; the account's
// recorded name for the role wins.
std::string GetCloudRoleName(const ca::CloudAccountOrOrg& account,
                             const common::CloudAccessRole& role, std::string_view suffix);

// A session from a managed identity (implicit) or a service principal,
// with authorizers for the extra resources of a service principal.
Result<azureutil::Session> GetSessionFromCred(const ca::CloudIdentity& identity,
                                              const CredentialMap& secret,
                                              const std::vector<std::string>& extra_resources);

// One role of a principal on a scope, made idempotently.
struct RoleAssignment {
  azureutil::Authorizer authorizer;
  std::string subscription_id;
  std::string resource_group;
  std::string principal_id;
  std::string role;  // a definition GUID or a role name
  std::string scope;

  // Waits as requeues: 10 s while the scope is missing, 2 s while the
  // directory does not know the principal yet.
  Result<common::ReconcileResult> Reconcile(const Context& ctx) const;
};

// The role assignments a workload identity's managed identity needs.
// ZoneIDs entries count only as DNS zone ids
// (".../providers/Microsoft.Network/dnszones/<name>"): anything else would
// grant Contributor on a resource that is not a zone.
Result<std::vector<RoleAssignment>> WorkloadRoleAssignments(const ca::WorkloadIdentity& wi,
                                                            const ca::CloudAccessConfig& cfg,
                                                            const std::string& infra_group,
                                                            azureutil::Authorizer auth,
                                                            const std::string& principal_id);

class AzureProvider final : public CloudAccessProvider {
 public:
  Result<bool> ConfigureServiceAccountForRole(const Context&, ServiceAccount&,
                                              const ca::CloudAccessConfig&,
                                              const common::CloudAccessRole&) override {
    return false;
  }
  std::vector<common::CloudCredentialField> CredentialFields() const override;
  Result<common::ReconcileResult> EnsureWorkloadIdentity(const Context& ctx,
                                                         ca::WorkloadIdentity& wi,
                                                         const Cluster& cluster,
                                                         const ca::CloudAccessConfig& cfg) override;
  Result<common::ReconcileResult> EnsureWorkloadIdentityDeleted(
      const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
      const ca::CloudAccessConfig& cfg) override;
  std::vector<common::CloudAccessRoleInfo> ExtraRoles(std::string_view) const override {
    return {};
  }
  std::string GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                       const common::CloudAccessRole& role,
                                       std::string_view suffix) const override;
  std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                               const common::CloudAccessRole& role,
                               std::string_view suffix) const override;
  bool ImplicitCloudIdentity(const Context&) override { return false; }
  void Initialise(CloudAccess* access) override { cloud_access_ = access; }
  std::string Name() const override { return std::string(kProviderName); }
  Result<std::any> PrepareProviderSession(const Context& ctx, const ca::CloudAccessConfig* cfg,
                                          const ca::CloudIdentity* identity,
                                          const CredentialMap& creds,
                                          std::string_view provider_role,
                                          const common::CloudAccessRole& role,
                                          const common::CloudAccessSessionOpts* opts) override;
  common::CloudAccessProviderData ProviderMetaData() const override { return {}; }
  std::map<std::string, std::string> RolePermissions(
      const common::CloudAccessRole& role) const override {
    return GetDefinitionForRole(role);
  }
  std::vector<common::CloudAccessFeature> SupportedFeatures() const override;
  std::vector<common::CloudAccessRoleInfo> SupportedRoles(
      std::string_view account_type) const override;
  // The platform never runs under an identity of its own here.
  Result<void> UpdateImplicitCloudIdentityCred(ca::CloudIdentity&) override {
    return Error("implicit ID has not been setup for this process");
  }
  Result<void> Validate(const Context& ctx, const ca::CloudAccessConfig& cfg,
                        ValidationError& errs) override;
  Result<void> ValidateOnReconcile(const Context&, const ca::CloudAccessConfig&,
                                   ValidationError&) override {
    return Ok();
  }
  Result<void> ValidateWorkloadIdentity(const Context& ctx, const ca::WorkloadIdentity& wi,
                                        ValidationError& errs) override;
  Result<VerifyResult> VerifyCredential(const Context& ctx, const ca::CloudIdentity& identity,
                                        const CredentialMap& creds) override;
  Result<RoleCheck> VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                               const common::CloudAccessRole& role) override;

 private:
  Result<azureutil::Session> WorkloadSession(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                             std::string_view what);
  CloudAccess* cloud_access_ = nullptr;
};

// Registers the Azure provider; called once from start-up.
void Register();

}  // namespace tq::server::cloudaccess::providers::azure
