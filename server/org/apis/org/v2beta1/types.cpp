/*
 * Answers membership and version questions about the organisation kinds and turns them into
 * Subject values. Membership tests build a Subject and scan a list for an equal one, so kind, name
 * and workspace must agree; HasUserName is the looser exception. ToSubject takes the object's
 * metadata name, which is what groups and bindings then match. The file also instantiates the
 * kinds the header declares extern.
 */
#include "server/org/apis/org/v2beta1/types.h"

#include <algorithm>

namespace tq::apis::org::v2beta1 {

bool GroupSpec::HasSubject(const Subject& s) const {
  return std::ranges::any_of(members, [&](const Subject& m) { return m.Equals(s); });
}

bool GroupSpec::HasMember(std::string_view kind, std::string_view name) const {
  // The empty workspace takes part in the comparison: a member User "u1" with workspace "dev" is
  // not found here.
  return HasSubject(Subject{std::string(kind), std::string(name), {}});
}

bool GroupSpec::HasWorkspaceScopedMember(std::string_view kind, std::string_view name,
                                         std::string_view workspace) const {
  return HasSubject(Subject{std::string(kind), std::string(name), std::string(workspace)});
}

bool TessaryGroup::HasUserName(std::string_view user_name) const {
  return std::ranges::any_of(spec.members, [&](const Subject& m) {
    return m.kind == kSubjectUser && m.name == user_name;
  });
}

Subject TessaryGroup::ToSubject() const {
  return {std::string(kSubjectTessaryGroup), metadata.name, {}};
}

Subject WorkspaceGroup::ToSubject() const {
  return {std::string(kSubjectWorkspaceGroup), metadata.name, {}};
}

Subject User::ToSubject() const { return {std::string(kSubjectUser), metadata.name, {}}; }

Subject WorkspaceAccessToken::ToSubject() const {
  // The namespace supplies the workspace, so tokens of the same name in two workspaces stay
  // distinct subjects.
  return {std::string(kSubjectWorkspaceAccessToken), metadata.name, core::Workspace(*this)};
}

Subject PlatformAccessToken::ToSubject() const {
  return {std::string(kSubjectPlatformAccessToken), metadata.name, {}};
}

const std::vector<kube::rbacv1::PolicyRule>& GetRules(const TessaryRole* role) {
  // Static, because the function returns a reference that has to stay valid after the call.
  static const std::vector<kube::rbacv1::PolicyRule> kNone;
  return role == nullptr ? kNone : role->spec.rules;
}

bool RoleBindingSpec::HasSubject(const Subject& s) const {
  return std::ranges::any_of(subjects, [&](const Subject& m) { return m.Equals(s); });
}

std::string Versions::KubernetesVersion(std::string_view region) const {
  // The map's default comparison needs a std::string key, hence the copy.
  auto it = kubernetes_by_region.find(std::string(region));
  return it != kubernetes_by_region.end() ? it->second : kubernetes;
}

std::string Channel::KubernetesVersion(std::string_view provider, std::string_view region) const {
  auto it = status.versions.find(std::string(provider));
  // An unknown provider gives an empty string, not an error.
  if (it == status.versions.end()) return {};
  return it->second.KubernetesVersion(region);
}

TQ_INSTANTIATE_KIND(Workspace);
TQ_INSTANTIATE_KIND(WorkspaceInvitation);
TQ_INSTANTIATE_KIND(TessaryGroup);
TQ_INSTANTIATE_KIND(WorkspaceGroup);
TQ_INSTANTIATE_KIND(DefaultWorkspaceGroup);
TQ_INSTANTIATE_KIND(TessaryRole);
TQ_INSTANTIATE_KIND(TessaryRoleBinding);
TQ_INSTANTIATE_KIND(WorkspaceRoleBinding);
TQ_INSTANTIATE_KIND(User);
TQ_INSTANTIATE_KIND(Identity);
TQ_INSTANTIATE_KIND(WorkspaceAccessToken);
TQ_INSTANTIATE_KIND(PlatformAccessToken);
TQ_INSTANTIATE_KIND(Stage);
TQ_INSTANTIATE_KIND(Channel);
TQ_INSTANTIATE_KIND(AuditEvent);

}  // namespace tq::apis::org::v2beta1
