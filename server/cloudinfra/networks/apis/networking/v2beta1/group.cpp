#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"

#include "server/cloudinfra/networks/apis/networking/v2beta1/assignablenetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/fabric.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/firewall.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::apis::networking::v2beta1 {

std::vector<const core::KindInfo*> Kinds() {
  return {&AssignableNetwork::kInfo, &ClusterNetwork::kInfo, &ClusterNetworkPlan::kInfo,
          &FirewallRules::kInfo,     &NetworkFabric::kInfo,  &NetworkFabricPlan::kInfo,
          &Peering::kInfo,           &PeeringRule::kInfo};
}

std::unique_ptr<core::Object> New(std::string_view kind) {
  if (kind == AssignableNetwork::kInfo.kind) return std::make_unique<AssignableNetwork>();
  if (kind == ClusterNetwork::kInfo.kind) return std::make_unique<ClusterNetwork>();
  if (kind == ClusterNetworkPlan::kInfo.kind) return std::make_unique<ClusterNetworkPlan>();
  if (kind == FirewallRules::kInfo.kind) return std::make_unique<FirewallRules>();
  if (kind == NetworkFabric::kInfo.kind) return std::make_unique<NetworkFabric>();
  if (kind == NetworkFabricPlan::kInfo.kind) return std::make_unique<NetworkFabricPlan>();
  if (kind == Peering::kInfo.kind) return std::make_unique<Peering>();
  if (kind == PeeringRule::kInfo.kind) return std::make_unique<PeeringRule>();
  return nullptr;
}

std::unique_ptr<core::ObjectList> NewList(std::string_view kind) {
  if (kind == FirewallRules::kInfo.kind) return nullptr;
  auto obj = New(kind);
  return obj ? obj->ListType() : nullptr;
}

}  // namespace tq::apis::networking::v2beta1
