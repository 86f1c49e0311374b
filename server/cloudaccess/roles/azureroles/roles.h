// The platform's Azure custom roles and the identities that hold them
// (managed identities of the management cluster, or AD applications with
// service principals), made and removed with the operator's own login.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "pkg/common/cloudaccess.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "server/cloudaccess/roles/result.h"

namespace tq::common {
class ProgressReporter;
}

namespace tq::server::cloudinfra::clusters::providers::akshelpers {
class RoleIdentityManager;
}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers

namespace tq::server::cloudaccess::roles::azureroles {

namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace azureutil = ::tq::utils::cloud::azure;
namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

using SaveIdentity = std::function<Result<void>(const Context&, const ca::CloudIdentity&)>;
// (identity, found): a missing identity is not an error.
using GetIdentity = std::function<Result<std::pair<ca::CloudIdentity, bool>>(
    const Context&, std::string_view namespace_, std::string_view name)>;

struct RoleSetupOptions {
  ca::CloudAccountOrOrg* account = nullptr;
  std::vector<common::CloudAccessRoleInfo> roles;
  std::string installation_identifier;
  std::string cluster_trust_provider;  // the management AKS cluster's id
  std::string namespace_;              // the platform's pods
  SaveIdentity save_identity;
  // The identity and role operations; null: the program's own.
  const akshelpers::RoleIdentityManager* manager = nullptr;
};

struct SetupResult {
  std::map<std::string, std::string> principals;  // role → principal id
  RolesResult outcome;
};

// Makes each role's custom role and identity, saves the identity, and
// records it and the role's hash on the account; the subscription manager
// may also manage the AD applications it owns.
SetupResult SetupRoles(const Context& ctx, common::ProgressReporter& progress,
                       azureutil::Authorizer management, azureutil::Authorizer ad, bool implicit,
                       RoleSetupOptions opts);

struct RemoveResult {
  RolesResult outcome;
  std::vector<ca::CloudIdentity> identities_to_delete;
};

RemoveResult RemoveRoles(const Context& ctx, common::ProgressReporter& progress,
                         azureutil::Authorizer management, azureutil::Authorizer ad,
                         const GetIdentity& get_identity, ca::CloudAccountOrOrg& account,
                         std::string_view installation_identifier,
                         std::string_view cluster_trust_provider, std::string_view namespace_,
                         const akshelpers::RoleIdentityManager* manager = nullptr);

// Lets the principal create AD applications and manage those it owns; a
// grant already there is success.
Result<void> EnsureADApplicationManagementAccess(const Context& ctx,
                                                 common::ProgressReporter& progress,
                                                 azureutil::Authorizer ad, std::string_view tenant,
                                                 std::string_view principal_id);

// Removes an AD application and its service principal when the
// application has exactly the display name this caller gives it; another
// is left in place and named on the progress output. Either gone is a
// warning, not an error.
Result<void> DeleteApplicationAndServicePrincipal(const Context& ctx,
                                                  common::ProgressReporter& progress,
                                                  azureutil::Authorizer ad, std::string_view tenant,
                                                  std::string_view application_id,
                                                  std::string_view display_name);

}  // namespace tq::server::cloudaccess::roles::azureroles
