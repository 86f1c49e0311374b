// VPC network peering of the GCP provider: a pair of peerings of one name,
// the destination's half made only with automatic approval and GCP
// credentials for the destination.
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

#include <chrono>

#include "lib/gcp/error.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

using providers::RequeueAfter;
using std::chrono::seconds;

// Progress and errors are reported on the peering object, not on the network the provider was set
// up with.
observe::ConditionManager PeerCond(networking::Peering& peer) {
  return observe::Status(peer).Condition(providers::kPeeringEstablished);
}

// A missing peering block or an unset flag counts as no approval, so the manual path is the
// default.
bool AutoApproval(const networking::Peering& peer) {
  const auto& p = peer.spec.connection.peering;
  return p && p->enable_auto_approval.value_or(false);
}

// Runs before the request's peering is dereferenced, with separate errors for a null pointer and
// for a peering that lacks a usable connection.
Result<void> CheckRequest(const networking::Peering* peer) {
  if (peer == nullptr) return Error("no peering connection definition");
  if (!providers::IsPeeringRequest(peer)) return Error("no peering connection defined");
  return Ok();
}

// The peering named `name` among the network's, or null.
const Json* FindPeering(const Json& network, const std::string& name) {
  // A missing or non-array "peerings" field is treated as having no peerings, not as an error.
  if (!network.contains("peerings") || !network["peerings"].is_array()) return nullptr;
  for (const auto& p : network["peerings"]) {
    // Points into the caller's document, so it is valid just as long as that document exists and
    // is not changed.
    if (p.value("name", "") == name) return &p;
  }
  return nullptr;
}

// Both halves use this body with the same name; what differs is `peer_network`, which names the
// opposite side.
Json AddPeeringRequest(const std::string& name, const std::string& peer_network) {
  return {{"networkPeering",
           {{"name", name},
            {"network", peer_network},
            {"exchangeSubnetRoutes", true},
            {"exportSubnetRoutesWithPublicIp", true}}}};
}

Result<bool> RunningPeeringOperations(const Context& ctx, opsclient::Interface& ops,
                                      const std::string& network) {
  TQ_ASSIGN_OR_RETURN(auto running, ops.FindRunningAddPeeringOperations(ctx, network));
  return !running.empty();
}

// The destination's link and name, or a wait, or an error.
Result<std::optional<ReconcileResult>> ResolveDestination(
    const Context& ctx, networking::Peering& peer, const networking::ClusterNetwork* destination,
    state& st) {
  if (destination != nullptr) {
    // A destination given as an object takes precedence over the external reference in the spec.
    // Until its GCP status has a network reference the caller gets a 30 s wait, since there is no
    // link to peer with yet.
    if (destination->status.gcp && !destination->status.gcp->network_ref.empty()) {
      st.destinationID = destination->status.gcp->network_ref;
      st.destinationNetwork = destination->spec.cloud_resource_name;
      return std::optional<ReconcileResult>();
    }
    PeerCond(peer).Progress(ctx, "WaitingForProvision", "Waiting for GCP status fields");
    return std::optional<ReconcileResult>(RequeueAfter(seconds(30)));
  }
  const auto& details = peer.spec.connection.peering;
  // For an external network there is just the identifier, so the name used in later API calls is
  // cut from its end. An empty identifier is an error because waiting would not fill it.
  if (details && details->network) {
    if (details->network->identifier.empty()) {
      return Error("no destination reference found in external network");
    }
    st.destinationID = details->network->identifier;
    st.destinationNetwork = netclient::LastPathElement(st.destinationID);
    return std::optional<ReconcileResult>();
  }
  // Neither a destination object nor an external network was given, so there is nothing to wait
  // for.
  return providers::CriticalError("unable to determine destination reference");
}

}  // namespace

// The steps share `st` and depend on list order: the source and destination must be resolved
// before ensurePeering reads them, and ensureDestinationAcceptance uses the clients and peer state
// set earlier. A step that fails or asks for a wait must stop the run, or later ones would
// dereference empty fields.
Result<ReconcileResult> gcpProvider::EnsureNetworkPeering(
    const Context& ctx, const clusternetwork::NetworkPeeringRequest& req) {
  TQ_TRY(CheckRequest(req.Peer));
  TQ_TRY(needsCloud());
  networking::Peering& peer = *req.Peer;
  // Lives on this stack frame and is captured by reference, so the steps must not outlive the Run
  // call. Each reconcile starts with an empty state and reads the cloud again.
  state st;
  // The same name identifies both halves, and deletion derives it in the same way to find them
  // again.
  st.connectionName = peer.CloudResourceName();
  return common::EnsureRunner().Run(
      ctx, {ensureNoPeeringOperations(peer), ensurePeeringDestinationSession(peer, req.Session, st),
            ensureSourceNetwork(peer, st), ensureDestinationNetwork(peer, req.Destination, st),
            ensurePeering(peer, st), ensureDestinationAcceptance(peer, st)});
}

// The source half goes first, then the destination half. The destination is resolved inside its
// own step, so a peering without automatic approval can be deleted without knowing it.
Result<ReconcileResult> gcpProvider::EnsureNetworkPeeringDeleted(
    const Context& ctx, const clusternetwork::DeleteNetworkPeeringRequest& req) {
  TQ_TRY(CheckRequest(req.Peer));
  TQ_TRY(needsCloud());
  networking::Peering& peer = *req.Peer;
  state st;
  st.connectionName = peer.CloudResourceName();
  return common::EnsureRunner().Run(
      ctx, {ensureNoPeeringOperations(peer), ensurePeeringDestinationSession(peer, req.Session, st),
            ensureSourceNetwork(peer, st), ensureSourceNetworkPeeringDeleted(peer, st),
            ensureDestinationNetworkPeeringDeleted(peer, req.Destination, st)});
}

// Comes first in both flows so that no new change is begun on the source network while an
// add-peering operation is still running there; the next look is after 15 s.
EnsureFunc gcpProvider::ensureNoPeeringOperations(networking::Peering& peer) {
  return [this, &peer](const Context& ctx) -> Result<ReconcileResult> {
    auto running = RunningPeeringOperations(ctx, *oc, network->spec.cloud_resource_name);
    if (!running) {
      PeerCond(peer).Error(ctx, "Failed to list network operation via API", running.error());
      return running.error();
    }
    if (*running) {
      PeerCond(peer).Progress(ctx, "DependencyNotReady",
                              "Network has active peering operations which must complete");
      return RequeueAfter(seconds(15));
    }
    return ReconcileResult{};
  };
}

// Without automatic approval the destination clients stay empty, so a later step must check the
// approval or the client before using one.
EnsureFunc gcpProvider::ensurePeeringDestinationSession(networking::Peering& peer,
                                                        const std::any& session, state& st) {
  return [this, &peer, &session, &st](const Context& ctx) -> Result<ReconcileResult> {
    if (!AutoApproval(peer)) return ReconcileResult{};
    // The pointer form of any_cast gives null for an empty session or another type, where the
    // reference form would throw.
    const auto* creds = std::any_cast<gcputil::Credentials>(&session);
    if (creds == nullptr) return Error("only GCP sessions are supported for this provider");
    auto n = ncFactory(creds->TokenSource, creds->Project, creds->AuthOptions);
    if (!n) {
      PeerCond(peer).Error(ctx, "Failed to create GCP session using destination credentials",
                           n.error());
      return n.error();
    }
    auto o = ocFactory(creds->TokenSource, creds->Project, creds->AuthOptions);
    if (!o) {
      PeerCond(peer).Error(ctx, "Failed to create operations session using destination credentials",
                           o.error());
      return o.error();
    }
    // Stored after both factories have succeeded, so the state holds either both clients or
    // neither.
    st.destNetClient = std::move(*n);
    st.destOpsClient = std::move(*o);
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureSourceNetwork(networking::Peering& peer, state& st) {
  return [this, &peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    auto got = nc->GetNetwork(ctx, network->spec.cloud_resource_name);
    if (!got) {
      // A network that does not exist is retried after 300 s, whereas other lookup failures are
      // returned as errors.
      if (::tq::gcp::IsNotFound(got.error())) {
        PeerCond(peer).Error(ctx, "Source network does not exist in cloud provider", got.error());
        return RequeueAfter(seconds(300));
      }
      PeerCond(peer).Error(ctx, "Failed to retrieve network definition", got.error());
      return got.error();
    }
    // A snapshot for this run: a peering created or deleted later in the run does not show up in
    // it, so ensurePeering has to requeue after creating one.
    st.source = std::move(*got);
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureDestinationNetwork(networking::Peering& peer,
                                                 const networking::ClusterNetwork* destination,
                                                 state& st) {
  return [&peer, destination, &st](const Context& ctx) -> Result<ReconcileResult> {
    TQ_ASSIGN_OR_RETURN(auto wait, ResolveDestination(ctx, peer, destination, st));
    if (wait) return *wait;
    return ReconcileResult{};
  };
}

// Leaves `st.peerState` set when it finds a usable source half, which is what lets the run go on
// to the acceptance step. Creation and failure both end in a wait.
EnsureFunc gcpProvider::ensurePeering(networking::Peering& peer, state& st) {
  return [this, &peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = PeerCond(peer);
    if (const Json* found = FindPeering(*st.source, st.connectionName); found != nullptr) {
      peer.status.peering_id = found->value("name", "");
      const std::string details = found->value("stateDetails", "");
      // The match is case-sensitive: details containing "failed" count as a failure, while empty
      // or other details count as usable even if the peering is not active yet.
      if (details.find("failed") == std::string::npos) {
        st.peerState = *found;
        return ReconcileResult{};
      }
      std::string message = details;
      // The destination's last finished add operation can give a more precise reason. It needs a
      // client for that side, and if the lookup finds no errors the text from the source half is
      // used.
      if (st.destOpsClient) {
        auto last =
            st.destOpsClient->FindLastFinishedAddPeeringOperations(ctx, st.destinationNetwork);
        if (last && last->found && last->operation) {
          if (auto errs = opsclient::ConvertOperationsErrors(*last->operation)) {
            message = errs->Text();
          }
        }
      }
      cond.Error(ctx, "Failed to setup peering in the destination network", Error(message));
      // The failed half is left in place and looked at again in 60 s; it is neither deleted nor
      // created anew here.
      return RequeueAfter(seconds(60));
    }
    cond.Progress(ctx, "InProgress", "Creating peering between source and destination networks");
    auto made = nc->CreatePeeringConnection(ctx, network->spec.cloud_resource_name,
                                            AddPeeringRequest(st.connectionName, st.destinationID));
    // A refused creation is retried after 30 s instead of being returned as an error, unlike the
    // creation of the destination half.
    if (!made) {
      cond.Error(ctx, "Failed to create peering connection to network", made.error());
      return RequeueAfter(seconds(30));
    }
    // The next run reads the source network again and should then find the peering by name.
    return RequeueAfter(seconds(15));
  };
}

EnsureFunc gcpProvider::ensureDestinationAcceptance(networking::Peering& peer, state& st) {
  return [&peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = PeerCond(peer);
    // Tested before the approval setting, so a half that somebody made by hand on the destination
    // also leads to success.
    if (st.peerState && st.peerState->value("state", "") == "ACTIVE") {
      cond.Success(ctx, "Complete", "Peering established");
      return ReconcileResult{};
    }
    // Must come before the destination clients are used, because they are empty without automatic
    // approval. The 300 s match the 5m in the message.
    if (!AutoApproval(peer)) {
      cond.Progress(ctx, "WaitingForProvision",
                    "Peering connection must be provisioned on destination network manually",
                    {observe::WithDetailf("Automatic approval of network peering is not enabled, "
                                          "we recheck connection in 5m")});
      return RequeueAfter(seconds(300));
    }
    // The destination can have peering operations of its own, which the first step did not check;
    // creating the half waits for them in 10 s rounds.
    auto running = RunningPeeringOperations(ctx, *st.destOpsClient, st.destinationNetwork);
    if (!running) {
      cond.Error(ctx, "Failed to list network operation in destination via API", running.error());
      return running.error();
    }
    if (*running) {
      cond.Progress(ctx, "InProgress",
                    "Destination running peering operations which must complete");
      return RequeueAfter(seconds(10));
    }
    auto dest = st.destNetClient->GetNetwork(ctx, st.destinationNetwork);
    if (!dest) {
      cond.Error(ctx, "Failed to retrieve destination network definition", dest.error());
      return dest.error();
    }
    // An existing half is left alone, so repeated runs do not create it twice. The new one points
    // back at the source through its selfLink.
    if (FindPeering(*dest, st.connectionName) == nullptr) {
      auto made = st.destNetClient->CreatePeeringConnection(
          ctx, st.destinationNetwork,
          AddPeeringRequest(st.connectionName, st.source->value("selfLink", "")));
      if (!made) {
        cond.Error(ctx, "Failed to create peering connection back to source network", made.error());
        return made.error();
      }
    }
    // Success is not reported here even when the half already exists: the next run has to see the
    // source peering become ACTIVE.
    return RequeueAfter(seconds(10));
  };
}

EnsureFunc gcpProvider::ensureSourceNetworkPeeringDeleted(networking::Peering& peer, state& st) {
  return [this, &peer, &st](const Context& ctx) -> Result<ReconcileResult> {
    // An absent half counts as deleted, so a run repeated after a later step failed or waited
    // passes straight through.
    if (FindPeering(*st.source, st.connectionName) == nullptr) return ReconcileResult{};
    PeerCond(peer).Progress(ctx, "Deleting", "Deleting the peered connection on source network");
    auto gone = nc->DeletePeeringConnection(ctx, network->spec.cloud_resource_name,
                                            {{"name", st.connectionName}});
    if (!gone) {
      PeerCond(peer).Error(ctx, "Failed to remove the network peering on source network",
                           gone.error());
      return gone.error();
    }
    // The empty result lets the destination step follow in the same run.
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureDestinationNetworkPeeringDeleted(
    networking::Peering& peer, const networking::ClusterNetwork* destination, state& st) {
  return [&peer, destination, &st](const Context& ctx) -> Result<ReconcileResult> {
    observe::ConditionManager cond = PeerCond(peer);
    // Without approval this side was not created here and there is no client for it, so the user
    // is told to remove it and deletion is not held up.
    if (!AutoApproval(peer)) {
      cond.Progress(ctx, "ActionRequired",
                    "Peering connection must be manually removed from destination network");
      return ReconcileResult{};
    }
    TQ_ASSIGN_OR_RETURN(auto wait, ResolveDestination(ctx, peer, destination, st));
    if (wait) return *wait;
    auto dest = st.destNetClient->GetNetwork(ctx, st.destinationNetwork);
    if (!dest) {
      cond.Error(ctx, "Failed to retrieve definition of destination network", dest.error());
      return dest.error();
    }
    // The one way to completion with automatic approval: the half must be seen to be missing.
    if (FindPeering(*dest, st.connectionName) == nullptr) return ReconcileResult{};
    cond.Progress(ctx, "Deleting", "Deleting the peered connection on destination network");
    auto gone = st.destNetClient->DeletePeeringConnection(ctx, st.destinationNetwork,
                                                          {{"name", st.connectionName}});
    if (!gone) {
      cond.Error(ctx, "Failed to remove the network peering on destination network", gone.error());
      return gone.error();
    }
    // The request alone is not taken as proof; the next run, 5 s later, looks at the destination
    // again and finishes once the peering is gone.
    return RequeueAfter(seconds(5));
  };
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
