// References between objects, workspace keys, allocation to workspaces and
// per-target delivery state.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json/record.h"
#include "lib/kube/meta.h"
#include "lib/kube/unstructured.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/status.h"

namespace tq::apis::core::v1alpha1 {

// An empty key does not get the prefix: its namespace is "" and not "ws-".
inline constexpr std::string_view kWorkspaceNamespacePrefix = "ws-";

// The short key of a workspace; its objects live in namespace "ws-<key>".
struct WorkspaceKey : std::string {
  using std::string::string;
  WorkspaceKey() = default;
  // Left implicit so that a plain string can be passed where a key is expected.
  WorkspaceKey(std::string s) : std::string(std::move(s)) {}  // NOLINT

  // Key "abc" gives "ws-abc"; ToWorkspace() turns that back into "abc".
  std::string Namespace() const;
  const std::string& Key() const { return *this; }
  // Compares whole namespaces, so the empty key matches an object whose namespace is empty.
  bool Owns(const Object& obj) const { return obj.GetNamespace() == Namespace(); }
};

struct WorkspaceKeys : std::vector<WorkspaceKey> {
  using std::vector<WorkspaceKey>::vector;
  bool Contains(std::string_view key) const;
  std::vector<std::string> KeyList() const;
};

// The text after a leading "ws-"; other names unchanged.
WorkspaceKey ToWorkspace(std::string_view ns);
WorkspaceKey Workspace(const Object& obj);

// A reference held by value, with no pointer to the object. It offers three strengths of
// comparison: IsSameType() for the type, Equals() for type and name, IsOwn() for an exact match.
struct Ownership {
  std::string group;
  std::string version;
  std::string kind;
  std::string namespace_;
  std::string name;

  // Required keys are written even when empty, so a reference without a namespace still carries
  // "namespace":"".
  static constexpr auto kJsonFields = json::Fields{
      json::Req("group", &Ownership::group), json::Req("version", &Ownership::version),
      json::Req("kind", &Ownership::kind), json::Req("namespace", &Ownership::namespace_),
      json::Req("name", &Ownership::name)};
  bool operator==(const Ownership&) const = default;

  // A namespace without the prefix comes back unchanged, so a key from here does not prove that a
  // workspace exists: "kube-system" yields "kube-system".
  WorkspaceKey Workspace() const { return ToWorkspace(namespace_); }
  std::string APIVersion() const { return group + "/" + version; }
  kube::GroupVersionKind GroupVersionKind() const { return {group, version, kind}; }
  std::string GetGroupVersionKind() const;
  std::pair<std::string, std::string> NamespacedName() const { return {namespace_, name}; }
  std::string String() const;
  bool IsPopulated() const { return !name.empty(); }
  bool IsCloudAccount() const;
  bool HasGroupVersionKind(const kube::GroupVersionKind& gvk) const;
  bool IsSameType(const Ownership& o) const;
  // The namespace is not compared, so objects of one type and name in two workspaces count as
  // equal.
  bool Equals(const Ownership& o) const { return IsSameType(o) && name == o.name; }
  // Exact on all five fields, letter case included. Groups "Compute.corvane.io" and
  // "compute.corvane.io" can pass Equals() but fail here.
  bool IsOwn(const Ownership& o) const { return *this == o; }
  bool Owns(const Object& obj) const;
  kube::Unstructured ToUnstructured() const;
};
TQ_JSON_EXTERN(Ownership);

Ownership GetOwnershipFromObject(const Object& obj);

struct ResourceAllocation {
  std::string type;  // "all" or "workspaces"
  WorkspaceKeys workspaces;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &ResourceAllocation::type),
                   json::Opt("workspaces", &ResourceAllocation::workspaces)};

  // The order of the workspaces does not matter: {"a", "b"} equals {"b", "a"} but not {"a"}.
  bool Equal(const ResourceAllocation& o) const;
  // A workspace may always use what lies in its own namespace, even with an empty list. Otherwise
  // "all" admits any workspace, "workspaces" admits the listed ones, and another type admits none,
  // whatever its list says.
  bool Allowed(std::string_view ns, const WorkspaceKey& w) const;
};
TQ_JSON_EXTERN(ResourceAllocation);

inline constexpr std::string_view kAllocationAll = "all";
inline constexpr std::string_view kAllocationWorkspaces = "workspaces";

struct RoutingTargetStatus {
  Ownership target;
  Status status;
  std::string error;
  std::optional<LastReconcileStatus> last_reconcile;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("target", &RoutingTargetStatus::target),
                   json::Req("status", &RoutingTargetStatus::status),
                   json::Opt("error", &RoutingTargetStatus::error),
                   json::Opt("lastReconcile", &RoutingTargetStatus::last_reconcile)};

  // Gives 0 both for no reconcile and for a recorded generation 0; test last_reconcile itself to
  // tell them apart.
  int64_t LastReconcileGeneration() const {
    return last_reconcile ? last_reconcile->generation : 0;
  }
  kube::Time LastReconcileTime() const {
    return last_reconcile ? last_reconcile->time : kube::Time{};
  }
};
TQ_JSON_EXTERN(RoutingTargetStatus);

using RoutingTargetStatuses = std::vector<RoutingTargetStatus>;

struct RoutingStatus {
  RoutingTargetStatuses routing;
  static constexpr auto kJsonFields = json::Fields{json::Opt("routing", &RoutingStatus::routing)};

  // Returns a copy, so a change to it reaches the stored entry only through SetStatusFor().
  RoutingTargetStatus GetStatusFor(const Object& obj) const;
  // True when a new entry was added.
  bool SetStatusFor(const Object& obj, const RoutingTargetStatus& s);
  // Drops each entry whose target is not in `keep`. Repeats in `keep` do no harm, and an empty
  // `keep` clears the list.
  void RemoveStatusesExcluding(const std::vector<Ownership>& keep);
};
TQ_JSON_EXTERN(RoutingStatus);

}  // namespace tq::apis::core::v1alpha1
