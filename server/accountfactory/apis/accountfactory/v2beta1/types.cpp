/*
 * Implements the account naming rule and the CloudOrg methods that change or query its spec,
 * mostly by handing the relevant spec field to shared helpers.
 */
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"

namespace tq::apis::accountfactory::v2beta1 {

std::string CloudAccountNamingRule::NameAccount(const core::WorkspaceKey& key) const {
  // The suffix goes on first and the prefix last: key "team" with prefix "p" and suffix "s" gives
  // "team-s", then "p-team-s".
  std::string out = key;
  if (!suffix.empty()) out += "-" + suffix;
  if (!prefix.empty()) out = prefix + "-" + out;
  return out;
}

bool CloudOrg::SetAssumeProviderRole(std::string_view role, std::string_view value) {
  // The member pointer selects which field of the role entry receives the value.
  return ca::UpsertRoleField(spec.roles, role, &ca::CloudAccessConfigRole::assume_provider_role,
                             value);
}

bool CloudOrg::SetDeployedRoleHash(std::string_view role, std::string_view value) {
  return ca::UpsertRoleField(spec.roles, role, &ca::CloudAccessConfigRole::deployed_resource_hash,
                             value);
}

bool CloudOrg::SetIdentity(const ca::CloudIdentityReference& ref) {
  return ca::SetIdentityReference(spec.identity_cred, ref);
}

bool CloudOrg::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  return spec.allocation.Allowed(metadata.namespace_, key);
}

TQ_INSTANTIATE_KIND(CloudOrg);
TQ_INSTANTIATE_KIND(ManagedCloudAccount);

}  // namespace tq::apis::accountfactory::v2beta1
