// Elastic IPs, the internet gateway, NAT gateways, route tables and named
// security groups of the platform VPC.
#include <set>

#include "lib/base/gofmt.h"
#include "pkg/utils/cloud/aws/vpc.h"
#include "pkg/utils/retry/retry.h"

namespace tq::utils::cloud::aws {
namespace {

// Matches on the Name tag alone and leaves the ID list empty. The filter takes no account of VPC,
// state or owner, so callers narrow the result or check the owner themselves.
awslib::Selector ByName(const std::string& name) { return {{{"tag:Name", {name}}}, {}}; }

std::vector<awslib::TagSpecification> Spec(const char* type, const Tags& tags) {
  return {{type, StringMapToEC2Tags(tags)}};
}

// If a key occurs twice, the later entry wins.
Tags TagMap(const std::vector<awslib::Tag>& tags) {
  Tags m;
  for (const auto& t : tags) m[t.Key] = t.Value;
  return m;
}

// VPC "net1" and zone "use1-az1" give "net1-use1-az1". Ensure and delete both find the gateway by
// this string alone, so a change to the format would orphan gateways that already exist.
std::string NATGatewayName(const std::string& vpc, const std::string& zone) {
  return fmt::format("{}-{}", vpc, zone);
}

// A NAT gateway lookup that AWS may answer later: the gateway is not known
// yet, or the service is busy.
bool IsTransient(const Error& err) {
  // An error that did not come from AWS, such as a cancelled context, counts as final, so a
  // polling caller stops on it.
  const ::tq::aws::AwsError* e = ::tq::aws::FindAwsError(err);
  if (!e) return false;
  static const std::set<std::string> kCodes = {
      "NatGatewayNotFound",  "InvalidNatGatewayID.NotFound",
      "NatGatewayMalformed", "Throttling",
      "ThrottlingException", "RequestLimitExceeded",
      "RequestError",        "InternalError",
      "ServiceUnavailable",  "Unavailable"};
  // The status check catches server errors and throttling whose code is not in the list: a 503
  // with an unfamiliar code is still transient, while a 403 with one is not.
  return kCodes.count(e->code) > 0 || e->status_code >= 500 || e->status_code == 429;
}

}  // namespace

// For example "net1", "nat-gateway" and "use1-az1" give "net1-nat-gateway-use1-az1". Allocation,
// retagging and release all build the name here, so they agree on which address is meant.
std::string getEIPName(const std::string& vpc_name, const std::string& part1,  // NOLINT
                       const std::string& part2) {
  return fmt::format("{}-{}-{}", vpc_name, part1, part2);
}

// An empty optional means that no address has the name; a failed lookup and an ambiguous name are
// both errors, so callers never act on a guess. The owner is not checked here: callers that change
// or release the address must do that.
Result<std::optional<awslib::Address>> VPCClient::GetAnyEIP(const Context& ctx,
                                                            const std::string& name) {
  auto found = svc->DescribeAddresses(ctx, ByName(name));
  if (!found) {
    return Errorf("could not retrieve AWS Elastic IP {} - {}", name, found.error().Text());
  }
  if (found->empty()) return std::optional<awslib::Address>();
  // One marked and one unmarked address leave the marked one. Two marked addresses, or two
  // unmarked ones, stay as they are and end in the error below.
  PreferMarked(*found);
  if (found->size() > 1) {
    return Errorf("cannot retrieve a single AWS Elastic IP for {} as multiple returned", name);
  }
  return std::optional<awslib::Address>(found->front());
}

// Looks the address up by name first, so repeated calls settle on one address instead of
// allocating a new one each time.
Result<awslib::Address> VPCClient::EnsureEIP(const Context& ctx, const std::string& part1,
                                             const std::string& part2) {
  std::string name = getEIPName(VPC.Name, part1, part2);
  TQ_ASSIGN_OR_RETURN(auto existing, GetAnyEIP(ctx, name));
  // An address of that name that the platform did not allocate is used as
  // it is: tagging it would hand it to DeleteEIP, which would release it.
  if (existing) return *existing;
  Tags tags = WithName(VPC.Tags, name);
  // The ownership tags go in after the VPC's own tags, so a configured tag with the same key
  // cannot replace them. Owns later relies on these tags when DeleteEIP decides whether to release
  // the address.
  for (auto& [k, v] : OwnedTags(NetworkOwnership())) tags[k] = v;
  auto made = svc->AllocateAddress(ctx, "vpc", Spec("elastic-ip", tags));
  if (!made) {
    return Errorf("cannot create an AWS public IP address (EIP) {} - {}", name,
                  made.error().Text());
  }
  // The result is put together from the allocation answer, so its Tags hold just the managed mark,
  // not everything written to AWS. That mark is what makes RetagEIPForVPC add the owner tag.
  awslib::Address address;
  address.AllocationId = made->AllocationId;
  address.PublicIp = made->PublicIp;
  address.Tags = StringMapToEC2Tags({{std::string(kManagedTagKey), std::string(kManagedTagValue)}});
  // If this fails, the address stays allocated. It was given its Name tag when it was allocated,
  // so a later call finds it by that name and does not allocate another.
  if (auto r = RetagEIPForVPC(ctx, address, part1, part2); !r) {
    return r.error().Within(
        fmt::format("unable to add missing tags to EIP {} - {}", name, r.error().Text()));
  }
  return address;
}

Result<void> VPCClient::RetagEIPForVPC(const Context& ctx, const awslib::Address& address,
                                       const std::string& part1, const std::string& part2) {
  // Starts from the tags the caller passed in and writes them back along with the new name.
  // CreateTags overwrites keys that exist and leaves other tags on the address alone, so nothing
  // is removed.
  Tags tags = TagMap(address.Tags);
  tags["Name"] = getEIPName(VPC.Name, part1, part2);
  // An earlier version's address of the platform gets the owner tag with
  // its new name; no other address is marked here.
  if (HasManagedTag(address.Tags)) tags[std::string(kOwnerTagKey)] = NetworkOwnership().id;
  return svc->CreateTags(ctx, {address.AllocationId}, StringMapToEC2Tags(tags));
}

// Finding no address counts as success, so the call can be repeated. `left` is written just when
// an address exists and is not this network's; in every other case it keeps the caller's value.
Result<void> VPCClient::DeleteEIP(const Context& ctx, const std::string& part1,
                                  const std::string& part2, std::string* left) {
  std::string name = getEIPName(VPC.Name, part1, part2);
  auto found = GetAnyEIP(ctx, name);
  if (!found) return Wrapf(found.error(), "failed to get existing AWS Elastic IP {}", name);
  if (!*found) return Ok();
  if (!Owns((*found)->Tags)) {
    if (left) {
      Claim claim = DecideTags((*found)->Tags, name, NetworkOwnership());
      *left = WhyLeftTags((*found)->Tags, claim);
    }
    return Ok();
  }
  // Not cancellable: a release cut off half-way leaves an address no one
  // tracks.
  auto r = svc->ReleaseAddress(Background(), (*found)->AllocationId);
  if (!r) return Wrapf(r.error(), "failed to release AWS Elastic IP {}", name);
  return Ok();
}

Result<std::optional<awslib::InternetGateway>> VPCClient::getInternetGateway(
    const Context& ctx, const std::string& name) {
  auto found = svc->DescribeInternetGateways(ctx, ByName(name));
  if (!found) return Wrapf(found.error(), "failed to retrieve AWS Internet Gateway {}", name);
  if (found->empty()) return std::optional<awslib::InternetGateway>();
  PreferMarked(*found);
  if (found->size() > 1) {
    return Errorf("cannot retrieve a single Internet Gateway for {} as multiple returned", name);
  }
  return std::optional<awslib::InternetGateway>(found->front());
}

// Works in two steps, find or create and then attach, and each is skipped if already done. If a
// run stops between them, the next one finds the gateway by name and attaches it.
Result<awslib::InternetGateway> VPCClient::EnsureInternetGateway(const Context& ctx) {
  const std::string& name = VPC.Name;
  TQ_ASSIGN_OR_RETURN(auto existing, getInternetGateway(ctx, name));
  awslib::InternetGateway igw;
  if (existing) {
    igw = *existing;
  } else {
    auto made = svc->CreateInternetGateway(ctx, Spec("internet-gateway", WithName(VPC.Tags, name)));
    if (!made) return Wrapf(made.error(), "failed to create AWS Internet Gateway {}", name);
    igw = *made;
  }
  // VpcID() is empty until VPC.awsObj is set, so the VPC has to be known before this method is
  // called.
  std::string vpc_id = VpcID();
  bool attached = std::any_of(igw.Attachments.begin(), igw.Attachments.end(),
                              [&](const auto& a) { return a.VpcId == vpc_id; });
  // A gateway that is already attached to this VPC is used whoever owns it. Ownership matters only
  // if an attachment has to be made, and a gateway created just above skips the check.
  if (!attached) {
    // Attaching someone else's gateway would change what is not ours.
    if (existing && !Owns(igw.Tags)) {
      return Errorf(
          "internet gateway {} ({}) is not managed by Tessary and is not attached to the VPC", name,
          igw.InternetGatewayId);
    }
    auto r = svc->AttachInternetGateway(ctx, igw.InternetGatewayId, vpc_id);
    if (!r) {
      return Wrapf(r.error(), "error trying to attach Internet Gateway {} ({}) to VPC", name,
                   igw.InternetGatewayId);
    }
  }
  return igw;
}

Result<void> VPCClient::DeleteInternetGateway(const Context& ctx) {
  const std::string& name = VPC.Name;
  TQ_ASSIGN_OR_RETURN(auto igw, getInternetGateway(ctx, name));
  if (!igw || !Owns(igw->Tags)) return Ok();
  std::string vpc_id = VpcID();
  // EC2 refuses to delete a gateway that is still attached, so the detach comes first. Attachments
  // to any other VPC are left alone; if one exists, the delete below fails instead of cutting that
  // VPC off.
  for (const auto& a : igw->Attachments) {
    if (a.VpcId != vpc_id) continue;
    auto r = svc->DetachInternetGateway(ctx, igw->InternetGatewayId, vpc_id);
    if (!r) {
      return Wrapf(r.error(), "failed to detach Internet Gateway {} ({}) from VPC", name,
                   igw->InternetGatewayId);
    }
    break;
  }
  auto r = svc->DeleteInternetGateway(ctx, igw->InternetGatewayId);
  if (!r) {
    return Wrapf(r.error(), "failed to delete AWS Internet Gateway {} ({})", name,
                 igw->InternetGatewayId);
  }
  return Ok();
}

// An empty `states` means no state filter. AWS goes on listing deleted gateways for a while, so
// callers name the states they care about, or a dead gateway could be taken for a live one.
Result<std::optional<awslib::NatGateway>> VPCClient::getNATGateway(
    const Context& ctx, const std::string& name, const std::vector<std::string>& states) {
  awslib::Selector sel = ByName(name);
  if (!states.empty()) sel.Filters.push_back({"state", states});
  auto found = svc->DescribeNatGateways(ctx, sel);
  if (!found) return Wrapf(found.error(), "could not retrieve AWS NAT Gateway {}", name);
  // Kept to the name here too: not every EC2 endpoint applies tag filters
  // to NAT gateways, and another zone's gateway must never stand in.
  std::erase_if(*found, [&](const awslib::NatGateway& g) {
    return std::none_of(g.Tags.begin(), g.Tags.end(),
                        [&](const awslib::Tag& t) { return t.Key == "Name" && t.Value == name; });
  });
  if (found->empty()) return std::optional<awslib::NatGateway>();
  PreferMarked(*found);
  if (found->size() > 1) {
    return Errorf("more than one AWS NAT Gateway was found with name {}", Quote(name));
  }
  return std::optional<awslib::NatGateway>(found->front());
}

Result<awslib::NatGateway> VPCClient::EnsureNATGateway(const Context& ctx,
                                                       const awslib::Subnet& subnet) {
  std::string name = NATGatewayName(VPC.Name, subnet.AvailabilityZoneId);
  // A gateway that is deleting or failed does not count as existing, so a replacement is created.
  // A pending one does count, so the returned gateway may not carry traffic yet.
  TQ_ASSIGN_OR_RETURN(auto existing, getNATGateway(ctx, name, {"available", "pending"}));
  if (existing) return *existing;
  // The gateway is created with the address's allocation ID, so the address has to exist first. If
  // the create then fails, the address stays and the next call finds it again by name.
  TQ_ASSIGN_OR_RETURN(auto address, EnsureEIP(ctx, "nat-gateway", subnet.AvailabilityZoneId));
  // One token for the call and its retries: a create whose answer was lost
  // gives back the same gateway instead of a second one.
  std::string token = ::tq::aws::NewIdempotencyToken();
  auto made = svc->CreateNatGateway(ctx, address.AllocationId, subnet.SubnetId,
                                    Spec("natgateway", WithName(VPC.Tags, name)), token);
  if (!made) {
    return made.error().Within(
        fmt::format("cannot create the AWS NAT Gateway {} - {}", name, made.error().Text()));
  }
  return *made;
}

// Meant to be called until it returns true. The first call starts the deletion and returns false,
// later calls return false while the state is "deleting", and once the gateway is no longer found
// the address is released and the result is true.
Result<bool> VPCClient::DeleteNATGateway(const Context& ctx, const std::string& zone) {
  std::string name = NATGatewayName(VPC.Name, zone);
  auto found = getNATGateway(ctx, name, {"available", "pending", "deleting"});
  if (!found) return Wrapf(found.error(), "error getting the NAT gateway {}", name);
  if (!*found) {
    // The address is released only at this point because AWS keeps it associated with the gateway
    // until the deletion ends, and refuses to release it before then.
    TQ_TRY(DeleteEIP(ctx, "nat-gateway", zone));
    return true;
  }
  const awslib::NatGateway& nat = **found;
  // True here means there is nothing to wait for: a gateway that is not this network's stays, and
  // so does the address under the matching name.
  if (!Owns(nat.Tags)) return true;
  if (nat.State != "deleting") {
    auto r = svc->DeleteNatGateway(Background(), nat.NatGatewayId);
    if (!r) {
      return Wrapf(r.error(), "failed to delete NAT gateway {} ({})", name, nat.NatGatewayId);
    }
  }
  return false;
}

// Looks up by ID, so neither name nor owner plays a part. An empty result means "not in that state
// now": the gateway may be unknown so far, in another state, or the service may be busy.
Result<std::optional<awslib::NatGateway>> VPCClient::GetNATGatewayWithState(
    const Context& ctx, const std::string& id, const std::string& state) {
  auto found = svc->DescribeNatGateways(ctx, {{}, {id}});
  if (!found) {
    // Only what AWS may answer differently later reads as "not yet"; a
    // refusal (AccessDenied, UnauthorizedOperation) would never end.
    if (IsTransient(found.error())) return std::optional<awslib::NatGateway>();
    return found.error();
  }
  if (!found->empty() && found->front().State == state) {
    return std::optional<awslib::NatGateway>(found->front());
  }
  return std::optional<awslib::NatGateway>();
}

// Type "internet" without a zone gives "net1-internet"; type "nat-gateway" with zone "use1-az1"
// gives "net1-nat-gateway-use1-az1". An empty zone therefore stands for one table shared by the
// whole VPC.
std::string VPCClient::getRouteTableName(std::string_view type, const std::string& zone) const {
  if (zone.empty()) return fmt::format("{}-{}", VPC.Name, type);
  return fmt::format("{}-{}-{}", VPC.Name, type, zone);
}

Result<std::optional<awslib::RouteTable>> VPCClient::getRouteTable(const Context& ctx,
                                                                   const std::string& name) {
  awslib::Selector sel = ByName(name);
  // As with subnets, a namesake in another VPC is not this VPC's table.
  if (std::string id = VpcID(); !id.empty()) sel.Filters.push_back({"vpc-id", {id}});
  auto found = svc->DescribeRouteTables(ctx, sel);
  if (!found) return Wrapf(found.error(), "could not retrieve aws route table {}", name);
  if (found->empty()) return std::optional<awslib::RouteTable>();
  if (found->size() > 1) {
    return Errorf(
        "failed to retrieve a single Route Table with name {} as more than one exist with the "
        "same name",
        Quote(name));
  }
  return std::optional<awslib::RouteTable>(found->front());
}

Result<awslib::RouteTable> VPCClient::EnsureRouteTable(const Context& ctx, std::string_view type,
                                                       const std::string& zone,
                                                       const std::string& gateway_id,
                                                       const Tags& extra_tags) {
  std::string name = getRouteTableName(type, zone);
  TQ_ASSIGN_OR_RETURN(auto existing, getRouteTable(ctx, name));
  awslib::RouteTable table;
  if (existing) {
    table = *existing;
  } else {
    // `extra_tags` win over the VPC's tags on the same key, and the name is applied last, since
    // getRouteTable has to find the table by it on the next run.
    Tags tags = WithName(MergeInto(extra_tags, VPC.Tags), name);
    auto made = svc->CreateRouteTable(ctx, VpcID(), Spec("route-table", tags));
    if (!made) return Wrapf(made.error(), "cannot create AWS Route Table {}", name);
    table = *made;
  }
  // Runs for found and new tables alike, so a default route that was changed or never created is
  // put right on each call. The returned table was read before this step, so its Routes do not
  // show what changed here.
  TQ_TRY(ensureGatewayRoute(ctx, name, table, type, gateway_id));
  return table;
}

Result<void> VPCClient::ensureGatewayRoute(const Context& ctx, const std::string& name,
                                           const awslib::RouteTable& table, std::string_view type,
                                           const std::string& gateway_id) {
  // Points into table.Routes and stays null if the table has no default route, which later decides
  // between replacing and creating one.
  const awslib::Route* current = nullptr;
  for (const auto& r : table.Routes) {
    if (r.DestinationCidrBlock == "0.0.0.0/0") {
      current = &r;
      break;
    }
  }
  bool internet = type == kRouteTableInternet;
  if (current && (internet ? current->GatewayId : current->NatGatewayId) == gateway_id) {
    return Ok();
  }
  // A table the platform did not make is used as it is: its routes are not
  // the platform's to change.
  if (!Owns(table.Tags)) {
    return Errorf(
        "route table {} ({}) is not managed by Tessary and its 0.0.0.0/0 route does not point at "
        "{}",
        name, table.RouteTableId, gateway_id);
  }
  awslib::RouteInput in;
  in.RouteTableId = table.RouteTableId;
  in.DestinationCidrBlock = "0.0.0.0/0";
  (internet ? in.GatewayId : in.NatGatewayId) = gateway_id;
  // EC2 rejects CreateRoute for a destination that already has a different route, and ReplaceRoute
  // for one that has none, so the two cases need different calls.
  if (current) {
    auto r = svc->ReplaceRoute(ctx, in);
    if (!r) {
      return Wrapf(r.error(), "failed to replace 0.0.0.0/0 route in route table {} ({})", name,
                   table.RouteTableId);
    }
    return Ok();
  }
  auto r = svc->CreateRoute(ctx, in);
  if (!r) {
    return Wrapf(r.error(), "failed to create 0.0.0.0/0 route in route table {} ({})", name,
                 table.RouteTableId);
  }
  return Ok();
}

Result<void> VPCClient::DeleteRouteTable(const Context& ctx, std::string_view type,
                                         const std::string& zone) {
  std::string name = getRouteTableName(type, zone);
  TQ_ASSIGN_OR_RETURN(auto table, getRouteTable(ctx, name));
  if (!table || !Owns(table->Tags)) return Ok();
  // EC2 refuses to delete a table that is still associated with a subnet, so the associations must
  // be gone first; otherwise the refusal is returned as an error.
  auto r = svc->DeleteRouteTable(ctx, table->RouteTableId);
  if (!r) {
    return Wrapf(r.error(), "failed to delete AWS Route Table {} ({})", name, table->RouteTableId);
  }
  return Ok();
}

// Matches the Name tag, not the EC2 group name. EnsureSecurityGroup sets both to the same string,
// but a group made elsewhere without the tag is not found.
Result<std::optional<awslib::SecurityGroup>> getSecurityGroup(const Context& ctx,
                                                              const awslib::EC2& svc,
                                                              const std::string& name,
                                                              const std::string& vpc_id) {
  awslib::Selector sel = ByName(name);
  if (!vpc_id.empty()) sel.Filters.push_back({"vpc-id", {vpc_id}});
  auto found = svc.DescribeSecurityGroups(ctx, sel);
  if (!found) return Wrapf(found.error(), "could not retrieve AWS Security Groups {}", name);
  if (found->empty()) return std::optional<awslib::SecurityGroup>();
  // Taking the first of several would let a stranger's group stand in for
  // the platform's.
  if (found->size() > 1) {
    return Errorf("cannot retrieve a single AWS Security Group for {} as multiple returned", name);
  }
  return std::optional<awslib::SecurityGroup>(found->front());
}

// A new group may not be visible to lookups straight after its creation, so this polls by ID until
// exactly one group comes back.
Result<awslib::SecurityGroup> waitForSecurityGroup(const Context& ctx, const awslib::EC2& svc,
                                                   const std::string& group_id) {
  awslib::SecurityGroup kept;
  auto waited = retry::RetryWithTimeout(
      ctx, std::chrono::seconds(300), std::chrono::seconds(5), [&]() -> Result<bool> {
        auto found = svc.DescribeSecurityGroups(ctx, {{}, {group_id}});
        // A failed lookup is treated like an empty one and tried again, so its own error text is
        // not passed on from here.
        if (!found || found->size() != 1) return false;
        kept = found->front();
        return true;
      });
  if (!waited && Is(waited.error(), retry::ErrCancelled)) {
    auto found = svc.DescribeSecurityGroups(ctx, {{}, {group_id}});
    if (!found) return found.error();
    if (!found->empty()) return found->front();
    return waited.error();
  }
  if (!waited) return waited.error();
  return kept;
}

Result<awslib::SecurityGroup> EnsureSecurityGroup(const Context& ctx, const awslib::EC2& svc,
                                                  const std::string& name,
                                                  const std::string& vpc_id,
                                                  const std::string& description,
                                                  const Tags& tags) {
  TQ_ASSIGN_OR_RETURN(auto existing, getSecurityGroup(ctx, svc, name, vpc_id));
  // An existing group is returned as it is, whoever made it; a different description or new tags
  // are not applied to it.
  if (existing) return *existing;
  // Only the name is added to `tags`. The managed and owner marks must come from the caller,
  // because DeleteSecurityGroup leaves a group without them in place.
  auto id = svc.CreateSecurityGroup(ctx, name, description, vpc_id,
                                    Spec("security-group", WithName(tags, name)));
  if (!id) return Wrapf(id.error(), "cannot create an AWS Security Group {}", name);
  auto group = waitForSecurityGroup(ctx, svc, *id);
  if (!group) {
    return Wrapf(group.error(), "could not retrieve AWS Security Groups {} ({})", name, *id);
  }
  return *group;
}

// True means nothing remains to be done: the group is gone, was never there, or is not ours to
// delete. False means it is still in use and the caller should try again later.
Result<bool> DeleteSecurityGroup(const Context& ctx, const awslib::EC2& svc,
                                 const std::string& name, const std::string& vpc_id,
                                 const Owner* owner) {
  TQ_ASSIGN_OR_RETURN(auto group, getSecurityGroup(ctx, svc, name, vpc_id));
  if (!group) return true;
  if (owner ? !Mine(DecideTags(group->Tags, name, *owner)) : !HasManagedTag(group->Tags)) {
    return true;
  }
  auto r = svc.DeleteSecurityGroup(ctx, group->GroupId);
  if (r) return true;
  // EC2 answers this while a network interface or another group's rule still refers to the group.
  // That can clear by itself as those go away, so it is not reported as an error.
  if (IsAWSErr(r.error(), "DependencyViolation")) return false;
  return Wrapf(r.error(), "failed to delete AWS Security Group {} ({})", name, group->GroupId);
}

}  // namespace tq::utils::cloud::aws
