/*
 * Answers questions about address ranges held as text and about ordered lists of labelled ranges.
 * Validity and address counts go through the CIDR parser, while MaskSize reads the number after
 * the slash by itself and so also answers for text the parser refuses. List queries scan front to
 * back, compare types exactly and return copies.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/cidr.h"

#include <algorithm>
#include <charconv>

#include "lib/base/gofmt.h"

namespace tq::apis::networking::v2beta1 {

Result<std::pair<net::IP, net::IPNet>> IPv4CIDR::Parse() const { return net::ParseCIDR(*this); }

bool IPv4CIDR::IsValid() const { return Parse().ok(); }

int64_t IPv4CIDR::MaskSize() const {
  std::string_view s = *this;
  size_t slash = s.find('/');
  if (slash == std::string_view::npos || s.find('/', slash + 1) != std::string_view::npos) {
    return 0;
  }
  std::string_view num = s.substr(slash + 1);
  // A leading "+" is accepted as a sign, like a "-".
  bool negative = false;
  if (!num.empty() && (num[0] == '+' || num[0] == '-')) {
    negative = num[0] == '-';
    num.remove_prefix(1);
  }
  if (num.empty()) return 0;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
  // Trailing characters and overflow both end in 0, so a 0 from here may mean "/0" or an
  // unreadable number.
  if (ec != std::errc() || p != num.data() + num.size()) return 0;
  constexpr uint64_t kMax = static_cast<uint64_t>(INT64_MAX);
  if (negative) {
    if (v > kMax + 1) return 0;
    // The negative side reaches one further than the positive, and negating 2^63 as int64_t would
    // overflow, hence the separate INT64_MIN.
    return v == kMax + 1 ? INT64_MIN : -static_cast<int64_t>(v);
  }
  if (v > kMax) return 0;
  return static_cast<int64_t>(v);
}

Result<uint64_t> IPv4CIDR::AddressCount() const {
  auto parsed = Parse();
  if (!parsed) {
    return parsed.error().Within(
        fmt::format("failed to parse CIDR block {}: {}", Quote(*this), parsed.error().Text()));
  }
  return parsed->second.AddressCount();
}

std::vector<std::string> IPv4CIDRs::Strings() const { return {begin(), end()}; }

IPv4CIDRs IPv4CIDRBlocks::GetNetworks() const {
  IPv4CIDRs out;
  for (const auto& b : *this) out.push_back(b.cidr);
  return out;
}

IPv4CIDRs IPv4CIDRBlocks::GetNetworksOfType(std::string_view type) const {
  IPv4CIDRs out;
  for (const auto& b : *this) {
    if (b.type == type) out.push_back(b.cidr);
  }
  return out;
}

IPv4CIDRs IPv4CIDRBlocks::GetNetworksOfTypes(std::initializer_list<std::string_view> types) const {
  IPv4CIDRs out;
  for (auto t : types) {
    auto part = GetNetworksOfType(t);
    // A type named twice contributes its ranges twice.
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

IPv4CIDR IPv4CIDRBlocks::GetFirstNetworkOfType(std::string_view type) const {
  for (const auto& b : *this) {
    if (b.type == type) return b.cidr;
  }
  // A matching block with an empty range gives the same answer; HasNetworkOfType tells the two
  // apart.
  return {};
}

bool IPv4CIDRBlocks::HasNetworkOfType(std::string_view type) const {
  return std::any_of(begin(), end(), [&](const IPv4CIDRBlock& b) { return b.type == type; });
}

bool IPv4CIDRBlocks::HasRequiredNetworks(std::initializer_list<std::string_view> types) const {
  return std::all_of(types.begin(), types.end(),
                     [&](std::string_view t) { return HasNetworkOfType(t); });
}

}  // namespace tq::apis::networking::v2beta1
