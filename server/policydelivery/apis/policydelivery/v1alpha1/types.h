// The policy-delivery API group: access roles, access role bindings, access
// policies and cluster policies, each with its platform-wide form.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "lib/kube/rbac.h"
#include "lib/kube/selector.h"
#include "lib/kube/types.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/apis/core/v1alpha1/status.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/group.h"
#include "server/policydelivery/apis/policydelivery/v1alpha1/kyverno.h"

namespace tq::apis::policydelivery::v1alpha1 {

namespace core = tq::apis::core::v1alpha1;
namespace rbacv1 = tq::kube::rbacv1;

// Prefix of the cluster roles that realise access roles and cluster policies.
inline constexpr std::string_view kRolePrefix = "tq:";
// Annotation key that AccessPolicy::Enabled looks up in the policy's own metadata.
inline constexpr std::string_view kEnabledAnnotation = "corvane.io/enabled";

using NamespacedName = std::pair<std::string, std::string>;  // (namespace, name)

// ---- Access roles ----------------------------------------------------------

struct AccessRoleSpec {
  // Picks the kind in AccessRole::GetRoleRef: true gives ClusterRole, false gives Role. The name
  // is the same in both cases.
  bool cluster_scope = false;
  std::string description;
  std::vector<rbacv1::PolicyRule> rules;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("clusterScope", &AccessRoleSpec::cluster_scope),
                   json::Opt("description", &AccessRoleSpec::description),
                   json::Req("rules", &AccessRoleSpec::rules)};
};

// Shared by the access role, access role binding and access policy kinds, global forms included,
// so a field added here appears in all of them. Inline puts the common fields straight into the
// status object, with no "common" key around them.
struct AccessRoleStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&AccessRoleStatus::common)};
};

// Declared ahead because the kind names its list as a template argument, while the list in turn
// names the kind.
struct AccessRoleList;
struct AccessRole : core::Kind<AccessRole, AccessRoleList> {
  // The static identity of the kind: its group and version, the kind name, the plural resource
  // name and the scope. The kind name and the resource name are separate strings and have to be
  // kept in step by hand.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "AccessRole", "accessroles",
                                        core::kNamespaced};
  AccessRoleSpec spec;
  AccessRoleStatus status;
  static constexpr auto kJsonFields = core::KindFields<AccessRole>(
      json::Req("spec", &AccessRole::spec), json::Req("status", &AccessRole::status));
  // Points into this object, so writes through it change the status, and the pointer must not
  // outlive the object.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Returns a copy. GlobalAccessRole offers the same method name, so template code can read the
  // role content of either kind.
  AccessRoleSpec GetAccessRoleSpec() const { return spec; }
  // The Role or ClusterRole named "tq:<name>" that realises the role.
  rbacv1::RoleRef GetRoleRef() const;
};
struct AccessRoleList : core::KindList<AccessRoleList, AccessRole> {};
// Each kind in this header has a matching TQ_INSTANTIATE_KIND line in types.cpp; the two are added
// and removed together.
TQ_EXTERN_KIND(AccessRole);

// The template has the full spec type of an access role, so a field added to AccessRoleSpec is
// also accepted here under "accessRoleTemplate". The selector stands beside the template and is
// not part of it.
struct GlobalAccessRoleSpec {
  AccessRoleSpec access_role_template;
  kube::LabelSelector workspace_selector;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("accessRoleTemplate", &GlobalAccessRoleSpec::access_role_template),
                   json::Opt("workspaceSelector", &GlobalAccessRoleSpec::workspace_selector)};
};

struct GlobalAccessRoleList;
// Has no GetRoleRef of its own: a reference is derived only from an AccessRole, whose own name
// goes into it.
struct GlobalAccessRole : core::Kind<GlobalAccessRole, GlobalAccessRoleList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "GlobalAccessRole", "globalaccessroles",
                                        core::kGlobalScope};
  GlobalAccessRoleSpec spec;
  AccessRoleStatus status;
  static constexpr auto kJsonFields = core::KindFields<GlobalAccessRole>(
      json::Req("spec", &GlobalAccessRole::spec), json::Req("status", &GlobalAccessRole::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Hands out the template alone; the workspace selector has to be read from the spec.
  AccessRoleSpec GetAccessRoleSpec() const { return spec.access_role_template; }
};
struct GlobalAccessRoleList : core::KindList<GlobalAccessRoleList, GlobalAccessRole> {};
TQ_EXTERN_KIND(GlobalAccessRole);

// ---- Access role bindings ----------------------------------------------------

using SubjectKind = std::string;
// SubjectKind is a plain string, so nothing in the type limits it to these two values.
// HasTargetForType compares the exact text, and "user" would not match "User".
inline constexpr std::string_view kSubjectUser = "User";
inline constexpr std::string_view kSubjectAccessToken = "AccessToken";

// The platform's own subject, with a workspace. It is a different type from rbacv1::Subject, which
// KubeRBACParameters holds, and the two do not convert into each other here.
struct Subject {
  std::string kind;
  std::string name;
  core::WorkspaceKey workspace;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("kind", &Subject::kind), json::Req("name", &Subject::name),
                   json::Opt("workspace", &Subject::workspace)};
  // The workspace takes part in the comparison, so the same kind and name in two workspaces are
  // two different subjects.
  bool operator==(const Subject&) const = default;
};

struct AccessRoleBindingSpec {
  // Only carried by the binding: none of its methods compares it with the current time, so the
  // names and references below are returned for an expired binding too.
  std::optional<kube::Time> expiration;
  std::string access_role_ref;
  // Held as a core::Ownership record, while the role and claim references around it are bare names
  // that take their namespace from the binding.
  std::optional<core::Ownership> cluster_ref;
  std::optional<std::string> namespace_claim_ref;
  Subject subject;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("expiration", &AccessRoleBindingSpec::expiration),
                   json::Req("accessRoleRef", &AccessRoleBindingSpec::access_role_ref),
                   json::Opt("clusterRef", &AccessRoleBindingSpec::cluster_ref),
                   json::Opt("namespaceClaimRef", &AccessRoleBindingSpec::namespace_claim_ref),
                   json::Req("subject", &AccessRoleBindingSpec::subject)};
};

struct AccessRoleBindingList;
struct AccessRoleBinding : core::Kind<AccessRoleBinding, AccessRoleBindingList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "AccessRoleBinding", "accessrolebindings",
                                        core::kNamespaced};
  AccessRoleBindingSpec spec;
  AccessRoleStatus status;
  static constexpr auto kJsonFields = core::KindFields<AccessRoleBinding>(
      json::Req("spec", &AccessRoleBinding::spec), json::Req("status", &AccessRoleBinding::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The namespace comes first. Both halves are strings, so a pair built the other way round would
  // compile and simply find the wrong object.
  NamespacedName GetNamespacedName() const { return {metadata.namespace_, metadata.name}; }
  // Roles and claims are looked up in the binding's own namespace.
  NamespacedName GetAccessRoleNamespacedName() const {
    // A binding in "team-a" with the role reference "viewer" gives ("team-a", "viewer"). The name
    // is used as written, without the role prefix, because it names the AccessRole and not the
    // Kubernetes role made from it.
    return {metadata.namespace_, spec.access_role_ref};
  }
  // Both parts empty when no claim is named.
  NamespacedName GetNamespaceClaimNamespaceName() const;
};
struct AccessRoleBindingList : core::KindList<AccessRoleBindingList, AccessRoleBinding> {};
TQ_EXTERN_KIND(AccessRoleBinding);

// ---- Access policies -----------------------------------------------------------

using WeekDay = std::string;

// Also serves as NamespaceConstraint through the alias below, so a field added here appears under
// both "clusters" and "namespaces". The optionals keep an absent selector apart from one that is
// present but empty.
struct ClusterConstraint {
  std::optional<kube::LabelSelector> allowed;
  std::optional<kube::LabelSelector> denied;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("allowed", &ClusterConstraint::allowed),
                   json::Opt("denied", &ClusterConstraint::denied)};
};
using NamespaceConstraint = ClusterConstraint;

// Holds two lists and answers membership in each. Which list wins when a day is in both, and what
// an empty allowed list means, is for the caller to decide.
struct DaysOfWeekConstraint {
  std::vector<WeekDay> allowed;
  std::vector<WeekDay> denied;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("allowed", &DaysOfWeekConstraint::allowed),
                   json::Opt("denied", &DaysOfWeekConstraint::denied)};

  // False for an empty list, so a caller that reads an empty list as no limit has to test for that
  // before asking.
  bool AllowedContains(std::string_view day) const;
  bool DeniedContains(std::string_view day) const;
};

// Entries are kept as text; their format is neither parsed nor checked at this level.
struct NetworkConstraint {
  std::vector<std::string> allowed;
  std::vector<std::string> denied;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("allowed", &NetworkConstraint::allowed),
                   json::Opt("denied", &NetworkConstraint::denied)};
};

// The JSON keys are the short "from" and "to", not the member names. Both ends are kept as text,
// so comparing them with a clock needs parsing elsewhere.
struct TimeConstraint {
  std::string allowed_from;
  std::string allowed_to;
  static constexpr auto kJsonFields = json::Fields{json::Opt("from", &TimeConstraint::allowed_from),
                                                   json::Opt("to", &TimeConstraint::allowed_to)};
};

// Each part is optional by itself. An unset part differs from one that is present but empty: days
// can be absent, or be there with two empty lists.
struct Constraints {
  std::optional<ClusterConstraint> clusters;
  std::optional<NamespaceConstraint> namespaces;
  std::optional<DaysOfWeekConstraint> days;
  std::optional<kube::Duration> ttl;
  std::optional<NetworkConstraint> networks;
  std::optional<TimeConstraint> time;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("clusters", &Constraints::clusters),
                   json::Opt("namespaces", &Constraints::namespaces),
                   json::Opt("days", &Constraints::days),
                   json::Opt("ttl", &Constraints::ttl),
                   json::Opt("networks", &Constraints::networks),
                   json::Opt("time", &Constraints::time)};
};

struct AccessPolicySpec {
  // Compared whole with the text given to AccessPolicy::Targets. No prefix is added or stripped,
  // so "viewer" and "tq:viewer" are different entries.
  std::vector<std::string> access_role_refs;
  std::string description;
  std::vector<std::string> groups;
  // Kept apart from groups under its own JSON key; no method here merges the two lists, so a
  // reader that needs both must look at both.
  std::vector<std::string> tessary_groups;
  Constraints constraints;
  // Written as "subjectType" in the JSON, although a binding's subject uses the key "kind" for its
  // own.
  SubjectKind subject_kind;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("accessRoleRefs", &AccessPolicySpec::access_role_refs),
                   json::Opt("description", &AccessPolicySpec::description),
                   json::Req("groups", &AccessPolicySpec::groups),
                   json::Opt("tessaryGroups", &AccessPolicySpec::tessary_groups),
                   json::Req("constraints", &AccessPolicySpec::constraints),
                   json::Req("subjectType", &AccessPolicySpec::subject_kind)};
};

struct AccessPolicyList;
struct AccessPolicy : core::Kind<AccessPolicy, AccessPolicyList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "AccessPolicy", "accesspolicies",
                                        core::kNamespaced};
  AccessPolicySpec spec;
  AccessRoleStatus status;
  static constexpr auto kJsonFields = core::KindFields<AccessPolicy>(
      json::Req("spec", &AccessPolicy::spec), json::Req("status", &AccessPolicy::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // Set for this kind alone; no other kind in the group overrides it, the global access policy
  // included.
  bool DefaultsToSuccess() const override { return true; }

  // Copies the spec whether or not the policy is enabled, so a caller that acts on it has to ask
  // Enabled separately.
  AccessPolicySpec GetAccessPolicySpec() const { return spec; }
  // Off only for the annotation value "false", exactly.
  bool Enabled() const;
  // Looks only at the role references. A disabled policy still targets its roles, which is why
  // HasTargetForType tests Enabled as well.
  bool Targets(std::string_view access_role) const;
};
// Adds a query over the inherited items and no data of its own, so its stored form is that of a
// plain list.
struct AccessPolicyList : core::KindList<AccessPolicyList, AccessPolicy> {
  // Whether an enabled policy grants the role to that kind of subject.
  bool HasTargetForType(std::string_view access_role, std::string_view subject_kind) const;
};
TQ_EXTERN_KIND(AccessPolicy);

// Wraps a complete AccessPolicySpec, constraints and subject kind included, so changes to that
// type reach the global form as well.
struct GlobalAccessPolicySpec {
  AccessPolicySpec access_policy_template;
  kube::LabelSelector workspace_selector;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("accessPolicyTemplate", &GlobalAccessPolicySpec::access_policy_template),
      json::Opt("workspaceSelector", &GlobalAccessPolicySpec::workspace_selector)};
};

struct GlobalAccessPolicyList;
// Offers neither Enabled nor Targets, so those questions can be put only to an AccessPolicy. The
// enabled annotation on a global object is not read by this type.
struct GlobalAccessPolicy : core::Kind<GlobalAccessPolicy, GlobalAccessPolicyList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "GlobalAccessPolicy",
                                        "globalaccesspolicies", core::kGlobalScope};
  GlobalAccessPolicySpec spec;
  AccessRoleStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<GlobalAccessPolicy>(json::Req("spec", &GlobalAccessPolicy::spec),
                                           json::Req("status", &GlobalAccessPolicy::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  AccessPolicySpec GetAccessPolicySpec() const { return spec.access_policy_template; }
};
struct GlobalAccessPolicyList : core::KindList<GlobalAccessPolicyList, GlobalAccessPolicy> {};
TQ_EXTERN_KIND(GlobalAccessPolicy);

// ---- Cluster policies ----------------------------------------------------------

using PolicyType = std::string;

// Declared ahead because the builders below take it by reference, while its definition comes after
// the records it hands out.
class GlobalOrScopedClusterPolicy;

// The Kubernetes RBAC objects a cluster policy delivers.
struct KubeRBACParameters {
  // Carried for objects written by earlier versions; never read here.
  std::optional<std::string> role_name_override;
  std::optional<bool> cluster_scoped_role_override;
  // The word order differs between member and JSON key: this one is stored as
  // "roleBindingNameOverride".
  std::optional<std::string> role_binding_override_name;
  // Rules and role_ref do not exclude each other. With both set, a role is still built from the
  // rules, but GetRoleRef returns the given reference and not that role.
  std::vector<rbacv1::PolicyRule> rules;
  std::vector<rbacv1::Subject> subjects;
  std::optional<rbacv1::RoleRef> role_ref;
  // Decides which pair of builders can give a result, and the kind in a derived role reference. It
  // is independent of the scope of the policy object: the builders do not ask IsGlobal, so a
  // namespaced ClusterPolicy can still deliver a ClusterRole.
  bool cluster_scoped = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("roleNameOverride", &KubeRBACParameters::role_name_override),
      json::Opt("clusterScopedRoleOverride", &KubeRBACParameters::cluster_scoped_role_override),
      json::Opt("roleBindingNameOverride", &KubeRBACParameters::role_binding_override_name),
      json::Opt("rules", &KubeRBACParameters::rules),
      json::Opt("subjects", &KubeRBACParameters::subjects),
      json::Opt("roleRef", &KubeRBACParameters::role_ref),
      json::Opt("clusterScoped", &KubeRBACParameters::cluster_scoped)};

  // Gates the two role builders, as HasSubjects gates the two binding builders. The gates are
  // independent: rules without subjects give a role and no binding.
  bool HasRules() const { return !rules.empty(); }
  bool HasSubjects() const { return !subjects.empty(); }
  bool HasRoleRef() const { return role_ref.has_value(); }
  // A reference to this record's own vector, not a copy; it must not be kept after the record is
  // gone.
  const std::vector<rbacv1::PolicyRule>& GetRules() const { return rules; }
  const std::vector<rbacv1::Subject>& GetSubjects() const { return subjects; }

  // The builders set only names (and, for namespaced objects, the claim's
  // spec.name as namespace); rules, subjects and role reference are read
  // with the getters.
  std::optional<rbacv1::Role> GetRole(const GlobalOrScopedClusterPolicy& policy,
                                      std::string_view claim_namespace) const;
  // Does not depend on GetRole: subjects with a role_ref and no rules give a binding but no role.
  std::optional<rbacv1::RoleBinding> GetRoleBinding(const GlobalOrScopedClusterPolicy& policy,
                                                    std::string_view claim_namespace) const;
  // Accepts any claim type whose spec.name converts to a string_view, which spares this header an
  // include of the claim's own.
  template <class NamespaceClaim>
  std::optional<rbacv1::Role> GetRole(const GlobalOrScopedClusterPolicy& policy,
                                      const NamespaceClaim& claim) const {
    // The explicit string_view selects the overload above. A std::string would match this template
    // better, deduce itself as the claim type and fail to compile for want of a spec member.
    // Callers that pass a name have to use a string_view for the same reason.
    return GetRole(policy, std::string_view(claim.spec.name));
  }
  template <class NamespaceClaim>
  std::optional<rbacv1::RoleBinding> GetRoleBinding(const GlobalOrScopedClusterPolicy& policy,
                                                    const NamespaceClaim& claim) const {
    return GetRoleBinding(policy, std::string_view(claim.spec.name));
  }
  // Takes no namespace, since a ClusterRole belongs to the whole cluster; only its name is filled
  // in.
  std::optional<rbacv1::ClusterRole> GetClusterRole(
      const GlobalOrScopedClusterPolicy& policy) const;
  std::optional<rbacv1::ClusterRoleBinding> GetClusterRoleBinding(
      const GlobalOrScopedClusterPolicy& policy) const;
  // The given reference, else the role the rules create.
  rbacv1::RoleRef GetRoleRef(const GlobalOrScopedClusterPolicy& policy) const;
};

// The type is plain text beside two separately optional payloads. Nothing in the record ties the
// text to the payload that is set, so a reader has to test the optional before using it.
struct PolicyProviderDetails {
  PolicyType type;
  std::optional<KubeRBACParameters> kuberbac;
  std::optional<KyvernoPolicySpec> kyverno;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &PolicyProviderDetails::type),
                   json::Opt("kuberbac", &PolicyProviderDetails::kuberbac),
                   json::Opt("kyverno", &PolicyProviderDetails::kyverno)};
};

struct ClusterPolicyTarget {
  kube::LabelSelector cluster;
  // The underscore avoids the C++ keyword; the JSON key is plain "namespace".
  kube::LabelSelector namespace_;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("cluster", &ClusterPolicyTarget::cluster),
                   json::Opt("namespace", &ClusterPolicyTarget::namespace_)};
};

// The target is always there, if only with default selectors, while the policy may be unset.
struct ClusterPolicySpec {
  ClusterPolicyTarget target;
  std::optional<PolicyProviderDetails> policy;
  static constexpr auto kJsonFields = json::Fields{json::Req("target", &ClusterPolicySpec::target),
                                                   json::Opt("policy", &ClusterPolicySpec::policy)};
};

// Both records are inlined into one JSON object, so their field names share a single namespace and
// must not collide.
struct ClusterPolicyStatus {
  core::CommonStatus common;
  core::RoutingStatus routing;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ClusterPolicyStatus::common),
                                                   json::Inline(&ClusterPolicyStatus::routing)};
};

// Either cluster policy kind; the records handed out are the object's own.
class GlobalOrScopedClusterPolicy {
 public:
  virtual ~GlobalOrScopedClusterPolicy() = default;
  virtual core::Object& AsObject() = 0;
  // The RBAC builders hold the policy as const and reach its name through this overload.
  virtual const core::Object& AsObject() const = 0;
  virtual kube::LabelSelector& GetClusterTarget() = 0;
  virtual kube::LabelSelector& GetNamespaceTarget() = 0;
  // nullptr when the spec has no policy.
  virtual PolicyProviderDetails* GetPolicyProviderDetails() = 0;
  virtual core::RoutingStatus& GetRoutingStatus() = 0;
  virtual bool IsGlobal() const = 0;

 protected:
  // Copying is protected so that a policy cannot be sliced or assigned through the interface,
  // while the concrete kinds stay copyable.
  GlobalOrScopedClusterPolicy() = default;
  GlobalOrScopedClusterPolicy(const GlobalOrScopedClusterPolicy&) = default;
  GlobalOrScopedClusterPolicy& operator=(const GlobalOrScopedClusterPolicy&) = default;
};

// Implements the interface once for both kinds. Self is the deriving kind and must have
// spec.target, spec.policy and status.routing. It is still incomplete when this base is
// instantiated, so its members may be named inside method bodies but not in the declarations.
template <class Self>
class ClusterPolicyBase : public GlobalOrScopedClusterPolicy {
 public:
  core::Object& AsObject() override { return self(); }
  const core::Object& AsObject() const override {
    // self() exists only in non-const form, so const is cast away for the call. Nothing is
    // written, and the result goes out as const again.
    return const_cast<ClusterPolicyBase*>(this)->self();
  }
  kube::LabelSelector& GetClusterTarget() override { return self().spec.target.cluster; }
  kube::LabelSelector& GetNamespaceTarget() override { return self().spec.target.namespace_; }
  PolicyProviderDetails* GetPolicyProviderDetails() override {
    auto& p = self().spec.policy;
    // Points into the optional's own storage, so resetting spec.policy or destroying the object
    // leaves the pointer dangling.
    return p ? &*p : nullptr;
  }
  core::RoutingStatus& GetRoutingStatus() override { return self().status.routing; }

 private:
  // Correct only when the object really is a Self. Naming the other kind as the template argument
  // in a base list would still compile, and the cast would then be undefined behaviour.
  Self& self() { return static_cast<Self&>(*this); }
};

struct ClusterPolicyList;
// Has two separate bases: core::Kind makes it an object, ClusterPolicyBase gives it the policy
// interface. The interface is not itself a core::Object, so code that holds only the interface
// crosses over with AsObject.
struct ClusterPolicy : core::Kind<ClusterPolicy, ClusterPolicyList>,
                       ClusterPolicyBase<ClusterPolicy> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "ClusterPolicy", "clusterpolicies",
                                        core::kNamespaced};
  ClusterPolicySpec spec;
  ClusterPolicyStatus status;
  static constexpr auto kJsonFields = core::KindFields<ClusterPolicy>(
      json::Req("spec", &ClusterPolicy::spec), json::Req("status", &ClusterPolicy::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool IsGlobal() const override { return false; }
};
struct ClusterPolicyList : core::KindList<ClusterPolicyList, ClusterPolicy> {};
TQ_EXTERN_KIND(ClusterPolicy);

struct GlobalClusterPolicyList;
// Uses the same spec and status types as ClusterPolicy. Unlike the other global kinds it wraps no
// template and has no workspace selector, which is what lets both kinds share ClusterPolicyBase.
struct GlobalClusterPolicy : core::Kind<GlobalClusterPolicy, GlobalClusterPolicyList>,
                             ClusterPolicyBase<GlobalClusterPolicy> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "GlobalClusterPolicy",
                                        "globalclusterpolicies", core::kGlobalScope};
  ClusterPolicySpec spec;
  ClusterPolicyStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<GlobalClusterPolicy>(json::Req("spec", &GlobalClusterPolicy::spec),
                                            json::Req("status", &GlobalClusterPolicy::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  bool IsGlobal() const override { return true; }
};
struct GlobalClusterPolicyList : core::KindList<GlobalClusterPolicyList, GlobalClusterPolicy> {};
TQ_EXTERN_KIND(GlobalClusterPolicy);

// ---- The group -------------------------------------------------------------------

std::vector<const core::KindInfo*> Kinds();
// The caller owns the result. Its static type is the common base, so reaching a kind's own spec
// takes a downcast.
std::unique_ptr<core::Object> New(std::string_view kind);
std::unique_ptr<core::ObjectList> NewList(std::string_view kind);

}  // namespace tq::apis::policydelivery::v1alpha1
