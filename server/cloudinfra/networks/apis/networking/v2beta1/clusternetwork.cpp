/*
 * Searches and summarises the description of a cloud network: its subnets, address ranges,
 * locations, owner identity and private flag. Each search walks its list in order and returns a
 * copy of the first match with true, or a default-constructed value with false, so callers must
 * look at the flag first. GCP secondary ranges sit behind two optionals, and both are tested
 * before the list is touched.
 */
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

#include <algorithm>

namespace tq::apis::networking::v2beta1 {

bool ClusterNetworkSubnet::HasSecondaryIPRanges() const {
  const auto& pd = ipv4.provider_details;
  return pd && pd->gcp && !pd->gcp->secondary_ip_ranges.empty();
}

std::pair<GCPSecondarySubnetIPRanges, bool> ClusterNetworkSubnet::FindGCPSecondaryByCIDR(
    std::string_view cidr, std::string_view /*type*/) const {
  const auto& pd = ipv4.provider_details;
  if (pd && pd->gcp) {
    for (const auto& r : pd->gcp->secondary_ip_ranges) {
      if (r.cidr_block == cidr) return {r, true};
    }
  }
  return {{}, false};
}

std::vector<std::string> ClusterNetworkSpec::GetSubnets() const {
  std::vector<std::string> out = ipv4.cidr_blocks.GetNetworks().Strings();
  for (const auto& s : subnets) {
    // Only a subnet's own range is left out when empty; network blocks and secondary ranges are
    // passed on as they stand.
    if (!s.ipv4.cidr_block.empty()) out.push_back(s.ipv4.cidr_block);
    const auto& pd = s.ipv4.provider_details;
    if (pd && pd->gcp) {
      for (const auto& r : pd->gcp->secondary_ip_ranges) out.push_back(r.cidr_block);
    }
  }
  return out;
}

std::pair<ClusterNetworkSubnet, bool> ClusterNetworkSpec::FindSubnetByName(
    std::string_view name) const {
  for (const auto& s : subnets) {
    if (s.name == name) return {s, true};
  }
  return {{}, false};
}

std::pair<ClusterNetworkSubnet, bool> ClusterNetworkSpec::FindSubnetByCIDR(
    std::string_view cidr) const {
  for (const auto& s : subnets) {
    if (s.ipv4.cidr_block == cidr) return {s, true};
  }
  return {{}, false};
}

std::pair<GCPSecondarySubnetIPRanges, bool> ClusterNetworkSpec::FindGCPSecondaryByCIDR(
    std::string_view cidr, std::string_view type) const {
  for (const auto& s : subnets) {
    auto found = s.FindGCPSecondaryByCIDR(cidr, type);
    if (found.second) return found;
  }
  return {{}, false};
}

std::vector<std::string> ClusterNetworkSpec::Locations() const {
  std::vector<std::string> out;
  for (const auto& s : subnets) {
    // Searching the output keeps the order of first appearance: locations a, b, a give a, b. An
    // empty location is collected like the others.
    if (std::find(out.begin(), out.end(), s.location) == out.end()) out.push_back(s.location);
  }
  return out;
}

core::Ownership ClusterNetwork::Ownership() const {
  // The kind constants are string views, so they are copied into owning strings here.
  return {std::string(kGroup), std::string(kVersion), std::string(kInfo.kind), GetNamespace(),
          GetName()};
}

bool ClusterNetwork::IsPrivateNetwork() const {
  // Missing private options and a missing `enabled` both count as not private.
  return spec.private_ && spec.private_->enabled.value_or(false);
}

TQ_INSTANTIATE_KIND(ClusterNetwork);

}  // namespace tq::apis::networking::v2beta1
