#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"

namespace tq::apis::accountfactory::v2beta1 {

namespace {

template <class... K>
struct KindSet {
  static std::vector<const core::KindInfo*> Infos() { return {&K::kInfo...}; }
  static std::unique_ptr<core::Object> New(std::string_view kind) {
    std::unique_ptr<core::Object> out;
    ((out == nullptr && K::kInfo.kind == kind ? (out = std::make_unique<K>(), true) : false), ...);
    return out;
  }
  // Takes the item kind or the list kind's own name.
  static std::unique_ptr<core::ObjectList> NewList(std::string_view kind) {
    std::unique_ptr<core::ObjectList> out;
    ((out == nullptr && (K::kInfo.kind == kind || K::kInfo.ListKind() == kind)
          ? (out = K().ListType(), true)
          : false),
     ...);
    return out;
  }
};

using Group = KindSet<CloudOrg, ManagedCloudAccount>;

}  // namespace

std::string CloudAccountNamingRule::NameAccount(const core::WorkspaceKey& key) const {
  std::string out = key;
  if (!suffix.empty()) out += "-" + suffix;
  if (!prefix.empty()) out = prefix + "-" + out;
  return out;
}

bool CloudOrg::SetAssumeProviderRole(std::string_view role, std::string_view value) {
  return cloudaccess::UpsertRoleField(
      spec.roles, role, &cloudaccess::CloudAccessConfigRole::assume_provider_role, value);
}

bool CloudOrg::SetDeployedRoleHash(std::string_view role, std::string_view value) {
  return cloudaccess::UpsertRoleField(
      spec.roles, role, &cloudaccess::CloudAccessConfigRole::deployed_resource_hash, value);
}

bool CloudOrg::SetIdentity(const cloudaccess::CloudIdentityReference& ref) {
  return cloudaccess::SetIdentityReference(spec.identity_cred, ref);
}

bool CloudOrg::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  return spec.allocation.Allowed(metadata.namespace_, key);
}

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::accountfactory::v2beta1
