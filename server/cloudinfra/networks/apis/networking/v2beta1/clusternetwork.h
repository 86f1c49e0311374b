// ClusterNetwork: the cloud network (VPC, virtual network) clusters run in.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/cidr.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/group.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/references.h"

namespace tq::apis::networking::v2beta1 {

namespace core = tq::apis::core::v1alpha1;

using ClusterNetworkLayoutMode = std::string;
// Modes are plain strings, so a field can also hold text outside these constants; code that
// branches on a mode needs an answer for that.
inline constexpr std::string_view kLayoutModeAuto = "auto";
inline constexpr std::string_view kLayoutModeManual = "manual";

using ClusterNetworkSubnetType = std::string;
inline constexpr std::string_view kSubnetTypePrivate = "private";

using GCPSubnetDefaultSubnetName = std::string;
// Labels for GCPSecondarySubnetIPRanges::type. They are plural, unlike "pod" and "service" in
// cidr.h, so the two sets never compare equal and need mapping where they meet.
inline constexpr std::string_view kGCPSubnetPods = "pods";
inline constexpr std::string_view kGCPSubnetServices = "services";

using ClusterNetworkProviderType = std::string;

using ClusterNetworkGatewayIPV4Mode = std::string;
// Values for ClusterNetworkGatewayIPV4::mode. The text "auto" is shared with kLayoutModeAuto, but
// the two belong to different fields.
inline constexpr std::string_view kGatewayIPV4Auto = "auto";
inline constexpr std::string_view kGatewayIPV4Static = "static";
inline constexpr std::string_view kGatewayIPV4Allocate = "allocate";

struct ClusterNetworkLayout {
  ClusterNetworkLayoutMode mode;
  // Plain counters: after decoding, a count that was left out looks the same as an explicit 0.
  int64_t private_subnets = 0;
  int64_t public_subnets = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("mode", &ClusterNetworkLayout::mode),
                   json::Opt("privateSubnets", &ClusterNetworkLayout::private_subnets),
                   json::Opt("publicSubnets", &ClusterNetworkLayout::public_subnets)};
  // The defaulted comparison picks up new members by itself, while kJsonFields must be extended by
  // hand. This holds for the other records here as well.
  bool operator==(const ClusterNetworkLayout&) const = default;
};

struct ClusterNetworkIPv4 {
  // The network-wide ranges, which GetSubnets returns ahead of those of the subnets.
  IPv4CIDRBlocks cidr_blocks;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cidrBlocks", &ClusterNetworkIPv4::cidr_blocks)};
  bool operator==(const ClusterNetworkIPv4&) const = default;
};

struct GCPSecondarySubnetIPRanges {
  IPv4CIDR cidr_block;
  GCPSubnetDefaultSubnetName type;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cidrBlock", &GCPSecondarySubnetIPRanges::cidr_block),
                   json::Req("type", &GCPSecondarySubnetIPRanges::type)};
  bool operator==(const GCPSecondarySubnetIPRanges&) const = default;
};

struct ProviderDetailsSubnetIPv4GCP {
  // For HasSecondaryIPRanges an empty list is the same as having no GCP details at all.
  std::vector<GCPSecondarySubnetIPRanges> secondary_ip_ranges;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("secondaryIpRanges", &ProviderDetailsSubnetIPv4GCP::secondary_ip_ranges)};
  bool operator==(const ProviderDetailsSubnetIPv4GCP&) const = default;
};

struct ProviderDetailsSubnetIPv4 {
  // This optional lies inside another one in ClusterNetworkSubnetIPv4, so readers test the outer
  // and then the inner before reaching the ranges.
  std::optional<ProviderDetailsSubnetIPv4GCP> gcp;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("gcp", &ProviderDetailsSubnetIPv4::gcp)};
  bool operator==(const ProviderDetailsSubnetIPv4&) const = default;
};

struct ClusterNetworkSubnetIPv4 {
  // May be empty. GetSubnets then skips it, but FindSubnetByCIDR asked for an empty text returns
  // the first such subnet.
  IPv4CIDR cidr_block;
  // Stays 0 when no version was given.
  uint16_t ip_version = 0;
  ClusterNetworkSubnetType type;
  std::optional<ProviderDetailsSubnetIPv4> provider_details;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cidrBlock", &ClusterNetworkSubnetIPv4::cidr_block),
                   json::Opt("ipVersion", &ClusterNetworkSubnetIPv4::ip_version),
                   json::Req("type", &ClusterNetworkSubnetIPv4::type),
                   json::Opt("providerDetails", &ClusterNetworkSubnetIPv4::provider_details)};
  bool operator==(const ClusterNetworkSubnetIPv4&) const = default;
};

struct ClusterNetworkSubnet {
  // Key for FindSubnetByName. Uniqueness is not enforced here; among equal names the first in the
  // list wins.
  std::string name;
  std::string description;
  // Gathered by ClusterNetworkSpec::Locations, which compares the exact text.
  std::string location;
  ClusterNetworkSubnetIPv4 ipv4;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &ClusterNetworkSubnet::name),
                   json::Opt("description", &ClusterNetworkSubnet::description),
                   json::Req("location", &ClusterNetworkSubnet::location),
                   json::Req("ipv4", &ClusterNetworkSubnet::ipv4)};
  bool operator==(const ClusterNetworkSubnet&) const = default;

  // True only when GCP details are present and list at least one range; a gap at either level
  // gives false.
  bool HasSecondaryIPRanges() const;
  // Matches on the range text alone; `type` takes no part.
  std::pair<GCPSecondarySubnetIPRanges, bool> FindGCPSecondaryByCIDR(std::string_view cidr,
                                                                     std::string_view type) const;
};

struct ProviderDetailsAWS {
  // Absent and empty differ: a list given empty is still present.
  json::Nullable<std::vector<std::string>> availability_zone_ids;
  // A number of zones, held apart from the list of zone ids above. The record does not tie the two
  // together, so both can be set and differ.
  int64_t availability_zones = 0;
  int64_t nat_gateways = 0;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("availabilityZoneIDs", &ProviderDetailsAWS::availability_zone_ids),
                   json::Opt("availabilityZones", &ProviderDetailsAWS::availability_zones),
                   json::Opt("natGateways", &ProviderDetailsAWS::nat_gateways)};
  bool operator==(const ProviderDetailsAWS&) const = default;
};

struct ProviderDetailsAzure {
  std::string resource_group;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("resourceGroup", &ProviderDetailsAzure::resource_group)};
  bool operator==(const ProviderDetailsAzure&) const = default;
};

// Carries no data of its own: whether the optional in ProviderDetails is set is all it can tell.
struct ProviderDetailsGCP : EmptyRecord {};

struct ProviderDetails {
  // A text label beside the three optionals. The record does not make it agree with the one that
  // is set, so test the optional itself before reading it.
  ClusterNetworkProviderType type;
  std::optional<ProviderDetailsAWS> aws;
  std::optional<ProviderDetailsAzure> azure;
  std::optional<ProviderDetailsGCP> gcp;
  static constexpr auto kJsonFields = json::Fields{
      json::Req("type", &ProviderDetails::type), json::Opt("aws", &ProviderDetails::aws),
      json::Opt("azure", &ProviderDetails::azure), json::Opt("gcp", &ProviderDetails::gcp)};
  bool operator==(const ProviderDetails&) const = default;
};

struct ClusterNetworkGatewayAssociation {
  // Optional strings keep "not given" apart from "given empty". Subnet and location are
  // independent, so either, both or neither can be present.
  std::optional<std::string> subnet;
  std::optional<std::string> location;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("subnet", &ClusterNetworkGatewayAssociation::subnet),
                   json::Opt("location", &ClusterNetworkGatewayAssociation::location)};
  bool operator==(const ClusterNetworkGatewayAssociation&) const = default;
};

struct ClusterNetworkGatewayIPV4 {
  ClusterNetworkGatewayIPV4Mode mode;
  // Can be combined with any mode as far as this record goes; a rule such as "static needs
  // addresses" has to be checked by the code that uses it.
  std::vector<std::string> addresses;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("mode", &ClusterNetworkGatewayIPV4::mode),
                   json::Opt("addresses", &ClusterNetworkGatewayIPV4::addresses)};
  bool operator==(const ClusterNetworkGatewayIPV4&) const = default;
};

struct ClusterNetworkGatewayNATOptions {
  // Plain texts that are not checked here against the subnets of the network.
  std::vector<std::string> subnets;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("subnets", &ClusterNetworkGatewayNATOptions::subnets)};
  bool operator==(const ClusterNetworkGatewayNATOptions&) const = default;
};

struct ClusterNetworkGateway {
  // Always present as a record, even when neither its subnet nor its location is set.
  ClusterNetworkGatewayAssociation associate;
  ClusterNetworkGatewayIPV4 ipv4;
  // Absent options and options with an empty subnet list are different values and compare unequal.
  std::optional<ClusterNetworkGatewayNATOptions> nat;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("associate", &ClusterNetworkGateway::associate),
                   json::Req("ipv4", &ClusterNetworkGateway::ipv4),
                   json::Opt("nat", &ClusterNetworkGateway::nat)};
  bool operator==(const ClusterNetworkGateway&) const = default;
};

struct ClusterNetworkPrivateOptions {
  // Three states: absent, false and true. IsPrivateNetwork folds absent into false, so read the
  // field itself where the difference matters.
  std::optional<bool> enabled;
  // Kept whatever `enabled` says, so the presence of gateways does not make a network private.
  std::vector<ClusterNetworkGateway> gateways;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("enabled", &ClusterNetworkPrivateOptions::enabled),
                   json::Opt("gateways", &ClusterNetworkPrivateOptions::gateways)};
  bool operator==(const ClusterNetworkPrivateOptions&) const = default;
};

// An empty record, yet the route still lists "target" as a required key.
struct ClusterNetworkRouteTarget : EmptyRecord {};

struct ClusterNetworkRoute {
  std::string name;
  std::string description;
  // Where the route leads, not a range of the network: GetSubnets does not include it.
  IPv4CIDR cidr_block;
  ClusterNetworkRouteTarget target;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &ClusterNetworkRoute::name),
                   json::Opt("description", &ClusterNetworkRoute::description),
                   json::Req("cidrBlock", &ClusterNetworkRoute::cidr_block),
                   json::Req("target", &ClusterNetworkRoute::target)};
  bool operator==(const ClusterNetworkRoute&) const = default;
};

struct ClusterNetworkSpec {
  ClusterNetworkLayout layout;
  std::optional<CloudAccessConfigReference> cloud_access_config_ref;
  ClusterNetworkIPv4 ipv4;
  // The network's own location. Locations() reads only the subnets, so a network without subnets
  // yields an empty list there even when this is set.
  std::string location;
  std::string cloud_resource_name;
  std::string plan;
  // Stands apart from provider_details->type, and no check here keeps the two equal.
  std::string provider;
  // Details for the network as a whole. The GCP secondary ranges are not here but in the details
  // of each subnet.
  std::optional<ProviderDetails> provider_details;
  // The underscore is there because `private` is a C++ keyword; the JSON key is plain "private".
  std::optional<ClusterNetworkPrivateOptions> private_;
  // Absent and empty differ: a list given empty is still present.
  json::Nullable<std::vector<ClusterNetworkRoute>> routes;
  std::string stage;
  // Order matters: the Find methods return the first match, and GetSubnets and Locations follow
  // this order.
  std::vector<ClusterNetworkSubnet> subnets;
  // A std::map iterates in key order, so the order in which tags were added is not kept.
  std::map<std::string, std::string> tags;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("layout", &ClusterNetworkSpec::layout),
                   json::Opt("cloudAccessConfigRef", &ClusterNetworkSpec::cloud_access_config_ref),
                   json::Req("ipv4", &ClusterNetworkSpec::ipv4),
                   json::Req("location", &ClusterNetworkSpec::location),
                   json::Opt("cloudResourceName", &ClusterNetworkSpec::cloud_resource_name),
                   json::Opt("plan", &ClusterNetworkSpec::plan),
                   json::Req("provider", &ClusterNetworkSpec::provider),
                   json::Opt("providerDetails", &ClusterNetworkSpec::provider_details),
                   json::Opt("private", &ClusterNetworkSpec::private_),
                   json::Opt("routes", &ClusterNetworkSpec::routes),
                   json::Req("stage", &ClusterNetworkSpec::stage),
                   json::Opt("subnets", &ClusterNetworkSpec::subnets),
                   json::Opt("tags", &ClusterNetworkSpec::tags)};
  bool operator==(const ClusterNetworkSpec&) const = default;

  // Every range the network uses: the blocks, then each subnet's range
  // and its secondary ranges. Nothing is de-duplicated.
  std::vector<std::string> GetSubnets() const;
  // The flag tells whether a subnet was found. The subnet is a copy, so changing it does not alter
  // the spec.
  std::pair<ClusterNetworkSubnet, bool> FindSubnetByName(std::string_view name) const;
  // Exact text comparison: no normalisation of the range.
  std::pair<ClusterNetworkSubnet, bool> FindSubnetByCIDR(std::string_view cidr) const;
  // Asks each subnet in list order and stops at the first hit, so a range present in two subnets
  // is reported once and without saying which subnet held it.
  std::pair<GCPSecondarySubnetIPRanges, bool> FindGCPSecondaryByCIDR(std::string_view cidr,
                                                                     std::string_view type) const;
  // Distinct subnet locations in order of first appearance.
  std::vector<std::string> Locations() const;
};

struct ClusterNetworkStatusAWS {
  std::string account_id;
  // The ids and names are separate lists; the record does not promise that equal positions
  // describe the same zone.
  std::vector<std::string> availability_zone_ids;
  std::vector<std::string> availability_zone_names;
  std::vector<std::string> private_ipv4_addresses;
  std::vector<std::string> private_subnet_ids;
  std::vector<std::string> public_ipv4_addresses;
  std::vector<std::string> ipv4_egress_addresses;
  std::vector<std::string> public_subnet_ids;
  std::vector<std::string> security_group_ids;
  std::string vpc_id;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("accountID", &ClusterNetworkStatusAWS::account_id),
      json::Opt("availabilityZoneIDs", &ClusterNetworkStatusAWS::availability_zone_ids),
      json::Opt("availabilityZoneNames", &ClusterNetworkStatusAWS::availability_zone_names),
      json::Opt("privateIPV4Addresses", &ClusterNetworkStatusAWS::private_ipv4_addresses),
      json::Opt("privateSubnetIDs", &ClusterNetworkStatusAWS::private_subnet_ids),
      json::Opt("publicIPV4Addresses", &ClusterNetworkStatusAWS::public_ipv4_addresses),
      json::Opt("ipv4EgressAddresses", &ClusterNetworkStatusAWS::ipv4_egress_addresses),
      json::Opt("publicSubnetIDs", &ClusterNetworkStatusAWS::public_subnet_ids),
      json::Opt("securityGroupIDs", &ClusterNetworkStatusAWS::security_group_ids),
      json::Opt("vpcID", &ClusterNetworkStatusAWS::vpc_id)};
  bool operator==(const ClusterNetworkStatusAWS&) const = default;
};

struct ClusterNetworkStatusAzure {
  std::string virtual_network_id;
  std::vector<std::string> subnet_ids;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("virtualNetworkID", &ClusterNetworkStatusAzure::virtual_network_id),
                   json::Opt("subnetIDs", &ClusterNetworkStatusAzure::subnet_ids)};
  bool operator==(const ClusterNetworkStatusAzure&) const = default;
};

struct ClusterNetworkStatusGCPGateway {
  std::string name;
  // A plain string, unlike the optional location in ClusterNetworkGatewayAssociation, so an
  // unknown location shows as empty.
  std::string location;
  std::vector<std::string> addresses;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &ClusterNetworkStatusGCPGateway::name),
                   json::Opt("location", &ClusterNetworkStatusGCPGateway::location),
                   json::Opt("addresses", &ClusterNetworkStatusGCPGateway::addresses)};
  bool operator==(const ClusterNetworkStatusGCPGateway&) const = default;
};

struct ClusterNetworkStatusGCP {
  std::string name;
  std::string network_ref;
  std::vector<ClusterNetworkStatusGCPGateway> gateways;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("name", &ClusterNetworkStatusGCP::name),
                   json::Opt("networkRef", &ClusterNetworkStatusGCP::network_ref),
                   json::Opt("gateways", &ClusterNetworkStatusGCP::gateways)};
  bool operator==(const ClusterNetworkStatusGCP&) const = default;
};

// Has no operator==, unlike the records it holds per provider, so two statuses cannot be compared
// as a whole.
struct ClusterNetworkStatus {
  // Inlined next to "aws", "azure" and "gcp", so a common field must not use one of those keys.
  core::CommonStatus common;
  std::optional<ClusterNetworkStatusAWS> aws;
  std::optional<ClusterNetworkStatusAzure> azure;
  std::optional<ClusterNetworkStatusGCP> gcp;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ClusterNetworkStatus::common),
                                                   json::Opt("aws", &ClusterNetworkStatus::aws),
                                                   json::Opt("azure", &ClusterNetworkStatus::azure),
                                                   json::Opt("gcp", &ClusterNetworkStatus::gcp)};
};

// Breaks the cycle between kind and list: the kind needs the list's name first, and the list then
// builds on the complete kind.
struct ClusterNetworkList;
struct ClusterNetwork : core::Kind<ClusterNetwork, ClusterNetworkList> {
  // Namespaced, so a name identifies a network only together with its namespace.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "ClusterNetwork", "clusternetworks",
                                        core::kNamespaced};
  ClusterNetworkSpec spec;
  ClusterNetworkStatus status;
  static constexpr auto kJsonFields = core::KindFields<ClusterNetwork>(
      json::Req("spec", &ClusterNetwork::spec), json::Req("status", &ClusterNetwork::status));
  // Lets code that knows only the base class reach the common part of the status; valid as long as
  // this object lives.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // Group, version, kind, namespace and name as owned strings, so the result stays usable after
  // the network is gone. The type is written with `core::` because the method has the same name.
  core::Ownership Ownership() const;
  bool IsPrivateNetwork() const;
};
// Adds no filters of its own, unlike AssignableNetworkList.
struct ClusterNetworkList : core::KindList<ClusterNetworkList, ClusterNetwork> {};
// Goes with TQ_INSTANTIATE_KIND at the end of clusternetwork.cpp.
TQ_EXTERN_KIND(ClusterNetwork);

}  // namespace tq::apis::networking::v2beta1
