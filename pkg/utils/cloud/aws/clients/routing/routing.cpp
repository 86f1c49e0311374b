/*
 * Adds and removes routes that lead to a transit gateway or a VPC peering connection. Missing or
 * conflicting targets are refused before EC2 is called. Bulk removal reads the table through
 * FindRoutingTables and removes matches one at a time through DeleteRoute, so an error midway
 * leaves the earlier removals in place.
 */
#include "pkg/utils/cloud/aws/clients/routing/routing.h"

namespace tq::utils::cloud::aws::routing {
namespace awslib = ::tq::aws;

std::unique_ptr<Interface> New(const AwsSession& session) {
  return std::make_unique<cc>(std::make_shared<awslib::EC2>(session));
}

Result<void> cc::CreatePeeringRoute(const Context& ctx, const CreatePeeringRouteOptions& o) {
  if (!o.GatewayID.empty() && !o.PeeringID.empty()) {
    return Error("gateway ID and peering ID are mutually exclusive");
  }
  if (o.GatewayID.empty() && o.PeeringID.empty()) {
    return Error("neither gateway or peering id is defined");
  }
  awslib::RouteInput in;
  in.RouteTableId = o.RouteTableID;
  in.DestinationCidrBlock = o.CIDR;
  // The checks above leave exactly one of these two ids non-empty.
  in.TransitGatewayId = o.GatewayID;
  in.VpcPeeringConnectionId = o.PeeringID;
  return client->CreateRoute(ctx, in);
}

Result<void> cc::DeleteRoute(const Context& ctx, const DeleteRouteOptions& o) {
  // Within a table the destination identifies the route, so its target is not needed.
  return client->DeleteRoute(ctx, o.RouteTableID, o.CIDR);
}

Result<void> cc::DeletePeeringRoutes(const Context& ctx, const DeletePeeringRoutesOptions& o) {
  // An empty id matches any route in the loop below, so with both empty every route in the table
  // would be up for deletion.
  if (o.GatewayID.empty() && o.PeeringID.empty()) {
    return Error("neither gateway or peering id is defined");
  }
  // If no table comes back, the loops do nothing and the call succeeds.
  TQ_ASSIGN_OR_RETURN(auto tables, FindRoutingTables(ctx, {{{"route-table-id", o.RouteTableID}}}));
  for (const auto& t : tables) {
    for (const auto& r : t.Routes) {
      // With PeeringID "pcx-1" and no GatewayID, a route to pcx-1 matches, while the local route,
      // which has no peering id, does not. With both ids given, a route has to name both.
      bool match = (o.GatewayID.empty() || o.GatewayID == r.TransitGatewayId) &&
                   (o.PeeringID.empty() || o.PeeringID == r.VpcPeeringConnectionId);
      if (!match) continue;
      TQ_TRY(DeleteRoute(ctx, {r.DestinationCidrBlock, t.RouteTableId}));
    }
  }
  return Ok();
}

Result<std::vector<awslib::RouteTable>> cc::FindRoutingTables(const Context& ctx,
                                                              const FindRoutingTablesOptions& o) {
  awslib::Selector sel;
  // Each entry becomes one filter with a single value, and EC2 returns the tables that satisfy all
  // of them. No entries means no restriction.
  for (const auto& [k, v] : o.Tags) sel.Filters.push_back({k, {v}});
  return client->DescribeRouteTables(ctx, sel);
}

}  // namespace tq::utils::cloud::aws::routing
