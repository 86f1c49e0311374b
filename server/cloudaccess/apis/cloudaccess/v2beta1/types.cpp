/*
 * Implements the lookups and in-place updates behind the cloud-access kinds, along with role
 * validation and the hand-written reader for the GCP parameters. Role setters on a config pass a
 * member pointer to one shared upsert, which searches the list first and reports whether anything
 * changed, so a caller can tell a real change from a repeat. Lookups treat a missing entry as an
 * ordinary result: a null pointer, false or an empty string. Only role validation and JSON reading
 * return errors that their callers have to pass on.
 */
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "lib/base/strings.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/iam.h"

namespace tq::apis::cloudaccess::v2beta1 {

core::Ownership CloudAccessConfigReference::GetOwnership() const {
  return {std::string(kGroup), std::string(kVersion), "CloudAccessConfig", namespace_, name};
}

core::Ownership CloudIdentityReference::GetOwnership() const {
  return {std::string(kGroup), std::string(kVersion), "CloudIdentity", namespace_, name};
}

CloudAccessConfigRole* FindRole(std::vector<CloudAccessConfigRole>& roles, std::string_view role) {
  auto it =
      std::ranges::find_if(roles, [&](const CloudAccessConfigRole& r) { return r.role == role; });
  // The pointer leads into the vector and dangles once the vector reallocates, for example when an
  // upsert appends.
  return it == roles.end() ? nullptr : &*it;
}

bool UpsertRoleField(std::vector<CloudAccessConfigRole>& roles, std::string_view role,
                     std::string CloudAccessConfigRole::*field, std::string_view value) {
  if (CloudAccessConfigRole* r = FindRole(roles, role)) {
    if (r->*field == value) return false;
    r->*field = std::string(value);
    return true;
  }
  // The entry's other fields stay empty. Appending counts as a change even for an empty value:
  // setting "" for an unknown role adds an entry and returns true.
  CloudAccessConfigRole added;
  added.role = std::string(role);
  added.*field = std::string(value);
  roles.push_back(std::move(added));
  return true;
}

bool SetIdentityReference(CloudIdentityReference& cred, const CloudIdentityReference& ref) {
  if (cred.name == ref.name && cred.namespace_ == ref.namespace_) return false;
  cred = ref;
  return true;
}

bool CloudAccessConfigStatus::FeatureReady(std::string_view feature) const {
  // The map's default comparison has no string_view lookup, hence the temporary string.
  auto it = features.find(std::string(feature));
  return it != features.end() && it->second.ready;
}

bool CloudAccessConfigStatus::RoleReady(std::string_view role) const {
  auto it = roles.find(std::string(role));
  return it != roles.end() && it->second.status == kRoleStatusValid;
}

bool CloudAccessConfig::SetAssumeProviderRole(std::string_view role, std::string_view value) {
  return UpsertRoleField(spec.roles, role, &CloudAccessConfigRole::assume_provider_role, value);
}

bool CloudAccessConfig::SetDeployedRoleHash(std::string_view role, std::string_view value) {
  return UpsertRoleField(spec.roles, role, &CloudAccessConfigRole::deployed_resource_hash, value);
}

bool CloudAccessConfig::SetCloudResourceName(std::string_view role, std::string_view value) {
  return UpsertRoleField(spec.roles, role, &CloudAccessConfigRole::cloud_resource_name, value);
}

bool CloudAccessConfig::SetIdentity(const CloudIdentityReference& ref) {
  return SetIdentityReference(spec.identity_cred, ref);
}

std::string GetRoleCloudResourceName(const CloudAccountOrOrg* account, std::string_view role) {
  if (account == nullptr) return {};
  for (const CloudAccessConfigRole& r : account->GetRoles()) {
    // The first match decides, even if its name is empty; later duplicates are not consulted.
    if (r.role == role) return r.cloud_resource_name;
  }
  return {};
}

Result<void> WorkloadIdentityRole::Valid() const {
  // Both sides are lowered, so "certmanager" matches CertManager. The stored value keeps its
  // spelling.
  const std::string mine = strings::ToLower(*this);
  for (std::string_view known : {kRoleExternalDNS, kRoleClusterAutoscaler, kRoleCertManager,
                                 kRoleNone, kRoleTerraformExecutor}) {
    if (strings::ToLower(known) == mine) return Ok();
  }
  // The cast hands fmt a plain std::string instead of the derived type.
  return Error(
      fmt::format("unknown workload identity role: {}", static_cast<const std::string&>(*this)));
}

std::string WorkloadIdentity::CloudResourceName() const {
  if (!spec.cloud_resource_name.empty()) return spec.cloud_resource_name;
  // Namespace "ws-a" and name "dns" give "ws-a-dns".
  return metadata.namespace_ + "-" + metadata.name;
}

Result<void> GCPWorkloadIdentityParameters::ReadJson(json::Decoder& d) {
  json::Token t = d.r.Peek();
  // Peek does not consume the token, so the null still has to be read.
  if (t == json::Token::kNull) return d.r.ReadNull();
  if (t != json::Token::kObject) return d.TypeError(t, "object");
  TQ_TRY(d.r.BeginObject());
  std::string key;
  while (true) {
    TQ_ASSIGN_OR_RETURN(bool more, d.r.NextKey(key));
    if (!more) return Ok();
    if (d.opts.strict) return d.UnknownField(key);
    // The value must be consumed before the next key can be read.
    auto s = d.r.SkipValue();
    if (!s) return std::move(s).error();
  }
}

Result<void> AWSRole::SetAssumePolicyDocument(std::string_view text) {
  assume_role_policy_document.bytes.assign(text);
  return Ok();
}

Result<void> AWSPolicy::SetPolicyDocument(std::string_view text) {
  policy_document.bytes.assign(text);
  return Ok();
}

void AzureRoleDefinition::SetPermissions(std::string_view text) { permissions.bytes.assign(text); }

// Provides the template code that TQ_EXTERN_KIND in the header declares as built elsewhere.
TQ_INSTANTIATE_KIND(CloudAccessConfig);
TQ_INSTANTIATE_KIND(CloudIdentity);
TQ_INSTANTIATE_KIND(WorkloadIdentity);

}  // namespace tq::apis::cloudaccess::v2beta1
