/*
 * Derives RBAC objects and references from policy records and answers membership questions about
 * access policies. Role names pass through one prefixing helper, so a role built here and a
 * reference derived for it agree, while bindings keep the plain policy name. The four
 * KubeRBACParameters builders split on cluster_scoped: for one record, either the namespaced pair
 * or the cluster-wide pair can give a result, never both.
 */
#include "server/policydelivery/apis/policydelivery/v1alpha1/types.h"

#include <algorithm>

namespace tq::apis::policydelivery::v1alpha1 {

namespace {

// Does not look for a prefix already present: "viewer" gives "tq:viewer", and "tq:viewer" would
// give "tq:tq:viewer".
std::string Prefixed(std::string_view name) { return std::string(kRolePrefix) + std::string(name); }

// Exact, case-sensitive linear search; an empty list contains nothing.
bool Contains(const std::vector<std::string>& list, std::string_view v) {
  return std::ranges::find(list, v) != list.end();
}

}  // namespace

rbacv1::RoleRef AccessRole::GetRoleRef() const {
  return {std::string(rbacv1::kGroupName), spec.cluster_scope ? "ClusterRole" : "Role",
          Prefixed(metadata.name)};
}

NamespacedName AccessRoleBinding::GetNamespaceClaimNamespaceName() const {
  // Only an unset reference counts as no claim. One set to the empty string still yields the
  // binding's namespace with an empty name.
  if (!spec.namespace_claim_ref) return {};
  return {metadata.namespace_, *spec.namespace_claim_ref};
}

bool DaysOfWeekConstraint::AllowedContains(std::string_view day) const {
  return Contains(allowed, day);
}

bool DaysOfWeekConstraint::DeniedContains(std::string_view day) const {
  return Contains(denied, day);
}

bool AccessPolicy::Enabled() const {
  auto it = metadata.annotations.find(std::string(kEnabledAnnotation));
  // No annotation means enabled, and so do "False", "0" and an empty value.
  return it == metadata.annotations.end() || it->second != "false";
}

bool AccessPolicy::Targets(std::string_view access_role) const {
  return Contains(spec.access_role_refs, access_role);
}

bool AccessPolicyList::HasTargetForType(std::string_view access_role,
                                        std::string_view subject_kind) const {
  // All three conditions must hold for the same policy; two policies that each meet a part do not
  // add up. An empty list gives false.
  return std::ranges::any_of(items, [&](const AccessPolicy& p) {
    return p.Enabled() && p.spec.subject_kind == subject_kind && p.Targets(access_role);
  });
}

std::optional<rbacv1::Role> KubeRBACParameters::GetRole(const GlobalOrScopedClusterPolicy& policy,
                                                        std::string_view claim_namespace) const {
  // Without rules there is nothing to grant, so no object is made. With rules, a policy "view" and
  // namespace "ns1" give the Role "tq:view" in "ns1".
  if (cluster_scoped || !HasRules()) return std::nullopt;
  rbacv1::Role r;
  r.metadata.name = Prefixed(policy.AsObject().GetName());
  r.metadata.namespace_ = std::string(claim_namespace);
  return r;
}

std::optional<rbacv1::RoleBinding> KubeRBACParameters::GetRoleBinding(
    const GlobalOrScopedClusterPolicy& policy, std::string_view claim_namespace) const {
  if (cluster_scoped || !HasSubjects()) return std::nullopt;
  rbacv1::RoleBinding b;
  // The plain policy name, without the prefix that the role carries.
  b.metadata.name = policy.AsObject().GetName();
  b.metadata.namespace_ = std::string(claim_namespace);
  return b;
}

std::optional<rbacv1::ClusterRole> KubeRBACParameters::GetClusterRole(
    const GlobalOrScopedClusterPolicy& policy) const {
  if (!cluster_scoped || !HasRules()) return std::nullopt;
  rbacv1::ClusterRole r;
  r.metadata.name = Prefixed(policy.AsObject().GetName());
  return r;
}

std::optional<rbacv1::ClusterRoleBinding> KubeRBACParameters::GetClusterRoleBinding(
    const GlobalOrScopedClusterPolicy& policy) const {
  if (!cluster_scoped || !HasSubjects()) return std::nullopt;
  rbacv1::ClusterRoleBinding b;
  b.metadata.name = policy.AsObject().GetName();
  return b;
}

rbacv1::RoleRef KubeRBACParameters::GetRoleRef(const GlobalOrScopedClusterPolicy& policy) const {
  // A given reference wins whatever cluster_scoped says. The fallback repeats the kind and name
  // used by GetRole and GetClusterRole, without looking at the rules.
  if (role_ref) return *role_ref;
  return {std::string(rbacv1::kGroupName), cluster_scoped ? "ClusterRole" : "Role",
          Prefixed(policy.AsObject().GetName())};
}

kyverno::Spec KyvernoPolicySpec::GetKyvernoSpec() const {
  // Initialised by position; a member left off the end would silently take its default.
  return {rules,
          apply_rules,
          failure_policy,
          validation_failure_action,
          validation_failure_action_overrides,
          background,
          schema_validation,
          webhook_timeout_seconds,
          mutate_existing_on_policy_update,
          generate_existing_on_policy_update};
}

const std::map<std::string, kyverno::ConditionOperator, std::less<>>&
kyverno::ConditionOperators() {
  // Built once on first use and never freed, so the returned reference stays valid even while
  // other statics are destroyed at exit.
  static const auto* const kTable = [] {
    auto* m = new std::map<std::string, ConditionOperator, std::less<>>;
    for (std::string_view op :
         {"Equal", "Equals", "NotEqual", "NotEquals", "In", "AnyIn", "AllIn", "NotIn", "AnyNotIn",
          "AllNotIn", "GreaterThanOrEquals", "GreaterThan", "LessThanOrEquals", "LessThan",
          "DurationGreaterThanOrEquals", "DurationGreaterThan", "DurationLessThanOrEquals",
          "DurationLessThan"}) {
      // Key and value are the same text, so "Equal" and "Equals" remain two separate operators.
      m->emplace(op, op);
    }
    return m;
  }();
  return *kTable;
}

TQ_INSTANTIATE_KIND(AccessPolicy);
TQ_INSTANTIATE_KIND(AccessRole);
TQ_INSTANTIATE_KIND(GlobalAccessRole);
TQ_INSTANTIATE_KIND(AccessRoleBinding);
TQ_INSTANTIATE_KIND(GlobalAccessPolicy);
TQ_INSTANTIATE_KIND(ClusterPolicy);
TQ_INSTANTIATE_KIND(GlobalClusterPolicy);

}  // namespace tq::apis::policydelivery::v1alpha1
