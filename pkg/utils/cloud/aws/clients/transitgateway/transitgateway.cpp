/*
 * Turns option structs into EC2 requests that attach a VPC to a transit gateway, accept, look up
 * and detach attachments, and read gateways. Options are checked before a request goes out, so a
 * missing id costs no call. FindTransitAttachment and DetachTransitGateway both go through
 * FindTransitAttachments, which holds the rules for states and id filters. Errors from EC2 are
 * passed on unwrapped, which the code predicates here depend on. The EC2 client is the one piece
 * of state the methods share.
 */
#include "pkg/utils/cloud/aws/clients/transitgateway/transitgateway.h"

#include <algorithm>

namespace tq::utils::cloud::aws::transitgateway {
namespace awslib = ::tq::aws;

namespace {

// Looks at the payload of the error itself, so an error that was wrapped on the way no longer
// matches.
bool TopCode(const Error& err, std::string_view code) {
  const awslib::AwsError* e = err.Payload<awslib::AwsError>();
  return e && e->code == code;
}

}  // namespace

// FindTransitAttachments subtracts from this list, so a state left out here would silently
// disappear from its default results.
const std::vector<std::string>& AttachmentStates() {
  // The EC2 API's TransitGatewayAttachmentState, "initiating" included.
  static const std::vector<std::string> states = {
      "available",  "deleted",           "deleting",   "failed",  "failing",
      "initiating", "initiatingRequest", "modifying",  "pending", "pendingAcceptance",
      "rejected",   "rejecting",         "rollingBack"};
  return states;
}

std::unique_ptr<Interface> New(const AwsSession& session) {
  return std::make_unique<cc>(std::make_shared<awslib::EC2>(session));
}

bool IsDuplicateAttachmentErr(const Error& err) {
  return TopCode(err, "DuplicateTransitGatewayAttachment");
}

bool IsTransitGatewayNotFoundErr(const Error& err) {
  return TopCode(err, "InvalidGatewayID.NotFound");
}

Result<std::optional<awslib::TransitGateway>> cc::GetTransitGateway(
    const Context& ctx, const FindTransitGatewayOptions& o) {
  // Without this check the selector would carry an empty id instead of naming one gateway.
  if (o.GatewayID.empty()) return Error("no transit gateway id defined");
  TQ_ASSIGN_OR_RETURN(auto found, client->DescribeTransitGateways(ctx, {{}, {o.GatewayID}}));
  // An empty answer becomes an empty optional, while an id that EC2 rejects comes back as an
  // error; callers have to handle both.
  if (found.empty()) return std::optional<awslib::TransitGateway>();
  return std::optional<awslib::TransitGateway>(found.front());
}

Result<std::vector<awslib::TransitGateway>> cc::FindTransitGateways(const Context& ctx) {
  return client->DescribeTransitGateways(ctx, {});
}

Result<awslib::TransitGatewayVpcAttachment> cc::AttachTransitGateway(
    const Context& ctx, const AttachTransitGatewayOptions& o) {
  if (o.SubnetIDs.empty()) return Error("a minimum of one subnets is required");
  if (o.GatewayID.empty()) return Error("no transit gateway id defined");
  if (o.NetworkID.empty()) return Error("no network id defined");
  awslib::CreateTransitGatewayVpcAttachmentInput in;
  in.TransitGatewayId = o.GatewayID;
  in.VpcId = o.NetworkID;
  in.SubnetIds = o.SubnetIDs;
  // Sent in both cases because EC2 turns DNS support on when the option is absent.
  in.DnsSupport = o.EnableDNS ? "enable" : "disable";
  // With no tags the specification is left out altogether, rather than sent with an empty tag
  // list.
  if (!o.Tags.empty()) {
    awslib::TagSpecification spec{"transit-gateway-attachment", {}};
    for (const auto& [k, v] : o.Tags) spec.Tags.push_back({k, v});
    in.TagSpecifications.push_back(std::move(spec));
  }
  return client->CreateTransitGatewayVpcAttachment(ctx, in);
}

Result<void> cc::AcceptTransitGatewayAttachment(const Context& ctx,
                                                const AcceptTransitGatewayAttachmentOptions& o) {
  if (o.AttachmentID.empty()) return Error("no attachment id defined");
  auto r = client->AcceptTransitGatewayVpcAttachment(ctx, o.AttachmentID);
  // The attachment in the answer is dropped; callers learn just whether the accept went through.
  if (!r) return std::move(r).error();
  return Ok();
}

Result<std::vector<awslib::TransitGatewayVpcAttachment>> cc::FindTransitAttachments(
    const Context& ctx, const FindTransitAttachmentOptions& o) {
  if (!o.States.empty() && !o.NotStates.empty()) {
    return Error("either states or not states, not both");
  }
  if (o.AttachmentID.empty() && o.GatewayID.empty() && o.NetworkID.empty()) {
    return Error("must define one or more gateway or network id");
  }
  std::vector<std::string> states = o.States;
  if (states.empty()) {
    std::vector<std::string> skip =
        o.NotStates.empty() ? std::vector<std::string>{"deleted"} : o.NotStates;
    // The filter can name wanted states but not unwanted ones, so an exclusion is sent as its
    // complement: skipping "deleted" and "rejected" leaves 11 of the 13 states.
    for (const auto& s : AttachmentStates()) {
      if (std::find(skip.begin(), skip.end(), s) == skip.end()) states.push_back(s);
    }
  }
  awslib::Selector sel;
  // Kept as the first filter; the tests read its values under Filter.1. The id filters that follow
  // narrow the result together.
  sel.Filters.push_back({"state", states});
  if (!o.AttachmentID.empty())
    sel.Filters.push_back({"transit-gateway-attachment-id", {o.AttachmentID}});
  if (!o.GatewayID.empty()) sel.Filters.push_back({"transit-gateway-id", {o.GatewayID}});
  if (!o.NetworkID.empty()) sel.Filters.push_back({"vpc-id", {o.NetworkID}});
  return client->DescribeTransitGatewayVpcAttachments(ctx, sel);
}

Result<awslib::TransitGatewayVpcAttachment> cc::FindTransitAttachment(
    const Context& ctx, const FindTransitAttachmentOptions& o) {
  TQ_ASSIGN_OR_RETURN(auto found, FindTransitAttachments(ctx, o));
  // Ambiguity is an error, so a caller never acts on an arbitrary one of several matches.
  if (found.size() > 1) return Error("multiple transit gateway attachments found");
  if (found.empty()) return Error(ErrNoTransitGatewayAttachment);
  return found.front();
}

// Deletes each match, so a network id alone detaches the VPC from all its gateways. No match at
// all counts as success.
Result<void> cc::DetachTransitGateway(const Context& ctx, const DetachTransitGatewayOptions& o) {
  if (o.AttachmentID.empty() && o.GatewayID.empty() && o.NetworkID.empty()) {
    return Error("must have gateway or network id when no attachment id defined");
  }
  FindTransitAttachmentOptions find;
  find.AttachmentID = o.AttachmentID;
  find.GatewayID = o.GatewayID;
  find.NetworkID = o.NetworkID;
  find.NotStates = {"deleted"};
  TQ_ASSIGN_OR_RETURN(auto found, FindTransitAttachments(ctx, find));
  for (const auto& a : found) {
    auto r = client->DeleteTransitGatewayVpcAttachment(ctx, a.TransitGatewayAttachmentId);
    if (r) continue;
    // Gone already (or its gateway is): nothing to detach here, but the
    // other attachments still are.
    if (IsTransitGatewayNotFoundErr(r.error()) ||
        TopCode(r.error(), "InvalidTransitGatewayAttachmentID.NotFound")) {
      continue;
    }
    // Any other failure ends the loop: earlier attachments are already being deleted, later ones
    // are untouched. A repeated call lists afresh and carries on.
    return std::move(r).error();
  }
  return Ok();
}

}  // namespace tq::utils::cloud::aws::transitgateway
