// IP addresses and networks with the parsing and printing rules of Go's
// net package (ParseIP, ParseCIDR, IP.String, IPNet.String): dotted IPv4
// with leading zeros refused, IPv6 text with "::" and an optional trailing
// dotted part, no zones.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/result.h"

namespace tq::net {

// An address held in 16 bytes; IPv4 addresses are IPv4-mapped
// (::ffff:a.b.c.d), as Go holds them.
class IP {
 public:
  IP() = default;
  explicit IP(const std::array<uint8_t, 16>& bytes) : b_(bytes) {}
  static IP V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  static IP V4(uint32_t value);

  // True for an IPv4 (IPv4-mapped) address.
  bool Is4() const;
  // The IPv4 address as a number; only meaningful when Is4().
  uint32_t V4Value() const;
  const std::array<uint8_t, 16>& Bytes() const { return b_; }
  // Dotted form for IPv4, RFC 5952 form for IPv6.
  std::string String() const;

  bool operator==(const IP&) const = default;

 private:
  std::array<uint8_t, 16> b_{};
};

// An address range: the network address (host bits cleared) and the
// prefix length within an address family of `bits` (32 or 128) bits.
struct IPNet {
  IP ip;
  int prefix = 0;
  int bits = 32;

  std::string String() const;
  bool Contains(const IP& addr) const;
  // The number of addresses, or 0 when it does not fit in 64 bits.
  uint64_t AddressCount() const;
  bool operator==(const IPNet&) const = default;
};

// The address in `s`, or nullopt when it is not one.
std::optional<IP> ParseIP(std::string_view s);
// The address as written and its network; the error text is Go's
// "invalid CIDR address: <s>".
Result<std::pair<IP, IPNet>> ParseCIDR(std::string_view s);

// The network of `prefix` bits (within `bits`) that holds `addr`.
IPNet NetworkOf(const IP& addr, int prefix, int bits);
// The last address of the network (all host bits set).
IP LastAddress(const IPNet& net);
// The address after `addr` within an address family of `bits`; nullopt
// when adding one wraps around to the all-zero address.
std::optional<IP> NextAddress(const IP& addr, int bits);

}  // namespace tq::net
