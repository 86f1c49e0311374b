// Routes through a transit gateway or a VPC peering connection: add one,
// remove one or all through a target, and list route tables by EC2
// filters.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws::routing {

// "Gateway" always means a transit gateway.
struct CreatePeeringRouteOptions {
  // Destination range of the route. All four fields are strings and the tests fill them by
  // position, so a new order would compile and silently swap their meaning.
  std::string CIDR;
  // Exactly one of GatewayID and PeeringID has to be set; both or neither is an error.
  std::string GatewayID;
  std::string PeeringID;
  std::string RouteTableID;
};

// At least one of the two target ids is required. Setting both narrows the match to routes that
// name both, it does not widen it to either.
struct DeletePeeringRoutesOptions {
  std::string GatewayID;
  std::string PeeringID;
  std::string RouteTableID;
};

// Names one route by destination and table, whatever its target is.
struct DeleteRouteOptions {
  std::string CIDR;
  std::string RouteTableID;
};

struct FindRoutingTablesOptions {
  // Keys are filter names such as "vpc-id" or "tag:<key>", not bare tag keys. A map holds one
  // value for each name, so alternatives for one filter cannot be expressed.
  std::map<std::string, std::string> Tags;  // EC2 filters
};

class Interface {
 public:
  virtual ~Interface() = default;
  virtual Result<void> CreatePeeringRoute(const Context& ctx,
                                          const CreatePeeringRouteOptions& o) = 0;
  // Succeeds when no route matches, so it can be repeated.
  virtual Result<void> DeletePeeringRoutes(const Context& ctx,
                                           const DeletePeeringRoutesOptions& o) = 0;
  virtual Result<void> DeleteRoute(const Context& ctx, const DeleteRouteOptions& o) = 0;
  virtual Result<std::vector<::tq::aws::RouteTable>> FindRoutingTables(
      const Context& ctx, const FindRoutingTablesOptions& o) = 0;
};

class cc : public Interface {  // NOLINT
 public:
  // Keeps a share of the client, which must not be null because the methods use it unchecked.
  explicit cc(std::shared_ptr<::tq::aws::EC2> client) : client(std::move(client)) {}
  Result<void> CreatePeeringRoute(const Context& ctx, const CreatePeeringRouteOptions& o) override;
  Result<void> DeletePeeringRoutes(const Context& ctx,
                                   const DeletePeeringRoutesOptions& o) override;
  Result<void> DeleteRoute(const Context& ctx, const DeleteRouteOptions& o) override;
  Result<std::vector<::tq::aws::RouteTable>> FindRoutingTables(
      const Context& ctx, const FindRoutingTablesOptions& o) override;

  std::shared_ptr<::tq::aws::EC2> client;
};

// Builds a new EC2 client from the session, so the routes handled are those of the session's
// account and region.
std::unique_ptr<Interface> New(const AwsSession& session);
using Constructor = std::function<std::unique_ptr<Interface>(const AwsSession&)>;

}  // namespace tq::utils::cloud::aws::routing
