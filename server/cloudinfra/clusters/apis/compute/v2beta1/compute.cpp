/*
 * Holds the logic of the compute records: reading maintenance windows, comparing node pools,
 * turning textual limits into native quantities, choosing quota templates and deciding who may use
 * a cluster or plan. The functions work on the record they are given and call no outside service.
 * Those that parse text return a Result and stop at the first bad value, so a caller gets a
 * complete answer or an error, not a partial list. Lookups in lists take the first match.
 */
#include <fmt/format.h>

#include "lib/base/gofmt.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/registry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/updates.h"

namespace tq::apis::compute::v2beta1 {
namespace {

// Compares characters directly, which ignores the locale and, unlike std::isdigit, is well defined
// for negative char values.
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ReadyConditionHolds(const core::CommonStatus& status) {
  return status.InCondition(kConditionReady);
}

// Reads from left to right, with i at the next unread character. For "9:30" the hour is 9 and i is
// 1, the colon moves i to 2, the minute is 3 * 10 + 0, and i ends at 4, the length of the text.
Result<TimeOfDay> MaintenanceWindow::MaintenanceWindowStart() const {
  std::string_view s = window_start;
  auto fail = [&](std::string_view why) {
    return Errorf("parsing time {} as \"15:04\": {}", Quote(window_start), why);
  };
  // The loop takes two digits at most: "123:00" gives hour 12 and then fails, because a "3" stands
  // where the colon should be.
  size_t i = 0;
  int hour = 0;
  while (i < s.size() && i < 2 && IsDigit(s[i])) hour = hour * 10 + (s[i++] - '0');
  if (i == 0) return fail("cannot parse hour");
  if (hour > 23) return fail("hour out of range");
  if (i >= s.size() || s[i] != ':') return fail("cannot parse \":\"");
  ++i;
  // The length test has to come first, as it keeps the two reads inside the text. For "9:5", i is
  // 2 and 2 + 2 exceeds the length 3.
  if (i + 2 > s.size() || !IsDigit(s[i]) || !IsDigit(s[i + 1])) return fail("cannot parse minute");
  int minute = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  if (minute > 59) return fail("minute out of range");
  // Refuses whatever follows the minute, such as the seconds in "15:00:00" or a trailing space.
  if (i != s.size()) return fail("extra text after the time");
  return TimeOfDay{hour, minute};
}

Result<std::chrono::nanoseconds> MaintenanceWindow::MaintenanceWindowDuration() const {
  // Only missing text gets the default of one hour; "0" goes to the parser and stays zero.
  if (window_duration.empty()) return std::chrono::nanoseconds(std::chrono::hours(1));
  return ParseDuration(window_duration);
}

namespace {

// An absent list gives the same empty result as an empty one. Absent entries are skipped, so
// positions in the result need not match those in the list, and the ranges are returned as
// written, without a check.
std::vector<std::string> Cidrs(
    const json::Nullable<std::vector<std::optional<AuthorizedNetwork>>>& list) {
  std::vector<std::string> out;
  if (!list.value) return out;
  for (const auto& n : *list.value) {
    if (n) out.push_back(n->cidr);
  }
  return out;
}

}  // namespace

std::vector<std::string> Networking::AuthorizedNetworksList() const {
  return Cidrs(authorized_networks);
}

std::vector<std::string> Networking::AuthorizedMasterNetworksList() const {
  return Cidrs(authorized_master_networks);
}

// Leaves out the namespace, so clusters of the same name in two workspaces give the same pool
// name.
std::string NodePoolSpec::GetNodePoolMetaName(const Cluster& cluster) const {
  return cluster.GetName() + "-" + logical_name;
}

// Blanks the fields that should not count on two copies and compares the rest, leaving both pools
// unchanged. With a channel set, pools at versions "1.1" and "1.2" can be equal; without one, the
// version alone makes them differ.
bool NodePoolSpec::IsNodePoolEquivalent(const NodePoolSpec& other) const {
  NodePoolSpec a = *this;
  NodePoolSpec b = other;
  // Only this pool's channel decides whether versions are compared.
  if (!a.channel.empty()) {
    a.version.clear();
    b.version.clear();
  }
  // Blanked whether or not there is a channel, so a pool that already has its cloud name still
  // matches one that does not.
  a.cloud_resource_name.clear();
  b.cloud_resource_name.clear();
  return a == b;
}

// Any status outside these four, an empty one included, does not count as an error.
bool NodePool::IsError() const {
  return status.common.status.OneOf({"Failure", "DeleteFailed", "Error", "DeleteError"});
}

// One quantity that does not parse fails the whole list.
Result<NativeResourceList> ToNativeResourceList(const ResourceList& list) {
  NativeResourceList out;
  for (const auto& [name, text] : list) {
    TQ_ASSIGN_OR_RETURN(out[name], kube::Quantity::Parse(text));
  }
  return out;
}

// Fills just the maximum and the ratio; LimitRangeDefault fills the two default fields, so each
// kind of item leaves the other's fields empty.
Result<LimitRangeItem> LimitRangeConstraint::ToNativeResource() const {
  LimitRangeItem item;
  item.type = type;
  TQ_ASSIGN_OR_RETURN(item.max, ToNativeResourceList(max));
  TQ_ASSIGN_OR_RETURN(item.max_limit_request_ratio, ToNativeResourceList(max_limit_request_ratio));
  return item;
}

Result<LimitRangeItem> LimitRangeDefault::ToNativeResource() const {
  LimitRangeItem item;
  item.type = type;
  TQ_ASSIGN_OR_RETURN(item.default_, ToNativeResourceList(default_));
  TQ_ASSIGN_OR_RETURN(item.default_request, ToNativeResourceList(default_request));
  return item;
}

Result<std::vector<LimitRangeItem>> Constraints::ToLimitRangeResources() const {
  std::vector<LimitRangeItem> out;
  for (const auto& c : limit_ranges) {
    TQ_ASSIGN_OR_RETURN(auto item, c.ToNativeResource());
    out.push_back(std::move(item));
  }
  return out;
}

Result<std::vector<LimitRangeItem>> NamespaceClaim::ToLimitRangeDefaults() const {
  std::vector<LimitRangeItem> out;
  // Must come before the list is dereferenced below. No defaults is a valid claim and gives an
  // empty list.
  if (spec.resource_defaults.IsNil()) return out;
  for (const auto& d : *spec.resource_defaults.value) {
    TQ_ASSIGN_OR_RETURN(auto item, d.ToNativeResource());
    out.push_back(std::move(item));
  }
  return out;
}

// Prefers the template named by the claim's label and otherwise takes the quota's default; the
// flag in the result says whether the default was used. With templates "small" and "large" and
// default "small", the label "large" gives large and false, while "huge" or no label gives small
// and true.
Result<TemplateChoice> GetTemplateOrDefault(const ClusterQuotaLimits* quota,
                                            const NamespaceClaim& claim,
                                            std::string_view label_key) {
  // A cluster without quota limits is no error: the choice comes back without a template.
  if (quota == nullptr) return TemplateChoice{};
  std::string wanted;
  if (auto it = claim.GetLabels().find(std::string(label_key)); it != claim.GetLabels().end()) {
    wanted = it->second;
  }
  std::optional<QuotaLimitTemplate> fallback;
  for (const auto& t : quota->templates) {
    // Noted before the label is compared, but a label that names the default template still
    // returns from the next line with the flag false.
    if (t.name == quota->default_) fallback = t;
    if (!wanted.empty() && t.name == wanted) return TemplateChoice{t, false};
  }
  if (fallback) return TemplateChoice{std::move(fallback), true};
  // Reached when neither the label nor the default names an existing template, which includes a
  // quota without templates.
  return Error("invalid cluster, unable to find any QuotaLimit template (or default)");
}

// Seen from "team", prod in "ws-other" becomes "other.prod", while prod in "ws-team" stays "prod".
// The result depends on who asks, so it is no fixed identifier for the cluster.
std::string Cluster::UniqueName(const core::WorkspaceKey& key) const {
  if (GetNamespace() == key.Namespace()) return GetName();
  return core::Workspace(*this) + "." + GetName();
}

bool Cluster::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  if (!spec.allocation) return GetNamespace() == key.Namespace();
  return spec.allocation->Allowed(GetNamespace(), key);
}

// The pointer leads into the node_pools vector: adding, removing or replacing pools can leave it
// dangling.
NodePoolSpec* Cluster::GetNodePool(std::string_view logical_name) {
  for (auto& p : spec.shared.node_pools) {
    if (p && p->logical_name == logical_name) return &*p;
  }
  return nullptr;
}

const NodePoolSpec* Cluster::GetNodePool(std::string_view logical_name) const {
  // Casting away const relies on the other overload merely searching; if it ever changed the
  // cluster, this one would change a const object.
  return const_cast<Cluster*>(this)->GetNodePool(logical_name);
}

std::string Cluster::GetDeployedResourceHash(std::string_view name) const {
  for (const auto& h : status.deployed_resource_hashes) {
    if (h.name == name) return h.hash;
  }
  return "";
}

// Stops at the first entry with the name, the same one GetDeployedResourceHash reads, so a later
// read returns the new hash even when duplicates exist.
void Cluster::SetDeployedResourceHash(std::string_view name, std::string_view hash) {
  for (auto& h : status.deployed_resource_hashes) {
    if (h.name == name) {
      h.hash = hash;
      return;
    }
  }
  status.deployed_resource_hashes.push_back({std::string(name), std::string(hash)});
}

core::SecretReference Cluster::GetServiceAccountRef() const {
  if (spec.secret_ref) return *spec.secret_ref;
  return {GetName(), GetNamespace()};
}

core::Ownership Cluster::Ownership() const {
  return {std::string(kGroup), std::string(kVersion), std::string(kInfo.kind), GetNamespace(),
          GetName()};
}

// Everything outside the shared settings stays empty, including the required stage and the plan's
// name, so the caller has to fill those in.
ClusterSpec ClusterTemplate::ToClusterSpec() const {
  ClusterSpec out;
  out.shared = shared;
  return out;
}

bool ClusterPlan::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  // The plan holds its allocation by value: an absent one is the empty one.
  return spec.plan.allocation.value_or(core::ResourceAllocation{}).Allowed(GetNamespace(), key);
}

}  // namespace tq::apis::compute::v2beta1
