// The AWS provider's IAM documents: the permission documents of the
// platform roles (read from the embedded CloudFormation templates), the
// KMS key policy and the workload-identity policies.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::apis::cloudaccess::v2beta1 {
struct CloudAccessConfig;
struct WorkloadIdentity;
}  // namespace tq::apis::cloudaccess::v2beta1
namespace tq::apis::compute::v2beta1 {
struct Cluster;
}

namespace tq::server::cloudaccess::providers::aws {

// The embedded file `name` under "templates/"; a missing one stops the
// program (the names are fixed).
std::string_view TemplateText(std::string_view name);

// The role's documents by key: compact JSON with sorted keys, except for
// "AccountManagerForProvider", whose value is its whole template. A role
// without documents gives an empty map.
std::map<std::string, std::string> GetPolicyDocumentsForRole(std::string_view role);

// The key policy trusting the account's root and `trusted_arn`.
Result<std::string> GetTessaryKmsSecretsKeyPolicyTemplate(std::string_view account_id,
                                                          std::string_view trusted_arn);

// The web-identity trust policy of a workload identity's role.
Result<std::string> GetWorkloadIdentityTrustPolicy(
    const apis::cloudaccess::v2beta1::WorkloadIdentity& wi,
    const apis::compute::v2beta1::Cluster& cluster,
    const apis::cloudaccess::v2beta1::CloudAccessConfig& cfg);

// The permission policy of a workload identity's role; empty for "None".
Result<std::string> GetWorkloadIdentityRolePolicy(
    const apis::cloudaccess::v2beta1::WorkloadIdentity& wi,
    const apis::compute::v2beta1::Cluster& cluster,
    const apis::cloudaccess::v2beta1::CloudAccessConfig& cfg);

// The OIDC provider path of an issuer URL: its host without port, then its
// path. A text that is not such a URL is an error.
Result<std::string> OIDCProviderPath(std::string_view issuer_url);

// The web-identity trust policy for a provider path and service account.
Result<std::string> WebIdentityTrustPolicy(std::string_view account_id, std::string_view oidc,
                                           std::string_view sa_namespace, std::string_view sa_name);

// Whether every comma-separated entry is a Route 53 hosted-zone id
// ("hostedzone/<id>", with or without one leading "/").
bool ValidZoneIDs(std::string_view zone_ids);

}  // namespace tq::server::cloudaccess::providers::aws
