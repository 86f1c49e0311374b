// The AWS cloud-access provider: configs, credentials, sessions, the role
// catalogue, IAM role names, service-account binding and the IAM roles of
// workload identities.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/utils/cloud/aws/ownership.h"
#include "server/cloudaccess/cloudaccess.h"

namespace tq::utils::cloud::aws {
struct IamClient;
}

namespace tq::server::cloudaccess::providers::aws {

inline constexpr std::string_view kProviderName = "aws";
// EKS's service-account annotation naming the IAM role to assume.
inline constexpr std::string_view kEKSRoleARNAnnotation = "eks.amazonaws.com/role-arn";

class AWSProvider final : public CloudAccessProvider {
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
  std::vector<common::CloudAccessRoleInfo> ExtraRoles(std::string_view account_type) const override;
  std::string GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                       const common::CloudAccessRole& role,
                                       std::string_view suffix) const override;
  std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                               const common::CloudAccessRole& role,
                               std::string_view suffix) const override;
  bool ImplicitCloudIdentity(const Context& ctx) override;
  void Initialise(CloudAccess* access) override { cloud_access_ = access; }
  std::string Name() const override { return std::string(kProviderName); }
  Result<std::any> PrepareProviderSession(const Context& ctx, const ca::CloudAccessConfig* cfg,
                                          const ca::CloudIdentity* identity,
                                          const CredentialMap& creds,
                                          std::string_view provider_role,
                                          const common::CloudAccessRole& role,
                                          const common::CloudAccessSessionOpts* opts) override;
  common::CloudAccessProviderData ProviderMetaData() const override;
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
  Result<void> ValidateWorkloadIdentity(const Context& ctx, const ca::WorkloadIdentity& wi,
                                        ValidationError& errs) override;
  Result<VerifyResult> VerifyCredential(const Context& ctx, const ca::CloudIdentity& identity,
                                        const CredentialMap& creds) override;
  Result<RoleCheck> VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                               const common::CloudAccessRole& role) override;

 private:
  Result<utils::cloud::aws::IamClient> WorkloadIamClient(const Context& ctx,
                                                         const ca::CloudAccessConfig& cfg);
  CloudAccess* cloud_access_ = nullptr;
};

// Registers the AWS provider; called once from start-up.
void Register();

// tq-<role>-<suffix>, or tq-<role>-<workspace>-<suffix> for an account in
// a workspace other than "admin"; the account's recorded name wins.
std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                             const common::CloudAccessRole& role, std::string_view suffix);
// The same without the recorded name: the rule alone.
std::string DefaultCloudRoleName(const ca::CloudAccountOrOrg* account,
                                 const common::CloudAccessRole& role, std::string_view suffix);

// The owner of a workload identity's role: the identity in this
// installation; an earlier version's role counts under its exact name.
utils::cloud::aws::Owner WorkloadIdentityOwner(const ca::WorkloadIdentity& wi);

// The IAM role name of a workload identity: tq-<base>-<installation id>,
// cut to 63 bytes. The platform computes the same names, so the cut stays;
// two long bases sharing their first bytes therefore share a role.
std::string WorkloadIdentityRoleName(const ca::WorkloadIdentity& wi);

// Creates or updates the workload identity's IAM role and records its ARN
// in the workload identity's status.
Result<common::ReconcileResult> EnsureWorkloadIdentity(const Context& ctx,
                                                       utils::cloud::aws::IamClient& iam,
                                                       ca::WorkloadIdentity& wi,
                                                       const Cluster& cluster,
                                                       const ca::CloudAccessConfig& cfg);

// A managed-policy ARN with its account filled in: "arn:aws:iam:::policy/x"
// names the config's account; AWS's own and full ARNs stay.
std::string RewritePolicyARN(std::string_view arn, std::string_view account_id);

}  // namespace tq::server::cloudaccess::providers::aws
