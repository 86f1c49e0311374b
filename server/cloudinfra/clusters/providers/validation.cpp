/*
 * Checks clusters, cluster updates, node pools and taints, and gathers the findings into one error
 * instead of stopping at the first. Each entry point that returns a Result starts an empty error
 * with NewError, adds findings in a fixed order and lets Done turn it into success or failure.
 * IsValidCluster hands its pools to ValidateNodePoolSpec, which in turn merges the findings of
 * IsValidTaint. Callers see field paths, codes and their order, so moving a check changes the
 * output.
 */
#include "server/cloudinfra/clusters/providers/validation.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "lib/net/ip.h"
#include "pkg/common/keys.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "serverinfra/apihandlers/validation.h"

namespace tq::server::cloudinfra::clusters::providers {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;
using VError = apiserver::types::Error;

// These two codes cover most rules; "required" and "mustBeUnique" are written out where they are
// used.
constexpr std::string_view kInvalid = "invalidValue";
constexpr std::string_view kMustExist = "mustExist";

// The message is set before it is known whether anything is wrong. It reaches the caller only if a
// finding is added, because Done looks at the findings and not at the message.
VError NewError(std::string message) {
  return VError{.code = 400, .message = std::move(message), .field_errors = {}};
}

void Add(VError& verr, std::string field, std::string_view code, std::string message) {
  verr.AddFieldError(std::move(field), std::string(code), std::move(message));
}

bool IsCIDR(std::string_view text) { return net::ParseCIDR(text).ok(); }

VError IsValidNetworking(std::string_view p, const compute::Networking& n) {
  VError verr = NewError("networking failed validation");
  // Tells a nil list from an empty one: nil gives a single mustExist finding, while a list that is
  // present without entries passes. Bad entries are reported under their own index, such as
  // "spec.networking.authorizedNetworks[1].cidr".
  auto check = [&](const auto& list, std::string_view key, std::string message) {
    if (list.IsNil()) {
      Add(verr, fmt::format("{}.{}", p, key), kMustExist, std::move(message));
      return;
    }
    for (size_t i = 0; i < list.value->size(); ++i) {
      const auto& entry = (*list.value)[i];
      // A null entry is checked as an empty string, so it becomes an "invalid cidr" finding
      // instead of a null dereference.
      if (!IsCIDR(entry ? entry->cidr : std::string())) {
        Add(verr, fmt::format("{}.{}[{}].cidr", p, key, i), kInvalid, "invalid cidr");
      }
    }
  };
  check(n.authorized_networks, "authorizedNetworks", "minimum one authorized network required");
  check(n.authorized_master_networks, "authorizedMasterNetworks",
        "minimum one authorized master network required");
  // An empty provider is accepted. The comparison uses a lower-cased copy, so "CALICO" passes and
  // the spec keeps its spelling.
  if (!n.network_provider.empty()) {
    std::string lower = n.network_provider;
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
    // plain char can hold for bytes above 127.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != "cni" && lower != "calico") {
      Add(verr, fmt::format("{}.networkProvider", p), kInvalid, "invalid network provider");
    }
  }
  return verr;
}

Result<void> Done(const VError& verr) {
  if (verr.HasErrors()) return verr.ToError();
  return Ok();
}

}  // namespace

void ValidateMaintenanceWindow(const compute::MaintenanceWindow* window, VError& verr) {
  // Returns after the missing-window finding so that an empty start is not also reported as badly
  // formatted. A start of "24:00" gets past this test and fails the next one.
  if (window == nullptr || window->window_start.empty()) {
    Add(verr, "spec.maintenance.windowStart", kMustExist,
        "must specify maintenance window with upgrades");
    return;
  }
  if (!window->MaintenanceWindowStart().ok()) {
    Add(verr, "spec.maintenance.windowStart", kInvalid, "must be HH:MM format");
  }
}

Result<void> IsValidCluster(const compute::Cluster& cluster, std::optional<TimePoint> now) {
  VError verr = NewError("invalid cluster");
  const compute::ClusterShared& s = cluster.spec.shared;
  // size() counts bytes: a name of 40 passes and one of 41 is reported.
  if (cluster.GetName().size() > 40) {
    Add(verr, "metadata.name", kInvalid, "must be less than 40 characters");
  }
  if (cluster.spec.plan.empty()) Add(verr, "spec.plan", "required", "no cluster plan");
  if (s.region.empty()) Add(verr, "spec.region", "required", "no region");
  // Zero is accepted; a duration of minus one hour is reported.
  if (s.expires && s.expires->duration < std::chrono::nanoseconds::zero()) {
    Add(verr, "spec.expires", kInvalid, "expiration must be positive");
  }
  // The networking findings are collected under a message of their own and then appended; the
  // caller still receives "invalid cluster" as the message.
  if (s.networking) {
    VError n = IsValidNetworking("spec.networking", *s.networking);
    verr.Append(&n);
  }
  // An absent flag counts as off. The window is looked at only when upgrades are on, so a
  // malformed window passes while they are off.
  if (s.enable_auto_upgrade.value_or(false)) {
    ValidateMaintenanceWindow(s.maintenance ? &*s.maintenance : nullptr, verr);
  }
  // Clusters of these two providers may omit version, channel and pools. Pools they do list are
  // still checked below.
  if (s.provider != compute::kProviderUnmanaged && s.provider != compute::kProviderTessary) {
    // Either field would satisfy the rule, so both are reported with the same message.
    if (s.version.empty() && s.channel.empty()) {
      const std::string msg =
          "no version or channel defined - must define either channel or version to create "
          "cluster";
      Add(verr, "spec.version", kMustExist, msg);
      Add(verr, "spec.channel", kMustExist, msg);
    }
    if (s.node_pools.empty()) Add(verr, "spec.nodePools", kMustExist, "no nodepools defined");
    if (s.provider_details && s.provider_details->type != s.provider) {
      Add(verr, "spec.providerDetails.Type", kInvalid, "provider type must equal cluster provider");
    }
  }
  std::set<std::string, std::less<>> names;
  for (size_t i = 0; i < s.node_pools.size(); ++i) {
    // A null entry is treated as a default pool, which then fails the checks for missing fields.
    // Two null entries also share the empty name, so the second is a duplicate as well.
    const compute::NodePoolSpec pool = s.node_pools[i].value_or(compute::NodePoolSpec{});
    // insert() yields false for a name already present: pools a, b, a give one finding, at index
    // 2. The duplicate still goes through the pool checks afterwards.
    if (!names.insert(pool.logical_name).second) {
      Add(verr, fmt::format("spec.nodePools[{}].name", i), "mustBeUnique",
          "node pool name not unique within cluster");
    }
    ValidateNodePoolSpec(static_cast<int>(i), pool, verr, now);
  }
  if (s.security && s.security->pod_security_standard) {
    const compute::PodSecurityStandard& pss = *s.security->pod_security_standard;
    const auto& allowed = pss.allowed_profiles;
    // An empty allowed list means no restriction, and a disabled standard is not checked.
    if (pss.enabled && !allowed.empty() &&
        std::find(allowed.begin(), allowed.end(), pss.default_profile) == allowed.end()) {
      Add(verr, "spec.security.podSecurityStandard.defaultProfile", kInvalid,
          "default profile must be in allowed profiles");
    }
  }
  return Done(verr);
}

Result<void> IsUpdatable(const compute::Cluster& old_cluster, const compute::Cluster& new_cluster) {
  VError verr = NewError("invalid cluster update");
  // Fields outside this list and the labels below are not compared at cluster level.
  std::vector<std::string> paths = {"spec.plan", "spec.stage", "spec.secretRef", "spec.provider",
                                    "spec.enablePrivateCluster"};
  for (std::string_view label :
       {common::kLabelTessaryID, common::kLabelClusterID, common::kLabelWorkspaceID}) {
    paths.push_back(fmt::format("metadata.labels[\"{}\"]", label));
  }
  if (auto e = apihandlers::Immutable("", old_cluster, new_cluster, paths)) verr.Append(&*e);

  // Pool settings left out here, such as size, expiry and autoscaling, may change. Switching spot
  // from absent to enabled matches both "spot" and "spot.enabled" and gives two findings.
  static const std::vector<std::string> kPoolPaths = {
      "image", "machine", "maxPodsPerNode", "diskSize", "labels", "taints", "spot", "spot.enabled"};
  const auto& old_pools = old_cluster.spec.shared.node_pools;
  const auto& new_pools = new_cluster.spec.shared.node_pools;
  for (size_t i = 0; i < new_pools.size(); ++i) {
    const compute::NodePoolSpec pool = new_pools[i].value_or(compute::NodePoolSpec{});
    // Pools are paired by logical name, not by position, so reordering them is no change. A
    // renamed pool counts as new, and a removed one is not noticed because the loop walks the new
    // list. Reported indexes refer to the new list.
    auto match = std::find_if(old_pools.begin(), old_pools.end(), [&](const auto& old) {
      return old.value_or(compute::NodePoolSpec{}).logical_name == pool.logical_name;
    });
    if (match == old_pools.end()) continue;
    const compute::NodePoolSpec old = match->value_or(compute::NodePoolSpec{});
    if (auto e =
            apihandlers::Immutable(fmt::format("spec.nodePools[{}].", i), old, pool, kPoolPaths)) {
      verr.Append(&*e);
    }
  }
  return Done(verr);
}

void ValidateNodePoolSpec(int index, const compute::NodePoolSpec& pool, VError& verr,
                          std::optional<TimePoint> now) {
  // Index 2 gives "spec.nodePools[2]." and -1 gives "spec.", the form for a pool checked on its
  // own. The trailing dot lets field names be appended directly.
  const std::string p = index == -1 ? "spec." : fmt::format("spec.nodePools[{}].", index);
  if (pool.logical_name.empty()) Add(verr, p + "logicalName", kMustExist, "logicalName missing");
  if (pool.image.empty()) Add(verr, p + "image", kMustExist, "image missing");
  if (pool.machine.empty()) Add(verr, p + "machine", kMustExist, "machine missing");
  if (pool.disk_size < 1) {
    Add(verr, p + "diskSize", kInvalid, "disk size must be greater than zero");
  }
  if (pool.size < 1) Add(verr, p + "size", kInvalid, "node pool size must be one or more");
  // An expiry without a time is skipped. The comparison is strict, so a pool that expires exactly
  // now passes.
  if (pool.expires && pool.expires->time) {
    TimePoint current = now.value_or(std::chrono::system_clock::now());
    if (*pool.expires->time < current) {
      Add(verr, p + "expires", kInvalid, "expiration too early");
    }
  }
  if (pool.autoscaling) {
    const compute::AutoScalingOptions& a = *pool.autoscaling;
    // The three checks are independent: 5 and 3 give one finding, 0 and 0 give two, and 5 and 0
    // give two, one for the order and one for the maximum.
    if (a.enabled) {
      if (a.max_size < a.min_size) {
        Add(verr, p + "autoscaling.minSize", kInvalid, "min cannot be greater than max");
      }
      if (a.min_size < 1)
        Add(verr, p + "autoscaling.minSize", kInvalid, "min cannot be less than 1");
      if (a.max_size < 1)
        Add(verr, p + "autoscaling.maxSize", kInvalid, "max cannot be less than 1");
    } else {
      // With autoscaling off, zero stands for "not set", so a nonzero bound is reported.
      if (a.min_size != 0) {
        Add(verr, p + "autoscaling.minSize", kInvalid,
            "min should not be set when autoscaling disabled");
      }
      if (a.max_size != 0) {
        Add(verr, p + "autoscaling.maxSize", kInvalid,
            "max should not be set when autoscaling disabled");
      }
    }
  }
  if (pool.taints.value) {
    for (size_t j = 0; j < pool.taints.value->size(); ++j) {
      Result<void> r = IsValidTaint(fmt::format("{}taints[{}]", p, j), (*pool.taints.value)[j]);
      // The taint's findings already carry the full path, such as
      // "spec.nodePools[1].taints[0].effect", so they are merged without a prefix.
      if (!r.ok()) verr.AddFieldErrorsIfPresent(r.error());
    }
  }
}

Result<void> IsValidTaint(std::string_view path, const compute::NodeTaint& taint) {
  VError verr = NewError("invalid taint");
  if (taint.key.empty()) Add(verr, fmt::format("{}.key", path), kMustExist, "key must be defined");
  if (taint.effect.empty()) {
    Add(verr, fmt::format("{}.effect", path), kMustExist, "effect must be defined");
  }
  // The comparison is case-sensitive, so "noschedule" is refused. An empty effect fails here too
  // and so yields two findings, mustExist and invalidValue.
  if (taint.effect != "NoExecute" && taint.effect != "NoSchedule" &&
      taint.effect != "PreferNoSchedule") {
    Add(verr, fmt::format("{}.effect", path), kInvalid, "unsupported taint effect");
  }
  return Done(verr);
}

}  // namespace tq::server::cloudinfra::clusters::providers
