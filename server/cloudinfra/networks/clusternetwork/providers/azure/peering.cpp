// Virtual-network peering of the Azure provider: a pair of peerings of one
// name, the source half made with the provider's clients, the destination
// half only with auto approval and the destination's session.
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

#include <chrono>

#include "lib/azure/client.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "pkg/common/log.h"
#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {
namespace {

using providers::CriticalError;
using providers::RequeueAfter;
using std::chrono::seconds;

// The steps that report all do so on this one condition, so within a run a later step's report
// takes the place of an earlier one's.
observe::ConditionManager Cond(networking::Peering& peer) {
  return observe::Status(peer).Condition(providers::kPeeringEstablished);
}

// Missing peering details and an unset flag both count as no, so the destination side is touched
// only when the spec asks for it.
bool AutoApproval(const networking::Peering& peer) {
  const auto& p = peer.spec.connection.peering;
  return p && p->enable_auto_approval.value_or(false);
}

// Asked for the source half only; the destination half is written with false whatever the spec
// says.
bool UseRemoteGateways(const networking::Peering& peer) {
  const auto& p = peer.spec.connection.peering;
  return p && p->provider_details && p->provider_details->azure &&
         p->provider_details->azure->enable_use_remote_gateway;
}

// Azure reports "Initiated" while only one half of a pair exists and "Connected" once both do; the
// steps below branch on these two.
std::string PeeringState(const Json& doc) {
  return azureclient::Str(doc, "properties", "peeringState");
}

// Peerings take no tags: one of the connection's name is this connection's
// only when it connects the network it should (ids compare without regard
// to case, as Resource Manager's do).
bool ConnectsTo(const Json& peering, std::string_view remote_id) {
  // Stays empty when the record has no properties object, and so does not match the id of a real
  // network: such a peering counts as another's.
  std::string have;
  if (peering.contains("properties") && peering["properties"].is_object()) {
    have = azureclient::Str(peering["properties"], "remoteVirtualNetwork", "id");
  }
  // Both sides are lowered first, so ".../resourceGroups/RG1/..." and ".../resourcegroups/rg1/..."
  // are the same network.
  return strings::ToLower(have) == strings::ToLower(std::string(remote_id));
}

// Builds the body of either half: remote_id is the network at the other end, so the source half
// passes the destination's id and the destination half the source's.
Json PeeringRecord(const std::string& remote_id, bool use_remote_gateways) {
  return {{"properties",
           {{"allowVirtualNetworkAccess", true},
            {"allowForwardedTraffic", true},
            {"allowGatewayTransit", false},
            {"useRemoteGateways", use_remote_gateways},
            {"remoteVirtualNetwork", {{"id", remote_id}}}}}};
}

// The network a peering connects, every field's type checked: a half whose
// target cannot be read is never taken for this peering's own.
Result<std::string> RemoteNetworkId(const Json& doc, const std::string& name) {
  // Deletion uses this stricter reader and not ConnectsTo, because it must tell a half that points
  // elsewhere, which is left alone and counts as done, from one that cannot be read, which stops
  // with an error.
  auto bad = [&name](std::string_view what) {
    return Error(fmt::format("peering connection {} {}", Quote(name), what));
  };
  if (!doc.is_object()) return bad("is not an object");
  // A field that is absent or null is reported as missing, and one of the wrong type separately,
  // so the message shows which level of the record is at fault.
  auto props = doc.find("properties");
  if (props == doc.end() || props->is_null()) return bad("has no properties");
  if (!props->is_object()) return bad("has properties that are not an object");
  auto remote = props->find("remoteVirtualNetwork");
  if (remote == props->end() || remote->is_null()) return bad("has no remote network");
  if (!remote->is_object()) return bad("has a remote network that is not an object");
  auto id = remote->find("id");
  if (id == remote->end() || id->is_null()) return bad("has no remote network id");
  // The type has to be known before the conversion below, which needs a string.
  if (!id->is_string()) return bad("has a remote network id that is not a string");
  std::string out = id->get<std::string>();
  // An empty id would otherwise be compared as if it named some other network.
  if (out.empty()) return bad("has no remote network id");
  return out;
}

// Picks out the two service codes that mean the remote side has no usable gateway. An error that
// did not come from the service has no code and gives false.
bool HasNoGateway(const Error& err) {
  const auto* se = ::tq::azure::FindServiceError(err);
  return se != nullptr &&
         (se->code == "RemoteGatewayNotProvisioned" || se->code == "RemoteVnetHasNoGateways");
}

}  // namespace

// Runs the steps in an order they depend on: the session step makes the destination's client, the
// readiness step vouches for the source network, and the details step fills in destinationVnetID,
// which both halves then use. They share st by reference, so it must outlive the run. Later steps
// count on the runner not going past a requeue or an error.
Result<ReconcileResult> azureProvider::EnsureNetworkPeering(
    const Context& ctx, const clusternetwork::NetworkPeeringRequest& req) {
  // Has to come first, since the next line dereferences req.Peer.
  if (!providers::IsPeeringRequest(req.Peer)) return CriticalError("invalid peering request");
  networking::Peering& peer = *req.Peer;
  state st;
  // The same name is used for the half in the source network and the half in the destination
  // network.
  st.connectionName = peer.CloudResourceName();
  return common::EnsureRunner().Run(
      ctx, {ensureDestinationSession(peer, req.Session, st), ensureSourceNetworkReady(peer),
            ensurePeerDestinationDetails(peer, req.Destination, st), ensurePeerConnection(peer, st),
            ensurePeerDestinationAccepted(peer, st)});
}

Result<ReconcileResult> azureProvider::EnsureNetworkPeeringDeleted(
    const Context& ctx, const clusternetwork::DeleteNetworkPeeringRequest& req) {
  // Without the peering details neither the approval nor an external
  // destination is known.
  if (!providers::IsPeeringRequest(req.Peer)) return CriticalError("invalid peering request");
  networking::Peering& peer = *req.Peer;
  state st;
  st.connectionName = peer.CloudResourceName();
  // There is no readiness step here: deletion does not need the source network to be provisioned,
  // only its recorded id, which ensurePeerDeleted checks itself.
  return common::EnsureRunner().Run(
      ctx, {ensureDestinationSession(peer, req.Session, st),
            ensurePeerDestinationDetails(peer, req.Destination, st), ensurePeerDeleted(peer, st)});
}

// The returned function keeps references to the peering, the session and st, so all three must
// live until it has run.
EnsureFunc azureProvider::ensureDestinationSession(const networking::Peering& peer,
                                                   const std::any& session, state& st) {
  return [&peer, &session, &st](const Context&) -> Result<ReconcileResult> {
    // Without auto approval no destination call is made, so no session is asked for and the client
    // in st stays unset.
    if (!AutoApproval(peer)) return ReconcileResult{};
    if (!session.has_value())
      return CriticalError("no credentials supplied for destination network");
    // The pointer form of any_cast gives null for another provider's session type, where the
    // reference form would throw.
    const auto* s = std::any_cast<azureutil::Session>(&session);
    if (s == nullptr) return CriticalError("expected an azure session for destination network");
    st.session = *s;
    // This client works in the destination's subscription. The provider's own vnetPeering is bound
    // to the source's and could not reach a network in another one.
    st.virtualNetworkPeeringsClient =
        azureclient::network::NewVirtualNetworkPeeringsClient(s->SubscriptionID, s->Auth);
    return ReconcileResult{};
  };
}

EnsureFunc azureProvider::ensureSourceNetworkReady(networking::Peering& peer) {
  return [this, &peer](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = Cond(peer);
    // The network id is recorded by EnsureNetwork and the subnet ids by EnsureSubnets, so asking
    // for both holds the peering back until the two have finished.
    if (network == nullptr || !network->status.azure ||
        network->status.azure->virtual_network_id.empty() ||
        network->status.azure->subnet_ids.empty()) {
      cond.Progress(ctx, "DependencyNotReady", "Waiting for source network to have status");
      return RequeueAfter(seconds(15));
    }
    // An id that does not parse is returned as an error and not requeued, since waiting would not
    // change it.
    auto id = azureutil::NewResID(network->status.azure->virtual_network_id);
    if (!id) {
      cond.Error(ctx, "Failed to parse source vnet resourceID", id.error());
      return id.error();
    }
    auto got = vnet->Get(ctx, id->Resourcegroup, id->Name, "");
    if (!got) {
      // The status can name a network that Azure does not show, so a 404 is waited out, while
      // other failures are returned.
      if (IsNotFound(got.error())) {
        cond.Progress(ctx, "DependencyNotReady", "Waiting for source network to be ready");
        return RequeueAfter(seconds(15));
      }
      cond.Error(ctx, "Failed to check source network", got.error());
      return got.error();
    }
    // Other states, such as "Updating", are waited out below, 15 seconds at a time.
    if (azureclient::Str(*got, "properties", "provisioningState") == "Succeeded") {
      return ReconcileResult{};
    }
    cond.Progress(ctx, "DependencyNotReady", "Waiting for source network to be ready");
    return RequeueAfter(seconds(15));
  };
}

EnsureFunc azureProvider::ensurePeerDestinationDetails(
    networking::Peering& peer, const networking::ClusterNetwork* destination, state& st) {
  return [&peer, destination, &st](const Context& ctx) -> Result<ReconcileResult> {
    // A destination the platform manages takes precedence over the spec, and its id comes from its
    // status, so it is known only once that network has been made.
    if (destination != nullptr) {
      if (destination->status.azure && !destination->status.azure->virtual_network_id.empty()) {
        st.destinationVnetID = destination->status.azure->virtual_network_id;
        return ReconcileResult{};
      }
      Cond(peer).Progress(ctx, "DependencyNotReady",
                          "Destination network does not have network details yet");
      return RequeueAfter(seconds(15));
    }
    const auto& details = peer.spec.connection.peering;
    // With no managed destination the spec must name the network. These gaps are critical errors
    // and not waits, because only a change of the spec can fill them.
    if (!details || !details->network) {
      return CriticalError("missing detail (spec.connection.peering.network)");
    }
    if (details->network->identifier.empty()) {
      return CriticalError("missing detail (spec.connection.peering.network.identifier)");
    }
    // Kept as written. The source half hands it to Azure unparsed; it is first taken apart in the
    // steps that call the destination side.
    st.destinationVnetID = details->network->identifier;
    return ReconcileResult{};
  };
}

EnsureFunc azureProvider::ensurePeerConnection(networking::Peering& peer, state& st) {
  return [this, &peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = Cond(peer);
    // network itself is not tested for null here: ensureSourceNetworkReady has already made the
    // run wait in that case.
    if (!network->status.azure || network->status.azure->virtual_network_id.empty()) {
      return CriticalError("missing network status");
    }
    auto id = azureutil::NewResID(network->status.azure->virtual_network_id);
    if (!id) {
      cond.Error(ctx, "Failed to parse source vnet resourceID", id.error());
      return id.error();
    }
    auto got = vnetPeering->Get(ctx, id->Resourcegroup, id->Name, st.connectionName);
    // A failed read other than a 404 is taken as passing and tried again. Only a 404 leads on to
    // creation, so a network fault cannot cause a write over a half that exists.
    if (!got && !IsNotFound(got.error())) {
      cond.Progress(ctx, "DependencyNotReady", "Waiting for cluster network to be ready");
      return RequeueAfter(seconds(15));
    }
    // Must come before any use of the half: the name alone does not prove that it belongs to this
    // peering.
    if (got && !ConnectsTo(*got, st.destinationVnetID)) {
      auto refused = CriticalError(
          fmt::format("peering {} of this network connects another network; refusing to change it",
                      st.connectionName));
      cond.Error(ctx, "Failed to create a source peering connection", refused);
      return refused;
    }
    if (got) {
      const std::string state = PeeringState(*got);
      if (state == "Connected") {
        cond.Success(ctx, "Complete", "Peering established");
        return ReconcileResult{};
      }
      // Returns an empty result and not a requeue, because the half becomes "Connected" only after
      // the next step has made the destination's.
      if (state == "Initiated" && AutoApproval(peer)) {
        cond.Progress(ctx, "InProgress", "Waiting for peering to be established");
        return ReconcileResult{};
      }
      // Nothing here can complete the pair without auto approval, so it is looked at again each
      // minute until someone makes the other half.
      if (state == "Initiated") {
        cond.Progress(ctx, "Complete", "Destination connections must be manually configured",
                      {observe::WithDetailf("Auto approval is not enabled. Any peering changes "
                                            "must be manually performed")});
        return RequeueAfter(seconds(60));
      }
      return ReconcileResult{};
    }
    cond.Progress(ctx, "InProgress", "Creating source peering connection between networks");
    auto made = vnetPeering->CreateOrUpdateAndWait(
        ctx, id->Resourcegroup, id->Name, st.connectionName,
        PeeringRecord(st.destinationVnetID, UseRemoteGateways(peer)));
    // Even after a successful write the run stops, and the next one reads the state back and goes
    // by what Azure reports.
    if (made) return RequeueAfter(seconds(15));
    // A missing gateway has to be put right at the remote network, so this is shown as an action
    // to take and tried again after 300 seconds, not returned as an error.
    if (HasNoGateway(made.error())) {
      cond.Progress(ctx, "ActionRequired",
                    "Remote vnet can't be used with `EnableUseRemoteGateway=true`",
                    {observe::WithDetailf("Destination peering vnet does not have any gateways or "
                                          "remote gateway usage is not enabled")});
      return RequeueAfter(seconds(300));
    }
    cond.Error(ctx, "Failed to create source peering connection", made.error());
    return made.error();
  };
}

// The mirror of ensurePeerConnection: it works through the destination's client, inside the
// destination network, and its half points back at the source.
EnsureFunc azureProvider::ensurePeerDestinationAccepted(networking::Peering& peer, state& st) {
  return [this, &peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = Cond(peer);
    // ensurePeerConnection requeues a source half still "Initiated" without auto approval, so such
    // a peering does not get as far as this success.
    if (!AutoApproval(peer)) {
      cond.Success(ctx, "Complete",
                   "Auto approval of peering disabled, destination connections must be manually "
                   "configured",
                   {observe::WithDetailf("Auto approval is not enabled, so any peering changes "
                                         "must be manually performed")});
      return ReconcileResult{};
    }
    // Only the group and the name are taken from the id; the subscription is the one the session's
    // client was made with.
    auto id = azureutil::NewResID(st.destinationVnetID);
    if (!id) {
      cond.Error(ctx, "Failed to parse destination vnet resourceID", id.error());
      return id.error();
    }
    if (!st.virtualNetworkPeeringsClient) {
      return CriticalError("missing virtual network peerings client");
    }
    auto got =
        st.virtualNetworkPeeringsClient->Get(ctx, id->Resourcegroup, id->Name, st.connectionName);
    if (!got && !IsNotFound(got.error())) {
      cond.Progress(ctx, "DependencyNotReady", "Waiting for destination network to be ready");
      return RequeueAfter(seconds(15));
    }
    // Refuses before the write below, which would turn a half that serves another network towards
    // this one.
    if (got && !ConnectsTo(*got, network->status.azure->virtual_network_id)) {
      auto refused = CriticalError(
          fmt::format("peering {} of the destination network connects another network; refusing "
                      "to change it",
                      st.connectionName));
      cond.Error(ctx, "Failed to create a destination peering connection", refused);
      return refused;
    }
    // A half of ours in any other state is not waited for but written again, through the same call
    // that creates a missing one.
    if (got && PeeringState(*got) == "Connected") {
      cond.Success(ctx, "Complete", "Peering established");
      return ReconcileResult{};
    }
    // Remote gateways are used from the source side at most, hence the fixed false.
    auto made = st.virtualNetworkPeeringsClient->CreateOrUpdateAndWait(
        ctx, id->Resourcegroup, id->Name, st.connectionName,
        PeeringRecord(network->status.azure->virtual_network_id, false));
    if (made) return RequeueAfter(seconds(15));
    cond.Error(ctx, "Failed to create a destination peering connection", made.error());
    return made.error().Wrap("failed to create a destination peering connection");
  };
}

EnsureFunc azureProvider::ensurePeerDeleted(networking::Peering& peer, state& st) {
  return [this, &peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = Cond(peer);
    // Without auto approval this provider did not make the destination half, so it deletes nothing
    // and reports that the rest is manual. This also keeps the unset client from being used below.
    if (!AutoApproval(peer)) {
      cond.Deleted(ctx, "Auto approval of peering disabled, connections must be manually deleted");
      return ReconcileResult{};
    }
    if (st.destinationVnetID.empty()) return CriticalError("missing network state");
    auto id = azureutil::NewResID(st.destinationVnetID);
    if (!id) {
      cond.Error(ctx, "Failed to parse destination vnet resourceID", id.error());
      return id.error();
    }
    auto got =
        st.virtualNetworkPeeringsClient->Get(ctx, id->Resourcegroup, id->Name, st.connectionName);
    if (!got) {
      // The usual end of a deletion: the run that deletes the half requeues, and the next one
      // finds nothing and reports it gone.
      if (IsNotFound(got.error())) {
        cond.Deleted(ctx, "Peering connection deleted");
        return ReconcileResult{};
      }
      // The failure is recorded on the condition, but the result is a requeue, so the deletion
      // goes on after 60 seconds.
      cond.Error(ctx, "Failed to retrieve destination peering connections via api", got.error());
      return RequeueAfter(seconds(60));
    }
    // Only the half that connects this network is ours to delete.
    auto remote = RemoteNetworkId(*got, st.connectionName);
    // A half whose target is unreadable is neither deleted nor counted as gone.
    if (!remote) {
      cond.Error(ctx, "Failed to read the destination peering connection", remote.error());
      return remote.error();
    }
    if (network == nullptr || !network->status.azure ||
        network->status.azure->virtual_network_id.empty()) {
      return CriticalError("missing network status");
    }
    const std::string& source = network->status.azure->virtual_network_id;
    // A half of this name that serves another network stays. For this peering that is the same as
    // having none, so the deletion completes and only a warning tells of it.
    if (!strings::EqualFold(*remote, source)) {
      common::Log(ctx).Warnf("leaving peering connection {}: it connects {}, not {}",
                             Quote(st.connectionName), *remote, source);
      cond.Deleted(ctx, "Peering connection deleted");
      return ReconcileResult{};
    }
    auto gone = st.virtualNetworkPeeringsClient->DeleteAndWait(ctx, id->Resourcegroup, id->Name,
                                                               st.connectionName);
    // Not reported as deleted yet: the read of the next run has to confirm it.
    if (gone) return RequeueAfter(seconds(15));
    cond.Error(ctx, "Failed to delete the destination peering connection", gone.error());
    return RequeueAfter(seconds(60));
  };
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
