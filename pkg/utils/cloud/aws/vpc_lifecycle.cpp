// The platform VPC over its life: build, connect, tear down in order.
#include <map>

#include "pkg/utils/cloud/aws/vpc.h"

namespace tq::utils::cloud::aws {
namespace {

// How long the caller is asked to wait before the next pass while a NAT gateway is not yet
// "available". The pass returns instead of blocking on the gateway.
constexpr auto kNATRequeue = std::chrono::seconds(10);
constexpr char kControlPlaneDescription[] =
    "eks required group for allowing communication with master nodes";

}  // namespace

// The order matters because each step leaves State for the next: the subnets need the VPC's ID,
// and the connectivity step walks the subnet lists that EnsureSubnets fills. A nonzero result,
// such as the wait for a NAT gateway, reaches the caller, who runs Ensure again from the start.
Result<common::ReconcileResult> VPCClient::Ensure(const Context& ctx) {
  common::EnsureRunner runner;
  return runner.Run(ctx, {[this](const Context& c) { return EnsureVPC(c); },
                          [this](const Context& c) { return EnsureSubnets(c); },
                          [this](const Context& c) { return EnsureConnectivity(c); }});
}

// Works in three rounds: give each public subnet its route and NAT gateway, wait for the gateways,
// then route the private subnets through them. The control-plane security group comes last, so a
// pass that stops at the wait has not made it yet.
Result<common::ReconcileResult> VPCClient::EnsureConnectivity(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(auto igw, EnsureInternetGateway(ctx));
  std::map<std::string, awslib::NatGateway> nat_by_zone;
  // Creation is requested for every zone before the first wait below, so the gateways come up side
  // by side and not one after another.
  for (const auto& subnet : State->PublicSubnets) {
    TQ_ASSIGN_OR_RETURN(auto table,
                        EnsureRouteTable(ctx, kRouteTableInternet, "", igw.InternetGatewayId,
                                         {{"Network", "Public"}}));
    TQ_TRY(ensureSubnetRoute(ctx, subnet.SubnetId, table));
    TQ_ASSIGN_OR_RETURN(auto nat, EnsureNATGateway(ctx, subnet));
    nat_by_zone[subnet.AvailabilityZoneId] = std::move(nat);
  }
  // Rebuilt on each pass, or a second Ensure on the same client would append duplicates. After an
  // early return below, it holds just the gateways found ready so far.
  State->NATGateways.clear();
  for (const auto& subnet : State->PublicSubnets) {
    const auto& nat = nat_by_zone[subnet.AvailabilityZoneId];
    TQ_ASSIGN_OR_RETURN(auto ready, GetNATGatewayWithState(ctx, nat.NatGatewayId, "available"));
    // An empty result means "not yet", not a failure. Private routes are set after this point, so
    // they point at gateways that are ready.
    if (!ready) return common::ReconcileResult{false, kNATRequeue};
    State->NATGateways.push_back(std::move(*ready));
  }
  for (const auto& subnet : State->PrivateSubnets) {
    auto it = nat_by_zone.find(subnet.AvailabilityZoneId);
    // Reached when there are more private than public zones: with 3 private and 2 public, the
    // third zone has no public subnet and so no gateway.
    if (it == nat_by_zone.end()) {
      return Errorf("no NAT gateway available for AZ {}", subnet.AvailabilityZoneId);
    }
    TQ_ASSIGN_OR_RETURN(auto table,
                        EnsureRouteTable(ctx, kRouteTableNatGateway, subnet.AvailabilityZoneId,
                                         it->second.NatGatewayId, {{"Network", "Private"}}));
    TQ_TRY(ensureSubnetRoute(ctx, subnet.SubnetId, table));
  }
  auto group = EnsureSecurityGroup(ctx, *svc, ControlPlaneSecurityGroupName(), VpcID(),
                                   kControlPlaneDescription, VPC.Tags);
  if (!group) {
    return Errorf("error ensuring security group for EKS cluster control plane - {}",
                  group.error().Text());
  }
  State->ControlPlaneSecurityGroupID = group->GroupId;
  return common::ReconcileResult{};
}

// One pass of the teardown. True means there is nothing left to do, false means something is still
// going and the caller must call again, and an error is a failure that waiting is not expected to
// cure. Each pass starts over, so a step must accept that its objects are already gone.
Result<bool> VPCClient::Delete(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(Found found, Get(ctx));
  if (!found.found) return true;
  // In a VPC the network found rather than made, what it made there goes
  // all the same; the VPC and whatever else is in it stay.
  const bool ours = Owns(found.vpc->Tags);
  // The same request as in EnsureSubnets, so that the names built from these zones match those of
  // the subnets it made.
  TQ_ASSIGN_OR_RETURN(auto zones, getAvailabilityZones(ctx, 3));
  const Owner owner = NetworkOwnership();
  // This group must go before the lingering check: it carries no cluster tag, so
  // deleteLingeringEKSSecurityGroups would report it as unmanaged and stop the teardown.
  TQ_ASSIGN_OR_RETURN(
      bool group_gone,
      DeleteSecurityGroup(ctx, *svc, ControlPlaneSecurityGroupName(), VpcID(), &owner));
  if (!group_gone) return false;
  // Load balancers and interfaces in someone else's VPC are theirs to clear.
  if (ours) {
    TQ_ASSIGN_OR_RETURN(bool lingering_gone, deleteLingeringResources(ctx));
    if (!lingering_gone) return false;
  }
  // Private subnets come first because their step also removes the NAT gateways, which sit in the
  // public subnets and would keep those from being deleted.
  TQ_ASSIGN_OR_RETURN(bool private_gone, DeletePrivateSubnets(ctx, zones));
  if (!private_gone) return false;
  TQ_ASSIGN_OR_RETURN(bool public_gone, DeletePublicSubnets(ctx, zones));
  if (!public_gone) return false;
  // AWS refuses to delete a VPC while an internet gateway is attached to it.
  TQ_TRY(DeleteInternetGateway(ctx));
  if (!ours) return true;
  auto r = svc->DeleteVpc(ctx, VpcID());
  // A VPC that is already gone counts as success, so a repeated pass can finish.
  if (r || isAWSErr(r.error(), "InvalidVpcID.NotFound", "")) return true;
  // Something still in the VPC (a lingering interface on its way out): the
  // next pass tries again.
  if (IsAWSErr(r.error(), "DependencyViolation")) return false;
  return Wrapf(r.error(), "failed to delete VPC {}", VPC.Name);
}

}  // namespace tq::utils::cloud::aws
