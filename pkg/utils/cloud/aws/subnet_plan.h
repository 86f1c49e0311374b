// The subnet layout of a platform VPC, carved from its CIDR without any AWS
// call: one to three public and one to three private subnets, their sizes
// fixed by the VPC's prefix length.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/aws/ec2.h"
#include "lib/base/result.h"
#include "lib/net/ip.h"

namespace tq::utils::cloud::aws {

inline constexpr std::string_view kSubnetPublic = "public";
inline constexpr std::string_view kSubnetPrivate = "private";

// "unsupported CIDR range - must be /16 - /24".
extern const Sentinel ErrUnsupportedCIDRRange;

// The prefix length of a subnet of that type ("public" or "private") in
// the VPC network.
Result<int> GetNetMaskSize(std::string_view type, const net::IPNet& vpc);

// `count` consecutive subnets of the type's size, the first one holding
// `base`. Every subnet must lie inside the VPC network.
Result<std::vector<net::IPNet>> GenerateVPCSubnets(const net::IP& base, int count,
                                                   std::string_view type, const net::IPNet& vpc);

struct PublicRanges {
  net::IPNet vpc;
  std::vector<net::IPNet> subnets;
};
// The VPC network and its public subnets; the first holds the address as
// written in the CIDR.
Result<PublicRanges> getPublicSubnetRanges(std::string_view cidr, int count);  // NOLINT
// The private subnets, starting after the private-size block that holds
// the last public network (the list must not be empty).
Result<std::vector<net::IPNet>> getPrivateSubnetRangesFromNets(  // NOLINT
    const std::vector<net::IPNet>& public_nets, const net::IPNet& vpc, int count);
// The same after the public subnets as they exist in AWS.
Result<std::vector<net::IPNet>> getPrivateSubnetRanges(  // NOLINT
    const std::vector<::tq::aws::Subnet>& public_subnets, const net::IPNet& vpc, int count);

}  // namespace tq::utils::cloud::aws
