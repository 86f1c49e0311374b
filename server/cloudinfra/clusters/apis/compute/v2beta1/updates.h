// KubernetesUpdate and NodePoolUpdate: steps of an update chain that the
// platform carries out on a running cluster.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pkg/apis/core/v1alpha1/plans.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"

namespace tq::apis::compute::v2beta1 {

struct KubernetesUpdateSpec {
  // UpdateKind reads the approval flag and the prerequisite through this member, so it must keep
  // the name update in both update specs.
  core::UpdateSpec update;
  std::string target_kubernetes_version;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&KubernetesUpdateSpec::update),
      json::Req("targetKubernetesVersion", &KubernetesUpdateSpec::target_kubernetes_version)};
};

struct KubernetesUpdateStatus {
  core::CommonStatus common;
  kube::Time start_time;
  // Zero until someone writes it, so a fresh update is not complete. UpdateKind reads it by this
  // name.
  int64_t estimated_percentage_complete = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&KubernetesUpdateStatus::common),
                   json::Req("startTime", &KubernetesUpdateStatus::start_time),
                   json::Opt("estimatedPercentageComplete",
                             &KubernetesUpdateStatus::estimated_percentage_complete)};
};

// Progress of one node. Drained and migrated are separate flags, both false at the start, so a
// node can be recorded as drained but not yet migrated.
struct NodeStatus {
  std::string name;
  kube::Time drain_start_time;
  bool drained = false;
  bool migrated = false;
  std::string kubelet_version;
  std::string machine_id;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &NodeStatus::name),
                   json::Req("drainStartTime", &NodeStatus::drain_start_time),
                   json::Opt("drained", &NodeStatus::drained),
                   json::Opt("migrated", &NodeStatus::migrated),
                   json::Req("kubeletVersion", &NodeStatus::kubelet_version),
                   json::Req("machineID", &NodeStatus::machine_id)};
};

// Records how far the work on the pool being updated has come. Each stage has its own field, so
// the state can be read back from the stored object instead of from memory.
struct OriginalNodePoolStatus {
  // An entry can be present with a null value, so finding the node's name is not enough; test the
  // optional before reading the status.
  std::map<std::string, std::optional<NodeStatus>> nodes;
  // Empty means no autoscaling options were recorded, which is not the same as recorded options
  // that hold default values.
  std::optional<AutoScalingOptions> original_auto_scaling_options;
  bool autoscaling_disabled = false;
  bool deleted = false;
  bool cordoned = false;
  kube::Time drain_start_time;
  // Stored apart from the per-node flags in nodes, and nothing here recomputes it. Code that marks
  // a node as migrated has to keep this count, and the pool-wide migrated flag below, in step.
  int64_t migrated_nodes = 0;
  bool migrated = false;
  int64_t size = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("nodes", &OriginalNodePoolStatus::nodes),
                   json::Opt("originalAutoScalingOptions",
                             &OriginalNodePoolStatus::original_auto_scaling_options),
                   json::Req("autoscalingDisabled", &OriginalNodePoolStatus::autoscaling_disabled),
                   json::Req("deleted", &OriginalNodePoolStatus::deleted),
                   json::Req("cordoned", &OriginalNodePoolStatus::cordoned),
                   json::Req("drainStartTime", &OriginalNodePoolStatus::drain_start_time),
                   json::Req("migratedNodes", &OriginalNodePoolStatus::migrated_nodes),
                   json::Req("migrated", &OriginalNodePoolStatus::migrated),
                   json::Req("size", &OriginalNodePoolStatus::size)};
};

// Names the pool to change and carries the wanted result. Like KubernetesUpdateSpec it embeds the
// shared update step, which makes it usable through UpdateKind.
struct NodePoolUpdateSpec {
  core::UpdateSpec update;
  // A whole NodePoolSpec and not a list of changes, so a field left unset here is unset in the new
  // spec rather than inherited from the old pool.
  NodePoolSpec new_spec;
  NodePoolUpdateOptions options;
  std::string node_pool_to_update;
  // A plain string, so a missing version shows up as the empty string.
  std::string target_kubernetes_version;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&NodePoolUpdateSpec::update),
      json::Req("newSpec", &NodePoolUpdateSpec::new_spec),
      json::Req("options", &NodePoolUpdateSpec::options),
      json::Req("nodePoolToUpdate", &NodePoolUpdateSpec::node_pool_to_update),
      json::Opt("targetKubernetesVersion", &NodePoolUpdateSpec::target_kubernetes_version)};
};

struct NodePoolUpdateStatus {
  core::CommonStatus common;
  // Empty as long as nothing has been recorded about the pool, so readers must check it before
  // asking for progress.
  std::optional<OriginalNodePoolStatus> original_node_pool;
  int64_t estimated_percentage_complete = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&NodePoolUpdateStatus::common),
                   json::Opt("originalNodePool", &NodePoolUpdateStatus::original_node_pool),
                   json::Opt("estimatedPercentageComplete",
                             &NodePoolUpdateStatus::estimated_percentage_complete)};
};

// The five operations both update kinds answer.
template <class Self, class ListSelf>
struct UpdateKind : core::Kind<Self, ListSelf> {
  // The cast is valid only if Self really derives from UpdateKind<Self, ListSelf>; naming another
  // type there is undefined behaviour. It lets the methods below read spec and status, which only
  // the derived kind declares, without virtual calls. Self must therefore offer spec.update,
  // status.common and status.estimated_percentage_complete.
  const Self& self() const { return static_cast<const Self&>(*this); }
  // Taken from the ready condition alone and independent of the percentage: at 100 without that
  // condition, IsComplete is true and IsReady is false.
  bool IsReady() const { return ReadyConditionHolds(self().status.common); }
  // Exactly 100; an estimate above 100 is not complete.
  bool IsComplete() const { return self().status.estimated_percentage_complete == 100; }
  // Returns the stored number unclamped, so a stored 120 comes back as 120 while IsComplete says
  // false.
  int64_t EstimatePercentageComplete() const { return self().status.estimated_percentage_complete; }
  bool IsAwaitingApproval() const { return self().spec.update.awaiting_approval; }
  // None when the step has no prerequisite.
  const std::optional<core::UpdateStep>& GetPreRequisite() const {
    // A reference into the spec, so it must not be kept longer than the update object.
    return self().spec.update.pre_requisite;
  }
};

struct KubernetesUpdateList;
// Inherits the update operations from UpdateKind and supplies the members they read. The spec and
// status are declared here and not in the base because their types differ between the two kinds.
struct KubernetesUpdate : UpdateKind<KubernetesUpdate, KubernetesUpdateList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "KubernetesUpdate", "kubernetesupdates",
                                        core::kNamespaced};
  KubernetesUpdateSpec spec;
  KubernetesUpdateStatus status;
  static constexpr auto kJsonFields = core::KindFields<KubernetesUpdate>(
      json::Req("spec", &KubernetesUpdate::spec), json::Req("status", &KubernetesUpdate::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct KubernetesUpdateList : core::KindList<KubernetesUpdateList, KubernetesUpdate> {};
TQ_EXTERN_KIND(KubernetesUpdate);

struct NodePoolUpdateList;
struct NodePoolUpdate : UpdateKind<NodePoolUpdate, NodePoolUpdateList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "NodePoolUpdate", "nodepoolupdates",
                                        core::kNamespaced};
  NodePoolUpdateSpec spec;
  NodePoolUpdateStatus status;
  static constexpr auto kJsonFields = core::KindFields<NodePoolUpdate>(
      json::Req("spec", &NodePoolUpdate::spec), json::Req("status", &NodePoolUpdate::status));
  // Gives base-level code the same common status that IsReady examines, so a condition changed
  // through this pointer shows in IsReady at once.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct NodePoolUpdateList : core::KindList<NodePoolUpdateList, NodePoolUpdate> {};
TQ_EXTERN_KIND(NodePoolUpdate);

}  // namespace tq::apis::compute::v2beta1
