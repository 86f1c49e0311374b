/*
 * Parses, prints and calculates with addresses, each held as 16 bytes in network order. The
 * parsers consume a string view from the front, a number at a time, and end in an IP. Arithmetic
 * turns those bytes into a 128-bit integer, applies a mask of host bits and turns the result back.
 * Because an IPv4 address sits in the low 32 bits, one set of masks serves both families, as long
 * as callers pass the right family width.
 */
#include "lib/net/ip.h"

#include <fmt/format.h>

namespace tq::net {
namespace {

using U128 = unsigned __int128;

// Stopping here keeps the next step within an int: n is at most kBig - 1 before it is multiplied
// by 10 or 16.
constexpr int kBig = 0xFFFFFF;

// Go's dtoi: decimal digits, at least one, stopping at kBig.
struct Num {
  int value;
  // Characters consumed, which callers use to advance their view and to spot leading zeros.
  size_t width;
  bool ok;
};

Num DecimalPrefix(std::string_view s) {
  int n = 0;
  size_t i = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    if (n >= kBig) return {kBig, i, false};
  }
  if (i == 0) return {0, 0, false};
  return {n, i, true};
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Num HexPrefix(std::string_view s) {
  int n = 0;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    int d = HexDigit(s[i]);
    if (d < 0) break;
    n = n * 16 + d;
    if (n >= kBig) return {0, i, false};
  }
  if (i == 0) return {0, 0, false};
  return {n, i, true};
}

std::optional<IP> ParseIPv4(std::string_view s) {
  uint8_t p[4];
  for (int i = 0; i < 4; ++i) {
    if (s.empty()) return std::nullopt;
    if (i > 0) {
      if (s[0] != '.') return std::nullopt;
      s.remove_prefix(1);
    }
    Num n = DecimalPrefix(s);
    if (!n.ok || n.value > 0xFF) return std::nullopt;
    // A lone "0" has width 1 and passes; "00" and "01" do not.
    if (n.width > 1 && s[0] == '0') return std::nullopt;  // leading zero
    s.remove_prefix(n.width);
    p[i] = static_cast<uint8_t>(n.value);
  }
  if (!s.empty()) return std::nullopt;
  return IP::V4(p[0], p[1], p[2], p[3]);
}

std::optional<IP> ParseIPv6(std::string_view s) {
  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return IP(ip);
  }
  int i = 0;
  // i is the next byte to fill and moves two bytes per group; ellipsis is the byte offset where
  // "::" stood, or -1.
  while (i < 16) {
    Num n = HexPrefix(s);
    if (!n.ok || n.value > 0xFFFF) return std::nullopt;
    // A dot after the digits means a dotted tail. The hex reading is dropped, and ParseIPv4 reads
    // the same digits again because s has not been advanced.
    if (n.width < s.size() && s[n.width] == '.') {
      // Without "::" the tail must fill exactly bytes 12 to 15, so six groups have to come before
      // it.
      if (ellipsis < 0 && i != 12) return std::nullopt;
      if (i + 4 > 16) return std::nullopt;
      auto v4 = ParseIPv4(s);
      if (!v4) return std::nullopt;
      for (int k = 0; k < 4; ++k) ip[i + k] = v4->Bytes()[12 + k];
      s = {};
      i += 4;
      break;
    }
    ip[i] = static_cast<uint8_t>(n.value >> 8);
    ip[i + 1] = static_cast<uint8_t>(n.value);
    i += 2;
    s.remove_prefix(n.width);
    if (s.empty()) break;
    // Refuses a single colon at the end, as in "1:", and makes the s[0] below valid.
    if (s[0] != ':' || s.size() == 1) return std::nullopt;
    s.remove_prefix(1);
    if (s[0] == ':') {
      if (ellipsis >= 0) return std::nullopt;
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  if (!s.empty()) return std::nullopt;
  if (i < 16) {
    if (ellipsis < 0) return std::nullopt;
    int n = 16 - i;
    // Moves the groups after "::" to the end, last byte first so that none is overwritten before
    // it is copied. For "1::2", i is 4, ellipsis 2 and n 12: bytes 2 and 3 go to 14 and 15, then
    // bytes 2 to 13 are zeroed.
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis + n - 1; j >= ellipsis; --j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return std::nullopt;  // "::" must stand for at least one group
  }
  return IP(ip);
}

U128 ToU128(const IP& ip) {
  U128 v = 0;
  for (uint8_t b : ip.Bytes()) v = (v << 8) | b;
  return v;
}

IP FromU128(U128 v) {
  std::array<uint8_t, 16> b{};
  for (int i = 15; i >= 0; --i) {
    b[i] = static_cast<uint8_t>(v & 0xFF);
    v >>= 8;
  }
  return IP(b);
}

// The bits of an address family that belong to its hosts under `prefix`.
U128 HostMask(int prefix, int bits) {
  int host = bits - prefix;
  if (host <= 0) return 0;
  // Shifting a 128-bit value by 128 is undefined, so the full mask has its own case. An IPv4 /22
  // has 10 host bits and takes the last line, giving 1023.
  if (host >= 128) return ~U128{0};
  return (U128{1} << host) - 1;
}

// The family's bits of the 128-bit value: the low 32 for IPv4.
U128 FamilyMask(int bits) { return bits >= 128 ? ~U128{0} : HostMask(0, bits); }

}  // namespace

IP IP::V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  std::array<uint8_t, 16> bytes{};
  bytes[10] = 0xFF;
  bytes[11] = 0xFF;
  bytes[12] = a;
  bytes[13] = b;
  bytes[14] = c;
  bytes[15] = d;
  return IP(bytes);
}

IP IP::V4(uint32_t v) {
  return V4(static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v));
}

bool IP::Is4() const {
  for (int i = 0; i < 10; ++i) {
    if (b_[i] != 0) return false;
  }
  return b_[10] == 0xFF && b_[11] == 0xFF;
}

uint32_t IP::V4Value() const {
  return (uint32_t{b_[12]} << 24) | (uint32_t{b_[13]} << 16) | (uint32_t{b_[14]} << 8) |
         uint32_t{b_[15]};
}

std::string IP::String() const {
  if (Is4()) return fmt::format("{}.{}.{}.{}", b_[12], b_[13], b_[14], b_[15]);
  // The longest run of zero groups (the first of equal runs) becomes "::",
  // but never a single group.
  int e0 = -1, e1 = -1;
  for (int i = 0; i < 16; i += 2) {
    int j = i;
    while (j < 16 && b_[j] == 0 && b_[j + 1] == 0) j += 2;
    // Strictly longer, so the first of equal runs wins. Group j is non-zero or past the end, so
    // the loop's own step can skip it.
    if (j > i && j - i > e1 - e0) {
      e0 = i;
      e1 = j;
      i = j;
    }
  }
  if (e1 - e0 <= 2) e0 = e1 = -1;
  std::string out;
  for (int i = 0; i < 16; i += 2) {
    if (i == e0) {
      out += "::";
      // Jumps to the first group after the run, which is printed below without another colon.
      i = e1;
      if (i >= 16) break;
    } else if (i > 0) {
      out += ':';
    }
    out += fmt::format("{:x}", (b_[i] << 8) | b_[i + 1]);
  }
  return out;
}

std::string IPNet::String() const {
  // As Go: an IPv4-mapped network prints as IPv4 with the IPv4 part of the
  // mask.
  int shown = prefix;
  if (ip.Is4() && bits == 128) shown = prefix > 96 ? prefix - 96 : 0;
  return fmt::format("{}/{}", ip.String(), shown);
}

bool IPNet::Contains(const IP& addr) const {
  if (bits == 32 && !addr.Is4()) return false;
  // The mask also keeps the 96 bits above an IPv4 address, so they are compared too.
  U128 keep = ~HostMask(prefix, bits);
  return (ToU128(addr) & keep) == (ToU128(ip) & keep);
}

uint64_t IPNet::AddressCount() const {
  int host = bits - prefix;
  // A shift by 64 is undefined, and 2^64 would not fit: a /64 of IPv6 gives 0, a /65 gives 2^63.
  if (host >= 64) return 0;
  return uint64_t{1} << host;
}

std::optional<IP> ParseIP(std::string_view s) {
  for (char c : s) {
    if (c == '.') return ParseIPv4(s);
    if (c == ':') return ParseIPv6(s);
  }
  return std::nullopt;
}

Result<std::pair<IP, IPNet>> ParseCIDR(std::string_view s) {
  auto invalid = [&] { return Errorf("invalid CIDR address: {}", s); };
  size_t slash = s.find('/');
  if (slash == std::string_view::npos) return invalid();
  std::string_view addr = s.substr(0, slash), mask = s.substr(slash + 1);
  int bits = 32;
  auto ip = ParseIPv4(addr);
  if (!ip) {
    bits = 128;
    ip = ParseIPv6(addr);
  }
  Num n = DecimalPrefix(mask);
  // The width check refuses text after the length, as in "8/1". A length of "08" passes as 8.
  if (!ip || !n.ok || n.width != mask.size() || n.value > bits) return invalid();
  return std::pair{*ip, NetworkOf(*ip, n.value, bits)};
}

IPNet NetworkOf(const IP& addr, int prefix, int bits) {
  U128 v = ToU128(addr) & ~HostMask(prefix, bits);
  return IPNet{FromU128(v), prefix, bits};
}

IP LastAddress(const IPNet& net) {
  return FromU128(ToU128(net.ip) | HostMask(net.prefix, net.bits));
}

std::optional<IP> NextAddress(const IP& addr, int bits) {
  U128 family = FamilyMask(bits);
  U128 v = ToU128(addr);
  U128 low = ((v & family) + 1) & family;
  if (low == 0) return std::nullopt;
  return FromU128((v & ~family) | low);
}

}  // namespace tq::net
