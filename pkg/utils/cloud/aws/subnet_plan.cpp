/*
 * Computes where the public and private subnets of a VPC lie, by arithmetic on the CIDR alone. The
 * VPC's prefix length picks a subnet size from two tables, and GenerateVPCSubnets lays out
 * consecutive blocks of that size from a base address. Public blocks come first, starting at the
 * address as written in the CIDR; the last of them then fixes where the private ones start. Each
 * plan is checked against the VPC before it is returned.
 */
#include "pkg/utils/cloud/aws/subnet_plan.h"

#include <map>

#include "pkg/utils/cidr/cidr.h"

namespace tq::utils::cloud::aws {

const Sentinel ErrUnsupportedCIDRRange("unsupported CIDR range - must be /16 - /24");

namespace {

// VPC prefix length -> subnet prefix length. A /23 VPC has /26 subnets of
// both kinds.
const std::map<int, int>& PublicSizes() {
  static const std::map<int, int> m{{16, 20}, {17, 21}, {18, 22}, {19, 23}, {20, 24},
                                    {21, 25}, {22, 26}, {23, 26}, {24, 28}};
  return m;
}
const std::map<int, int>& PrivateSizes() {
  // Except for /23, a VPC holds four private-size blocks. Three public subnets fit into the first,
  // which leaves three for the private ones: a /16 has four /18 blocks, and one /18 has room for
  // four /20. Changing one table means checking this sum against the other.
  static const std::map<int, int> m{{16, 18}, {17, 19}, {18, 20}, {19, 21}, {20, 22},
                                    {21, 23}, {22, 24}, {23, 26}, {24, 26}};
  return m;
}

// Tests both ends of the block, and the address width first so that IPv4 and IPv6 networks do not
// mix.
bool Inside(const net::IPNet& outer, const net::IPNet& inner) {
  return inner.bits == outer.bits && inner.prefix >= outer.prefix && outer.Contains(inner.ip) &&
         outer.Contains(net::LastAddress(inner));
}

}  // namespace

Result<int> GetNetMaskSize(std::string_view type, const net::IPNet& vpc) {
  const auto& table = type == kSubnetPublic ? PublicSizes() : PrivateSizes();
  // The tables are for IPv4, so a network of another address width is refused like an unsupported
  // prefix. A type other than "public" uses the private table.
  auto it = vpc.bits == 32 ? table.find(vpc.prefix) : table.end();
  if (it == table.end()) return Error(ErrUnsupportedCIDRRange);
  return it->second;
}

Result<std::vector<net::IPNet>> GenerateVPCSubnets(const net::IP& base, int count,
                                                   std::string_view type, const net::IPNet& vpc) {
  TQ_ASSIGN_OR_RETURN(int size, GetNetMaskSize(type, vpc));
  std::vector<net::IPNet> out;
  // The size lookup comes first, so an unsupported VPC fails even when no subnets are asked for.
  if (count <= 0) return out;
  auto first = cidr::GetSubnet(base, size);
  if (!first) {
    return first.error().Within(
        fmt::format("cannot find a valid network address starting {} with "
                    "mask of {}: {}",
                    base.String(), size, first.error().Text()));
  }
  out.push_back(*first);
  while (static_cast<int>(out.size()) < count) {
    auto next = cidr::GetSubnetFromLast(out.back(), size);
    if (!next) {
      return next.error().Within(
          fmt::format("cannot find a valid network address starting {} with mask of {}: {}",
                      out.back().String(), size, next.error().Text()));
    }
    out.push_back(*next);
  }
  // The tables keep a plan from the start of the VPC inside it, but a CIDR
  // written with host bits (10.0.40.0/16) starts further in.
  for (const auto& n : out) {
    if (!Inside(vpc, n)) {
      return Errorf("{} subnet {} lies outside the VPC network {}", type, n.String(), vpc.String());
    }
  }
  return out;
}

Result<PublicRanges> getPublicSubnetRanges(std::string_view cidr, int count) {  // NOLINT
  TQ_ASSIGN_OR_RETURN(auto parsed, net::ParseCIDR(cidr));
  PublicRanges r;
  r.vpc = parsed.second;
  // The first half of the parsed pair is the address with its host bits and the second the
  // network, so the plan starts at the former and is bounded by the latter.
  TQ_ASSIGN_OR_RETURN(r.subnets, GenerateVPCSubnets(parsed.first, count, kSubnetPublic, r.vpc));
  return r;
}

Result<std::vector<net::IPNet>> getPrivateSubnetRangesFromNets(  // NOLINT
    const std::vector<net::IPNet>& public_nets, const net::IPNet& vpc, int count) {
  if (public_nets.empty()) return Error("no public subnets to follow");
  const net::IPNet& last = public_nets.back();
  auto size = GetNetMaskSize(kSubnetPrivate, vpc);
  if (!size) {
    return size.error().Within(
        fmt::format("unable to establish private network size - {}", size.error().Text()));
  }
  auto start = cidr::GetSubnetFromLast(last, *size);
  if (!start) {
    return start.error().Within(
        fmt::format("error trying to work next subnet of size {} from {} - {}", *size,
                    last.String(), start.error().Text()));
  }
  return GenerateVPCSubnets(start->ip, count, kSubnetPrivate, vpc);
}

// Uses the last entry as the point to continue from, so the order of the list matters. One
// unreadable CIDR fails the whole call.
Result<std::vector<net::IPNet>> getPrivateSubnetRanges(  // NOLINT
    const std::vector<::tq::aws::Subnet>& public_subnets, const net::IPNet& vpc, int count) {
  std::vector<net::IPNet> nets;
  for (const auto& s : public_subnets) {
    auto parsed = net::ParseCIDR(s.CidrBlock);
    if (!parsed) {
      return parsed.error().Within(
          fmt::format("bad cidr on aws public subnet {} - {}", s.CidrBlock, parsed.error().Text()));
    }
    nets.push_back(parsed->second);
  }
  return getPrivateSubnetRangesFromNets(nets, vpc, count);
}

}  // namespace tq::utils::cloud::aws
