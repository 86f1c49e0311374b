// The platform's IAM policies and roles in an AWS account, made and
// removed with the operator's own login and recorded on the account.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/common/cloudaccess.h"
#include "pkg/utils/cloud/aws/ownership.h"
#include "server/cloudaccess/roles/result.h"

namespace tq::common {
class ProgressReporter;
}
namespace tq::utils::cloud::aws {
struct IamClient;
}
namespace tq::apis::cloudaccess::v2beta1 {
class CloudAccountOrOrg;
struct CloudIdentity;
}  // namespace tq::apis::cloudaccess::v2beta1

namespace tq::server::cloudaccess::roles::awsroles {

namespace ca = ::tq::apis::cloudaccess::v2beta1;

using RolesResult = roles::RolesResult;

// Makes a managed policy per permission document and a role per platform
// role, trusting `platform_identity`'s verified ARN; records the role ARNs
// and hashes on the role entries and the policy ARNs in the account's
// "corvane.io/cloudRoleObjs" annotation. A role whose cloud role is a
// whole template (NonTessaryRole) is made from it and not recorded.
RolesResult SetupRoles(const Context& ctx, common::ProgressReporter& progress,
                       utils::cloud::aws::IamClient& iam, ca::CloudAccountOrOrg& account,
                       std::string_view suffix,
                       const std::vector<common::CloudAccessRoleInfo>& roles,
                       const ca::CloudIdentity& platform_identity);

// Deletes the recorded roles, then the recorded policies, of this account
// object only: an ARN of another account is refused before any call, and
// a role or policy that names another owner (or that an earlier version
// made under a name this account's rule does not give) stays, named on
// the progress output. A policy still attached elsewhere is reported as a
// step, named in the result's left_in_place and stays recorded, so a later
// removal can try again.
RolesResult RemoveRoles(const Context& ctx, common::ProgressReporter& progress,
                        utils::cloud::aws::IamClient& iam, ca::CloudAccountOrOrg& account,
                        std::string_view suffix);

// The owner of the account object's roles and policies: its kind,
// namespace and name with the installation's suffix. Earlier versions'
// objects count as its own only under the names its rule gives (without
// a recorded cloud resource name) for its recorded roles and `setting_up`.
utils::cloud::aws::Owner AccountOwner(const ca::CloudAccountOrOrg& account, std::string_view suffix,
                                      const std::vector<common::CloudAccessRoleInfo>& setting_up);

// tq-<role>-<suffix> for the document named after its role, else
// tq-<role><key>-<suffix>.
std::string GetAWSPolicyName(std::string_view key, std::string_view suffix,
                             const common::CloudAccessRoleInfo& role);

}  // namespace tq::server::cloudaccess::roles::awsroles
