/*
 * Requests, accepts, finds and deletes VPC peering connections through one shared EC2 client.
 * FindPeeringConnections fetches the descriptions and filters them in memory; GetPeeringConnection
 * narrows its result to at most one, and AcceptPeeringConnection uses that to check the id first.
 * The rules of the filter loop therefore hold for all three. Creating and deleting go straight to
 * EC2.
 */
#include "pkg/utils/cloud/aws/clients/peering/peering.h"

#include <algorithm>

namespace tq::utils::cloud::aws::peering {
namespace awslib = ::tq::aws;

std::unique_ptr<Interface> New(const AwsSession& session) {
  return std::make_unique<cc>(std::make_shared<awslib::EC2>(session));
}

Result<awslib::VpcPeeringConnection> cc::CreatePeeringConnection(
    const Context& ctx, const CreatePeeringConnectionOptions& o) {
  awslib::CreateVpcPeeringConnectionInput in;
  in.VpcId = o.NetworkID;
  in.PeerVpcId = o.PeerNetworkID;
  // Empty optional parameters are left out: AWS refuses an empty region or
  // owner instead of taking the caller's.
  in.PeerOwnerId = o.PeerAccountID;
  in.PeerRegion = o.PeerRegion;
  // Without tags no specification is added at all, so the request carries no tag parameter.
  if (!o.Tags.empty()) {
    awslib::TagSpecification spec{"vpc-peering-connection", {}};
    for (const auto& [k, v] : o.Tags) spec.Tags.push_back({k, v});
    in.TagSpecifications.push_back(std::move(spec));
  }
  return client->CreateVpcPeeringConnection(ctx, in);
}

Result<void> cc::AcceptPeeringConnection(const Context& ctx,
                                         const AcceptPeeringConnectionOptions& o) {
  FindPeeringConnectionOptions find;
  find.PeeringID = o.PeeringID;
  TQ_ASSIGN_OR_RETURN(auto found, GetPeeringConnection(ctx, find));
  // An unknown or deleted id ends here, before an accept request is sent. The state is not
  // checked, so a connection that is already active still goes on to EC2.
  if (!found) return Error(ErrPeeringConnectionNotFound);
  auto r = client->AcceptVpcPeeringConnection(ctx, o.PeeringID);
  if (!r) return std::move(r).error();
  return Ok();
}

Result<std::vector<awslib::VpcPeeringConnection>> cc::FindPeeringConnections(
    const Context& ctx, const FindPeeringConnectionOptions& o) {
  // EC2 gets no filter here; the options are applied below, and an empty option lets everything
  // through.
  TQ_ASSIGN_OR_RETURN(auto all, client->DescribeVpcPeeringConnections(ctx, {}));
  std::vector<awslib::VpcPeeringConnection> out;
  for (auto& c : all) {
    // Absent parts read as empty strings, so a connection without accepter details cannot match a
    // non-empty DestinationNetworkID.
    std::string code = c.Status ? c.Status->Code : "";
    std::string requester = c.RequesterVpcInfo ? c.RequesterVpcInfo->VpcId : "";
    std::string accepter = c.AccepterVpcInfo ? c.AccepterVpcInfo->VpcId : "";
    // This comes before the States check, so asking for "deleted" gives an empty result.
    if (code == "deleted") continue;
    if (!o.PeeringID.empty() && o.PeeringID != c.VpcPeeringConnectionId) continue;
    if (!o.DestinationNetworkID.empty() && o.DestinationNetworkID != accepter) continue;
    if (!o.SourceNetworkID.empty() && o.SourceNetworkID != requester) continue;
    // One matching state is enough. A connection that came without a status passes this check.
    if (!o.States.empty() && c.Status &&
        std::find(o.States.begin(), o.States.end(), code) == o.States.end()) {
      continue;
    }
    // With NetworkID "vpc-a", both a request from vpc-a and one to vpc-a are kept.
    if (!o.NetworkID.empty() && o.NetworkID != requester && o.NetworkID != accepter) continue;
    out.push_back(std::move(c));
  }
  return out;
}

Result<std::optional<awslib::VpcPeeringConnection>> cc::GetPeeringConnection(
    const Context& ctx, const FindPeeringConnectionOptions& o) {
  TQ_ASSIGN_OR_RETURN(auto found, FindPeeringConnections(ctx, o));
  // Two matches are an error and not a pick of the first, since the caller could otherwise act on
  // the wrong connection.
  if (found.size() > 1) return Error(ErrMultipleConnectionsFound);
  if (found.empty()) return std::optional<awslib::VpcPeeringConnection>();
  return std::optional<awslib::VpcPeeringConnection>(found.front());
}

Result<void> cc::DeletePeeringConnection(const Context& ctx,
                                         const DeletePeeringConnectionOptions& o) {
  // No lookup comes first, so an unknown id is left for EC2 to answer.
  return client->DeleteVpcPeeringConnection(ctx, o.PeeringID);
}

}  // namespace tq::utils::cloud::aws::peering
