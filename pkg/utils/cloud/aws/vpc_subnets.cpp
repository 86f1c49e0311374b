// The planned subnets of the platform VPC, one per zone and kind, and
// their removal in dependency order.
#include "lib/base/gofmt.h"
#include "pkg/utils/cloud/aws/subnet_plan.h"
#include "pkg/utils/cloud/aws/vpc.h"

namespace tq::utils::cloud::aws {
namespace {

// Gives "net1-public-euw2-az1" for network "net1", type "public" and zone "euw2-az1". Both
// creation and removal find a subnet by this name, so changing the format would lose sight of
// existing subnets.
std::string SubnetName(const std::string& vpc, std::string_view type, const std::string& zone) {
  return fmt::format("{}-{}-{}", vpc, type, zone);
}

}  // namespace

// Takes the first zones for each kind, lays out the public ranges, and fits the private ranges
// around the public subnets that really exist. State ends up with the subnets in zone order, which
// EnsureConnectivity then walks.
Result<common::ReconcileResult> VPCClient::EnsureSubnets(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(auto zones, getAvailabilityZones(ctx, 3));
  const auto& az = VPC.AvailabilityZones;
  // Every subnet of a kind needs a zone of its own; stop before creating
  // anything rather than build a partial layout.
  if (static_cast<int>(zones.size()) < std::max(az.PrivateCount, az.PublicCount)) {
    return Errorf(
        "only {} usable availability zones for {} private and {} public subnets, one per zone",
        zones.size(), az.PrivateCount, az.PublicCount);
  }
  // Both kinds count from the front of the same list, so with equal counts each private zone also
  // has a public subnet, and with it a NAT gateway.
  State->PrivateAZs.assign(zones.begin(), zones.begin() + az.PrivateCount);
  State->PublicAZs.assign(zones.begin(), zones.begin() + az.PublicCount);
  TQ_ASSIGN_OR_RETURN(auto pub, getPublicSubnetRanges(VPC.CidrBlock, az.PublicCount));
  // Cleared so that another Ensure on the same client does not add the subnets twice.
  State->PublicSubnets.clear();
  for (size_t i = 0; i < State->PublicAZs.size(); ++i) {
    TQ_ASSIGN_OR_RETURN(
        auto s, EnsureSubnet(ctx, kSubnetPublic, State->PublicAZs[i], pub.subnets[i].String(),
                             {{"kubernetes.io/role/elb", "1"}, {"Network", "Public"}}));
    State->PublicSubnets.push_back(std::move(s));
  }
  // Computed from the public subnets as found or made, not from their plan, since an existing
  // subnet is kept with whatever range it has.
  TQ_ASSIGN_OR_RETURN(auto priv,
                      getPrivateSubnetRanges(State->PublicSubnets, pub.vpc, az.PrivateCount));
  State->PrivateSubnets.clear();
  for (size_t i = 0; i < State->PrivateAZs.size(); ++i) {
    TQ_ASSIGN_OR_RETURN(
        auto s, EnsureSubnet(ctx, kSubnetPrivate, State->PrivateAZs[i], priv[i].String(),
                             {{"kubernetes.io/role/internal-elb", "1"}, {"Network", "Private"}}));
    State->PrivateSubnets.push_back(std::move(s));
  }
  return common::ReconcileResult{};
}

// Finds the subnet by name or creates it. An existing one is returned as it is: its range, zone
// and tags are not compared with the arguments.
Result<awslib::Subnet> VPCClient::EnsureSubnet(const Context& ctx, std::string_view type,
                                               const std::string& zone, const std::string& cidr,
                                               const Tags& kind_tags) {
  std::string name = SubnetName(VPC.Name, type, zone);
  TQ_ASSIGN_OR_RETURN(auto existing, getSubnet(ctx, name));
  if (existing) return *existing;
  Tags tags = WithName(VPC.Tags, name);
  // Applied last, so the role and Network tags win over user tags with the same key.
  for (const auto& [k, v] : kind_tags) tags[k] = v;
  awslib::CreateSubnetInput in;
  // Zones are handled by ID, such as "euw2-az1", not by zone name, so the ID field has to be set
  // here.
  in.AvailabilityZoneId = zone;
  in.CidrBlock = cidr;
  in.VpcId = VpcID();
  in.TagSpecifications = {{"subnet", StringMapToEC2Tags(tags)}};
  auto made = svc->CreateSubnet(ctx, in);
  if (!made) return Wrapf(made.error(), "cannot create AWS Subnet {}", name);
  return *made;
}

// No match is a normal result with an empty value; more than one is an error, as there is no way
// to tell which is meant.
Result<std::optional<awslib::Subnet>> VPCClient::getSubnet(const Context& ctx,
                                                           const std::string& name) {
  awslib::Selector sel{{{"tag:Name", {name}}}, {}};
  // Names are only unique within the VPC.
  if (std::string id = VpcID(); !id.empty()) sel.Filters.push_back({"vpc-id", {id}});
  auto found = svc->DescribeSubnets(ctx, sel);
  if (!found) return Wrapf(found.error(), "could not retrieve AWS subnet {}", name);
  if (found->empty()) return std::optional<awslib::Subnet>();
  if (found->size() > 1) {
    return Errorf("failed to retrieve subnet with name {} as multiple subnets have the same name",
                  Quote(name));
  }
  return std::optional<awslib::Subnet>(found->front());
}

// Success also covers a subnet that does not exist or is not the platform's, so repeated passes
// and namesakes do not hold up the teardown.
Result<void> VPCClient::DeleteSubnet(const Context& ctx, std::string_view type,
                                     const std::string& zone) {
  std::string name = SubnetName(VPC.Name, type, zone);
  TQ_ASSIGN_OR_RETURN(auto subnet, getSubnet(ctx, name));
  if (!subnet || !Owns(subnet->Tags)) return Ok();
  // The platform's own subnet leaves its route tables first, so that they
  // hold no association to it once it is gone.
  auto tables =
      svc->DescribeRouteTables(ctx, {{{"association.subnet-id", {subnet->SubnetId}}}, {}});
  if (!tables)
    return Wrapf(tables.error(), "could not retrieve aws route tables of subnet {}", name);
  for (const auto& t : *tables) {
    for (const auto& a : t.Associations) {
      // A matching table comes back with all its associations. The public table is shared, so
      // those of other subnets must be left alone, and AWS does not let a main association be
      // removed.
      if (a.SubnetId != subnet->SubnetId || a.Main) continue;
      if (auto d = svc->DisassociateRouteTable(ctx, a.RouteTableAssociationId); !d) {
        return Wrapf(d.error(), "failed to disassociate AWS Subnet {} ({}) from route table {}",
                     name, subnet->SubnetId, t.RouteTableId);
      }
    }
  }
  auto r = svc->DeleteSubnet(ctx, subnet->SubnetId);
  if (r) return Ok();
  // The callers turn this code into "not yet"; other failures get the subnet's name and ID added.
  if (IsAWSErr(r.error(), "DependencyViolation")) return r.error();
  return Wrapf(r.error(), "failed to delete AWS Subnet {} ({})", name, subnet->SubnetId);
}

// The gateway is first, and while it is still going nothing else in the zone is touched. The route
// table is last, because AWS refuses to delete a table that still has a subnet associated.
Result<bool> VPCClient::DeletePrivateSubnet(const Context& ctx, const std::string& zone) {
  TQ_ASSIGN_OR_RETURN(bool nat_gone, DeleteNATGateway(ctx, zone));
  if (!nat_gone) return false;
  if (auto r = DeleteSubnet(ctx, kSubnetPrivate, zone); !r) {
    if (IsAWSErr(r.error(), "DependencyViolation")) return false;
    return r.error();
  }
  if (auto r = DeleteRouteTable(ctx, kRouteTableNatGateway, zone); !r) {
    if (IsAWSErr(r.error(), "DependencyViolation")) return false;
    return r.error();
  }
  return true;
}

Result<bool> VPCClient::DeletePrivateSubnets(const Context& ctx,
                                             const std::vector<std::string>& zones) {
  bool all = true;
  for (const auto& z : zones) {
    TQ_ASSIGN_OR_RETURN(bool done, DeletePrivateSubnet(ctx, z));
    // A zone that is not done does not hold up the others, so all their gateways are asked to go
    // in the same pass. An error does end the loop.
    all = all && done;
  }
  return all;
}

Result<void> VPCClient::DeletePublicSubnet(const Context& ctx, const std::string& zone) {
  return DeleteSubnet(ctx, kSubnetPublic, zone);
}

// Unlike the private side, this stops at the first subnet that is still in use. The one route
// table the public subnets share can go just after the last of them.
Result<bool> VPCClient::DeletePublicSubnets(const Context& ctx,
                                            const std::vector<std::string>& zones) {
  for (const auto& z : zones) {
    if (auto r = DeletePublicSubnet(ctx, z); !r) {
      if (IsAWSErr(r.error(), "DependencyViolation")) return false;
      return r.error();
    }
  }
  if (auto r = DeleteRouteTable(ctx, kRouteTableInternet, ""); !r) {
    // Still associated with a subnet on its way out: the next pass.
    if (IsAWSErr(r.error(), "DependencyViolation")) return false;
    return r.error();
  }
  return true;
}

}  // namespace tq::utils::cloud::aws
