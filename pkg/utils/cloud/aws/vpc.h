// The platform VPC in one account and region: its validation and subnet
// layout, and the idempotent steps that build it (VPC, subnets, internet
// gateway, NAT gateways with their addresses, route tables, the EKS
// control-plane group) and tear it down in order. Objects are found by
// their Name tag; what lacks the managed tag is used as it is and never
// changed or removed.
//
//   auto c = NewVPCClient(session, {.CidrBlock = "10.0.0.0/16",
//                                   .AvailabilityZones = {{}, 3, 3}, .Name = "net1"});
//   auto r = (*c)->Ensure(ctx);   // again until done, after r->RequeueAfter
//   auto done = (*c)->Delete(ctx);  // again until true
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/net/ip.h"
#include "pkg/common/ensure.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/ownership.h"
#include "pkg/utils/cloud/aws/session.h"

namespace tq::utils::cloud::aws {

namespace awslib = ::tq::aws;

struct AvailabilityZones {
  // Zone IDs that may be used (any case); empty: every zone.
  std::vector<std::string> IDs;
  int PrivateCount = 0;
  int PublicCount = 0;

  bool Use(std::string_view id) const;
};

// Tag maps: each returns a new map.
Tags CopyTags(const Tags& t);
// `other`'s entries with `t`'s over them.
Tags MergeInto(const Tags& t, const Tags& other);
Tags WithName(const Tags& t, const std::string& name);

struct VPC {
  std::string CidrBlock;
  ::tq::utils::cloud::aws::AvailabilityZones AvailabilityZones;
  ::tq::utils::cloud::aws::Tags Tags;
  std::string Name;
  std::optional<awslib::Vpc> awsObj;
};

struct VPCState {
  std::string VpcID;
  std::string ControlPlaneSecurityGroupID;
  std::vector<awslib::NatGateway> NATGateways;
  std::vector<awslib::Subnet> PrivateSubnets;
  std::vector<awslib::Subnet> PublicSubnets;
  std::vector<std::string> PrivateAZs;
  std::vector<std::string> PublicAZs;
};

struct SubnetDescription {
  net::IPNet VPC;
  std::vector<net::IPNet> PublicSubnets;
  std::vector<net::IPNet> PrivateSubnets;
};

using RouteTableType = std::string;
inline constexpr std::string_view kRouteTableInternet = "internet";
inline constexpr std::string_view kRouteTableNatGateway = "nat-gateway";

// The key the VPC CNI plug-in puts on the network interfaces it creates.
inline constexpr std::string_view kCNIInstanceIDTagKey = "node.k8s.amazonaws.com/instance_id";

using ZoneCounter = std::function<Result<int>()>;

// Checks a wanted VPC without AWS when `zones` is null.
Result<void> Validate(const ZoneCounter& zones, const VPC& vpc);
Result<void> VerifyVPCNet(const std::string& cidr, int zones);
// The subnet plan of the VPC, without AWS.
Result<SubnetDescription> DescribeSubnets(const VPC& vpc);

std::vector<awslib::Tag> StringMapToEC2Tags(const Tags& tags);

std::string getEIPName(const std::string& vpc_name, const std::string& part1,  // NOLINT
                       const std::string& part2);

class VPCClient {
 public:
  AwsSession Sess;
  std::shared_ptr<awslib::EC2> svc;
  ::tq::utils::cloud::aws::VPC VPC;
  std::shared_ptr<VPCState> State;

  // Lifecycle.
  Result<common::ReconcileResult> Ensure(const Context& ctx);
  Result<common::ReconcileResult> EnsureConnectivity(const Context& ctx);
  Result<bool> Delete(const Context& ctx);

  // The VPC.
  Result<common::ReconcileResult> EnsureVPC(const Context& ctx);
  struct Found {
    std::optional<awslib::Vpc> vpc;
    bool found = false;
  };
  Result<Found> Get(const Context& ctx);
  static std::string GetTag(const awslib::Vpc& vpc, std::string_view key);
  Result<void> AddOrReplaceTags(const Context& ctx, const Tags& tags);
  Result<std::vector<std::string>> getAvailabilityZones(const Context& ctx,  // NOLINT
                                                        int limit);
  Result<void> ensureSubnetRoute(const Context& ctx, const std::string& subnet_id,  // NOLINT
                                 const awslib::RouteTable& table);

  // Subnets.
  Result<common::ReconcileResult> EnsureSubnets(const Context& ctx);
  Result<awslib::Subnet> EnsureSubnet(const Context& ctx, std::string_view type,
                                      const std::string& zone, const std::string& cidr,
                                      const Tags& kind_tags);
  Result<std::optional<awslib::Subnet>> getSubnet(const Context& ctx,  // NOLINT
                                                  const std::string& name);
  Result<void> DeleteSubnet(const Context& ctx, std::string_view type, const std::string& zone);
  Result<bool> DeletePrivateSubnet(const Context& ctx, const std::string& zone);
  Result<bool> DeletePrivateSubnets(const Context& ctx, const std::vector<std::string>& zones);
  Result<void> DeletePublicSubnet(const Context& ctx, const std::string& zone);
  Result<bool> DeletePublicSubnets(const Context& ctx, const std::vector<std::string>& zones);

  // Elastic IPs.
  Result<awslib::Address> EnsureEIP(const Context& ctx, const std::string& part1,
                                    const std::string& part2);
  // An address that is not this network's stays; `left` says why.
  Result<void> DeleteEIP(const Context& ctx, const std::string& part1, const std::string& part2,
                         std::string* left = nullptr);
  Result<std::optional<awslib::Address>> GetAnyEIP(const Context& ctx, const std::string& name);
  Result<void> RetagEIPForVPC(const Context& ctx, const awslib::Address& address,
                              const std::string& part1, const std::string& part2);

  // Internet gateway.
  Result<awslib::InternetGateway> EnsureInternetGateway(const Context& ctx);
  Result<std::optional<awslib::InternetGateway>> getInternetGateway(  // NOLINT
      const Context& ctx, const std::string& name);
  Result<void> DeleteInternetGateway(const Context& ctx);

  // NAT gateways.
  Result<awslib::NatGateway> EnsureNATGateway(const Context& ctx, const awslib::Subnet& subnet);
  Result<std::optional<awslib::NatGateway>> getNATGateway(  // NOLINT
      const Context& ctx, const std::string& name, const std::vector<std::string>& states);
  Result<bool> DeleteNATGateway(const Context& ctx, const std::string& zone);
  Result<std::optional<awslib::NatGateway>> GetNATGatewayWithState(const Context& ctx,
                                                                   const std::string& id,
                                                                   const std::string& state);

  // Route tables.
  std::string getRouteTableName(std::string_view type, const std::string& zone) const;  // NOLINT
  Result<awslib::RouteTable> EnsureRouteTable(const Context& ctx, std::string_view type,
                                              const std::string& zone,
                                              const std::string& gateway_id,
                                              const Tags& extra_tags);
  Result<void> ensureGatewayRoute(const Context& ctx, const std::string& name,  // NOLINT
                                  const awslib::RouteTable& table, std::string_view type,
                                  const std::string& gateway_id);
  Result<std::optional<awslib::RouteTable>> getRouteTable(const Context& ctx,  // NOLINT
                                                          const std::string& name);
  Result<void> DeleteRouteTable(const Context& ctx, std::string_view type, const std::string& zone);

  // Resources that deleted EKS clusters leave in the VPC.
  Result<bool> deleteLingeringResources(const Context& ctx);                   // NOLINT
  Result<void> deleteLingeringEKSELBs(const Context& ctx);                     // NOLINT
  Result<void> deleteLingeringELBV2s(const Context& ctx);                      // NOLINT
  Result<void> deleteLingeringENI(const Context& ctx);                         // NOLINT
  Result<bool> deleteLingeringEKSSecurityGroups(const Context& ctx);           // NOLINT
  Result<bool> eksClusterExists(const Context& ctx, const std::string& name);  // NOLINT

  std::string VpcID() const { return VPC.awsObj ? VPC.awsObj->VpcId : std::string(); }
  std::string ControlPlaneSecurityGroupName() const;

  // The owner this network writes on what it makes, and whether an object
  // is this network's: marked, and naming it or (made by an earlier
  // version, found under this network's own name) naming no owner.
  Owner NetworkOwnership() const;
  bool Owns(const std::vector<awslib::Tag>& tags) const;
};

Result<std::unique_ptr<VPCClient>> NewVPCClient(const Session& session,
                                                ::tq::utils::cloud::aws::VPC vpc);

// Security groups, by name within a VPC (an empty VPC id: the region).
Result<awslib::SecurityGroup> EnsureSecurityGroup(const Context& ctx, const awslib::EC2& svc,
                                                  const std::string& name,
                                                  const std::string& vpc_id,
                                                  const std::string& description, const Tags& tags);
Result<std::optional<awslib::SecurityGroup>> getSecurityGroup(  // NOLINT
    const Context& ctx, const awslib::EC2& svc, const std::string& name, const std::string& vpc_id);
Result<awslib::SecurityGroup> waitForSecurityGroup(const Context& ctx,  // NOLINT
                                                   const awslib::EC2& svc,
                                                   const std::string& group_id);
// Deletes a group that is `owner`'s (null: any marked group).
Result<bool> DeleteSecurityGroup(const Context& ctx, const awslib::EC2& svc,
                                 const std::string& name, const std::string& vpc_id,
                                 const Owner* owner = nullptr);

bool HasManagedTag(const std::vector<awslib::Tag>& tags);

// Of several objects found under one name, keeps the one that carries the
// platform's mark when exactly one does: someone else's namesake is never
// taken for ours. Other sets stay as found (several are an error).
template <class T>
void PreferMarked(std::vector<T>& found) {
  if (found.size() < 2) return;
  std::vector<T> marked;
  for (const T& o : found) {
    if (HasManagedTag(o.Tags)) marked.push_back(o);
  }
  if (marked.size() == 1) found = std::move(marked);
}

}  // namespace tq::utils::cloud::aws
