// The records of the Kubernetes RBAC API ("rbac.authorization.k8s.io"
// version "v1") that the platform builds and carries: rules, subjects, role
// references, roles and their bindings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"

namespace tq::kube::rbacv1 {

// Joined with kVersion by a slash, this gives the apiVersion of the objects below, whereas RoleRef
// and Subject take the group alone.
inline constexpr std::string_view kGroupName = "rbac.authorization.k8s.io";
inline constexpr std::string_view kVersion = "v1";

// One grant: the verbs apply to the listed resources or to the listed URL paths. Rules only add
// permissions; RBAC has no rule that denies.
struct PolicyRule {
  std::vector<std::string> verbs;
  // The core group is the empty string, so a list holding "" differs from an empty list.
  std::vector<std::string> api_groups;
  std::vector<std::string> resources;
  // Empty places no limit on the names.
  std::vector<std::string> resource_names;
  // Paths such as "/healthz", which belong to no namespace and so have an effect only through a
  // ClusterRole bound by a ClusterRoleBinding.
  std::vector<std::string> non_resource_urls;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("verbs", &PolicyRule::verbs), json::Opt("apiGroups", &PolicyRule::api_groups),
      json::Opt("resources", &PolicyRule::resources),
      json::Opt("resourceNames", &PolicyRule::resource_names),
      json::Opt("nonResourceURLs", &PolicyRule::non_resource_urls)};
  bool operator==(const PolicyRule&) const = default;
};

// A user, group or service account (only the last carries a namespace).
struct Subject {
  std::string kind;
  // Users and groups take kGroupName here; a service account belongs to the core group and leaves
  // it empty.
  std::string api_group;
  std::string name;
  std::string namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("kind", &Subject::kind), json::Opt("apiGroup", &Subject::api_group),
                   json::Req("name", &Subject::name), json::Opt("namespace", &Subject::namespace_)};
  bool operator==(const Subject&) const = default;
};

// Names the role that a binding grants. The API server refuses to change it on an existing
// binding, so pointing to another role means deleting and recreating the binding.
struct RoleRef {
  std::string api_group;
  // "Role" or "ClusterRole".
  std::string kind;
  std::string name;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("apiGroup", &RoleRef::api_group), json::Req("kind", &RoleRef::kind),
                   json::Req("name", &RoleRef::name)};
  bool operator==(const RoleRef&) const = default;
};

// Grants within the namespace given in its metadata.
struct Role {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<PolicyRule> rules;
  // Inlining type_meta puts kind and apiVersion at the top level of the object, where Kubernetes
  // expects them, and not under a key of their own.
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&Role::type_meta), json::Opt("metadata", &Role::metadata),
                   json::Opt("rules", &Role::rules)};
  bool operator==(const Role&) const = default;
};

// Has the same members as Role but no namespace, and is a separate type so that the two cannot be
// mixed up.
struct ClusterRole {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<PolicyRule> rules;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ClusterRole::type_meta),
                                                   json::Opt("metadata", &ClusterRole::metadata),
                                                   json::Opt("rules", &ClusterRole::rules)};
  bool operator==(const ClusterRole&) const = default;
};

// Grants inside its own namespace, even when role_ref names a ClusterRole.
struct RoleBinding {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<Subject> subjects;
  RoleRef role_ref;
  // Registers roleRef with json::Req but subjects with json::Opt, as a binding may have no
  // subjects.
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&RoleBinding::type_meta), json::Opt("metadata", &RoleBinding::metadata),
      json::Opt("subjects", &RoleBinding::subjects), json::Req("roleRef", &RoleBinding::role_ref)};
  bool operator==(const RoleBinding&) const = default;
};

// Grants across the whole cluster, so its role_ref has to name a ClusterRole.
struct ClusterRoleBinding {
  TypeMeta type_meta;
  ObjectMeta metadata;
  std::vector<Subject> subjects;
  RoleRef role_ref;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ClusterRoleBinding::type_meta),
                   json::Opt("metadata", &ClusterRoleBinding::metadata),
                   json::Opt("subjects", &ClusterRoleBinding::subjects),
                   json::Req("roleRef", &ClusterRoleBinding::role_ref)};
  bool operator==(const ClusterRoleBinding&) const = default;
};

}  // namespace tq::kube::rbacv1
