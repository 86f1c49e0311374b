// The platform's own cloud identity in its management cluster, made by the
// installer: in EKS an IAM role for the platform's service account with
// the KMS key for its secrets.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "pkg/utils/cloud/aws/ownership.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::common {
class ProgressReporter;
}

namespace tq::server::cloudaccess::providers::aws {

struct ImplicitAWSCredential {
  std::string role_arn;
  std::string kms_key_arn;  // empty without the key
  std::string oidc_provider_path;
};

// tq-sa-<cluster>-<suffix>; also the KMS key's alias name.
std::string GetIamRoleName(std::string_view cluster, std::string_view suffix);

// The owner of the installer's identity role and key: the installation.
// Earlier versions' role and key count as its own only under this
// installation's names (the key's older alias tq-sa-<cluster> too).
utils::cloud::aws::Owner InstallerIdentityOwner(std::string_view cluster, std::string_view suffix);

// The role trusted by the cluster's OIDC issuer for the service account,
// and with `ensure_key` the secrets key under the role's alias (an alias
// of the older form without the suffix is moved over first).
Result<ImplicitAWSCredential> CreateImplicitCredentialInAWS(
    common::ProgressReporter& progress, const utils::cloud::aws::AwsSession& session,
    bool ensure_key, std::string_view account_id, std::string_view cluster, std::string_view suffix,
    std::string_view oidc_issuer_url, std::string_view sa_namespace, std::string_view sa_name);

Result<std::string> EnsureAWSRoleForIdentity(const utils::cloud::aws::AwsSession& session,
                                             std::string_view account_id, std::string_view cluster,
                                             std::string_view suffix,
                                             std::string_view oidc_provider_path,
                                             std::string_view sa_namespace,
                                             std::string_view sa_name);

// Schedules the secrets key's deletion and removes its alias; a key
// already gone is no error. A key behind the alias that is not this
// installation's stays: the answer names it and why ("" otherwise).
Result<std::string> RemoveKMSKey(common::ProgressReporter& progress,
                                 const utils::cloud::aws::AwsSession& session,
                                 std::string_view account_id, std::string_view cluster,
                                 std::string_view suffix);

}  // namespace tq::server::cloudaccess::providers::aws
