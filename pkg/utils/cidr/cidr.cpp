/*
 * Computes runs of equally sized networks by stepping from the last address of one to the first
 * address of the next. The GetSubnets and GetSubnet forms all end in Carve, which parses the base
 * as text and so rejects a bad address or prefix there. GetSubnetFromLast starts from an existing
 * network and checks the prefix itself.
 */
#include "pkg/utils/cidr/cidr.h"

namespace tq::utils::cidr {
namespace {

// The network of `prefix` bits after `n`, or nullopt when the address
// space ends first.
std::optional<net::IPNet> Next(const net::IPNet& n, int prefix) {
  net::IPNet holder = net::NetworkOf(net::LastAddress(n), prefix, n.bits);
  auto start = net::NextAddress(net::LastAddress(holder), n.bits);
  if (!start) return std::nullopt;
  return net::NetworkOf(*start, prefix, n.bits);
}

std::string ZeroAddress(int bits) { return bits == 32 ? "0.0.0.0" : "::"; }

Error Exhausted(int prefix, int bits) {
  return Errorf("cannot create network of x.x.x.x/{} from {}", prefix, ZeroAddress(bits));
}

Result<std::vector<net::IPNet>> Carve(const std::string& base_text, int prefix, int count) {
  std::string text = fmt::format("{}/{}", base_text, prefix);
  auto first = net::ParseCIDR(text);
  if (!first) {
    return Errorf("error working out first network from base {} and new bitmask of {} - {}",
                  base_text, prefix, first.error().Text());
  }
  std::vector<net::IPNet> out;
  net::IPNet cur = first->second;
  for (int i = 0; i < count; ++i) {
    if (i > 0) {
      auto next = Next(cur, prefix);
      if (!next) return Exhausted(prefix, cur.bits);
      cur = *next;
    }
    out.push_back(cur);
  }
  return out;
}

}  // namespace

bool IsCIDR(std::string_view text) { return net::ParseCIDR(text).ok(); }

Result<std::vector<net::IPNet>> GetSubnets(const net::IP& base, int prefix, int count) {
  return Carve(base.String(), prefix, count);
}

Result<net::IPNet> GetSubnet(const net::IP& base, int prefix) {
  TQ_ASSIGN_OR_RETURN(auto nets, GetSubnets(base, prefix, 1));
  return nets.front();
}

Result<std::vector<net::IPNet>> GetSubnets(std::string_view base, int prefix, int count) {
  return Carve(std::string(base), prefix, count);
}

Result<net::IPNet> GetSubnet(std::string_view base, int prefix) {
  TQ_ASSIGN_OR_RETURN(auto nets, GetSubnets(base, prefix, 1));
  return nets.front();
}

Result<net::IPNet> GetSubnetFromLast(const net::IPNet& network, int prefix) {
  if (prefix < 0 || prefix > network.bits) {
    return Errorf("cannot create network of x.x.x.x/{} from {}", prefix, network.String());
  }
  auto next = Next(network, prefix);
  if (!next) return Errorf("cannot create network of x.x.x.x/{} from {}", prefix, network.String());
  return *next;
}

}  // namespace tq::utils::cidr
