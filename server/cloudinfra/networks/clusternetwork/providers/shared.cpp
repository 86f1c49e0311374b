#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

#include "lib/kube/client.h"
#include "pkg/common/keys.h"
#include "pkg/utils/misc/misc.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::clusternetwork {

common::ReconcileResult RequeueAfter(Duration d) {
  return common::ReconcileResult{.Requeue = false, .RequeueAfter = d};
}

bool IsOrphaned(const networking::ClusterNetwork& network) {
  const auto& annotations = network.GetAnnotations();
  auto it = annotations.find(std::string(common::kAnnotationDeletionPolicy));
  return it != annotations.end() && it->second == "orphan";
}

std::string GetNetworkFabricGatewayName(const networking::ClusterNetwork& network,
                                        const networking::ClusterNetworkGateway& gateway) {
  const auto& where =
      gateway.associate.location ? gateway.associate.location : gateway.associate.subnet;
  if (!where) return "";
  return "tq-" + network.spec.cloud_resource_name + "-" + *where;
}

Result<bool> HasOwnedPeerings(const Context& ctx, kube::Client& client,
                              const networking::ClusterNetwork& network) {
  client.SetContext(ctx);
  struct Restore {
    kube::Client& c;
    ~Restore() { c.SetContext(Context()); }
  } restore{client};
  kube::GroupVersionKind gvk{std::string(networking::kGroup), std::string(networking::kVersion),
                             "Peering"};
  TQ_ASSIGN_OR_RETURN(json::Value list, client.List(gvk, network.GetNamespace()));
  if (!list.contains("items") || !list["items"].is_array()) return false;
  for (const auto& item : list["items"]) {
    const json::Value* meta =
        item.is_object() && item.contains("metadata") ? &item["metadata"] : nullptr;
    if (meta == nullptr || !meta->contains("ownerReferences")) continue;
    const json::Value& owners = (*meta)["ownerReferences"];
    if (!owners.is_array()) continue;
    for (const auto& owner : owners) {
      if (owner.is_object() && owner.value("name", "") == network.GetName()) return true;
    }
  }
  return false;
}

bool IsPeeringRequest(const networking::Peering* peer) {
  return peer != nullptr && peer->spec.connection.type == "peering" &&
         peer->spec.connection.peering.has_value();
}

Error CriticalError(std::string text) {
  return utils::misc::NewCriticalError(Error(std::move(text)));
}

}  // namespace tq::clusternetwork
