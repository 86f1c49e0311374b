// The platform's GCP service accounts for its roles in a project or an
// organisation, made and removed with the operator's own login and
// recorded on the account.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "pkg/common/cloudaccess.h"
#include "server/cloudaccess/roles/result.h"

namespace tq::common {
class ProgressReporter;
}
namespace tq::utils::cloud::gcp {
struct Credentials;
}
namespace tq::apis::cloudaccess::v2beta1 {
class CloudAccountOrOrg;
struct CloudIdentity;
}  // namespace tq::apis::cloudaccess::v2beta1

namespace tq::server::cloudaccess::roles::gcproles {

namespace ca = ::tq::apis::cloudaccess::v2beta1;

// One service account per role with its project and organisation roles,
// which the platform's own service account may impersonate; records its
// e-mail and the role's hash on the account.
RolesResult SetupRoles(const Context& ctx, common::ProgressReporter& progress,
                       const utils::cloud::gcp::Credentials& session,
                       ca::CloudAccountOrOrg& account, std::string_view suffix,
                       const std::vector<common::CloudAccessRoleInfo>& roles,
                       const ca::CloudIdentity& platform_identity);

// Deletes the service account of every recorded role with its bindings.
RolesResult RemoveRoles(const Context& ctx, common::ProgressReporter& progress,
                        const utils::cloud::gcp::Credentials& session,
                        ca::CloudAccountOrOrg& account, std::string_view suffix);

// The owner the role accounts carry: "<Kind>/<namespace>/<name>" of the
// config, "<Kind>/<name>" of an organisation.
std::string Owner(const ca::CloudAccountOrOrg& account);

// The role record's "roles" / "orgroles" split at line feeds; absent: none.
std::vector<std::string> GetProjectRoles(const common::CloudAccessRoleInfo& role);
std::vector<std::string> GetOrgRoles(const common::CloudAccessRoleInfo& role);

}  // namespace tq::server::cloudaccess::roles::gcproles
