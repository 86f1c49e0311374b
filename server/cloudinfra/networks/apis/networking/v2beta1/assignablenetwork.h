// AssignableNetwork: a platform-wide pool of address ranges for one cloud
// provider and stage.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::apis::networking::v2beta1 {

struct AssignableNetworkRange {
  std::string range;
  AssignableNetworkType type;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("range", &AssignableNetworkRange::range),
                   json::Req("type", &AssignableNetworkRange::type)};
};

struct AssignableNetworkSpec {
  std::string provider;
  std::vector<std::string> stages;
  std::string stage;
  // GetNetworkRangeByType hands out pointers into this vector, so adding or removing entries can
  // leave earlier results dangling.
  std::vector<AssignableNetworkRange> networks;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("provider", &AssignableNetworkSpec::provider),
                   json::Opt("stages", &AssignableNetworkSpec::stages),
                   json::Opt("stage", &AssignableNetworkSpec::stage),
                   json::Opt("networks", &AssignableNetworkSpec::networks)};

  // The entries of that type themselves, in list order.
  std::vector<AssignableNetworkRange*> GetNetworkRangeByType(std::string_view type);
  // For read-only specs: the entries can be inspected through the result but not changed.
  std::vector<const AssignableNetworkRange*> GetNetworkRangeByType(std::string_view type) const;
};

struct AssignableNetworkStatus {
  // Inlined, so its fields sit directly in the status object and not under a "common" key.
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&AssignableNetworkStatus::common)};
};

// Declared ahead because the kind names its list as a template argument, while the list needs the
// network type in turn.
struct AssignableNetworkList;
struct AssignableNetwork : core::Kind<AssignableNetwork, AssignableNetworkList> {
  // Global scope, unlike the namespaced ClusterNetwork.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "AssignableNetwork", "assignablenetworks",
                                        core::kGlobalScope};
  AssignableNetworkSpec spec;
  AssignableNetworkStatus status;
  static constexpr auto kJsonFields = core::KindFields<AssignableNetwork>(
      json::Req("spec", &AssignableNetwork::spec), json::Req("status", &AssignableNetwork::status));
  // Points into this object, so the pointer must not outlive it.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Provider exactly, stage without regard to case; `stages` takes no part.
  bool ValidFor(std::string_view provider, std::string_view stage) const;
};

struct AssignableNetworkList : core::KindList<AssignableNetworkList, AssignableNetwork> {
  // Results are held by value: changing a returned network leaves the list as it was.
  std::vector<AssignableNetwork> Filter(std::string_view provider, std::string_view stage) const;
  std::vector<AssignableNetwork> FilterFor(const ClusterNetwork& network) const;
};
// Goes with TQ_INSTANTIATE_KIND in assignablenetwork.cpp; keep the two together.
TQ_EXTERN_KIND(AssignableNetwork);

}  // namespace tq::apis::networking::v2beta1
