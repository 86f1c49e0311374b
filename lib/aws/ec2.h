// EC2 (EC2 query protocol) and classic and version 2 load balancing (query
// protocol): the actions the VPC, network and cluster clients use. Every
// describe follows its NextToken (EC2) or NextMarker (load balancing)
// pages. Absent text fields read as empty.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/aws/client.h"
#include "lib/aws/iam.h"

namespace tq::aws {

// Gives typed access to two AWS query APIs through plain structs and three thin clients that hold
// nothing but a shared Session. Callers fill input structs or a Selector, pass a Context, and get
// decoded structs or a failure back through Result. Within EC2, a describe is built from private
// helpers: one walks the pages of an operation, and another collects the members of a named XML
// set with a reader function for the element type. The struct fields follow the API's own element
// names, so they line up with AWS answers and parameters.
struct Filter {
  std::string Name;
  // Values within one filter are alternatives, while separate filters must all match. A vpc-id
  // filter with two values plus a state filter with one selects resources in either VPC that are
  // also in that state.
  std::vector<std::string> Values;
};

// Tags to apply as a resource is created, so it does not exist untagged between a create and a
// later CreateTags. EC2 expects ResourceType to match what the call creates, such as "vpc" for
// CreateVpc.
struct TagSpecification {
  std::string ResourceType;
  std::vector<Tag> Tags;
};

struct AvailabilityZone {
  std::string ZoneName;
  // Zone names can map to different physical zones in different accounts, whereas the id means the
  // same zone everywhere. Compare ids when subnets of two accounts must line up.
  std::string ZoneId;
  std::string State;
  std::string RegionName;
};

struct Vpc {
  std::string VpcId;
  std::string CidrBlock;
  std::string State;
  std::string OwnerId;
  std::vector<Tag> Tags;
};

struct Subnet {
  std::string SubnetId;
  std::string VpcId;
  std::string CidrBlock;
  // Inside this struct the name means this string, hiding the AvailabilityZone type declared
  // above.
  std::string AvailabilityZone;
  std::string AvailabilityZoneId;
  std::string State;
  std::vector<Tag> Tags;
};

struct Address {
  // The handle that ReleaseAddress and CreateNatGateway take, rather than the public IP.
  std::string AllocationId;
  std::string PublicIp;
  std::string Domain;
  // Empty when the address is not associated with anything.
  std::string AssociationId;
  std::vector<Tag> Tags;
};

struct InternetGatewayAttachment {
  std::string VpcId;
  std::string State;
};

struct InternetGateway {
  std::string InternetGatewayId;
  std::vector<InternetGatewayAttachment> Attachments;
  std::vector<Tag> Tags;
};

struct NatGatewayAddress {
  std::string AllocationId;
  std::string PublicIp;
  std::string PrivateIp;
};

struct NatGateway {
  std::string NatGatewayId;
  // A deleted NAT gateway stays visible in describes for a while, so check for "deleted" or
  // "failed" before treating a listed gateway as usable.
  std::string State;
  std::string SubnetId;
  std::string VpcId;
  std::vector<NatGatewayAddress> NatGatewayAddresses;
  std::vector<Tag> Tags;
};

// One target field is normally filled and the others are empty. A route to a kind of target
// without a field here, such as a network interface, shows all four empty.
struct Route {
  std::string DestinationCidrBlock;
  // Holds "local" for the VPC's built-in route, so a value here is not necessarily an internet
  // gateway id.
  std::string GatewayId;
  std::string NatGatewayId;
  std::string TransitGatewayId;
  std::string VpcPeeringConnectionId;
  // "blackhole" means the route still exists but its target is gone.
  std::string State;
};

struct RouteTableAssociation {
  std::string RouteTableAssociationId;
  std::string RouteTableId;
  std::string SubnetId;
  // True for the VPC's implicit main association, which has no SubnetId and cannot be removed with
  // DisassociateRouteTable. Teardown code has to skip it.
  bool Main = false;
};

struct RouteTable {
  std::string RouteTableId;
  std::string VpcId;
  std::vector<Route> Routes;
  std::vector<RouteTableAssociation> Associations;
  std::vector<Tag> Tags;
};

struct IpRange {
  std::string CidrIp;
  // Optional, unlike the plain text fields, so a range without a description stays distinct from
  // one whose description is empty.
  std::optional<std::string> Description;
};

struct Ipv6Range {
  std::string CidrIpv6;
  std::optional<std::string> Description;
};

// The member shares the struct's name, which C++ allows only while the struct has no user-declared
// constructor. Keep this a plain aggregate.
struct PrefixListId {
  std::string PrefixListId;
  std::optional<std::string> Description;
};

// Names another security group as the source of a rule, instead of an address range.
struct UserIdGroupPair {
  std::string GroupId;
  std::string GroupName;
  std::string UserId;
  std::string VpcId;
  std::optional<std::string> Description;
};

// One protocol and port span shared by the sources listed below it. A tcp 443 to 443 entry with
// two IpRanges and one group pair stands for three separate rules.
struct IpPermission {
  std::string IpProtocol;
  // Unset is not the same as 0. Protocol "-1" (all traffic) comes without ports, and for ICMP the
  // pair holds type and code, where 0 and -1 are real values.
  std::optional<int64_t> FromPort;
  std::optional<int64_t> ToPort;
  std::vector<IpRange> IpRanges;
  std::vector<Ipv6Range> Ipv6Ranges;
  std::vector<PrefixListId> PrefixListIds;
  std::vector<UserIdGroupPair> UserIdGroupPairs;
};

struct SecurityGroup {
  std::string GroupId;
  std::string GroupName;
  std::string Description;
  std::string VpcId;
  std::string OwnerId;
  // Inbound rules, the ones the authorize and revoke calls below change. Outbound rules are read
  // into the next field but have no matching calls in this class.
  std::vector<IpPermission> IpPermissions;
  std::vector<IpPermission> IpPermissionsEgress;
  std::vector<Tag> Tags;
};

struct NetworkInterface {
  std::string NetworkInterfaceId;
  std::string Status;
  std::string VpcId;
  std::string SubnetId;
  std::vector<Tag> Tags;
};

struct VpcPeeringConnectionStateReason {
  std::string Code;
  std::string Message;
};

struct VpcPeeringConnectionVpcInfo {
  std::string VpcId;
  std::string OwnerId;
  std::string Region;
  std::string CidrBlock;
};

struct VpcPeeringConnection {
  std::string VpcPeeringConnectionId;
  // The state of the peering is in Status->Code, for example "pending-acceptance" or "active".
  // Test the optional before reading it.
  std::optional<VpcPeeringConnectionStateReason> Status;
  std::optional<VpcPeeringConnectionVpcInfo> RequesterVpcInfo;
  std::optional<VpcPeeringConnectionVpcInfo> AccepterVpcInfo;
  std::vector<Tag> Tags;
};

struct TransitGateway {
  std::string TransitGatewayId;
  std::string TransitGatewayArn;
  std::string State;
  std::string OwnerId;
  std::string Description;
  std::vector<Tag> Tags;
};

struct TransitGatewayVpcAttachment {
  std::string TransitGatewayAttachmentId;
  std::string TransitGatewayId;
  std::string VpcId;
  std::string VpcOwnerId;
  // An attachment to a gateway that another account shares can wait in "pendingAcceptance" until
  // the owner accepts it.
  std::string State;
  std::vector<std::string> SubnetIds;
  std::string DnsSupport;
  std::vector<Tag> Tags;
};

// What a describe call selects; empty parts are not sent.
struct Selector {
  std::vector<Filter> Filters;
  // Each EC2 action names its id list differently (VpcId, SubnetId and so on), which is why the
  // describe helper takes the key as an argument.
  std::vector<std::string> Ids;
};

struct CreateSubnetInput {
  std::string AvailabilityZoneId;
  std::string CidrBlock;
  std::string VpcId;
  std::vector<TagSpecification> TagSpecifications;
};

// CreateRoute and ReplaceRoute: one target is set.
struct RouteInput {
  std::string RouteTableId;
  std::string DestinationCidrBlock;
  std::string GatewayId;
  std::string NatGatewayId;
  std::string TransitGatewayId;
  std::string VpcPeeringConnectionId;
};

struct CreateVpcPeeringConnectionInput {
  std::string VpcId;
  // VpcId is the requester's side and this is the accepter's.
  std::string PeerVpcId;
  std::string PeerOwnerId;  // empty: not sent
  std::string PeerRegion;   // empty: not sent
  std::vector<TagSpecification> TagSpecifications;
};

struct CreateTransitGatewayVpcAttachmentInput {
  std::string TransitGatewayId;
  std::string VpcId;
  // AWS takes at most one subnet per availability zone for an attachment.
  std::vector<std::string> SubnetIds;
  std::string DnsSupport;  // "enable" or "disable"; empty: not sent
  std::vector<TagSpecification> TagSpecifications;
};

// Launch templates: the template data fields the cluster provider sets.
struct LaunchTemplateEbs {
  // Unset and false are different requests: unset leaves the choice to EC2, false states it.
  std::optional<bool> DeleteOnTermination;
  std::optional<bool> Encrypted;
  std::optional<int64_t> VolumeSize;
  std::string VolumeType;
  // Memberwise, so new fields join the comparison without edits. An unset Encrypted and one set to
  // false compare unequal, though they may lead to the same volume.
  bool operator==(const LaunchTemplateEbs&) const = default;
};

struct LaunchTemplateBlockDeviceMapping {
  std::string DeviceName;
  std::optional<LaunchTemplateEbs> Ebs;
  bool operator==(const LaunchTemplateBlockDeviceMapping&) const = default;
};

struct LaunchTemplateNetworkInterface {
  std::optional<int64_t> DeviceIndex;
  std::optional<bool> AssociatePublicIpAddress;
  std::optional<bool> AssociateCarrierIpAddress;
  std::optional<bool> DeleteOnTermination;
  std::string Description;
  // Equality of this struct depends on the order of the groups: sg-a, sg-b differs from sg-b,
  // sg-a. Keep the order stable when comparing templates.
  std::vector<std::string> Groups;
  bool operator==(const LaunchTemplateNetworkInterface&) const = default;
};

// Has no equality operator, unlike its nested parts. A defaulted one would be deleted as long as
// TagSpecification cannot be compared.
struct RequestLaunchTemplateData {
  std::string ImageId;
  std::string InstanceType;
  std::vector<LaunchTemplateBlockDeviceMapping> BlockDeviceMappings;
  std::vector<LaunchTemplateNetworkInterface> NetworkInterfaces;
  // Tags for what a launch creates, such as instances and volumes. Tags for the template itself go
  // in CreateLaunchTemplateInput.
  std::vector<TagSpecification> TagSpecifications;
  std::string KeyName;
  std::string UserData;  // base64
};

struct LaunchTemplate {
  std::string LaunchTemplateId;
  std::string LaunchTemplateName;
  // Real versions start at 1, so 0 means no number was read. Adding a version raises the latest
  // number but does not move the default.
  int64_t DefaultVersionNumber = 0;
  int64_t LatestVersionNumber = 0;
};

struct LaunchTemplateVersion {
  std::string LaunchTemplateName;
  int64_t VersionNumber = 0;
  std::string ImageId;  // of its data
};

struct CreateLaunchTemplateInput {
  // EC2 reports a dry run that would have worked as the error DryRunOperation, so success here
  // does not look like an ordinary success.
  bool DryRun = false;
  std::string LaunchTemplateName;
  std::string VersionDescription;
  RequestLaunchTemplateData LaunchTemplateData;
  std::vector<TagSpecification> TagSpecifications;
};

class EC2 {
 public:
  explicit EC2(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  // The reference lives as long as this client. Copy the pointer to keep the session longer.
  const std::shared_ptr<Session>& GetSession() const { return session_; }

  Result<std::vector<AvailabilityZone>> DescribeAvailabilityZones(const Context& ctx) const;

  Result<std::vector<Vpc>> DescribeVpcs(const Context& ctx, const Selector& sel) const;
  Result<Vpc> CreateVpc(const Context& ctx, const std::string& cidr,
                        const std::vector<TagSpecification>& specs) const;
  // "enableDnsSupport" or "enableDnsHostnames": whether it is on.
  Result<bool> DescribeVpcAttribute(const Context& ctx, const std::string& vpc_id,
                                    const std::string& attribute) const;
  // One attribute per call, as AWS wants it.
  Result<void> ModifyVpcAttribute(const Context& ctx, const std::string& vpc_id,
                                  std::optional<bool> dns_support,
                                  std::optional<bool> dns_hostnames) const;
  // EC2 refuses while the VPC still holds dependencies such as subnets, an attached internet
  // gateway or non-default security groups, so this comes last in a teardown.
  Result<void> DeleteVpc(const Context& ctx, const std::string& vpc_id) const;
  // A tag whose key already exists on a resource gets its value overwritten, and other tags stay.
  Result<void> CreateTags(const Context& ctx, const std::vector<std::string>& resources,
                          const std::vector<Tag>& tags) const;

  Result<std::vector<Subnet>> DescribeSubnets(const Context& ctx, const Selector& sel) const;
  Result<Subnet> CreateSubnet(const Context& ctx, const CreateSubnetInput& in) const;
  // Fails while network interfaces remain in the subnet.
  Result<void> DeleteSubnet(const Context& ctx, const std::string& subnet_id) const;

  // DescribeAddresses has no pages.
  Result<std::vector<Address>> DescribeAddresses(const Context& ctx, const Selector& sel) const;
  Result<Address> AllocateAddress(const Context& ctx, const std::string& domain,
                                  const std::vector<TagSpecification>& specs) const;
  // An address in use by a NAT gateway cannot be released until that gateway has finished
  // deleting.
  Result<void> ReleaseAddress(const Context& ctx, const std::string& allocation_id) const;

  Result<std::vector<InternetGateway>> DescribeInternetGateways(const Context& ctx,
                                                                const Selector& sel) const;
  Result<InternetGateway> CreateInternetGateway(const Context& ctx,
                                                const std::vector<TagSpecification>& specs) const;
  Result<void> AttachInternetGateway(const Context& ctx, const std::string& igw_id,
                                     const std::string& vpc_id) const;
  // Must come before DeleteInternetGateway, which EC2 refuses for an attached gateway.
  Result<void> DetachInternetGateway(const Context& ctx, const std::string& igw_id,
                                     const std::string& vpc_id) const;
  Result<void> DeleteInternetGateway(const Context& ctx, const std::string& igw_id) const;

  Result<std::vector<NatGateway>> DescribeNatGateways(const Context& ctx,
                                                      const Selector& sel) const;
  // The client token is sent on every attempt, so that a retried create
  // gives back the same gateway.
  Result<NatGateway> CreateNatGateway(const Context& ctx, const std::string& allocation_id,
                                      const std::string& subnet_id,
                                      const std::vector<TagSpecification>& specs,
                                      const std::string& client_token) const;
  // Deletion goes on after the call returns. Poll DescribeNatGateways until the state is "deleted"
  // before removing the subnet or releasing the address.
  Result<void> DeleteNatGateway(const Context& ctx, const std::string& nat_id) const;

  Result<std::vector<RouteTable>> DescribeRouteTables(const Context& ctx,
                                                      const Selector& sel) const;
  Result<RouteTable> CreateRouteTable(const Context& ctx, const std::string& vpc_id,
                                      const std::vector<TagSpecification>& specs) const;
  Result<void> CreateRoute(const Context& ctx, const RouteInput& in) const;
  // Needs an existing route for the same destination. Use CreateRoute for a new destination.
  Result<void> ReplaceRoute(const Context& ctx, const RouteInput& in) const;
  Result<void> DeleteRoute(const Context& ctx, const std::string& route_table_id,
                           const std::string& cidr) const;
  // The association id.
  Result<std::string> AssociateRouteTable(const Context& ctx, const std::string& route_table_id,
                                          const std::string& subnet_id) const;
  // Takes the id that AssociateRouteTable returned, not the table's id. The subnet then falls back
  // to the VPC's main route table.
  Result<void> DisassociateRouteTable(const Context& ctx, const std::string& association_id) const;
  Result<void> DeleteRouteTable(const Context& ctx, const std::string& route_table_id) const;

  Result<std::vector<SecurityGroup>> DescribeSecurityGroups(const Context& ctx,
                                                            const Selector& sel) const;
  // The group id.
  Result<std::string> CreateSecurityGroup(const Context& ctx, const std::string& name,
                                          const std::string& description, const std::string& vpc_id,
                                          const std::vector<TagSpecification>& specs) const;
  // EC2 refuses while the group is in use or another group's rules refer to it. Groups that refer
  // to each other need their rules revoked first.
  Result<void> DeleteSecurityGroup(const Context& ctx, const std::string& group_id) const;
  Result<void> AuthorizeSecurityGroupIngress(const Context& ctx, const std::string& group_id,
                                             const std::vector<IpPermission>& perms) const;
  // The permissions have to match existing rules in protocol, ports and source.
  Result<void> RevokeSecurityGroupIngress(const Context& ctx, const std::string& group_id,
                                          const std::vector<IpPermission>& perms) const;

  Result<std::vector<NetworkInterface>> DescribeNetworkInterfaces(const Context& ctx,
                                                                  const Selector& sel) const;
  // The interface must be detached first.
  Result<void> DeleteNetworkInterface(const Context& ctx, const std::string& eni_id) const;

  Result<std::vector<VpcPeeringConnection>> DescribeVpcPeeringConnections(
      const Context& ctx, const Selector& sel) const;
  Result<VpcPeeringConnection> CreateVpcPeeringConnection(
      const Context& ctx, const CreateVpcPeeringConnectionInput& in) const;
  // Has to be sent with a session for the accepter's account and region, not the requester's.
  Result<VpcPeeringConnection> AcceptVpcPeeringConnection(const Context& ctx,
                                                          const std::string& id) const;
  Result<void> DeleteVpcPeeringConnection(const Context& ctx, const std::string& id) const;

  Result<std::vector<TransitGateway>> DescribeTransitGateways(const Context& ctx,
                                                              const Selector& sel) const;
  Result<TransitGateway> CreateTransitGateway(const Context& ctx, const std::string& description,
                                              const std::vector<TagSpecification>& specs) const;
  Result<std::vector<TransitGatewayVpcAttachment>> DescribeTransitGatewayVpcAttachments(
      const Context& ctx, const Selector& sel) const;
  Result<TransitGatewayVpcAttachment> CreateTransitGatewayVpcAttachment(
      const Context& ctx, const CreateTransitGatewayVpcAttachmentInput& in) const;
  Result<TransitGatewayVpcAttachment> AcceptTransitGatewayVpcAttachment(
      const Context& ctx, const std::string& id) const;
  // Named templates; none found is the EC2 error
  // InvalidLaunchTemplateName.NotFoundException.
  Result<std::vector<LaunchTemplate>> DescribeLaunchTemplates(
      const Context& ctx, const std::vector<std::string>& names) const;
  Result<LaunchTemplate> CreateLaunchTemplate(const Context& ctx,
                                              const CreateLaunchTemplateInput& in) const;
  // Versions are text because EC2 takes "$Latest" and "$Default" as well as numbers.
  Result<std::vector<LaunchTemplateVersion>> DescribeLaunchTemplateVersions(
      const Context& ctx, const std::string& name, const std::vector<std::string>& versions) const;
  Result<LaunchTemplateVersion> CreateLaunchTemplateVersion(
      const Context& ctx, const std::string& name, const RequestLaunchTemplateData& data) const;
  // Removes the template together with all its versions.
  Result<void> DeleteLaunchTemplate(const Context& ctx, const std::string& name) const;

  Result<TransitGatewayVpcAttachment> DeleteTransitGatewayVpcAttachment(
      const Context& ctx, const std::string& id) const;

 private:
  Result<XmlAnswer> Call(const Context& ctx, std::string_view op, const Params& p) const;
  // Every page of a describe call; `each` gets each answer.
  Result<void> Pages(const Context& ctx, std::string_view op, const Params& p,
                     const std::function<void(pugi::xml_node)>& each) const;
  // The members of `set` on every page of `op` for `sel` (ids under `id_key`).
  template <class T>
  Result<std::vector<T>> Describe(const Context& ctx, std::string_view op, const Selector& sel,
                                  const std::string& id_key, const char* set,
                                  T (*read)(pugi::xml_node)) const;
  // Shared ownership: copies of this client use the same session and keep it alive.
  std::shared_ptr<Session> session_;
};

// Serialisation shared with tests.
void AddFilters(Params& p, const std::vector<Filter>& filters);
// The key allows the same list to sit at the top level or under a prefix. Query lists count from
// 1, so the first type goes out as TagSpecification.1.ResourceType.
void AddTagSpecifications(Params& p, const std::vector<TagSpecification>& specs,
                          const std::string& key = "TagSpecification");
void AddIpPermissions(Params& p, const std::vector<IpPermission>& perms);
void AddLaunchTemplateData(Params& p, const RequestLaunchTemplateData& d,
                           const std::string& key = "LaunchTemplateData");

// Classic load balancing.
struct LoadBalancerDescription {
  std::string LoadBalancerName;
  // Spelled as the classic API spells it; version 2 uses VpcId.
  std::string VPCId;
};

// The tags of one load balancer: named by LoadBalancerName (classic) or
// ResourceArn (version 2).
struct LoadBalancerTags {
  std::string LoadBalancerName;
  std::string ResourceArn;
  std::vector<Tag> Tags;
};

// Classic load balancers are addressed by name, so names take the place that ARNs have in ELBv2.
class ELB {
 public:
  explicit ELB(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<std::vector<LoadBalancerDescription>> DescribeLoadBalancers(const Context& ctx) const;
  // Any number of names, asked for in batches of 20 (the API's limit).
  Result<std::vector<LoadBalancerTags>> DescribeTags(const Context& ctx,
                                                     const std::vector<std::string>& names) const;
  Result<void> DeleteLoadBalancer(const Context& ctx, const std::string& name) const;

 private:
  std::shared_ptr<Session> session_;
};

// Application and network load balancers.
struct LoadBalancer {
  std::string LoadBalancerArn;
  std::string LoadBalancerName;
  std::string VpcId;
  // Tells the kinds apart, for example "application" or "network".
  std::string Type;
};

class ELBv2 {
 public:
  explicit ELBv2(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  Result<std::vector<LoadBalancer>> DescribeLoadBalancers(const Context& ctx) const;
  // Any number of ARNs, asked for in batches of 20.
  Result<std::vector<LoadBalancerTags>> DescribeTags(const Context& ctx,
                                                     const std::vector<std::string>& arns) const;
  // Takes the ARN, not the name that the classic client uses.
  Result<void> DeleteLoadBalancer(const Context& ctx, const std::string& arn) const;

 private:
  std::shared_ptr<Session> session_;
};

// The most load balancers one DescribeTags request may name. With 45 names, batches of this size
// make three requests, of 20, 20 and 5.
inline constexpr size_t kDescribeTagsLimit = 20;

}  // namespace tq::aws
