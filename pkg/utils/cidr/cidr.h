// Carving consecutive, equally sized networks out of an address range.
#pragma once

#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/net/ip.h"

namespace tq::utils::cidr {

// True exactly when the text is CIDR notation (an address, "/", a prefix
// length); host bits may be set.
bool IsCIDR(std::string_view text);

// `count` consecutive networks of prefix length `prefix`, the first one
// holding `base`.
Result<std::vector<net::IPNet>> GetSubnets(const net::IP& base, int prefix, int count);
// GetSubnets(base, prefix, 1)'s only network.
Result<net::IPNet> GetSubnet(const net::IP& base, int prefix);
// The network of prefix length `prefix` that follows `network`.
Result<net::IPNet> GetSubnetFromLast(const net::IPNet& network, int prefix);

// Variants taking the base address as text; an empty or invalid text fails
// as GetSubnets does.
Result<std::vector<net::IPNet>> GetSubnets(std::string_view base, int prefix, int count);
Result<net::IPNet> GetSubnet(std::string_view base, int prefix);

}  // namespace tq::utils::cidr
