/*
 * Checks the plan of a VPC and then finds, creates and configures it in EC2. NewVPCClient
 * validates before it hands out a client, so a bad zone count or CIDR stops there. Get looks the
 * VPC up by its Name tag and keeps the match in VPC.awsObj; EnsureVPC and AddOrReplaceTags build
 * on that cached object and update it after their writes. EnsureVPC also puts the ID into the
 * shared State.
 */
#include "pkg/utils/cloud/aws/vpc.h"

#include <algorithm>

#include "lib/base/strings.h"
#include "pkg/utils/cloud/aws/subnet_plan.h"

namespace tq::utils::cloud::aws {
namespace {

constexpr int kMinAZs = 1;
constexpr int kMaxAZs = 3;

bool EqualFold(std::string_view a, std::string_view b) {
  // The size check has to come first, because std::equal reads as many characters from b as a has.
  // The casts are needed since std::tolower is undefined for negative char values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

bool AvailabilityZones::Use(std::string_view id) const {
  // No configured IDs means no restriction, not that no zone is allowed.
  if (IDs.empty()) return true;
  return std::any_of(IDs.begin(), IDs.end(),
                     [&](const std::string& z) { return EqualFold(z, id); });
}

Tags CopyTags(const Tags& t) { return t; }

Tags MergeInto(const Tags& t, const Tags& other) {
  Tags out = other;
  // The entries of t are written last and so win over those of other.
  for (const auto& [k, v] : t) out[k] = v;
  return out;
}

Tags WithName(const Tags& t, const std::string& name) {
  Tags out = t;
  out["Name"] = name;
  return out;
}

std::vector<awslib::Tag> StringMapToEC2Tags(const Tags& tags) {
  // std::map iterates in byte order already.
  std::vector<awslib::Tag> out;
  for (const auto& [k, v] : tags) out.push_back({k, v});
  return out;
}

bool HasManagedTag(const std::vector<awslib::Tag>& tags) {
  return std::any_of(tags.begin(), tags.end(), [](const awslib::Tag& t) {
    // Key and value must match in one and the same tag.
    return t.Key == kManagedTagKey && t.Value == kManagedTagValue;
  });
}

// Tries a plan with the same number of subnets of each kind. The zone check comes first and
// guarantees at least one public subnet, so pub.back() below is valid.
Result<void> VerifyVPCNet(const std::string& cidr, int zones) {
  if (zones < kMinAZs || zones > kMaxAZs) {
    return Errorf("invalid number of availability zones ({}) - expected between {} and {}", zones,
                  kMinAZs, kMaxAZs);
  }
  auto parsed = net::ParseCIDR(cidr);
  if (!parsed) return Errorf("invalid netmask provided {}", cidr);
  TQ_ASSIGN_OR_RETURN(auto pub,
                      GenerateVPCSubnets(parsed->first, zones, kSubnetPublic, parsed->second));
  // What counts is whether this succeeds; the subnets themselves are dropped.
  TQ_TRY(GenerateVPCSubnets(pub.back().ip, zones, kSubnetPrivate, parsed->second));
  return Ok();
}

Result<SubnetDescription> DescribeSubnets(const VPC& vpc) {
  // The public part has to come first, because the private one starts after its last subnet. A
  // public count of zero ends in an error from the private step.
  TQ_ASSIGN_OR_RETURN(auto pub,
                      getPublicSubnetRanges(vpc.CidrBlock, vpc.AvailabilityZones.PublicCount));
  TQ_ASSIGN_OR_RETURN(auto priv, getPrivateSubnetRangesFromNets(
                                     pub.subnets, pub.vpc, vpc.AvailabilityZones.PrivateCount));
  return SubnetDescription{pub.vpc, pub.subnets, priv};
}

// The checks run from cheap to costly, and the first failure is returned: the counts, the plan,
// the zone lookup, then the CIDR against the number of zones.
Result<void> Validate(const ZoneCounter& zones, const VPC& vpc) {
  const auto& az = vpc.AvailabilityZones;
  if (az.PrivateCount < kMinAZs) {
    return Errorf("number of private AZs ({}) is less than the minimum allowed ({})",
                  az.PrivateCount, kMinAZs);
  }
  if (az.PublicCount < kMinAZs) {
    return Errorf("number of public AZs ({}) is less than the minimum allowed ({})", az.PublicCount,
                  kMinAZs);
  }
  if (az.PrivateCount > kMaxAZs) {
    return Errorf("number of private AZs ({}) is greater than the maximum allowed ({})",
                  az.PrivateCount, kMaxAZs);
  }
  if (az.PublicCount > kMaxAZs) {
    return Errorf("number of public AZs ({}) is greater than the maximum allowed ({})",
                  az.PublicCount, kMaxAZs);
  }
  // The plan itself, before any AWS call: a CIDR written with host bits can
  // carve subnets past the end of the VPC.
  if (net::ParseCIDR(vpc.CidrBlock).ok()) {
    auto plan = DescribeSubnets(vpc);
    // An unparsable CIDR or unsupported prefix is passed over here and reported by VerifyVPCNet at
    // the end, after the zone checks.
    if (!plan && !Is(plan.error(), ErrUnsupportedCIDRRange)) return plan.error();
  }
  int zone_number = az.PrivateCount;
  if (zones) {
    TQ_ASSIGN_OR_RETURN(zone_number, zones());
    // Every subnet needs a zone of its own.
    int wanted = std::max(az.PrivateCount, az.PublicCount);
    // Public and private subnets can share a zone, so the larger count decides: 1 private and 3
    // public need three zones. A count below the minimum is left to VerifyVPCNet, which has its
    // own message for it.
    if (zone_number >= kMinAZs && zone_number < wanted) {
      return Errorf(
          "only {} usable availability zones for {} private and {} public subnets, one per zone",
          zone_number, az.PrivateCount, az.PublicCount);
    }
  }
  return VerifyVPCNet(vpc.CidrBlock, zone_number);
}

Result<std::unique_ptr<VPCClient>> NewVPCClient(const Session& session, VPC vpc) {
  auto c = std::make_unique<VPCClient>();
  c->Sess = session.session;
  c->svc = std::make_shared<awslib::EC2>(session.session);
  c->VPC = std::move(vpc);
  c->State = std::make_shared<VPCState>();
  // The zone lookup runs inside Validate and uses svc and VPC of the new client, so those are set
  // above. A plain pointer is enough, since c still owns the client and the counter is not kept.
  // If validation fails, the client is destroyed and the caller gets the error.
  VPCClient* self = c.get();
  TQ_TRY(Validate(
      [self]() -> Result<int> {
        TQ_ASSIGN_OR_RETURN(auto zones, self->getAvailabilityZones(Background(), kMaxAZs));
        return static_cast<int>(zones.size());
      },
      c->VPC));
  return c;
}

Result<std::vector<std::string>> VPCClient::getAvailabilityZones(const Context& ctx, int limit) {
  auto zones = svc->DescribeAvailabilityZones(ctx);
  if (!zones) return Wrapf(zones.error(), "failed to get availability zones");
  std::vector<std::string> ids;
  for (const auto& z : *zones) {
    if (VPC.AvailabilityZones.Use(z.ZoneId)) ids.push_back(z.ZoneId);
  }
  // Sorting before the cut makes the choice independent of the order in which AWS lists the zones,
  // so repeated calls pick the same ones.
  std::sort(ids.begin(), ids.end());
  if (static_cast<int>(ids.size()) > limit) ids.resize(limit);
  return ids;
}

// A missing tag and a tag with an empty value both give an empty string.
std::string VPCClient::GetTag(const awslib::Vpc& vpc, std::string_view key) {
  for (const auto& t : vpc.Tags) {
    if (t.Key == key) return t.Value;
  }
  return "";
}

// The cached object is returned without asking AWS again, so changes made elsewhere do not show in
// this client. No match is a success with found unset, and the caller decides whether that is an
// error. More than one VPC left after PreferMarked is an error, since picking one could change the
// wrong network.
Result<VPCClient::Found> VPCClient::Get(const Context& ctx) {
  if (VPC.awsObj) return Found{VPC.awsObj, true};
  TQ_ASSIGN_OR_RETURN(auto vpcs, svc->DescribeVpcs(ctx, {{{"tag:Name", {VPC.Name}}}, {}}));
  if (vpcs.empty()) return Found{};
  PreferMarked(vpcs);
  if (vpcs.size() > 1) return Error("multiple matching VPCs");
  VPC.awsObj = vpcs.front();
  return Found{VPC.awsObj, true};
}

Owner VPCClient::NetworkOwnership() const {
  // Children are found by the names this network gives them, inside its
  // VPC: an earlier version's marked child under that name is its own.
  return {NetworkOwner(VPC.Name), [](std::string_view) { return true; }};
}

bool VPCClient::Owns(const std::vector<awslib::Tag>& tags) const {
  return Mine(DecideTags(tags, "", NetworkOwnership()));
}

Result<common::ReconcileResult> VPCClient::EnsureVPC(const Context& ctx) {
  // Set before the lookup so that a VPC created below carries the ownership tags from the start. A
  // VPC that exists already is not retagged here.
  for (auto& [k, v] : OwnedTags(NetworkOwnership())) VPC.Tags[k] = v;
  TQ_ASSIGN_OR_RETURN(Found found, Get(ctx));
  if (!found.found) {
    // The Name tag goes in with the creation itself, because the lookup in Get filters by it;
    // without it the next run would create a second VPC.
    auto made = svc->CreateVpc(ctx, VPC.CidrBlock,
                               {{"vpc", StringMapToEC2Tags(WithName(VPC.Tags, VPC.Name))}});
    if (!made) {
      return Errorf("error creating a new aws vpc {} - {}", VPC.Name, made.error().Text());
    }
    VPC.awsObj = *made;
    Tags tags;
    for (const auto& t : made->Tags) tags[t.Key] = t.Value;
    // From here on the tags are those AWS returned, so the "vpc-id" entry has to be added after
    // this replacement or it would be lost.
    VPC.Tags = std::move(tags);
  }
  State->VpcID = VPC.awsObj->VpcId;
  VPC.Tags["vpc-id"] = State->VpcID;
  // Read first so that a converged pass sends no write; a role whose
  // policy has no read (the platform's network role) sets both as before.
  auto on = [&](const std::string& attribute) -> Result<bool> {
    auto r = svc->DescribeVpcAttribute(ctx, State->VpcID, attribute);
    // A denied read counts as "off", which leads to the write below. Other errors end the pass.
    if (!r &&
        (IsAWSErr(r.error(), "UnauthorizedOperation") || IsAWSErr(r.error(), "AccessDenied"))) {
      return false;
    }
    return r;
  };
  TQ_ASSIGN_OR_RETURN(bool dns_support, on("enableDnsSupport"));
  // EC2 takes one of these attributes per request, and DNS hostnames need DNS support, so support
  // is switched on first.
  if (!dns_support) TQ_TRY(svc->ModifyVpcAttribute(ctx, State->VpcID, true, std::nullopt));
  TQ_ASSIGN_OR_RETURN(bool dns_hostnames, on("enableDnsHostnames"));
  if (!dns_hostnames) TQ_TRY(svc->ModifyVpcAttribute(ctx, State->VpcID, std::nullopt, true));
  return common::ReconcileResult{};
}

// Sends the tags that are new or have another value, so a repeated call with the same tags writes
// nothing. Tags on the VPC that are not in the argument stay.
Result<void> VPCClient::AddOrReplaceTags(const Context& ctx, const Tags& tags) {
  TQ_ASSIGN_OR_RETURN(Found found, Get(ctx));
  if (!found.found) return Errorf("vpc {} does not exist", VPC.Name);
  Tags changed;
  for (const auto& [k, v] : tags) {
    bool same = std::ranges::any_of(
        found.vpc->Tags, [&](const awslib::Tag& t) { return t.Key == k && t.Value == v; });
    if (!same) changed[k] = v;
  }
  if (changed.empty()) return Ok();
  TQ_TRY(svc->CreateTags(ctx, {found.vpc->VpcId}, StringMapToEC2Tags(changed)));
  for (auto& [k, v] : changed) {
    // Brings the cached object in line after the write succeeded. The old entry is removed first,
    // so that a changed key does not appear twice and a later call compares against the new value.
    std::erase_if(VPC.awsObj->Tags, [&](const awslib::Tag& t) { return t.Key == k; });
    VPC.awsObj->Tags.push_back({k, v});
  }
  return Ok();
}

Result<void> VPCClient::ensureSubnetRoute(const Context& ctx, const std::string& subnet_id,
                                          const awslib::RouteTable& table) {
  // The associations come from the table the caller passes in, so it should be freshly read; an
  // existing link to the subnet makes this a no-op.
  for (const auto& a : table.Associations) {
    if (a.SubnetId == subnet_id) return Ok();
  }
  auto r = svc->AssociateRouteTable(ctx, table.RouteTableId, subnet_id);
  if (!r) {
    return Wrapf(r.error(), "failed to associate route table {} with subnet {}", table.RouteTableId,
                 subnet_id);
  }
  return Ok();
}

std::string VPCClient::ControlPlaneSecurityGroupName() const {
  // A VPC named "demo" gives "demo-eks-cluster".
  return fmt::format("{}-{}", VPC.Name, "eks-cluster");
}

}  // namespace tq::utils::cloud::aws
