// Node pools: the settings of one group of like machines, and the NodePool
// kind that tracks one pool of one cluster.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kube/types.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/provider.h"

namespace tq::apis::compute::v2beta1 {

// A forward declaration is enough, as the cluster is only taken by reference here, and it spares
// this header from including cluster.h.
struct Cluster;

using ProvisioningState = std::string;
// The state is a plain string, not an enum, so a pool can also hold a value outside these
// constants; code that branches on it needs a fallback.
inline constexpr std::string_view kProvisioningSucceeded = "Succeeded";
inline constexpr std::string_view kProvisioningProvisioning = "Provisioning";
inline constexpr std::string_view kProvisioningUpdating = "Updating";
inline constexpr std::string_view kProvisioningDeleting = "Deleting";
inline constexpr std::string_view kProvisioningFailed = "Failed";
inline constexpr std::string_view kProvisioningDegraded = "Degraded";
inline constexpr std::string_view kProvisioningUnknown = "Unknown";

using NodePoolReplacementStrategy = std::string;
using NodePoolCloudUpdateStrategy = std::string;

// Used inside an optional in NodePoolSpec, where a missing record and one with all defaults are
// different things.
struct AutoScalingOptions {
  bool enabled = false;
  int64_t min_size = 0;
  int64_t max_size = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("enabled", &AutoScalingOptions::enabled),
                   json::Opt("minSize", &AutoScalingOptions::min_size),
                   json::Opt("maxSize", &AutoScalingOptions::max_size)};
  // Compares all three members, so {true, 1, 3} and {true, 1, 4} differ. Pool equality relies on
  // this for its nested records.
  bool operator==(const AutoScalingOptions&) const = default;
};

// Compared as a whole, and taints sit in a vector, so both the content and the order of taints
// decide whether two pools are equal.
struct NodeTaint {
  std::string key;
  std::string value;
  std::string effect;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("key", &NodeTaint::key), json::Opt("value", &NodeTaint::value),
                   json::Opt("effect", &NodeTaint::effect)};
  bool operator==(const NodeTaint&) const = default;
};

struct AKSNodePoolSpotInstances {
  std::string max_spot_price;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("maxSpotPrice", &AKSNodePoolSpotInstances::max_spot_price)};
  bool operator==(const AKSNodePoolSpotInstances&) const = default;
};

struct EKSNodePoolSpotInstances {
  std::vector<std::string> additional_instance_types;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("additionalInstanceTypes", &EKSNodePoolSpotInstances::additional_instance_types)};
  bool operator==(const EKSNodePoolSpotInstances&) const = default;
};

// The switch and the provider parts are independent: a part can be present while enabled is false,
// so readers must look at both.
struct SpotInstancesOptions {
  bool enabled = false;
  std::optional<AKSNodePoolSpotInstances> aks;
  std::optional<EKSNodePoolSpotInstances> eks;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("enabled", &SpotInstancesOptions::enabled),
      json::Opt("aks", &SpotInstancesOptions::aks), json::Opt("eks", &SpotInstancesOptions::eks)};
  bool operator==(const SpotInstancesOptions&) const = default;
};

struct AKSNodePoolSpec {
  std::string mode;
  static constexpr auto kJsonFields = json::Fields{json::Opt("mode", &AKSNodePoolSpec::mode)};
  bool operator==(const AKSNodePoolSpec&) const = default;
};

struct EKSNodePoolSpec {
  std::string ami;
  // The JSON key is "eC2SSHKey", with its own capitalisation. It is part of the wire format, so
  // tidying it would stop existing documents from matching.
  std::string ec2_ssh_key;
  std::vector<std::string> ssh_source_security_groups;
  std::string user_data;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("ami", &EKSNodePoolSpec::ami),
      json::Opt("eC2SSHKey", &EKSNodePoolSpec::ec2_ssh_key),
      json::Opt("sshSourceSecurityGroups", &EKSNodePoolSpec::ssh_source_security_groups),
      json::Opt("userData", &EKSNodePoolSpec::user_data)};
  bool operator==(const EKSNodePoolSpec&) const = default;
};

struct GKENodePoolSpec {
  // Optional, so "not set" stays apart from an explicit false. Testing the optional itself asks
  // only whether it is set; the value has to be read separately.
  std::optional<bool> enable_autorepair;
  std::optional<bool> enable_autoupgrade;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("enableAutorepair", &GKENodePoolSpec::enable_autorepair),
                   json::Opt("enableAutoupgrade", &GKENodePoolSpec::enable_autoupgrade)};
  bool operator==(const GKENodePoolSpec&) const = default;
};

// Has no settings of its own; what counts is whether the optional holding it is present.
struct UnmanagedNodePoolSpec : EmptyRecord {};

// The type is a string and the four parts are separate optionals. Nothing in the record ties them
// together, so check that a part is present before using it, whatever the type says.
struct NodePoolProviderDetails {
  ProviderType type;
  std::optional<AKSNodePoolSpec> aks;
  std::optional<EKSNodePoolSpec> eks;
  std::optional<GKENodePoolSpec> gke;
  std::optional<UnmanagedNodePoolSpec> unmanaged;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &NodePoolProviderDetails::type),
                   json::Opt("aks", &NodePoolProviderDetails::aks),
                   json::Opt("eks", &NodePoolProviderDetails::eks),
                   json::Opt("gke", &NodePoolProviderDetails::gke),
                   json::Opt("unmanaged", &NodePoolProviderDetails::unmanaged)};
  bool operator==(const NodePoolProviderDetails&) const = default;
};

struct NodePoolUpdateNewReplacementConfig {
  // Absent means that no timeout was given, which can be told apart from a timeout of zero.
  std::optional<kube::Duration> node_drain_time_out;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("nodeDrainTimeOut", &NodePoolUpdateNewReplacementConfig::node_drain_time_out)};
  bool operator==(const NodePoolUpdateNewReplacementConfig&) const = default;
};

// Both strategies are required fields, while the replacement settings may be left out.
struct NodePoolUpdateOptions {
  NodePoolReplacementStrategy replacement_strategy;
  NodePoolCloudUpdateStrategy cloud_update_strategy;
  std::optional<NodePoolUpdateNewReplacementConfig> new_replacement_config;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("replacementStrategy", &NodePoolUpdateOptions::replacement_strategy),
      json::Req("cloudUpdateStrategy", &NodePoolUpdateOptions::cloud_update_strategy),
      json::Opt("newReplacementConfig", &NodePoolUpdateOptions::new_replacement_config)};
  bool operator==(const NodePoolUpdateOptions&) const = default;
};

// The wanted settings of one pool. A new member joins the defaulted equality by itself, but has to
// be added to kJsonFields by hand, or it is neither read nor written.
struct NodePoolSpec {
  std::string logical_name;
  std::string cloud_resource_name;
  std::string description;
  int64_t disk_size = 0;
  // Absent and present-but-default are unequal, so creating an empty record here already makes the
  // pool a different one.
  std::optional<AutoScalingOptions> autoscaling;
  std::optional<kube::Time> expires;
  std::string image;
  // Nil and empty are distinct: nil writes no key, empty writes "labels":{}, and the two compare
  // unequal. Calling Get() on a nil value makes it empty, so avoid it for mere reading.
  NilOrEmpty<std::map<std::string, std::string>> labels;
  int64_t max_pods_per_node = 0;
  std::string machine;
  std::optional<NodePoolProviderDetails> provider_details;
  int64_t size = 0;
  std::optional<SpotInstancesOptions> spot;
  // Follows the same rule as labels, with "taints":[] for the empty list.
  NilOrEmpty<std::vector<NodeTaint>> taints;
  // Setting a channel takes the version out of the equivalence check, but the channel itself is
  // still compared, so pools on different channels do not match.
  std::string channel;
  std::string version;
  // Order matters for equality: {"a", "b"} is not {"b", "a"}.
  std::vector<std::string> zones;
  std::optional<NodePoolUpdateOptions> default_update_options;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("logicalName", &NodePoolSpec::logical_name),
                   json::Opt("cloudResourceName", &NodePoolSpec::cloud_resource_name),
                   json::Opt("description", &NodePoolSpec::description),
                   json::Req("diskSize", &NodePoolSpec::disk_size),
                   json::Opt("autoscaling", &NodePoolSpec::autoscaling),
                   json::Opt("expires", &NodePoolSpec::expires),
                   json::Req("image", &NodePoolSpec::image),
                   json::Opt("labels", &NodePoolSpec::labels),
                   json::Opt("maxPodsPerNode", &NodePoolSpec::max_pods_per_node),
                   json::Req("machine", &NodePoolSpec::machine),
                   json::Opt("providerDetails", &NodePoolSpec::provider_details),
                   json::Req("size", &NodePoolSpec::size),
                   json::Opt("spot", &NodePoolSpec::spot),
                   json::Opt("taints", &NodePoolSpec::taints),
                   json::Opt("channel", &NodePoolSpec::channel),
                   json::Opt("version", &NodePoolSpec::version),
                   json::Opt("zones", &NodePoolSpec::zones),
                   json::Opt("defaultUpdateOptions", &NodePoolSpec::default_update_options)};
  // The strict comparison, which also looks at the cloud name and the version. Use
  // IsNodePoolEquivalent when those may differ.
  bool operator==(const NodePoolSpec&) const = default;

  // "<cluster name>-<logical name>": the pool's NodePool object name.
  std::string GetNodePoolMetaName(const Cluster& cluster) const;
  // Returns the logical name as it is, so "workers" gives "workers". It neither reads nor sets
  // cloud_resource_name, and the cluster plays no part: pools of the same logical name in two
  // clusters get the same result.
  std::string GenerateCloudResourceName() const { return logical_name; }
  // Equal but for cloudResourceName, and for version when this pool (only
  // this one) follows a channel.
  bool IsNodePoolEquivalent(const NodePoolSpec& other) const;
};

struct NodePoolStatus {
  // Inlined, so its keys appear beside "name" and "details" and not in an object of their own. A
  // new field here must not reuse one of the common keys.
  core::CommonStatus common;
  std::string name;
  std::string details;
  // Written as "providerStatus". It is separate from the status string in common, which is the one
  // IsError reads.
  ProvisioningState provisioning_state;
  int64_t node_count = 0;
  int64_t node_count_ready = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&NodePoolStatus::common),
                   json::Opt("name", &NodePoolStatus::name),
                   json::Opt("details", &NodePoolStatus::details),
                   json::Opt("providerStatus", &NodePoolStatus::provisioning_state),
                   json::Opt("nodeCount", &NodePoolStatus::node_count),
                   json::Opt("nodeCountReady", &NodePoolStatus::node_count_ready)};
};

// Declared first because NodePool names its list type as a template argument, while the list in
// turn needs NodePool.
struct NodePoolList;
// Passes itself and its list to the base template, which works from kInfo and kJsonFields below.
struct NodePool : core::Kind<NodePool, NodePoolList> {
  // The plural "nodepools" is the API path of the kind, and the scope marks it as living in a
  // namespace.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "NodePool", "nodepools",
                                        core::kNamespaced};
  NodePoolSpec spec;
  NodePoolStatus status;
  static constexpr auto kJsonFields = core::KindFields<NodePool>(
      json::Req("spec", &NodePool::spec), json::Req("status", &NodePool::status));
  // Points into this object, so writes go straight to its status and the pointer is valid only as
  // long as the object lives.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Decided by the first Ready condition alone, with its polarity taken into account; a pool
  // without one is not ready.
  bool IsReady() const { return ReadyConditionHolds(status.common); }
  // "Failure", "DeleteFailed", "Error" or "DeleteError".
  bool IsError() const;
};
struct NodePoolList : core::KindList<NodePoolList, NodePool> {};
// Pairs with TQ_INSTANTIATE_KIND in nodepool.cpp; the two have to be kept together.
TQ_EXTERN_KIND(NodePool);

}  // namespace tq::apis::compute::v2beta1
