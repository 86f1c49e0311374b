// NetworkFabric and NetworkFabricPlan: the deprecated names of
// ClusterNetwork and ClusterNetworkPlan, still decoded. They reuse the
// successors' records unchanged.
#pragma once

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"

namespace tq::apis::networking::v2beta1 {

struct NetworkFabricList;
// The kind name and path are its own, but spec and status are ClusterNetwork's types, so changing
// those types changes this kind's JSON too.
struct NetworkFabric : core::Kind<NetworkFabric, NetworkFabricList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "NetworkFabric", "networkfabrics",
                                        core::kNamespaced};
  ClusterNetworkSpec spec;
  ClusterNetworkStatus status;
  static constexpr auto kJsonFields = core::KindFields<NetworkFabric>(
      json::Req("spec", &NetworkFabric::spec), json::Req("status", &NetworkFabric::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // The return type must stay qualified, since inside the class the bare name means this method.
  // The reference carries the kind NetworkFabric, not ClusterNetwork, so the two never compare
  // equal.
  core::Ownership Ownership() const;
};
struct NetworkFabricList : core::KindList<NetworkFabricList, NetworkFabric> {};
TQ_EXTERN_KIND(NetworkFabric);

struct NetworkFabricPlanList;
struct NetworkFabricPlan : core::Kind<NetworkFabricPlan, NetworkFabricPlanList> {
  // Global, while NetworkFabric above is namespaced.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "NetworkFabricPlan", "networkfabricplans",
                                        core::kGlobalScope};
  ClusterNetworkPlanSpec spec;
  ClusterNetworkPlanStatus status;
  static constexpr auto kJsonFields = core::KindFields<NetworkFabricPlan>(
      json::Req("spec", &NetworkFabricPlan::spec), json::Req("status", &NetworkFabricPlan::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // Matches ClusterNetworkPlan, so a plan behaves alike under both names. NetworkFabric has no
  // such override and yields false.
  bool DefaultsToSuccess() const override { return true; }
};
struct NetworkFabricPlanList : core::KindList<NetworkFabricPlanList, NetworkFabricPlan> {};
TQ_EXTERN_KIND(NetworkFabricPlan);

}  // namespace tq::apis::networking::v2beta1
