/*
 * Turns typed EC2 and load balancer operations into AWS query-protocol requests and the XML
 * answers back into structs. An operation flattens its input into a list of named parameters,
 * sends it with the session's credentials and passes the matching element of the answer to a
 * reader function. Most EC2 listings go through Describe, which adds the selector and lets Pages
 * follow the continuation tokens; the load balancer classes share a similar loop built on markers.
 * Nothing is cached or retried here, and the first failed request ends an operation with its
 * error.
 */
#include "lib/aws/ec2.h"

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "lib/http/url.h"

namespace tq::aws {
namespace {

// Upper bound for both paging loops, so that a service handing out new tokens forever can't hold
// the caller. If page 10000 still names a further page, the listing fails instead of returning a
// partial result.
constexpr int kMaxPages = 10000;

// Query-protocol lists count from 1 while the vectors count from 0, so N(0) is "1". The parameter
// builders here use it for each list index.
std::string N(size_t i) { return std::to_string(i + 1); }

// EC2 writes tag elements in lower case, "key" and "value". The load balancer answers use capitals
// and need ReadMemberTags instead.
std::vector<Tag> ReadTagSet(pugi::xml_node n) {
  std::vector<Tag> tags;
  for (pugi::xml_node m : Members(n, "tagSet")) tags.push_back({Text(m, "key"), Text(m, "value")});
  return tags;
}

// Keeps a missing element apart from a zero. A security group rule for all protocols has no port
// elements and gives nullopt, while <fromPort>0</fromPort> gives 0. An element that is present but
// holds no number also reads as 0, because that is what strtoll returns.
std::optional<int64_t> OptInt(pugi::xml_node n, const char* child) {
  pugi::xml_node c = n.child(child);
  if (!c) return std::nullopt;
  return std::strtoll(c.child_value(), nullptr, 10);
}

void AddList(Params& p, const std::string& key, const std::vector<std::string>& values) {
  for (size_t i = 0; i < values.size(); ++i) p.emplace_back(key + "." + N(i), values[i]);
}

// Key and value of a tag share one index, as in Tag.1.Key and Tag.1.Value. An empty value is still
// sent, since EC2 allows tags without a value.
void AddTags(Params& p, const std::string& prefix, const std::vector<Tag>& tags) {
  for (size_t i = 0; i < tags.size(); ++i) {
    p.emplace_back(prefix + "." + N(i) + ".Key", tags[i].Key);
    p.emplace_back(prefix + "." + N(i) + ".Value", tags[i].Value);
  }
}

// The values fill the struct by position, so their order must follow the order of its fields. They
// are all read as text, so a swapped pair would compile and only show up as wrong data. The same
// holds for the other readers that return a braced list.
AvailabilityZone ReadZone(pugi::xml_node n) {
  return {Text(n, "zoneName"), Text(n, "zoneId"), Text(n, "zoneState"), Text(n, "regionName")};
}

Vpc ReadVpc(pugi::xml_node n) {
  return {Text(n, "vpcId"), Text(n, "cidrBlock"), Text(n, "state"), Text(n, "ownerId"),
          ReadTagSet(n)};
}

// Zone name and zone ID are kept separately: the name is mapped per account, while the ID means
// the same place in all accounts. CreateSubnet places a subnet by the ID.
Subnet ReadSubnet(pugi::xml_node n) {
  return {Text(n, "subnetId"),
          Text(n, "vpcId"),
          Text(n, "cidrBlock"),
          Text(n, "availabilityZone"),
          Text(n, "availabilityZoneId"),
          Text(n, "state"),
          ReadTagSet(n)};
}

// Serves both the items of DescribeAddresses and the top level of the AllocateAddress answer,
// which use the same element names.
Address ReadAddress(pugi::xml_node n) {
  return {Text(n, "allocationId"), Text(n, "publicIp"), Text(n, "domain"), Text(n, "associationId"),
          ReadTagSet(n)};
}

InternetGateway ReadIgw(pugi::xml_node n) {
  InternetGateway g;
  g.InternetGatewayId = Text(n, "internetGatewayId");
  for (pugi::xml_node a : Members(n, "attachmentSet")) {
    g.Attachments.push_back({Text(a, "vpcId"), Text(a, "state")});
  }
  g.Tags = ReadTagSet(n);
  return g;
}

NatGateway ReadNat(pugi::xml_node n) {
  NatGateway g;
  g.NatGatewayId = Text(n, "natGatewayId");
  g.State = Text(n, "state");
  g.SubnetId = Text(n, "subnetId");
  g.VpcId = Text(n, "vpcId");
  // The allocation ID of each address is the value ReleaseAddress takes, so a caller can note it
  // here before deleting the gateway.
  for (pugi::xml_node a : Members(n, "natGatewayAddressSet")) {
    g.NatGatewayAddresses.push_back(
        {Text(a, "allocationId"), Text(a, "publicIp"), Text(a, "privateIp")});
  }
  g.Tags = ReadTagSet(n);
  return g;
}

// Reads each route with all the target kinds known here. A route normally has one target, so the
// other target fields stay empty and the caller tells the kind by which one is filled.
RouteTable ReadRouteTable(pugi::xml_node n) {
  RouteTable t;
  t.RouteTableId = Text(n, "routeTableId");
  t.VpcId = Text(n, "vpcId");
  for (pugi::xml_node r : Members(n, "routeSet")) {
    t.Routes.push_back({Text(r, "destinationCidrBlock"), Text(r, "gatewayId"),
                        Text(r, "natGatewayId"), Text(r, "transitGatewayId"),
                        Text(r, "vpcPeeringConnectionId"), Text(r, "state")});
  }
  for (pugi::xml_node a : Members(n, "associationSet")) {
    // The association ID is what DisassociateRouteTable needs. `main` is true only for the exact
    // text "true"; it marks the VPC's main table, whose association belongs to the VPC and not to
    // a subnet.
    t.Associations.push_back({Text(a, "routeTableAssociationId"), Text(a, "routeTableId"),
                              Text(a, "subnetId"), Text(a, "main") == "true"});
  }
  t.Tags = ReadTagSet(n);
  return t;
}

// Counterpart of AddIpPermissions: what is read here can be passed back to
// RevokeSecurityGroupIngress. Ports and descriptions are therefore optional, so that a field
// missing from the answer is also left out of the later request.
IpPermission ReadPermission(pugi::xml_node n) {
  IpPermission p;
  p.IpProtocol = Text(n, "ipProtocol");
  p.FromPort = OptInt(n, "fromPort");
  p.ToPort = OptInt(n, "toPort");
  for (pugi::xml_node r : Members(n, "ipRanges")) {
    p.IpRanges.push_back({Text(r, "cidrIp"), OptText(r, "description")});
  }
  for (pugi::xml_node r : Members(n, "ipv6Ranges")) {
    p.Ipv6Ranges.push_back({Text(r, "cidrIpv6"), OptText(r, "description")});
  }
  // Despite its name, the list holds one structure per prefix list, with an ID and an optional
  // description, and not bare IDs.
  for (pugi::xml_node r : Members(n, "prefixListIds")) {
    p.PrefixListIds.push_back({Text(r, "prefixListId"), OptText(r, "description")});
  }
  for (pugi::xml_node r : Members(n, "groups")) {
    p.UserIdGroupPairs.push_back({Text(r, "groupId"), Text(r, "groupName"), Text(r, "userId"),
                                  Text(r, "vpcId"), OptText(r, "description")});
  }
  return p;
}

SecurityGroup ReadGroup(pugi::xml_node n) {
  SecurityGroup g;
  g.GroupId = Text(n, "groupId");
  g.GroupName = Text(n, "groupName");
  // The group's own description is in "groupDescription", unlike the "description" used inside its
  // rules.
  g.Description = Text(n, "groupDescription");
  g.VpcId = Text(n, "vpcId");
  g.OwnerId = Text(n, "ownerId");
  // Incoming and outgoing rules have the same layout and share one reader; they differ only in the
  // list they come from.
  for (pugi::xml_node p : Members(n, "ipPermissions")) g.IpPermissions.push_back(ReadPermission(p));
  for (pugi::xml_node p : Members(n, "ipPermissionsEgress")) {
    g.IpPermissionsEgress.push_back(ReadPermission(p));
  }
  g.Tags = ReadTagSet(n);
  return g;
}

NetworkInterface ReadEni(pugi::xml_node n) {
  return {Text(n, "networkInterfaceId"), Text(n, "status"), Text(n, "vpcId"), Text(n, "subnetId"),
          ReadTagSet(n)};
}

// Accepts the null node that child() gives for a missing element, so ReadPeering can pass its
// lookups straight in. A missing side of the peering becomes nullopt and not a struct of empty
// strings.
std::optional<VpcPeeringConnectionVpcInfo> ReadVpcInfo(pugi::xml_node n) {
  if (!n) return std::nullopt;
  return VpcPeeringConnectionVpcInfo{Text(n, "vpcId"), Text(n, "ownerId"), Text(n, "region"),
                                     Text(n, "cidrBlock")};
}

VpcPeeringConnection ReadPeering(pugi::xml_node n) {
  VpcPeeringConnection c;
  c.VpcPeeringConnectionId = Text(n, "vpcPeeringConnectionId");
  // The outer braces fill the optional and the inner ones the status inside it. Without a status
  // element the optional stays unset.
  if (pugi::xml_node s = n.child("status")) c.Status = {{Text(s, "code"), Text(s, "message")}};
  c.RequesterVpcInfo = ReadVpcInfo(n.child("requesterVpcInfo"));
  c.AccepterVpcInfo = ReadVpcInfo(n.child("accepterVpcInfo"));
  c.Tags = ReadTagSet(n);
  return c;
}

TransitGateway ReadTgw(pugi::xml_node n) {
  return {Text(n, "transitGatewayId"), Text(n, "transitGatewayArn"), Text(n, "state"),
          Text(n, "ownerId"),          Text(n, "description"),       ReadTagSet(n)};
}

TransitGatewayVpcAttachment ReadAttachment(pugi::xml_node n) {
  TransitGatewayVpcAttachment a;
  a.TransitGatewayAttachmentId = Text(n, "transitGatewayAttachmentId");
  a.TransitGatewayId = Text(n, "transitGatewayId");
  a.VpcId = Text(n, "vpcId");
  a.VpcOwnerId = Text(n, "vpcOwnerId");
  a.State = Text(n, "state");
  // These members carry the subnet ID as their own text, with no element inside to look up, so the
  // node is read directly.
  for (pugi::xml_node s : Members(n, "subnetIds")) a.SubnetIds.push_back(s.child_value());
  a.DnsSupport = Text(n.child("options"), "dnsSupport");
  a.Tags = ReadTagSet(n);
  return a;
}

// An empty selector adds no parameters, and the operation then lists everything the account can
// see in the region. `id_key` is a parameter because operations name their ID list differently,
// for instance VpcId but TransitGatewayIds.
void AddSelector(Params& p, const Selector& sel, const std::string& id_key) {
  AddFilters(p, sel.Filters);
  AddList(p, id_key, sel.Ids);
}

// Shared by CreateRoute and ReplaceRoute, which take the same fields. Table and destination are
// sent in every case, a target only when it is filled in; which target to set is up to the caller.
void AddRoute(Params& p, const RouteInput& in) {
  p.emplace_back("RouteTableId", in.RouteTableId);
  p.emplace_back("DestinationCidrBlock", in.DestinationCidrBlock);
  if (!in.GatewayId.empty()) p.emplace_back("GatewayId", in.GatewayId);
  if (!in.NatGatewayId.empty()) p.emplace_back("NatGatewayId", in.NatGatewayId);
  if (!in.TransitGatewayId.empty()) p.emplace_back("TransitGatewayId", in.TransitGatewayId);
  if (!in.VpcPeeringConnectionId.empty()) {
    p.emplace_back("VpcPeeringConnectionId", in.VpcPeeringConnectionId);
  }
}

}  // namespace

// A filter has two levels of numbering: one named vpc-id with two values becomes Filter.1.Name,
// Filter.1.Value.1 and Filter.1.Value.2. EC2 treats the values of one filter as alternatives,
// while separate filters must all match.
void AddFilters(Params& p, const std::vector<Filter>& filters) {
  for (size_t i = 0; i < filters.size(); ++i) {
    std::string base = "Filter." + N(i);
    p.emplace_back(base + ".Name", filters[i].Name);
    AddList(p, base + ".Value", filters[i].Values);
  }
}

// The prefix is a parameter because EC2 isn't uniform: some operations want TagSpecification,
// others TagSpecifications, and launch template data nests the list under its own prefix. With the
// singular form, the first tag of the first entry becomes TagSpecification.1.Tag.1.Key and
// TagSpecification.1.Tag.1.Value.
void AddTagSpecifications(Params& p, const std::vector<TagSpecification>& specs,
                          const std::string& key) {
  for (size_t i = 0; i < specs.size(); ++i) {
    std::string base = key + "." + N(i);
    p.emplace_back(base + ".ResourceType", specs[i].ResourceType);
    AddTags(p, base + ".Tag", specs[i].Tags);
  }
}

// Flattens rules into nested numbered names. The inner numbering starts again for each rule, so
// the first IPv4 range of the second rule is IpPermissions.2.IpRanges.1.CidrIp.
void AddIpPermissions(Params& p, const std::vector<IpPermission>& perms) {
  for (size_t i = 0; i < perms.size(); ++i) {
    const IpPermission& m = perms[i];
    std::string base = "IpPermissions." + N(i);
    p.emplace_back(base + ".IpProtocol", m.IpProtocol);
    // Tests whether a port is set, not whether it is nonzero: 0 is a real port bound and -1 stands
    // for all ICMP types, so both must be sent. Rules read without ports go back without them.
    if (m.FromPort) p.emplace_back(base + ".FromPort", std::to_string(*m.FromPort));
    if (m.ToPort) p.emplace_back(base + ".ToPort", std::to_string(*m.ToPort));
    for (size_t j = 0; j < m.IpRanges.size(); ++j) {
      std::string r = base + ".IpRanges." + N(j);
      p.emplace_back(r + ".CidrIp", m.IpRanges[j].CidrIp);
      // A description that is present but empty is still sent, while an absent one is left out.
      if (m.IpRanges[j].Description) p.emplace_back(r + ".Description", *m.IpRanges[j].Description);
    }
    for (size_t j = 0; j < m.Ipv6Ranges.size(); ++j) {
      std::string r = base + ".Ipv6Ranges." + N(j);
      p.emplace_back(r + ".CidrIpv6", m.Ipv6Ranges[j].CidrIpv6);
      if (m.Ipv6Ranges[j].Description) {
        p.emplace_back(r + ".Description", *m.Ipv6Ranges[j].Description);
      }
    }
    for (size_t j = 0; j < m.PrefixListIds.size(); ++j) {
      std::string r = base + ".PrefixListIds." + N(j);
      p.emplace_back(r + ".PrefixListId", m.PrefixListIds[j].PrefixListId);
      if (m.PrefixListIds[j].Description) {
        p.emplace_back(r + ".Description", *m.PrefixListIds[j].Description);
      }
    }
    for (size_t j = 0; j < m.UserIdGroupPairs.size(); ++j) {
      const UserIdGroupPair& g = m.UserIdGroupPairs[j];
      std::string r = base + ".Groups." + N(j);
      // A group can be named by ID or by name, and the owner and VPC matter only for some
      // references. Blank fields are skipped, because an empty parameter would be sent as a value
      // and not as "unset".
      if (!g.GroupId.empty()) p.emplace_back(r + ".GroupId", g.GroupId);
      if (!g.GroupName.empty()) p.emplace_back(r + ".GroupName", g.GroupName);
      if (!g.UserId.empty()) p.emplace_back(r + ".UserId", g.UserId);
      if (!g.VpcId.empty()) p.emplace_back(r + ".VpcId", g.VpcId);
      if (g.Description) p.emplace_back(r + ".Description", *g.Description);
    }
  }
}

// The one way out for EC2 requests: it adds the session and the EC2 service description, so the
// operations below deal with names and parameters only.
Result<XmlAnswer> EC2::Call(const Context& ctx, std::string_view op, const Params& p) const {
  return CallQuery(*session_, ctx, kEC2, op, p);
}

// Runs an operation until its answer has no further page and gives each page to `each` in order.
// If a later request fails, the callback has already seen the earlier pages, so it should do no
// more than collect and leave the caller to drop the result.
Result<void> EC2::Pages(const Context& ctx, std::string_view op, const Params& p,
                        const std::function<void(pugi::xml_node)>& each) const {
  std::string token;
  for (int page = 0; page < kMaxPages; ++page) {
    // Each request starts from a fresh copy of the original parameters. Appending to `p` itself
    // would pile up one NextToken per page.
    Params q = p;
    if (!token.empty()) q.emplace_back("NextToken", token);
    TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, op, q));
    each(a.result);
    std::string next = Text(a.result, "nextToken");
    // A token equal to the one just sent also ends the listing, as asking again would bring the
    // same page back without end.
    if (next.empty() || next == token) return Ok();
    token = next;
  }
  return Errorf("{}: too many pages", op);
}

// Common body of the paged listings: `set` names the list element in the answer and `read` turns
// one member into a T. The items of all pages are gathered in answer order; on an error the vector
// is discarded, so a caller gets the whole list or none of it.
template <class T>
Result<std::vector<T>> EC2::Describe(const Context& ctx, std::string_view op, const Selector& sel,
                                     const std::string& id_key, const char* set,
                                     T (*read)(pugi::xml_node)) const {
  Params p;
  AddSelector(p, sel, id_key);
  std::vector<T> out;
  TQ_TRY(Pages(ctx, op, p, [&](pugi::xml_node r) {
    for (pugi::xml_node n : Members(r, set)) out.push_back(read(n));
  }));
  return out;
}

// One request is enough here because the answer isn't paged; the list element also departs from
// the usual "Set" ending.
Result<std::vector<AvailabilityZone>> EC2::DescribeAvailabilityZones(const Context& ctx) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "DescribeAvailabilityZones", {}));
  std::vector<AvailabilityZone> out;
  for (pugi::xml_node n : Members(a.result, "availabilityZoneInfo")) out.push_back(ReadZone(n));
  return out;
}

Result<std::vector<Vpc>> EC2::DescribeVpcs(const Context& ctx, const Selector& sel) const {
  return Describe<Vpc>(ctx, "DescribeVpcs", sel, "VpcId", "vpcSet", &ReadVpc);
}

// Returns the VPC as described in the creation answer. EC2 may still report it as pending, and no
// waiting is done here.
Result<Vpc> EC2::CreateVpc(const Context& ctx, const std::string& cidr,
                           const std::vector<TagSpecification>& specs) const {
  Params p{{"CidrBlock", cidr}};
  AddTagSpecifications(p, specs);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateVpc", p));
  return ReadVpc(a.result.child("vpc"));
}

Result<bool> EC2::DescribeVpcAttribute(const Context& ctx, const std::string& vpc_id,
                                       const std::string& attribute) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "DescribeVpcAttribute",
                                        {{"VpcId", vpc_id}, {"Attribute", attribute}}));
  // The attribute name does double duty, as parameter value and as the element holding the answer,
  // so it must be spelled as EC2 does: enableDnsSupport is read from
  // <enableDnsSupport><value>true</value>. A missing element gives an empty text and so false. The
  // string_view makes this a comparison of characters and not of pointers.
  return std::string_view(a.result.child(attribute.c_str()).child_value("value")) == "true";
}

Result<void> EC2::ModifyVpcAttribute(const Context& ctx, const std::string& vpc_id,
                                     std::optional<bool> dns_support,
                                     std::optional<bool> dns_hostnames) const {
  Params p{{"VpcId", vpc_id}};
  // An unset optional leaves the attribute as it is, while false switches it off, so the two must
  // not be merged into a plain bool.
  if (dns_support) p.emplace_back("EnableDnsSupport.Value", *dns_support ? "true" : "false");
  if (dns_hostnames) p.emplace_back("EnableDnsHostnames.Value", *dns_hostnames ? "true" : "false");
  // The answer holds nothing the caller needs, so Done reduces it to success or the error. The
  // other operations that return no data do the same.
  return Done(Call(ctx, "ModifyVpcAttribute", p));
}

Result<void> EC2::DeleteVpc(const Context& ctx, const std::string& vpc_id) const {
  return Done(Call(ctx, "DeleteVpc", {{"VpcId", vpc_id}}));
}

// Every tag is applied to every resource listed. A key that a resource already has gets the new
// value.
Result<void> EC2::CreateTags(const Context& ctx, const std::vector<std::string>& resources,
                             const std::vector<Tag>& tags) const {
  Params p;
  AddList(p, "ResourceId", resources);
  AddTags(p, "Tag", tags);
  return Done(Call(ctx, "CreateTags", p));
}

Result<std::vector<Subnet>> EC2::DescribeSubnets(const Context& ctx, const Selector& sel) const {
  return Describe<Subnet>(ctx, "DescribeSubnets", sel, "SubnetId", "subnetSet", &ReadSubnet);
}

// The zone is given by ID and not by name, so the same input means the same physical zone
// whichever account runs it.
Result<Subnet> EC2::CreateSubnet(const Context& ctx, const CreateSubnetInput& in) const {
  Params p;
  AddTagSpecifications(p, in.TagSpecifications);
  p.emplace_back("AvailabilityZoneId", in.AvailabilityZoneId);
  p.emplace_back("CidrBlock", in.CidrBlock);
  p.emplace_back("VpcId", in.VpcId);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateSubnet", p));
  return ReadSubnet(a.result.child("subnet"));
}

Result<void> EC2::DeleteSubnet(const Context& ctx, const std::string& subnet_id) const {
  return Done(Call(ctx, "DeleteSubnet", {{"SubnetId", subnet_id}}));
}

// Addresses come in a single answer, so this makes one request and not a paged listing, though it
// takes the same selector.
Result<std::vector<Address>> EC2::DescribeAddresses(const Context& ctx, const Selector& sel) const {
  Params p;
  AddSelector(p, sel, "AllocationId");
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "DescribeAddresses", p));
  std::vector<Address> out;
  for (pugi::xml_node n : Members(a.result, "addressesSet")) out.push_back(ReadAddress(n));
  return out;
}

Result<Address> EC2::AllocateAddress(const Context& ctx, const std::string& domain,
                                     const std::vector<TagSpecification>& specs) const {
  Params p{{"Domain", domain}};
  AddTagSpecifications(p, specs);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "AllocateAddress", p));
  // The answer has the address fields at its top level, with no wrapping element, so the result
  // node itself is read.
  return ReadAddress(a.result);
}

// Takes the allocation ID, not the public IP. EC2 refuses while the address is still associated,
// for example with a NAT gateway that hasn't finished deleting.
Result<void> EC2::ReleaseAddress(const Context& ctx, const std::string& allocation_id) const {
  return Done(Call(ctx, "ReleaseAddress", {{"AllocationId", allocation_id}}));
}

Result<std::vector<InternetGateway>> EC2::DescribeInternetGateways(const Context& ctx,
                                                                   const Selector& sel) const {
  return Describe<InternetGateway>(ctx, "DescribeInternetGateways", sel, "InternetGatewayId",
                                   "internetGatewaySet", &ReadIgw);
}

Result<InternetGateway> EC2::CreateInternetGateway(
    const Context& ctx, const std::vector<TagSpecification>& specs) const {
  Params p;
  AddTagSpecifications(p, specs);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateInternetGateway", p));
  return ReadIgw(a.result.child("internetGateway"));
}

Result<void> EC2::AttachInternetGateway(const Context& ctx, const std::string& igw_id,
                                        const std::string& vpc_id) const {
  return Done(
      Call(ctx, "AttachInternetGateway", {{"InternetGatewayId", igw_id}, {"VpcId", vpc_id}}));
}

// Detaching must come before DeleteInternetGateway, which EC2 refuses for a gateway still attached
// to a VPC. Both IDs are needed, as in the attach call.
Result<void> EC2::DetachInternetGateway(const Context& ctx, const std::string& igw_id,
                                        const std::string& vpc_id) const {
  return Done(
      Call(ctx, "DetachInternetGateway", {{"InternetGatewayId", igw_id}, {"VpcId", vpc_id}}));
}

Result<void> EC2::DeleteInternetGateway(const Context& ctx, const std::string& igw_id) const {
  return Done(Call(ctx, "DeleteInternetGateway", {{"InternetGatewayId", igw_id}}));
}

Result<std::vector<NatGateway>> EC2::DescribeNatGateways(const Context& ctx,
                                                         const Selector& sel) const {
  return Describe<NatGateway>(ctx, "DescribeNatGateways", sel, "NatGatewayId", "natGatewaySet",
                              &ReadNat);
}

Result<NatGateway> EC2::CreateNatGateway(const Context& ctx, const std::string& allocation_id,
                                         const std::string& subnet_id,
                                         const std::vector<TagSpecification>& specs,
                                         const std::string& client_token) const {
  Params p{{"AllocationId", allocation_id}};
  // The client token makes creation repeatable: EC2 answers a second request with the same token
  // and parameters with the first gateway and doesn't make another. Without a token, each call can
  // create a new one.
  if (!client_token.empty()) p.emplace_back("ClientToken", client_token);
  p.emplace_back("SubnetId", subnet_id);
  AddTagSpecifications(p, specs);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateNatGateway", p));
  return ReadNat(a.result.child("natGateway"));
}

// Success means that deletion has started. The gateway passes through "deleting" before "deleted",
// so a caller that goes on to remove its subnet or release its address should follow the state
// with DescribeNatGateways.
Result<void> EC2::DeleteNatGateway(const Context& ctx, const std::string& nat_id) const {
  return Done(Call(ctx, "DeleteNatGateway", {{"NatGatewayId", nat_id}}));
}

Result<std::vector<RouteTable>> EC2::DescribeRouteTables(const Context& ctx,
                                                         const Selector& sel) const {
  return Describe<RouteTable>(ctx, "DescribeRouteTables", sel, "RouteTableId", "routeTableSet",
                              &ReadRouteTable);
}

Result<RouteTable> EC2::CreateRouteTable(const Context& ctx, const std::string& vpc_id,
                                         const std::vector<TagSpecification>& specs) const {
  Params p;
  AddTagSpecifications(p, specs);
  p.emplace_back("VpcId", vpc_id);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateRouteTable", p));
  return ReadRouteTable(a.result.child("routeTable"));
}

// Adds a route to a destination the table doesn't cover yet with that exact range. To change the
// target of an existing route, ReplaceRoute is the call to use; it takes the same input.
Result<void> EC2::CreateRoute(const Context& ctx, const RouteInput& in) const {
  Params p;
  AddRoute(p, in);
  return Done(Call(ctx, "CreateRoute", p));
}

Result<void> EC2::ReplaceRoute(const Context& ctx, const RouteInput& in) const {
  Params p;
  AddRoute(p, in);
  return Done(Call(ctx, "ReplaceRoute", p));
}

// A route is identified by its table and destination range alone, so the target isn't needed to
// remove it.
Result<void> EC2::DeleteRoute(const Context& ctx, const std::string& route_table_id,
                              const std::string& cidr) const {
  return Done(
      Call(ctx, "DeleteRoute", {{"RouteTableId", route_table_id}, {"DestinationCidrBlock", cidr}}));
}

// The returned association ID is needed to undo this with DisassociateRouteTable; the table and
// subnet IDs won't do there. It can also be found later in the table's associations.
Result<std::string> EC2::AssociateRouteTable(const Context& ctx, const std::string& route_table_id,
                                             const std::string& subnet_id) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a,
                      Call(ctx, "AssociateRouteTable",
                           {{"RouteTableId", route_table_id}, {"SubnetId", subnet_id}}));
  return Text(a.result, "associationId");
}

Result<void> EC2::DisassociateRouteTable(const Context& ctx,
                                         const std::string& association_id) const {
  return Done(Call(ctx, "DisassociateRouteTable", {{"AssociationId", association_id}}));
}

// EC2 refuses to delete a table that still has subnet associations, so those have to be removed
// with DisassociateRouteTable first.
Result<void> EC2::DeleteRouteTable(const Context& ctx, const std::string& route_table_id) const {
  return Done(Call(ctx, "DeleteRouteTable", {{"RouteTableId", route_table_id}}));
}

Result<std::vector<SecurityGroup>> EC2::DescribeSecurityGroups(const Context& ctx,
                                                               const Selector& sel) const {
  return Describe<SecurityGroup>(ctx, "DescribeSecurityGroups", sel, "GroupId", "securityGroupInfo",
                                 &ReadGroup);
}

// Returns just the new group's ID, since the answer doesn't repeat the group itself. Its rules,
// including the default outgoing one that EC2 adds in a VPC, have to be read with
// DescribeSecurityGroups.
Result<std::string> EC2::CreateSecurityGroup(const Context& ctx, const std::string& name,
                                             const std::string& description,
                                             const std::string& vpc_id,
                                             const std::vector<TagSpecification>& specs) const {
  Params p{{"GroupName", name}, {"GroupDescription", description}};
  if (!vpc_id.empty()) p.emplace_back("VpcId", vpc_id);
  AddTagSpecifications(p, specs);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateSecurityGroup", p));
  return Text(a.result, "groupId");
}

// A group can't be deleted while a network interface uses it or another group's rule refers to it.
// Groups that refer to each other therefore need their rules revoked first.
Result<void> EC2::DeleteSecurityGroup(const Context& ctx, const std::string& group_id) const {
  return Done(Call(ctx, "DeleteSecurityGroup", {{"GroupId", group_id}}));
}

Result<void> EC2::AuthorizeSecurityGroupIngress(const Context& ctx, const std::string& group_id,
                                                const std::vector<IpPermission>& perms) const {
  Params p{{"GroupId", group_id}};
  AddIpPermissions(p, perms);
  return Done(Call(ctx, "AuthorizeSecurityGroupIngress", p));
}

// A rule is removed by describing it again, so protocol, ports and source must match the existing
// one. Permissions taken from DescribeSecurityGroups fit, because reading and writing keep the
// same fields apart.
Result<void> EC2::RevokeSecurityGroupIngress(const Context& ctx, const std::string& group_id,
                                             const std::vector<IpPermission>& perms) const {
  Params p{{"GroupId", group_id}};
  AddIpPermissions(p, perms);
  return Done(Call(ctx, "RevokeSecurityGroupIngress", p));
}

Result<std::vector<NetworkInterface>> EC2::DescribeNetworkInterfaces(const Context& ctx,
                                                                     const Selector& sel) const {
  return Describe<NetworkInterface>(ctx, "DescribeNetworkInterfaces", sel, "NetworkInterfaceId",
                                    "networkInterfaceSet", &ReadEni);
}

// EC2 deletes an interface only once it is detached; the status read by ReadEni is "available"
// then and "in-use" before.
Result<void> EC2::DeleteNetworkInterface(const Context& ctx, const std::string& eni_id) const {
  return Done(Call(ctx, "DeleteNetworkInterface", {{"NetworkInterfaceId", eni_id}}));
}

Result<std::vector<VpcPeeringConnection>> EC2::DescribeVpcPeeringConnections(
    const Context& ctx, const Selector& sel) const {
  return Describe<VpcPeeringConnection>(ctx, "DescribeVpcPeeringConnections", sel,
                                        "VpcPeeringConnectionId", "vpcPeeringConnectionSet",
                                        &ReadPeering);
}

Result<VpcPeeringConnection> EC2::CreateVpcPeeringConnection(
    const Context& ctx, const CreateVpcPeeringConnectionInput& in) const {
  Params p;
  // Region and owner are sent only when given; EC2 otherwise assumes the requester's own region
  // and account.
  if (!in.PeerRegion.empty()) p.emplace_back("PeerRegion", in.PeerRegion);
  AddTagSpecifications(p, in.TagSpecifications);
  p.emplace_back("VpcId", in.VpcId);
  p.emplace_back("PeerVpcId", in.PeerVpcId);
  if (!in.PeerOwnerId.empty()) p.emplace_back("PeerOwnerId", in.PeerOwnerId);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateVpcPeeringConnection", p));
  return ReadPeering(a.result.child("vpcPeeringConnection"));
}

// Completes a request that CreateVpcPeeringConnection left pending. It must come from the
// accepter's side, so for a peering between regions the session has to be set to the peer's
// region.
Result<VpcPeeringConnection> EC2::AcceptVpcPeeringConnection(const Context& ctx,
                                                             const std::string& id) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a,
                      Call(ctx, "AcceptVpcPeeringConnection", {{"VpcPeeringConnectionId", id}}));
  return ReadPeering(a.result.child("vpcPeeringConnection"));
}

Result<void> EC2::DeleteVpcPeeringConnection(const Context& ctx, const std::string& id) const {
  return Done(Call(ctx, "DeleteVpcPeeringConnection", {{"VpcPeeringConnectionId", id}}));
}

// The ID list is plural for transit gateways, giving TransitGatewayIds.1, where the VPC operations
// use the singular. The attachment listing below follows the same pattern.
Result<std::vector<TransitGateway>> EC2::DescribeTransitGateways(const Context& ctx,
                                                                 const Selector& sel) const {
  return Describe<TransitGateway>(ctx, "DescribeTransitGateways", sel, "TransitGatewayIds",
                                  "transitGatewaySet", &ReadTgw);
}

Result<TransitGateway> EC2::CreateTransitGateway(const Context& ctx, const std::string& description,
                                                 const std::vector<TagSpecification>& specs) const {
  Params p;
  if (!description.empty()) p.emplace_back("Description", description);
  // This operation takes the singular prefix, whereas CreateTransitGatewayVpcAttachment takes the
  // plural, so neither literal can be copied to the other.
  AddTagSpecifications(p, specs, "TagSpecification");
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateTransitGateway", p));
  return ReadTgw(a.result.child("transitGateway"));
}

Result<std::vector<TransitGatewayVpcAttachment>> EC2::DescribeTransitGatewayVpcAttachments(
    const Context& ctx, const Selector& sel) const {
  return Describe<TransitGatewayVpcAttachment>(ctx, "DescribeTransitGatewayVpcAttachments", sel,
                                               "TransitGatewayAttachmentIds",
                                               "transitGatewayVpcAttachments", &ReadAttachment);
}

// Subnet IDs are a plain numbered list, while the DNS setting sits one level down under Options.
// An empty DnsSupport is left out, which leaves the choice to EC2.
Result<TransitGatewayVpcAttachment> EC2::CreateTransitGatewayVpcAttachment(
    const Context& ctx, const CreateTransitGatewayVpcAttachmentInput& in) const {
  Params p{{"TransitGatewayId", in.TransitGatewayId}, {"VpcId", in.VpcId}};
  AddList(p, "SubnetIds", in.SubnetIds);
  if (!in.DnsSupport.empty()) p.emplace_back("Options.DnsSupport", in.DnsSupport);
  AddTagSpecifications(p, in.TagSpecifications, "TagSpecifications");
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateTransitGatewayVpcAttachment", p));
  return ReadAttachment(a.result.child("transitGatewayVpcAttachment"));
}

Result<TransitGatewayVpcAttachment> EC2::AcceptTransitGatewayVpcAttachment(
    const Context& ctx, const std::string& id) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "AcceptTransitGatewayVpcAttachment",
                                        {{"TransitGatewayAttachmentId", id}}));
  return ReadAttachment(a.result.child("transitGatewayVpcAttachment"));
}

// Unlike most deletions here, this one returns the attachment, whose state shows that removal is
// still under way. A transit gateway can't be deleted while it has attachments, so callers have to
// wait for the final state.
Result<TransitGatewayVpcAttachment> EC2::DeleteTransitGatewayVpcAttachment(
    const Context& ctx, const std::string& id) const {
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "DeleteTransitGatewayVpcAttachment",
                                        {{"TransitGatewayAttachmentId", id}}));
  return ReadAttachment(a.result.child("transitGatewayVpcAttachment"));
}

namespace {

// The query protocol spells booleans as lower-case words, whereas std::to_string would give 1 or
// 0.
std::string LtBool(bool b) { return b ? "true" : "false"; }

// Gives 0 for a missing element, where OptInt would give nullopt. Template versions start at 1, so
// 0 can't be mistaken for a real one. pugixml returns an empty string and not null for a missing
// child, which makes the read of *v valid.
int64_t LtInt(pugi::xml_node n, const char* child) {
  const char* v = n.child_value(child);
  return *v ? std::strtoll(v, nullptr, 10) : 0;
}

// Default and latest version are separate numbers: adding a version raises the latest, while the
// default stays until it is changed explicitly.
LaunchTemplate ReadLaunchTemplate(pugi::xml_node n) {
  return {Text(n, "launchTemplateId"), Text(n, "launchTemplateName"),
          LtInt(n, "defaultVersionNumber"), LtInt(n, "latestVersionNumber")};
}

// The image ID is taken from the nested template data; the rest of that data isn't kept.
LaunchTemplateVersion ReadLaunchTemplateVersion(pugi::xml_node n) {
  return {Text(n, "launchTemplateName"), LtInt(n, "versionNumber"),
          Text(n.child("launchTemplateData"), "imageId")};
}

}  // namespace

// Writes template data under the prefix `key`, so that creating a template and adding a version
// share one encoding. Empty strings and unset optionals are left out, which leaves those settings
// open for the launch request to supply.
void AddLaunchTemplateData(Params& p, const RequestLaunchTemplateData& d, const std::string& key) {
  if (!d.ImageId.empty()) p.emplace_back(key + ".ImageId", d.ImageId);
  if (!d.InstanceType.empty()) p.emplace_back(key + ".InstanceType", d.InstanceType);
  for (size_t i = 0; i < d.BlockDeviceMappings.size(); ++i) {
    const auto& m = d.BlockDeviceMappings[i];
    std::string base = key + ".BlockDeviceMapping." + N(i);
    if (!m.DeviceName.empty()) p.emplace_back(base + ".DeviceName", m.DeviceName);
    // A mapping without an EBS part sends just its device name and none of the volume settings.
    if (m.Ebs) {
      const auto& e = *m.Ebs;
      // Presence is tested before the value, so an explicit false is sent. Leaving it out would
      // let EC2 apply its own default, which may be the opposite.
      if (e.DeleteOnTermination)
        p.emplace_back(base + ".Ebs.DeleteOnTermination", LtBool(*e.DeleteOnTermination));
      if (e.Encrypted) p.emplace_back(base + ".Ebs.Encrypted", LtBool(*e.Encrypted));
      if (e.VolumeSize) p.emplace_back(base + ".Ebs.VolumeSize", std::to_string(*e.VolumeSize));
      if (!e.VolumeType.empty()) p.emplace_back(base + ".Ebs.VolumeType", e.VolumeType);
    }
  }
  for (size_t i = 0; i < d.NetworkInterfaces.size(); ++i) {
    const auto& n = d.NetworkInterfaces[i];
    std::string base = key + ".NetworkInterface." + N(i);
    if (n.AssociateCarrierIpAddress)
      p.emplace_back(base + ".AssociateCarrierIpAddress", LtBool(*n.AssociateCarrierIpAddress));
    if (n.AssociatePublicIpAddress)
      p.emplace_back(base + ".AssociatePublicIpAddress", LtBool(*n.AssociatePublicIpAddress));
    if (n.DeleteOnTermination)
      p.emplace_back(base + ".DeleteOnTermination", LtBool(*n.DeleteOnTermination));
    if (!n.Description.empty()) p.emplace_back(base + ".Description", n.Description);
    // Index 0 is the primary network interface, so a test for nonzero would drop the most common
    // value.
    if (n.DeviceIndex) p.emplace_back(base + ".DeviceIndex", std::to_string(*n.DeviceIndex));
    for (size_t g = 0; g < n.Groups.size(); ++g) {
      // Security groups belong to the interface here and get their own numbering, as in
      // NetworkInterface.1.SecurityGroupId.2 below the prefix. EC2 doesn't accept groups at the
      // top level of a template together with interfaces that it specifies.
      p.emplace_back(base + ".SecurityGroupId." + N(g), n.Groups[g]);
    }
  }
  // These tags go to the resources launched from the template. The tags of the template itself are
  // a separate list that CreateLaunchTemplate sends outside this data.
  AddTagSpecifications(p, d.TagSpecifications, key + ".TagSpecification");
  if (!d.KeyName.empty()) p.emplace_back(key + ".KeyName", d.KeyName);
  // User data is passed on unchanged. EC2 expects it in base64, so the caller has to supply it in
  // that form.
  if (!d.UserData.empty()) p.emplace_back(key + ".UserData", d.UserData);
}

// Selects by name and not through a Selector, so it calls Pages directly. An empty list of names
// sends no restriction and returns all templates in the region.
Result<std::vector<LaunchTemplate>> EC2::DescribeLaunchTemplates(
    const Context& ctx, const std::vector<std::string>& names) const {
  Params p;
  for (size_t i = 0; i < names.size(); ++i) p.emplace_back("LaunchTemplateName." + N(i), names[i]);
  std::vector<LaunchTemplate> out;
  TQ_TRY(Pages(ctx, "DescribeLaunchTemplates", p, [&](pugi::xml_node r) {
    for (pugi::xml_node n : Members(r, "launchTemplates")) out.push_back(ReadLaunchTemplate(n));
  }));
  return out;
}

Result<LaunchTemplate> EC2::CreateLaunchTemplate(const Context& ctx,
                                                 const CreateLaunchTemplateInput& in) const {
  // DryRun is sent even when false. When it is true, EC2 creates nothing and reports a permitted
  // request as an error, DryRunOperation, so the caller gets an error and no template in either
  // case.
  Params p{{"DryRun", LtBool(in.DryRun)}, {"LaunchTemplateName", in.LaunchTemplateName}};
  if (!in.VersionDescription.empty()) p.emplace_back("VersionDescription", in.VersionDescription);
  AddLaunchTemplateData(p, in.LaunchTemplateData);
  AddTagSpecifications(p, in.TagSpecifications);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateLaunchTemplate", p));
  return ReadLaunchTemplate(a.result.child("launchTemplate"));
}

// Versions are strings because EC2 accepts "$Latest" and "$Default" besides numbers. With no
// versions given, all versions of the named template are listed.
Result<std::vector<LaunchTemplateVersion>> EC2::DescribeLaunchTemplateVersions(
    const Context& ctx, const std::string& name, const std::vector<std::string>& versions) const {
  Params p{{"LaunchTemplateName", name}};
  for (size_t i = 0; i < versions.size(); ++i) {
    p.emplace_back("LaunchTemplateVersion." + N(i), versions[i]);
  }
  std::vector<LaunchTemplateVersion> out;
  TQ_TRY(Pages(ctx, "DescribeLaunchTemplateVersions", p, [&](pugi::xml_node r) {
    for (pugi::xml_node n : Members(r, "launchTemplateVersionSet")) {
      out.push_back(ReadLaunchTemplateVersion(n));
    }
  }));
  return out;
}

// The request names no source version, so the new version consists of `data` alone; settings of
// earlier versions that should be kept have to be repeated in it.
Result<LaunchTemplateVersion> EC2::CreateLaunchTemplateVersion(
    const Context& ctx, const std::string& name, const RequestLaunchTemplateData& data) const {
  Params p{{"LaunchTemplateName", name}};
  AddLaunchTemplateData(p, data);
  TQ_ASSIGN_OR_RETURN(XmlAnswer a, Call(ctx, "CreateLaunchTemplateVersion", p));
  return ReadLaunchTemplateVersion(a.result.child("launchTemplateVersion"));
}

// Removes the template together with all its versions. Instances already launched from it are not
// affected.
Result<void> EC2::DeleteLaunchTemplate(const Context& ctx, const std::string& name) const {
  return Done(Call(ctx, "DeleteLaunchTemplate", {{"LaunchTemplateName", name}}));
}

// Load balancing (query protocol): lists in ".member.N", pages by Marker.
namespace {

// Counterpart of EC2::Pages for both load balancer services, which is why session and service come
// in as arguments. The request carries the marker and nothing else, so parameters can be built
// anew for each page. A missing or repeated marker ends the loop.
Result<void> ElbPages(const Session& s, const Context& ctx, const Service& svc, std::string_view op,
                      const std::function<void(pugi::xml_node)>& each) {
  std::string marker;
  for (int page = 0; page < kMaxPages; ++page) {
    Params p;
    if (!marker.empty()) p.emplace_back("Marker", marker);
    TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(s, ctx, svc, op, p));
    each(a.result);
    std::string next = Text(a.result, "NextMarker");
    if (next.empty() || next == marker) return Ok();
    marker = next;
  }
  return Errorf("{}: too many pages", op);
}

std::vector<Tag> ReadMemberTags(pugi::xml_node n) {
  std::vector<Tag> tags;
  for (pugi::xml_node m : Members(n, "Tags")) tags.push_back({Text(m, "Key"), Text(m, "Value")});
  return tags;
}

// Fetches tags in batches because DescribeTags accepts a limited number of names per request. If
// the limit were 20, 45 names would go out as 20, 20 and 5. No names means no request and an empty
// result; a failed batch discards those already read.
Result<std::vector<LoadBalancerTags>> ElbTags(const Session& s, const Context& ctx,
                                              const Service& svc, const char* key,
                                              const std::vector<std::string>& names) {
  std::vector<LoadBalancerTags> out;
  for (size_t start = 0; start < names.size(); start += kDescribeTagsLimit) {
    Params p;
    size_t end = std::min(names.size(), start + kDescribeTagsLimit);
    for (size_t i = start; i < end; ++i) {
      // Numbering starts again at 1 in each batch, hence the index relative to `start`.
      p.emplace_back(std::string(key) + ".member." + N(i - start), names[i]);
    }
    TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(s, ctx, svc, "DescribeTags", p));
    for (pugi::xml_node m : Members(a.result, "TagDescriptions")) {
      // Classic load balancers are identified by name in the answer and the newer ones by ARN, so
      // one of the two fields is filled depending on the service asked.
      out.push_back({Text(m, "LoadBalancerName"), Text(m, "ResourceArn"), ReadMemberTags(m)});
    }
  }
  return out;
}

}  // namespace

Result<std::vector<LoadBalancerDescription>> ELB::DescribeLoadBalancers(const Context& ctx) const {
  std::vector<LoadBalancerDescription> out;
  TQ_TRY(ElbPages(*session_, ctx, kELB, "DescribeLoadBalancers", [&](pugi::xml_node r) {
    for (pugi::xml_node m : Members(r, "LoadBalancerDescriptions")) {
      // The classic service spells the element "VPCId", the newer one "VpcId"; XML names are
      // case-sensitive, so the two can't be unified.
      out.push_back({Text(m, "LoadBalancerName"), Text(m, "VPCId")});
    }
  }));
  return out;
}

Result<std::vector<LoadBalancerTags>> ELB::DescribeTags(
    const Context& ctx, const std::vector<std::string>& names) const {
  return ElbTags(*session_, ctx, kELB, "LoadBalancerNames", names);
}

// The answer is dropped and only an error is passed on. The classic service also reports success
// for a name that doesn't exist, so repeating the call does no harm.
Result<void> ELB::DeleteLoadBalancer(const Context& ctx, const std::string& name) const {
  auto r = CallQuery(*session_, ctx, kELB, "DeleteLoadBalancer", {{"LoadBalancerName", name}});
  if (!r) return std::move(r).error();
  return Ok();
}

// Covers application, network and gateway load balancers, told apart by the type field. Classic
// ones don't appear here, so a full inventory needs the ELB listing too.
Result<std::vector<LoadBalancer>> ELBv2::DescribeLoadBalancers(const Context& ctx) const {
  std::vector<LoadBalancer> out;
  TQ_TRY(ElbPages(*session_, ctx, kELBv2, "DescribeLoadBalancers", [&](pugi::xml_node r) {
    for (pugi::xml_node m : Members(r, "LoadBalancers")) {
      out.push_back({Text(m, "LoadBalancerArn"), Text(m, "LoadBalancerName"), Text(m, "VpcId"),
                     Text(m, "Type")});
    }
  }));
  return out;
}

// Takes ARNs, unlike the classic variant, and matches results through ResourceArn in the returned
// entries.
Result<std::vector<LoadBalancerTags>> ELBv2::DescribeTags(
    const Context& ctx, const std::vector<std::string>& arns) const {
  return ElbTags(*session_, ctx, kELBv2, "ResourceArns", arns);
}

// Identified by ARN, as read by DescribeLoadBalancers; the name alone isn't accepted by this
// service. Target groups are separate resources and remain afterwards.
Result<void> ELBv2::DeleteLoadBalancer(const Context& ctx, const std::string& arn) const {
  auto r = CallQuery(*session_, ctx, kELBv2, "DeleteLoadBalancer", {{"LoadBalancerArn", arn}});
  if (!r) return std::move(r).error();
  return Ok();
}

}  // namespace tq::aws
