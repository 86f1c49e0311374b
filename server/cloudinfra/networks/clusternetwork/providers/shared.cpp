/*
 * Holds the small rules that network providers have in common: delayed requeues, orphaning,
 * gateway names and the checks made around peerings. On deletion, StartDelete marks the condition
 * and tells the provider whether to touch the cloud at all. WaitForOwnedPeerings turns the answer
 * of HasOwnedPeerings into one of three outcomes: go on, wait or fail. No state is kept here, but
 * the peering lookup changes the context of the caller's client while it runs.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

#include "lib/kube/client.h"
#include "pkg/common/keys.h"
#include "pkg/observe/status.h"
#include "pkg/utils/misc/misc.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers {

// Leaves the immediate requeue flag off, so the delay alone brings the object back.
common::ReconcileResult RequeueAfter(Duration d) {
  return common::ReconcileResult{.Requeue = false, .RequeueAfter = d};
}

// Takes the exact value "orphan"; a missing annotation or any other value means a normal delete.
bool IsOrphaned(const networking::ClusterNetwork& network) {
  const auto& annotations = network.GetAnnotations();
  auto it = annotations.find(std::string(common::kAnnotationDeletionPolicy));
  return it != annotations.end() && it->second == "orphan";
}

// The location wins over the subnet when both are set, and with neither the name is empty.
// Resource net in europe-west2 gives tq-net-europe-west2. The GCP teardown finds routers by this
// name, so a change of format would make it miss existing ones.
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
  // Puts an empty context back on every way out, including the early return of a failed list, so
  // the client does not keep ctx after the call.
  struct Restore {
    kube::Client& c;
    ~Restore() { c.SetContext(Context()); }
  } restore{client};
  kube::GroupVersionKind gvk{std::string(networking::kGroup), std::string(networking::kVersion),
                             "Peering"};
  TQ_ASSIGN_OR_RETURN(json::Value list, client.List(gvk, network.GetNamespace()));
  // A list without an items array counts as no peerings, and malformed entries below are skipped
  // rather than reported.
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

// The deleting state is recorded first in both cases. A true result means the condition has
// already reached deleted and the caller must stop.
bool StartDelete(const Context& ctx, observe::ConditionManager& cond,
                 const networking::ClusterNetwork& network) {
  cond.Deleting(ctx, "Deleting network");
  if (!IsOrphaned(network)) return false;
  cond.Deleted(ctx, "Network has been orphaned");
  return true;
}

// An empty optional means nothing blocks the caller. A filled one is the requeue it should return,
// and an error has already been written to the condition.
Result<std::optional<common::ReconcileResult>> WaitForOwnedPeerings(
    const Context& ctx, kube::Client* client, observe::ConditionManager& cond,
    const networking::ClusterNetwork& network) {
  // Without a client there is no way to look for peerings, so the check is passed over.
  if (client == nullptr) return std::optional<common::ReconcileResult>();
  auto owned = HasOwnedPeerings(ctx, *client, network);
  if (!owned) {
    Error err = owned.error().Wrap("failed to list network peerings");
    cond.Error(ctx, "Error", err);
    return err;
  }
  if (!*owned) return std::optional<common::ReconcileResult>();
  cond.Progress(ctx, "ActionRequired", "Network has peering associated, which need deleting first");
  return std::optional<common::ReconcileResult>(RequeueAfter(std::chrono::seconds(30)));
}

// Accepts null, and a true result guarantees that the peering options can be dereferenced.
bool IsPeeringRequest(const networking::Peering* peer) {
  return peer != nullptr && peer->spec.connection.type == "peering" &&
         peer->spec.connection.peering.has_value();
}

Error CriticalError(std::string text) {
  return utils::misc::NewCriticalError(Error(std::move(text)));
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers
