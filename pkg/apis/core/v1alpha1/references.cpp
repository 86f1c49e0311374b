/*
 * Converts between workspace keys and namespaces, compares ownership references with objects,
 * decides whether an allocation admits a workspace, and keeps per-target routing statuses. Routing
 * lookups turn the object into an Ownership and search linearly for an entry that matches it. The
 * comparisons differ in strictness: those between references fold case for type and namespace,
 * while Owns is exact.
 */
#include "pkg/apis/core/v1alpha1/references.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/base/strings.h"

namespace tq::apis::core::v1alpha1 {
namespace {

// Namespace is already covered by IsSameType, so only the name is left to compare, and that is
// case-sensitive: "Web" and "web" are different targets.
bool Matches(const Ownership& entry, const Ownership& ref) {
  return entry.IsSameType(ref) && entry.name == ref.name;
}

}  // namespace

std::string WorkspaceKey::Namespace() const {
  // Without this check an empty key would yield the bare prefix as a namespace.
  if (empty()) return "";
  return std::string(kWorkspaceNamespacePrefix) + *this;
}

bool WorkspaceKeys::Contains(std::string_view key) const {
  return std::any_of(begin(), end(), [&](const WorkspaceKey& k) { return k == key; });
}

std::vector<std::string> WorkspaceKeys::KeyList() const { return {begin(), end()}; }

// A namespace without the prefix becomes the key unchanged, so "default" gives "default". Calling
// Namespace() on that key then adds the prefix and does not return the original name.
WorkspaceKey ToWorkspace(std::string_view ns) {
  if (ns.starts_with(kWorkspaceNamespacePrefix)) {
    ns.remove_prefix(kWorkspaceNamespacePrefix.size());
  }
  return WorkspaceKey(std::string(ns));
}

WorkspaceKey Workspace(const Object& obj) { return ToWorkspace(obj.GetNamespace()); }

std::string Ownership::GetGroupVersionKind() const {
  return fmt::format("{}/{}/{}", group, version, kind);
}

std::string Ownership::String() const {
  return fmt::format("{}.{}/{}/{}/{}", kind, group, version, namespace_, name);
}

bool Ownership::IsCloudAccount() const {
  return kind == "CloudAccessConfig" && group == "cloudaccess.corvane.io";
}

bool Ownership::HasGroupVersionKind(const kube::GroupVersionKind& gvk) const {
  return strings::EqualFold(group, gvk.group) && strings::EqualFold(version, gvk.version) &&
         strings::EqualFold(kind, gvk.kind);
}

bool Ownership::IsSameType(const Ownership& o) const {
  return strings::EqualFold(group, o.group) && strings::EqualFold(version, o.version) &&
         strings::EqualFold(kind, o.kind) && strings::EqualFold(namespace_, o.namespace_);
}

// Reads type_meta directly, not GroupVersionKind(), so a kind with fixed_gvk still needs its type
// metadata filled in to match.
bool Ownership::Owns(const Object& obj) const {
  auto gvk = kube::FromTypeMeta(obj.type_meta);
  return gvk.group == group && gvk.version == version && gvk.kind == kind &&
         obj.GetNamespace() == namespace_ && obj.GetName() == name;
}

kube::Unstructured Ownership::ToUnstructured() const {
  kube::Unstructured u;
  u.SetGroupVersionKind(GroupVersionKind());
  u.SetNamespace(namespace_);
  u.SetName(name);
  return u;
}

Ownership GetOwnershipFromObject(const Object& obj) {
  auto gvk = kube::FromTypeMeta(obj.type_meta);
  return {gvk.group, gvk.version, gvk.kind, obj.GetNamespace(), obj.GetName()};
}

bool ResourceAllocation::Equal(const ResourceAllocation& o) const {
  if (type != o.type || workspaces.size() != o.workspaces.size()) return false;
  return std::all_of(workspaces.begin(), workspaces.end(),
                     [&](const WorkspaceKey& k) { return o.workspaces.Contains(k); });
}

// A workspace is admitted to its own namespace whatever the allocation type. With type
// kAllocationWorkspaces and the list [a, b], workspace a is admitted to any ns, but c only to its
// own.
bool ResourceAllocation::Allowed(std::string_view ns, const WorkspaceKey& w) const {
  if (ns == w.Namespace()) return true;
  if (type == kAllocationAll) return true;
  if (type == kAllocationWorkspaces && workspaces.Contains(w)) return true;
  return false;
}

// Returns a copy, so edits take effect only once passed to SetStatusFor. When nothing matches, the
// new entry already carries the target and can be handed back as is.
RoutingTargetStatus RoutingStatus::GetStatusFor(const Object& obj) const {
  Ownership ref = GetOwnershipFromObject(obj);
  for (const auto& e : routing) {
    if (Matches(e.target, ref)) return e;
  }
  RoutingTargetStatus fresh;
  fresh.target = ref;
  return fresh;
}

// Returns true when an entry was added and false when an existing one was updated.
bool RoutingStatus::SetStatusFor(const Object& obj, const RoutingTargetStatus& s) {
  Ownership ref = GetOwnershipFromObject(obj);
  for (auto& e : routing) {
    if (!Matches(e.target, ref)) continue;
    e.status = s.status;
    e.error = s.error;
    // An update without a time keeps the earlier one instead of erasing it.
    if (s.last_reconcile) e.last_reconcile = s.last_reconcile;
    return false;
  }
  // The entry is stored with the target it came with, so s.target must already refer to obj or
  // later lookups will miss it.
  routing.push_back(s);
  return true;
}

// An empty keep list removes every entry, because none_of is true over an empty range.
void RoutingStatus::RemoveStatusesExcluding(const std::vector<Ownership>& keep) {
  std::erase_if(routing, [&](const RoutingTargetStatus& e) {
    return std::none_of(keep.begin(), keep.end(),
                        [&](const Ownership& k) { return Matches(e.target, k); });
  });
}

TQ_JSON_INSTANTIATE(Ownership);
TQ_JSON_INSTANTIATE(ResourceAllocation);
TQ_JSON_INSTANTIATE(RoutingTargetStatus);
TQ_JSON_INSTANTIATE(RoutingStatus);

}  // namespace tq::apis::core::v1alpha1
