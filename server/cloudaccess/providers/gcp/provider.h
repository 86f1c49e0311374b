// The GCP cloud-access provider: project ids, key credentials, sessions by
// key or impersonation, the role catalogue with project and organisation
// roles, service-account names, GKE workload-identity binding and the
// service accounts of workload identities.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "server/cloudaccess/cloudaccess.h"

namespace tq::server::cloudaccess::providers::gcp {

inline constexpr std::string_view kProviderName = "gcp";
// GKE's service-account annotation naming the GCP service account.
inline constexpr std::string_view kWorkloadIdentityAnnotation = "iam.gke.io/gcp-service-account";

class GCPProvider final : public CloudAccessProvider {
 public:
  Result<bool> ConfigureServiceAccountForRole(const Context& ctx, ServiceAccount& sa,
                                              const ca::CloudAccessConfig& cfg,
                                              const common::CloudAccessRole& role) override;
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
      const common::CloudAccessRole& role) const override;
  std::vector<common::CloudAccessFeature> SupportedFeatures() const override;
  std::vector<common::CloudAccessRoleInfo> SupportedRoles(
      std::string_view account_type) const override;
  Result<void> UpdateImplicitCloudIdentityCred(ca::CloudIdentity&) override { return Ok(); }
  Result<void> Validate(const Context& ctx, const ca::CloudAccessConfig& cfg,
                        ValidationError& errs) override;
  Result<void> ValidateOnReconcile(const Context&, const ca::CloudAccessConfig&,
                                   ValidationError&) override {
    return Ok();
  }
  Result<void> ValidateWorkloadIdentity(const Context&, const ca::WorkloadIdentity&,
                                        ValidationError&) override {
    return Ok();
  }
  Result<VerifyResult> VerifyCredential(const Context& ctx, const ca::CloudIdentity& identity,
                                        const CredentialMap& creds) override;
  Result<RoleCheck> VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                               const common::CloudAccessRole& role) override;

  // Nothing to find or prepare in GCP.
  Result<std::string> GetOrgIdentifierForStatus(const Context&, const ca::CloudAccessConfig&) {
    return std::string();
  }
  Result<bool> EnsureAccountManagementDependencies(const Context&, const ca::CloudAccessConfig&) {
    return true;
  }

 private:
  CloudAccess* cloud_access_ = nullptr;
};

// Registers the GCP provider; called once from start-up.
void Register();

// "roles", "permissions" and "orgroles" of the role, each a list joined by
// line feeds; an empty list is left out.
std::map<std::string, std::string> RolePermissions(std::string_view role);

// tq-<role in lower case>-<last 6 of suffix>, with the workspace after "tq-"
// for an account in a workspace other than "admin"; the account's recorded
// name wins.
std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                             const common::CloudAccessRole& role, std::string_view suffix);

// The workload identity's service account id: tq-, the first 6 characters
// of the cluster id, "-", the name without "gke-", at most 30 in all.
Result<std::string> WorkloadServiceAccountID(const ca::WorkloadIdentity& wi,
                                             const Cluster& cluster);

}  // namespace tq::server::cloudaccess::providers::gcp
