// Address ranges of the networking group: CIDR texts, lists of them and
// ranges labelled with their use.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/record.h"
#include "lib/net/ip.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/codec.h"

namespace tq::apis::networking::v2beta1 {

// What a range is used for; compared exactly.
using AssignableNetworkType = std::string;
inline constexpr std::string_view kNetworkTypeNode = "node";
inline constexpr std::string_view kNetworkTypeService = "service";
inline constexpr std::string_view kNetworkTypePod = "pod";

// One address range in CIDR notation; validity is asked, never assumed.
struct IPv4CIDR : std::string {
  using std::string::string;
  IPv4CIDR() = default;
  IPv4CIDR(std::string s) : std::string(std::move(s)) {}  // NOLINT

  const std::string& String() const { return *this; }
  // The address as written and its network, or the parser's error.
  Result<std::pair<net::IP, net::IPNet>> Parse() const;
  bool IsValid() const;
  // The number after the one "/", or 0; the address is not looked at.
  int64_t MaskSize() const;
  // 2^(address bits - prefix); 0 when that does not fit in 64 bits.
  Result<uint64_t> AddressCount() const;
};

struct IPv4CIDRs : std::vector<IPv4CIDR> {
  using std::vector<IPv4CIDR>::vector;
  std::vector<std::string> Strings() const;
};

struct IPv4CIDRBlock {
  AssignableNetworkType type;
  IPv4CIDR cidr;
  int64_t size = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &IPv4CIDRBlock::type), json::Req("cidr", &IPv4CIDRBlock::cidr),
                   json::Req("size", &IPv4CIDRBlock::size)};
  bool operator==(const IPv4CIDRBlock&) const = default;
};

// Ordered: every query answers in list order.
struct IPv4CIDRBlocks : std::vector<IPv4CIDRBlock> {
  using std::vector<IPv4CIDRBlock>::vector;

  IPv4CIDRs GetNetworks() const;
  IPv4CIDRs GetNetworksOfType(std::string_view type) const;
  // Grouped by type in argument order.
  IPv4CIDRs GetNetworksOfTypes(std::initializer_list<std::string_view> types) const;
  IPv4CIDR GetFirstNetworkOfType(std::string_view type) const;
  bool HasNetworkOfType(std::string_view type) const;
  bool HasRequiredNetworks(std::initializer_list<std::string_view> types) const;
};

}  // namespace tq::apis::networking::v2beta1
