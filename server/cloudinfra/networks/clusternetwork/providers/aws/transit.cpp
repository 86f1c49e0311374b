// Attachment of the provider's network to a transit gateway, with routes
// through the gateway on both sides.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <utility>

#include "pkg/common/errors.h"
#include "pkg/utils/misc/misc.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/provider.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

using std::chrono::seconds;

// Dereferences the optional gateway without a check. Both public entry points establish that it is
// set through IsGatewayRequest before they build any step, and a new caller must do the same.
const networking::PeeringRuleGateway& Gateway(const networking::Peering& peer) {
  return *peer.spec.connection.gateway;
}

// An unset flag counts as off. This one answer decides whether the code accepts the attachment
// itself and whether it touches the destination's route tables, both when creating and when
// deleting.
bool GatewayAutoApproval(const networking::Peering& peer) {
  return Gateway(peer).enable_auto_approval.value_or(false);
}

// Takes its argument by value, so the caller's string stays as it was. The lambda takes unsigned
// char because std::tolower is undefined for negative values, which a plain char can hold.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// On without provider details; with AWS details, only when asked for.
bool AttachmentDNS(const networking::PeeringRuleGateway& gw) {
  if (!gw.provider_details || !gw.provider_details->aws) return true;
  return gw.provider_details->aws->enable_dns.value_or(false);
}

// Removes, from each table, the routes of `cidrs` that go through the
// gateway, and nothing else: other attachments share these tables.
Result<void> DeleteGatewayRoutes(const Context& ctx, awsutil::routing::Interface& routing,
                                 const std::vector<::tq::aws::RouteTable>& tables,
                                 const std::vector<std::string>& cidrs,
                                 const std::string& gateway_id) {
  for (const auto& table : tables) {
    for (const auto& route : table.Routes) {
      if (route.TransitGatewayId != gateway_id) continue;
      if (std::find(cidrs.begin(), cidrs.end(), route.DestinationCidrBlock) == cidrs.end()) {
        continue;
      }
      // The loop walks the tables as they were fetched earlier, so a deletion does not disturb the
      // iteration.
      TQ_TRY(routing.DeleteRoute(
          ctx, {.CIDR = route.DestinationCidrBlock, .RouteTableID = table.RouteTableId}));
    }
  }
  return Ok();
}

}  // namespace

std::vector<std::string> findMissingTransitRoutes(const std::vector<::tq::aws::Route>& routes,
                                                  const std::vector<std::string>& wanted,
                                                  std::string_view gateway_id) {
  std::vector<std::string> missing;
  for (const std::string& cidr : wanted) {
    bool found = std::any_of(routes.begin(), routes.end(), [&](const ::tq::aws::Route& r) {
      return r.TransitGatewayId == gateway_id && r.DestinationCidrBlock == cidr;
    });
    if (!found) missing.push_back(cidr);
  }
  return missing;
}

// Checks the fields that the later steps read without checking. The identifier is tested first, so
// when both it and the routes are missing only the identifier is reported. The returned function
// holds `peer` by reference, so the peering must outlive it.
EnsureFunc awsProvider::ensureGatewayDetails(networking::Peering& peer) {
  return [&peer](const Context& ctx) -> Result<ReconcileResult> {
    const auto& gw = Gateway(peer);
    std::string problem;
    if (gw.identifier.empty()) {
      problem = "missing transit gateway id (spec.connection.gateway.identifier)";
    } else if (gw.routes.empty()) {
      problem = "missing routes (spec.connection.gateway.routes)";
    }
    if (problem.empty()) return ReconcileResult{};
    // The user has to edit the spec before this can succeed, so the step returns
    // ErrResourceIgnored and asks for no delay.
    Cond(peer).Progress(ctx, "ActionRequired", problem);
    peer.status.common.status = "Error";
    peer.status.common.message = "Missing information for transit gateway";
    return Error(common::ErrResourceIgnored);
  };
}

// Finds or creates the attachment between the network's VPC and the gateway, one stage per run: it
// does not block on AWS but returns a delay and looks the state up afresh next time. A plain empty
// result means the attachment has reached a state the acceptance step can deal with. That step
// reads `st.attachmentState`, which is set only at the very end here.
EnsureFunc awsProvider::ensureGatewayAttachment(const clusternetwork::NetworkAttachmentRequest& req,
                                                state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const auto& gw = Gateway(peer);
    auto gateway = transitcc->GetTransitGateway(ctx, {.GatewayID = gw.identifier});
    if (!gateway) {
      cond.Error(ctx, "Failed to retrieve transit gateway status", gateway.error());
      return gateway.error();
    }
    // The lookup has two kinds of failure. An error is returned as such, while a successful call
    // with no gateway in it is treated as something that may still appear, and is polled every 30
    // seconds.
    if (!*gateway) {
      cond.Warn(ctx, "WaitingForProvision",
                "Transit gateway not found, waiting for it to be provisioned");
      return After(seconds(30));
    }
    const auto& aws = *network->status.aws;
    // Attachments that are deleted or rejected are filtered out, so they count as absent and a new
    // attachment can be created beside them.
    auto found = transitcc->FindTransitAttachments(ctx, {.AttachmentID = "",
                                                         .GatewayID = gw.identifier,
                                                         .NetworkID = aws.vpc_id,
                                                         .NotStates = {"deleted", "rejected"},
                                                         .States = {}});
    if (!found) {
      cond.Error(ctx, "Failed to check for transit gateway attachments", found.error());
      return found.error();
    }
    // Taking either one could put the wrong id in the status, and deletion later detaches whatever
    // that id names, so the step refuses to choose.
    if (found->size() > 1) {
      return Critical("multiple transit gateway attachments found, unsure which is correct");
    }
    if (found->empty()) {
      // Subnets are needed only to create an attachment. One that already exists carries on below
      // even if the list is empty.
      if (aws.private_subnet_ids.empty()) {
        cond.Progress(ctx, "DependencyNotReady", "Waiting for private subnets id to be on state");
        return After(seconds(120));
      }
      auto made = transitcc->AttachTransitGateway(
          ctx, {.EnableDNS = AttachmentDNS(gw),
                .NetworkID = aws.vpc_id,
                .SubnetIDs = aws.private_subnet_ids,
                .Tags = clusternetwork::GetCloudProviderTags(*network),
                .GatewayID = gw.identifier});
      if (!made) {
        // A duplicate changes only the message shown on the condition; the same error is returned
        // in both cases.
        if (awsutil::transitgateway::IsDuplicateAttachmentErr(made.error())) {
          cond.Error(ctx, "Duplicate gateway attachment, the network has already been attached",
                     made.error());
        } else {
          cond.Error(ctx, "Failed to create transit gateway attachment", made.error());
        }
        return made.error();
      }
      // Neither the id nor the state is recorded at this point. The next run finds the new
      // attachment through the lookup above and continues from its state.
      return After(seconds(10));
    }
    const ::tq::aws::TransitGatewayVpcAttachment& attachment = found->front();
    // AWS spells some states in camel case, such as "pendingAcceptance", so the state is lowered
    // once and the literals below must be all lower case to match.
    const std::string state = Lower(attachment.State);
    if (state == "failed" || state == "failing") {
      peer.status.common.status = "Error";
      cond.Error(ctx, "Gateway attachment has failed to provision",
                 Error("failed due to unknown reason"));
      // A failed attachment is neither replaced nor detached here. The step returns a delay
      // instead of an error and looks again after five minutes.
      return After(seconds(300));
    }
    // Only the transitional state can show up here, because the lookup has already left out
    // "rejected".
    if (state == "rejecting") {
      peer.status.common.status = "Error";
      cond.Error(ctx, "Gateway attachment has been rejected",
                 Error("transit gateway has failed with a rejection status"));
      return After(seconds(300));
    }
    // The attachment still counts as existing while it is being deleted, so no new one is made
    // until the lookup stops returning it.
    if (state == "deleting") {
      cond.Progress(ctx, "WaitingForProvision",
                    "Gateway is currently being deleted, waiting for operation to complete");
      return After(seconds(30));
    }
    if (state == "pending" || state == "modifying" || state == "initiating" ||
        state == "initiatingrequest" || state == "rollingback") {
      cond.Progress(ctx, "WaitingForProvision", "Waiting for gateway attachment to provision");
      return After(seconds(15));
    }
    // The id is stored even before the gateway's owner has accepted, because
    // ensureGatewayAttachmentDeleted finds the attachment through this field and does nothing when
    // it is empty.
    if (state == "available" || state == "pendingacceptance") {
      peer.status.peering_id = attachment.TransitGatewayAttachmentId;
    }
    st.attachmentState = attachment;
    return ReconcileResult{};
  };
}

// Must run after ensureGatewayAttachment, whose `st.attachmentState` it dereferences, and after
// ensureDestinationSession, whose session it uses to accept.
EnsureFunc awsProvider::ensureGatewayAcceptance(const clusternetwork::NetworkAttachmentRequest& req,
                                                state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    // This covers gateways that accept attachments on their own as well as every run after the
    // acceptance has taken effect.
    if (Lower(st.attachmentState->State) == "available") return ReconcileResult{};
    // Without auto approval somebody on the gateway's side has to accept. The step keeps returning
    // a five minute delay until the attachment turns available.
    if (!GatewayAutoApproval(peer)) {
      cond.Progress(ctx, "ActionRequired",
                    "Auto approval is not enabled, so any changes to transit gateway routing must "
                    "be made manually, will recheck in 5mins");
      return After(seconds(300));
    }
    const std::string& id = st.attachmentState->TransitGatewayAttachmentId;
    if (id.empty()) {
      cond.Progress(ctx, "InProgress", "Waiting transit gateway to have a status");
      return After(seconds(15));
    }
    // Accepting is up to the account that owns the gateway, so the client is built from the
    // destination session; `transitcc`, used for attaching, works on the network's side.
    auto owner = transitFactory(st.session->session);
    auto accepted = owner->AcceptTransitGatewayAttachment(ctx, {.AttachmentID = id});
    if (!accepted) {
      cond.Error(ctx, "Failed to accept the transit gateway attachment", accepted.error());
      return accepted.error();
    }
    // A successful call does not mean that the attachment is usable yet. The delay makes a later
    // run read the state again and pass through the "available" check above.
    return After(seconds(30));
  };
}

// Adds routes for the spec's CIDRs, pointing at the gateway, to the network's own managed tables.
// It belongs after acceptance because a VPC route can only target a transit gateway that the VPC
// is attached to. It leaves the condition alone on success, since the destination step reports the
// final outcome.
EnsureFunc awsProvider::ensureGatewaySourceRouting(
    const clusternetwork::NetworkAttachmentRequest& req) {
  return [this, &req](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const auto& gw = Gateway(peer);
    auto tables = managedRouteTables(ctx, *routecc, *network);
    if (!tables) {
      cond.Error(ctx, "Failed to retrieve routing tables source network for gateway attachment",
                 tables.error());
      return tables.error();
    }
    if (auto made =
            AddMissingRoutes(ctx, *routecc, *tables, gw.routes.Strings(), "", gw.identifier);
        !made) {
      cond.Error(ctx, "Failed to add transit route into source network", made.error());
      return made.error();
    }
    return ReconcileResult{};
  };
}

// Last step of the attachment, and the one that marks the condition complete on each of its
// successful exits. Two of those exits leave the remote tables untouched and say so in the detail
// text, so that a user who sees "Ready" knows that routing on the far side is still theirs to do.
EnsureFunc awsProvider::ensureGatewayDestinationRouting(
    const clusternetwork::NetworkAttachmentRequest& req, state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const auto& gw = Gateway(peer);
    if (!GatewayAutoApproval(peer)) {
      cond.Success(ctx, "Complete", "Ready",
                   {observe::WithDetailf("Note auto approving is disabled, any routing changes on "
                                         "transit gateway must be performed manually")});
      return ReconcileResult{};
    }
    // Selectors are optional. Returning here also keeps the table search below from running with
    // no tags to narrow it down.
    if (gw.route_table_selectors.empty()) {
      cond.Success(ctx, "Complete", "Ready",
                   {observe::WithDetailf("Destination routing is disabled, please ensure routing "
                                         "is provisioned remote side")});
      return ReconcileResult{};
    }
    // The tables belong to the destination, so both the search and the additions go through a
    // client made from its session and not through `routecc`.
    auto routing = routeFactory(st.session->session);
    auto tables = routing->FindRoutingTables(ctx, {.Tags = gw.route_table_selectors});
    if (!tables) {
      cond.Error(ctx, "Failed to retrieve routing tables from destination network", tables.error());
      return tables.error();
    }
    if (auto made =
            AddMissingRoutes(ctx, *routing, *tables, gw.routes.Strings(), "", gw.identifier);
        !made) {
      cond.Error(ctx, "Failed to add transit route into destination routing tables", made.error());
      return made.error();
    }
    cond.Success(ctx, "Complete", "Peering Established");
    return ReconcileResult{};
  };
}

// Undoes ensureGatewaySourceRouting. Only routes that match the spec's CIDRs and this gateway are
// removed, and when none are left the step succeeds, so it can be repeated safely after a partial
// run.
EnsureFunc awsProvider::ensureGatewaySourceRoutingDeleted(
    const clusternetwork::DeleteNetworkAttachmentRequest& req) {
  return [this, &req](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const auto& gw = Gateway(peer);
    auto tables = managedRouteTables(ctx, *routecc, *network);
    if (!tables) {
      cond.Error(ctx, "Failed to retrieve routing tables from source network for gateway removal",
                 tables.error());
      return tables.error();
    }
    if (auto removed =
            DeleteGatewayRoutes(ctx, *routecc, *tables, gw.routes.Strings(), gw.identifier);
        !removed) {
      cond.Error(ctx, "Failed to remove transit routes from source network", removed.error());
      return removed.error();
    }
    return ReconcileResult{};
  };
}

EnsureFunc awsProvider::ensureGatewayDestinationRoutingDeleted(
    const clusternetwork::DeleteNetworkAttachmentRequest& req, state& st) {
  return [this, &req, &st](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    const auto& gw = Gateway(peer);
    // The same two conditions under which ensureGatewayDestinationRouting adds no routes, so the
    // delete path stays out of remote tables that are managed by hand. Keep the two in step.
    if (!GatewayAutoApproval(peer) || gw.route_table_selectors.empty()) return ReconcileResult{};
    auto cond = Cond(peer);
    auto routing = routeFactory(st.session->session);
    auto tables = routing->FindRoutingTables(ctx, {.Tags = gw.route_table_selectors});
    if (!tables) {
      cond.Error(ctx, "Failed to retrieve routing tables from destination network", tables.error());
      return tables.error();
    }
    if (auto removed =
            DeleteGatewayRoutes(ctx, *routing, *tables, gw.routes.Strings(), gw.identifier);
        !removed) {
      cond.Error(ctx, "Failed to remove peering routes from transit gateway routing tables",
                 removed.error());
      return removed.error();
    }
    return ReconcileResult{};
  };
}

// Detaches over several runs. For example, an "available" attachment is detached and checked again
// after 20 seconds, is then seen as "deleting" and polled every 15 seconds, and once the lookup
// reports no attachment the step succeeds.
EnsureFunc awsProvider::ensureGatewayAttachmentDeleted(
    const clusternetwork::DeleteNetworkAttachmentRequest& req) {
  return [this, &req](const Context& ctx) -> Result<ReconcileResult> {
    networking::Peering& peer = *req.Peer;
    auto cond = Cond(peer);
    const std::string& id = peer.status.peering_id;
    // The id is written by ensureGatewayAttachment. With none recorded there is nothing to look
    // up, so the step counts as done.
    if (id.empty()) return ReconcileResult{};
    auto found = transitcc->FindTransitAttachment(ctx, {.AttachmentID = id,
                                                        .GatewayID = "",
                                                        .NetworkID = "",
                                                        .NotStates = {"deleted"},
                                                        .States = {}});
    if (!found) {
      // This error is the normal end of the deletion, not a failure. Deleted attachments can stay
      // visible in AWS for a while, which is why the lookup excludes that state.
      if (Is(found.error(), awsutil::transitgateway::ErrNoTransitGatewayAttachment)) {
        return ReconcileResult{};
      }
      cond.Error(ctx, "Failed to retrieve details on the transit gateway attachment",
                 found.error());
      return found.error();
    }
    const std::string& state = found->State;
    if (state == "available" || state == "failed" || state == "rejected") {
      auto detached = transitcc->DetachTransitGateway(
          ctx, {.AttachmentID = id, .NetworkID = "", .GatewayID = ""});
      if (!detached) {
        cond.Error(ctx, "Failed to detach from the transit gateway", detached.error());
        return detached.error();
      }
      // A successful detach only starts the removal, so completion is left to a later lookup.
      return After(seconds(20));
    }
    if (state == "failing" || state == "pending" || state == "deleting" || state == "modifying" ||
        state == "rejecting" || state == "initiating" || state == "rollingBack" ||
        state == "initiatingRequest") {
      cond.Progress(ctx, "InProgress", "Waiting for transit gateway attachment to complete");
      return After(seconds(15));
    }
    // A state that is not listed above is never taken to mean that the attachment is gone; the
    // step goes on polling.
    cond.Progress(ctx, "InProgress", "Waiting for transit gateway attachment to have known state");
    return After(seconds(15));
  };
}

namespace {

// Guards the unchecked dereference in Gateway(). The type and the value are tested separately,
// because a peering of the gateway type may still lack its gateway section.
bool IsGatewayRequest(const networking::Peering* peer) {
  return peer != nullptr && peer->spec.connection.type == networking::kConnectionGateway &&
         peer->spec.connection.gateway.has_value();
}

}  // namespace

// Runs the attachment steps in order; a result that asks for a delay is expected to bring the
// caller back here, where everything starts again from the first step.
Result<ReconcileResult> awsProvider::EnsureGatewayAttachment(
    const Context& ctx, const clusternetwork::NetworkAttachmentRequest& req) {
  if (!IsGatewayRequest(req.Peer)) return Critical("invalid gateway attachment request");
  if (!client) return Error("the AWS provider was initialised without cloud access");
  // The steps hold references to this local and to `req`, so they must not be kept beyond this
  // call. A fresh state on each call also means that the session and the attachment are looked up
  // again each time.
  state st;
  networking::Peering& peer = *req.Peer;
  // The order matters: the details are checked before they are used, the session is in place
  // before acceptance and destination routing need it, and the attachment is found before it is
  // accepted.
  std::vector<EnsureFunc> steps = {ensureGatewayDetails(peer),
                                   ensureDestinationSession(peer, req.Session, st),
                                   ensureSourceNetworkReady(peer),
                                   ensureGatewayAttachment(req, st),
                                   ensureGatewayAcceptance(req, st),
                                   ensureGatewaySourceRouting(req),
                                   ensureGatewayDestinationRouting(req, st)};
  return common::EnsureRunner().Run(ctx, steps);
}

Result<ReconcileResult> awsProvider::EnsureGatewayAttachmentDeleted(
    const Context& ctx, const clusternetwork::DeleteNetworkAttachmentRequest& req) {
  if (!IsGatewayRequest(req.Peer)) return Critical("invalid gateway attachment request");
  if (!client) return Error("the AWS provider was initialised without cloud access");
  state st;
  networking::Peering& peer = *req.Peer;
  // Routes go first on both sides and the attachment last, so that no route is left pointing at a
  // gateway the network is no longer attached to.
  std::vector<EnsureFunc> steps = {ensureGatewayDetails(peer),
                                   ensureDestinationSession(peer, req.Session, st),
                                   ensureSourceNetworkReady(peer),
                                   ensureGatewaySourceRoutingDeleted(req),
                                   ensureGatewayDestinationRoutingDeleted(req, st),
                                   ensureGatewayAttachmentDeleted(req)};
  return common::EnsureRunner().Run(ctx, steps);
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
