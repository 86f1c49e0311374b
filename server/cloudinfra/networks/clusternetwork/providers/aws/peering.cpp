// VPC peering between the provider's network and another VPC, with routes
// on both sides.
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

#include <chrono>
#include <utility>

#include "pkg/common/errors.h"
#include "pkg/utils/misc/misc.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/provider.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

using std::chrono::seconds;

// Dereferences without a check. Both public entry points reject a peering without this block
// before any step is made, and other callers must do the same.
const networking::PeeringRuleDirect& Direct(const networking::Peering& peer) {
  return *peer.spec.connection.peering;
}

// An unset flag counts as off, so the other side is left untouched unless approval was asked for
// explicitly.
bool PeeringAutoApproval(const networking::Peering& peer) {
  return Direct(peer).enable_auto_approval.value_or(false);
}

// The CIDRs of the other side: the destination network's blocks, else the
// routes the peering names.
std::vector<std::string> PeerCIDRs(const networking::Peering& peer,
                                   const networking::ClusterNetwork* destination) {
  // A destination network wins even if the peering also names routes, and its blocks are returned
  // even when there are none. With neither source the result is empty, which callers read as
  // nothing to route.
  if (destination != nullptr) return destination->spec.ipv4.cidr_blocks.GetNetworks().Strings();
  const auto& network = Direct(peer).network;
  if (!network) return {};
  return network->routes.Strings();
}

}  // namespace

// Works for both kinds of target: a non-empty peering_id selects VPC peering and gateway_id is
// then ignored, otherwise the gateway is used. Creation stops at the first failure and keeps the
// routes already made. That is fine to repeat, since the next run compares again and creates just
// what is still absent.
Result<void> AddMissingRoutes(const Context& ctx, awsutil::routing::Interface& routing,
                              const std::vector<::tq::aws::RouteTable>& tables,
                              const std::vector<std::string>& wanted, const std::string& peering_id,
                              const std::string& gateway_id) {
  for (const auto& table : tables) {
    std::vector<std::string> missing =
        peering_id.empty() ? findMissingTransitRoutes(table.Routes, wanted, gateway_id)
                           : findMissingPeeringRoutes(table.Routes, wanted, peering_id);
    for (const std::string& cidr : missing) {
      TQ_TRY(routing.CreatePeeringRoute(ctx, {.CIDR = cidr,
                                              .GatewayID = peering_id.empty() ? gateway_id : "",
                                              .PeeringID = peering_id,
                                              .RouteTableID = table.RouteTableId}));
    }
  }
  return Ok();
}

namespace {

// Removes from each table every route through the peering connection.
Result<void> DeleteRoutesThrough(const Context& ctx, awsutil::routing::Interface& routing,
                                 const std::vector<::tq::aws::RouteTable>& tables,
                                 const std::string& peering_id) {
  // Goes by the connection id and not by CIDR, so routes whose blocks have since been dropped from
  // the spec are removed too, while routes through other targets stay.
  for (const auto& table : tables) {
    TQ_TRY(routing.DeletePeeringRoutes(
        ctx, {.GatewayID = "", .PeeringID = peering_id, .RouteTableID = table.RouteTableId}));
  }
  return Ok();
}

}  // namespace

// Returns the wanted CIDRs in their given order, duplicates included. An empty result means the
// table is complete, which is what keeps a repeated reconcile free of writes.
std::vector<std::string> findMissingPeeringRoutes(const std::vector<::tq::aws::Route>& routes,
                                                  const std::vector<std::string>& wanted,
                                                  std::string_view peering_id) {
  std::vector<std::string> missing;
  for (const std::string& cidr : wanted) {
    bool found = false;
    for (const auto& route : routes) {
      if (route.VpcPeeringConnectionId == peering_id && route.DestinationCidrBlock == cidr) {
        found = true;
        break;
      }
    }
    if (!found) missing.push_back(cidr);
  }
  return missing;
}

// Selects by the managed tag and the VPC together, so tables in the same VPC without the tag are
// not returned and never get routes from here. The network's status should already hold its VPC
// id, which the readiness steps check before this is called.
Result<std::vector<::tq::aws::RouteTable>> awsProvider::managedRouteTables(
    const Context& ctx, awsutil::routing::Interface& routing,
    const networking::ClusterNetwork& net) {
  std::string vpc_id = net.status.aws ? net.status.aws->vpc_id : std::string();
  return routing.FindRoutingTables(
      ctx, {.Tags = {{"tag:corvane.io/managed", "true"}, {"vpc-id", vpc_id}}});
}

EnsureFunc awsProvider::ensureDestinationSession(networking::Peering& peer, const std::any& session,
                                                 state& st) {
  // The closure keeps references to the peering, the session and the state, so all three must
  // outlive the run. The callers keep the state as a local and run the steps before returning.
  return [&peer, &session, &st](const Context&) -> Result<ReconcileResult> {
    const auto& conn = peer.spec.connection;
    bool auto_approval = false;
    // The flag lives in a different block for each connection kind, so this step can serve
    // peerings and gateway attachments alike. Any other type leaves approval off.
    if (conn.type == networking::kConnectionPeering && conn.peering) {
      auto_approval = conn.peering->enable_auto_approval.value_or(false);
    } else if (conn.type == networking::kConnectionGateway && conn.gateway) {
      auto_approval = conn.gateway->enable_auto_approval.value_or(false);
    }
    // Without approval nothing is done on the other side, so credentials are not demanded. The
    // state's session then stays unset, and later steps must test the approval flag before they
    // dereference it.
    if (!auto_approval) return ReconcileResult{};
    if (!session.has_value()) return Critical("no credentials supplied for destination network");
    // The pointer form of any_cast gives null on a wrong type instead of throwing, so a foreign
    // session becomes a critical error.
    const auto* aws = std::any_cast<awsutil::Session>(&session);
    if (aws == nullptr) return Critical("expected an aws session for destination network");
    st.session = *aws;
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensureSourceNetworkReady(networking::Peering& peer) {
  return [this, &peer](const Context& ctx) -> Result<ReconcileResult> {
    const auto& aws = network->status.aws;
    // Later steps dereference the source status and use its VPC id without checking, so they rely
    // on this gate. Status may exist while the ids are still empty, hence all three tests.
    if (aws && !aws->account_id.empty() && !aws->vpc_id.empty()) return ReconcileResult{};
    Cond(peer).Progress(ctx, "DependencyNotReady", "Waiting for source network to have status");
    return After(seconds(15));
  };
}

EnsureFunc awsProvider::ensurePeerDestinationDetails(networking::Peering& peer,
                                                     const networking::ClusterNetwork* destination,
                                                     state& st) {
  // Fills in the account, VPC and region of the other side from one of two places: the status of a
  // network managed here, or the details written in the peering itself.
  return [&peer, destination, &st](const Context& ctx) -> Result<ReconcileResult> {
    if (destination != nullptr) {
      const auto& aws = destination->status.aws;
      // A managed network may not be built yet, which is a matter of time, so this branch waits 15
      // seconds and asks again. Missing details in the spec below will not appear by themselves
      // and are critical instead.
      if (aws && !aws->account_id.empty() && !aws->vpc_id.empty()) {
        st.peerAccount = aws->account_id;
        st.peerID = aws->vpc_id;
        st.peerRegion = destination->spec.location;
        return ReconcileResult{};
      }
      Cond(peer).Progress(ctx, "DependencyNotReady",
                          "Destination network does not have network details yet");
      return After(seconds(15));
    }
    const auto& network = Direct(peer).network;
    const std::string p = "spec.connection.peering.network";
    if (!network) return Critical("missing detail (" + p + ")");
    if (network->account.empty()) return Critical("missing detail (" + p + ".account)");
    if (network->identifier.empty()) return Critical("missing detail (" + p + ".identifier)");
    if (network->location.empty()) return Critical("missing detail (" + p + ".location)");
    if (network->routes.empty()) return Critical("missing detail (" + p + ".routes)");
    // With approval on, routes are written to the other side's tables, and the selectors are the
    // only way to find those. With approval off they may be left out.
    if (PeeringAutoApproval(peer) && network->route_table_selectors.empty()) {
      return Critical("missing detail (" + p + ".routeTableSelectors) required when autoapproving");
    }
    st.peerAccount = network->account;
    st.peerID = network->identifier;
    st.peerRegion = network->location;
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensurePeerConnection(const clusternetwork::NetworkPeeringRequest& req,
                                             state& st) {
  // Finds or creates the connection, then maps its AWS state to an outcome. The id goes into the
  // peering's status, where the routing and deletion steps pick it up.
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const std::string& source = network->status.aws->vpc_id;
    // Looks up by the pair of VPCs, because on a first pass no connection id is known. This also
    // finds a connection made by an earlier pass that ended before its id was stored.
    auto found = peercc->GetPeeringConnection(ctx, {.NetworkID = "",
                                                    .DestinationNetworkID = st.peerID,
                                                    .PeeringID = "",
                                                    .SourceNetworkID = source,
                                                    .States = {}});
    if (!found) {
      cond.Error(ctx, "Failed to check for peering connection", found.error());
      return found.error();
    }
    if (!*found) {
      cond.Progress(ctx, "InProgress", "Creating peering connection between networks");
      auto made = peercc->CreatePeeringConnection(
          ctx, {.NetworkID = source,
                .PeerAccountID = st.peerAccount,
                .PeerNetworkID = st.peerID,
                .PeerRegion = st.peerRegion,
                .Tags = clusternetwork::GetCloudProviderTags(*network)});
      if (!made) {
        cond.Error(ctx, "Failed to create peering connection between networks", made.error());
        return made.error();
      }
      // The id is not taken from the create call. The next pass finds the connection by its VPC
      // pair and records it then.
      return After(seconds(15));
    }
    const ::tq::aws::VpcPeeringConnection& connection = **found;
    if (!connection.Status) {
      cond.Progress(ctx, "InProgress", "Waiting for peering connection state");
      return After(seconds(15));
    }
    // Kept for the acceptance step, which reads the state code from this same pass and makes no
    // second lookup.
    st.peerState = connection;
    const std::string& code = connection.Status->Code;
    // A pending connection is good enough to go on. It already has an id that routes can point to,
    // and the acceptance step further on deals with the approval.
    if (code == "active" || code == "pending-acceptance") {
      peer.status.peering_id = connection.VpcPeeringConnectionId;
      return ReconcileResult{};
    }
    if (code == "failed" || code == "expired") {
      return Errorf("peering request has failed or expired: {}", connection.Status->Message);
    }
    // An older connection between the same VPCs is still going away. The step waits a minute
    // without touching the condition.
    if (code == "deleting") return After(seconds(60));
    // Only someone on the other side can change this outcome, so it is a warning with a slow three
    // minute recheck and not an error.
    if (code == "rejected") {
      cond.Warn(ctx, "ActionRequired", "Peering connection rejected",
                {observe::WithDetailf(
                    "The peering request has been rejected, the peering cannot be established")});
      return After(seconds(180));
    }
    if (code == "provisioning" || code == "initiating-request") {
      cond.Progress(ctx, "InProgress", "Network peering request provisioning");
      return After(seconds(30));
    }
    // Any code not handled above ends here, so an unfamiliar state is polled every 30 seconds and
    // never treated as established.
    cond.Progress(ctx, "InProgress", "Network peering request status unrecognised",
                  {observe::WithDetailf(
                      "The peering request has been made but is in an unrecognised state")});
    return After(seconds(30));
  };
}

EnsureFunc awsProvider::ensurePeerSourceRouting(const clusternetwork::NetworkPeeringRequest& req) {
  return [this, &req](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const std::string& peering_id = peer.status.peering_id;
    // The reference above reads what the connection step stored earlier in the same pass. An empty
    // id would make AddMissingRoutes take its gateway branch, so it must not get through.
    if (peering_id.empty()) {
      cond.Progress(ctx, "DependencyNotReady",
                    "Waiting for peering identifier to be attached to status");
      return After(seconds(15));
    }
    auto tables = managedRouteTables(ctx, *routecc, *network);
    if (!tables) {
      cond.Error(ctx, "Failed to retrieve routing tables source network", tables.error());
      return tables.error().Wrap("trying to find the source network routing table");
    }
    // Having no managed tables is not an error here: the condition asks for action and the step
    // looks again in five minutes.
    if (tables->empty()) {
      cond.Result(ctx, "False", "ActionRequired",
                  "Failed to find routing tables for source network");
      return After(seconds(300));
    }
    std::vector<std::string> wanted = PeerCIDRs(peer, req.Destination);
    // Nothing to route counts as done, so the peering can still go on to be accepted.
    if (wanted.empty()) return ReconcileResult{};
    if (auto made = AddMissingRoutes(ctx, *routecc, *tables, wanted, peering_id, ""); !made) {
      cond.Error(ctx, "Failed to add route to source network routing tables", made.error());
      return made.error();
    }
    cond.Progress(ctx, "InProgress", "Adding routing on the source routing");
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensurePeerDestinationAccepted(
    const clusternetwork::NetworkPeeringRequest& req, state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    // Covers both a connection accepted by hand and one accepted by an earlier pass, so an active
    // connection is not accepted again.
    if (st.peerState && st.peerState->Status && st.peerState->Status->Code == "active") {
      return ReconcileResult{};
    }
    // This is where a peering without approval waits. Every pass stops here, with the source
    // routes already in place, until the lookup reports the connection active.
    if (!PeeringAutoApproval(peer)) {
      Cond(peer).Progress(
          ctx, "DependencyNotReady",
          "Auto approval of peering disabled, connections must be manually approved");
      return After(seconds(300));
    }
    // A peering is accepted by the owner of the requested VPC, so the call uses the other side's
    // session in that VPC's region. The session is set at this point because approval is on and
    // the first step would otherwise have failed.
    auto client = peerFactory(st.session->ForRegion(st.peerRegion).session);
    auto accepted = client->AcceptPeeringConnection(ctx, {.PeeringID = peer.status.peering_id});
    if (!accepted) {
      // The other region or account may not see a fresh request yet, so this one error is retried
      // after 30 seconds while the rest are passed up.
      if (Is(accepted.error(), awsutil::peering::ErrPeeringConnectionNotFound)) {
        Cond(peer).Progress(ctx, "WaitingForProvision",
                            "Peering connection to accept not found yet");
        return After(seconds(30));
      }
      return accepted.error();
    }
    return ReconcileResult{};
  };
}

Result<std::vector<::tq::aws::RouteTable>> awsProvider::destinationRouteTables(
    const Context& ctx, awsutil::routing::Interface& routing, const networking::Peering& peer,
    const networking::ClusterNetwork* destination) {
  // A managed destination is found by its tag and VPC, and the peering's selectors are ignored.
  // Otherwise the selectors go to the lookup as they are, which is why the details step insists on
  // them when approval is on.
  if (destination != nullptr) return managedRouteTables(ctx, routing, *destination);
  const auto& net = Direct(peer).network;
  std::map<std::string, std::string> selectors;
  if (net) selectors = net->route_table_selectors;
  return routing.FindRoutingTables(ctx, {.Tags = selectors});
}

EnsureFunc awsProvider::ensurePeerDestinationRouting(
    const clusternetwork::NetworkPeeringRequest& req, state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    // Reached without approval only once the connection is active, as the acceptance step holds
    // back everything else. The peering is therefore reported as a success, with a note that
    // return routes are up to the other side.
    if (!PeeringAutoApproval(peer)) {
      cond.Success(ctx, "Complete", "Peering established, but might require routing changes",
                   {observe::WithDetailf(
                       "Auto approval is not enabled, so any routing changes must be manually "
                       "performed")});
      return ReconcileResult{};
    }
    auto routing = routeFactory(st.session->ForRegion(st.peerRegion).session);
    auto tables = destinationRouteTables(ctx, *routing, peer, req.Destination);
    if (!tables) {
      cond.Error(ctx, "Failed to list routing tables on the destination network", tables.error());
      return tables.error();
    }
    if (tables->empty()) return Error("no routing tables found for destination network");
    // The way back needs the source's first block only.
    std::string first = network->spec.ipv4.cidr_blocks.empty()
                            ? std::string()
                            : std::string(network->spec.ipv4.cidr_blocks.front().cidr);
    if (first.empty()) return Error("the source network has no address block to route back to");
    if (auto made = AddMissingRoutes(ctx, *routing, *tables, {first}, peer.status.peering_id, "");
        !made) {
      cond.Error(ctx, "Failed to add route to destination routing tables", made.error());
      return made.error();
    }
    // Success is set last, after the return routes exist, and replaces the progress shown by the
    // earlier steps.
    cond.Success(ctx, "Complete", "Peering established");
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensurePeerSourceRoutingDeleted(
    const clusternetwork::DeleteNetworkPeeringRequest& req) {
  return [this, &req](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const std::string& peering_id = peer.status.peering_id;
    // No id means no connection was ever recorded, so no route can have been made through it. The
    // other two deletion steps use the same test, which lets a peering that never started be
    // removed without a write.
    if (peering_id.empty()) return ReconcileResult{};
    auto tables = managedRouteTables(ctx, *routecc, *network);
    if (!tables) {
      cond.Error(ctx, "Failed to retrieve routing tables source network", tables.error());
      return tables.error();
    }
    if (tables->empty()) return ReconcileResult{};
    // Lost peer details leave nothing to compare with: nothing is removed.
    if (PeerCIDRs(peer, req.Destination).empty()) return ReconcileResult{};
    cond.Deleting(ctx, "Deleting the routing entitries in source network");
    if (auto removed = DeleteRoutesThrough(ctx, *routecc, *tables, peering_id); !removed) {
      cond.Error(ctx, "Failed to remove peering routes from source network", removed.error());
      return removed.error();
    }
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensurePeerDestinationRoutingDeleted(
    const clusternetwork::DeleteNetworkPeeringRequest& req, state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const std::string& peering_id = peer.status.peering_id;
    if (peering_id.empty()) return ReconcileResult{};
    // Mirrors creation: routes that were not added by this provider on the other side are not
    // removed by it. The step finishes all the same, so manual cleanup does not block the
    // deletion.
    if (!PeeringAutoApproval(peer)) {
      cond.Progress(ctx, "Deleting",
                    "Auto approval is disabled, so any routing on the destination network must be "
                    "manually removed");
      return ReconcileResult{};
    }
    auto routing = routeFactory(st.session->ForRegion(st.peerRegion).session);
    auto tables = destinationRouteTables(ctx, *routing, peer, req.Destination);
    if (!tables) {
      cond.Error(ctx, "Failed to list routing tables in destination network", tables.error());
      return tables.error();
    }
    if (auto removed = DeleteRoutesThrough(ctx, *routing, *tables, peering_id); !removed) {
      cond.Error(ctx, "Failed to delete route from destination network", removed.error());
      return removed.error();
    }
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensurePeerDeleted(const clusternetwork::DeleteNetworkPeeringRequest& req,
                                          state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const std::string& peering_id = peer.status.peering_id;
    if (peering_id.empty()) return ReconcileResult{};
    // Here the id is known and is passed along with both VPCs, so a different connection is not
    // picked up by mistake.
    auto found = peercc->GetPeeringConnection(ctx, {.NetworkID = "",
                                                    .DestinationNetworkID = st.peerID,
                                                    .PeeringID = peering_id,
                                                    .SourceNetworkID = network->status.aws->vpc_id,
                                                    .States = {}});
    if (!found) {
      cond.Error(ctx, "Failed to retrieve peering connections via api", found.error());
      return found.error();
    }
    // An absent connection is the goal, whether this provider or somebody else removed it.
    if (!*found) return ReconcileResult{};
    auto deleted = peercc->DeletePeeringConnection(ctx, {.PeeringID = peering_id});
    if (!deleted) {
      cond.Error(ctx, "Failed to delete the peering connection", deleted.error());
      return deleted.error();
    }
    // The delete call alone does not finish the step. A pass 10 seconds later looks again, and
    // only a lookup that finds nothing ends it.
    return After(seconds(10));
  };
}

namespace {

// Tests both the type and the block, since either can be set without the other and the steps use
// the block unchecked.
bool IsPeeringRequest(const networking::Peering* peer) {
  return peer != nullptr && peer->spec.connection.type == networking::kConnectionPeering &&
         peer->spec.connection.peering.has_value();
}

}  // namespace

Result<ReconcileResult> awsProvider::EnsureNetworkPeering(
    const Context& ctx, const clusternetwork::NetworkPeeringRequest& req) {
  if (!IsPeeringRequest(req.Peer)) return Critical("invalid peering request");
  if (!client) return Error("the AWS provider was initialised without cloud access");
  // The state lives for one call. Across passes only the peering's own status survives, so each
  // pass works out the session and peer details afresh.
  state st;
  networking::Peering& peer = *req.Peer;
  // The order carries the data: session and peer details feed the connection step, which supplies
  // the id for the source routes and the state for acceptance. Return routes come last because
  // they also carry the final success. The steps count on the run stopping at the first error or
  // requeue.
  std::vector<EnsureFunc> steps = {ensureDestinationSession(peer, req.Session, st),
                                   ensureSourceNetworkReady(peer),
                                   ensurePeerDestinationDetails(peer, req.Destination, st),
                                   ensurePeerConnection(req, st),
                                   ensurePeerSourceRouting(req),
                                   ensurePeerDestinationAccepted(req, st),
                                   ensurePeerDestinationRouting(req, st)};
  return common::EnsureRunner().Run(ctx, steps);
}

Result<ReconcileResult> awsProvider::EnsureNetworkPeeringDeleted(
    const Context& ctx, const clusternetwork::DeleteNetworkPeeringRequest& req) {
  if (!IsPeeringRequest(req.Peer)) return Critical("invalid peering request");
  if (!client) return Error("the AWS provider was initialised without cloud access");
  state st;
  networking::Peering& peer = *req.Peer;
  // Source routes go first because they need just the source network and the id, so they are
  // removed even while the destination has no details. The connection goes last: deleting it
  // earlier would leave routes pointing at a connection that is gone.
  std::vector<EnsureFunc> steps = {ensureDestinationSession(peer, req.Session, st),
                                   ensureSourceNetworkReady(peer),
                                   ensurePeerSourceRoutingDeleted(req),
                                   ensurePeerDestinationDetails(peer, req.Destination, st),
                                   ensurePeerDestinationRoutingDeleted(req, st),
                                   ensurePeerDeleted(req, st)};
  return common::EnsureRunner().Run(ctx, steps);
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
