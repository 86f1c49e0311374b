// The cloud-access providers (one per cloud), the platform service they
// call back, the name-keyed registry, and the serialised CloudFormation
// template parse.
#pragma once

#include <any>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/kube/meta.h"
#include "pkg/common/cloudaccess.h"
#include "pkg/common/ensure.h"

namespace tq::apiserver::types {
struct Error;
}
namespace tq::apis::compute::v2beta1 {
struct Cluster;
}
namespace tq::utils::goformation {
class Template;
}

namespace tq::apis::cloudaccess::v2beta1 {
struct CloudAccessConfig;
struct CloudIdentity;
struct WorkloadIdentity;
class CloudAccountOrOrg;
}  // namespace tq::apis::cloudaccess::v2beta1

namespace tq::server::cloudaccess {

namespace ca = ::tq::apis::cloudaccess::v2beta1;
using ValidationError = ::tq::apiserver::types::Error;
using Cluster = ::tq::apis::compute::v2beta1::Cluster;
using CredentialMap = std::map<std::string, std::string>;

// The Kubernetes service account as the providers see it: its metadata.
struct ServiceAccount {
  kube::ObjectMeta metadata;
};

struct VerifyResult {
  bool ok = false;
  std::string identity;  // the cloud's name of the verified principal
};

struct RoleCheck {
  bool ok = false;
  std::vector<std::string> missing_permissions;
};

class CloudAccessProvider;

// The platform's cloud-access service as the providers see it. The client
// has no implementation of its own; providers take what they use through
// this interface so tests and the server can stand behind it.
class CloudAccess : public common::CloudAccessSessionProvider {
 public:
  virtual Result<VerifyResult> CheckProviderCredential(const Context& ctx,
                                                       const ca::CloudIdentity& identity) = 0;
  virtual Result<RoleCheck> CheckProviderRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                              const common::CloudAccessRole& role) = 0;
  virtual Result<ca::CloudAccessConfig> GetAccount(const Context& ctx, std::string_view namespace_,
                                                   std::string_view name) = 0;
  virtual std::string GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                               const common::CloudAccessRole& role,
                                               std::string_view suffix) = 0;
  virtual std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                                       const common::CloudAccessRole& role,
                                       std::string_view suffix) = 0;
  virtual Result<ca::CloudIdentity> GetCredential(const Context& ctx, std::string_view namespace_,
                                                  std::string_view name) = 0;
  virtual Result<CredentialMap> GetCredentialSecret(const Context& ctx,
                                                    const ca::CloudIdentity& identity) = 0;
  virtual Result<std::vector<common::CloudAccessRoleInfo>> GetProviderRolesForFeature(
      std::string_view provider, std::string_view account_type,
      const common::CloudAccessFeature& feature) = 0;
  virtual Result<ServiceAccount> GetTessaryIdentityServiceAccount(const Context& ctx) = 0;
  virtual Result<CloudAccessProvider*> Provider(std::string_view name) = 0;
};

// One cloud's access provider. Providers hold no state beyond the service
// given to Initialise, so their operations may run concurrently.
class CloudAccessProvider {
 public:
  virtual ~CloudAccessProvider() = default;

  // Binds (or unbinds) the service account to the role's cloud role; true
  // when its annotations changed and the caller must save it.
  virtual Result<bool> ConfigureServiceAccountForRole(const Context& ctx, ServiceAccount& sa,
                                                      const ca::CloudAccessConfig& cfg,
                                                      const common::CloudAccessRole& role) = 0;
  virtual std::vector<common::CloudCredentialField> CredentialFields() const = 0;
  virtual Result<common::ReconcileResult> EnsureWorkloadIdentity(
      const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
      const ca::CloudAccessConfig& cfg) = 0;
  virtual Result<common::ReconcileResult> EnsureWorkloadIdentityDeleted(
      const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
      const ca::CloudAccessConfig& cfg) = 0;
  virtual std::vector<common::CloudAccessRoleInfo> ExtraRoles(
      std::string_view account_type) const = 0;
  virtual std::string GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                               const common::CloudAccessRole& role,
                                               std::string_view suffix) const = 0;
  virtual std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                                       const common::CloudAccessRole& role,
                                       std::string_view suffix) const = 0;
  virtual bool ImplicitCloudIdentity(const Context& ctx) = 0;
  virtual void Initialise(CloudAccess* access) = 0;
  virtual std::string Name() const = 0;
  // The session value's type is the cloud's own session type.
  virtual Result<std::any> PrepareProviderSession(
      const Context& ctx, const ca::CloudAccessConfig* cfg, const ca::CloudIdentity* identity,
      const CredentialMap& creds, std::string_view provider_role,
      const common::CloudAccessRole& role, const common::CloudAccessSessionOpts* opts) = 0;
  virtual common::CloudAccessProviderData ProviderMetaData() const = 0;
  virtual std::map<std::string, std::string> RolePermissions(
      const common::CloudAccessRole& role) const = 0;
  virtual std::vector<common::CloudAccessFeature> SupportedFeatures() const = 0;
  virtual std::vector<common::CloudAccessRoleInfo> SupportedRoles(
      std::string_view account_type) const = 0;
  virtual Result<void> UpdateImplicitCloudIdentityCred(ca::CloudIdentity& identity) = 0;
  virtual Result<void> Validate(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                ValidationError& errs) = 0;
  virtual Result<void> ValidateOnReconcile(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                           ValidationError& errs) = 0;
  virtual Result<void> ValidateWorkloadIdentity(const Context& ctx, const ca::WorkloadIdentity& wi,
                                                ValidationError& errs) = 0;
  virtual Result<VerifyResult> VerifyCredential(const Context& ctx,
                                                const ca::CloudIdentity& identity,
                                                const CredentialMap& creds) = 0;
  virtual Result<RoleCheck> VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                       const common::CloudAccessRole& role) = 0;
};

// Adds a provider under its Name; a second provider of the same name
// stops the program ("cloud access provider %q was already registered").
// Called from start-up, never from a static initialiser.
void RegisterCloudAccessProvider(std::shared_ptr<CloudAccessProvider> provider);
// The provider registered under `name`, or null.
CloudAccessProvider* LookupCloudAccessProvider(std::string_view name);

// A row of a provider's role catalogue.
common::CloudAccessRoleInfo RoleRow(std::string name, std::string role, std::string description,
                                    std::vector<std::string_view> features,
                                    bool provider_role = true, bool non_tessary = false);

// The features of the given names, for SupportedFeatures.
std::vector<common::CloudAccessFeature> Features(std::initializer_list<std::string_view> names);

// Parses a CloudFormation template while holding the process-wide
// template-parse lock.
Result<utils::goformation::Template> ParseYAMLThreadSafe(std::string_view text);

namespace internal {
// For tests: the text of a duplicate registration, without stopping.
std::string DuplicateProviderMessage(std::string_view name);
// For tests: forgets every provider.
void ResetRegistry();
}  // namespace internal

}  // namespace tq::server::cloudaccess
