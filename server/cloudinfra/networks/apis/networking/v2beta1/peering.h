// PeeringRule and Peering: connections from cluster networks to other
// networks or gateways.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "lib/kube/selector.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::apis::networking::v2beta1 {

using PeeringRuleConnectionType = std::string;
inline constexpr std::string_view kConnectionPeering = "peering";
inline constexpr std::string_view kConnectionGateway = "gateway";

using PeeringSubnetFilter = std::map<std::string, std::string>;

struct ExternalNetworkPeer {
  std::string account;
  std::string location;
  std::string identifier;
  IPv4CIDRs routes;
  std::map<std::string, std::string> route_table_selectors;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("account", &ExternalNetworkPeer::account),
                   json::Req("location", &ExternalNetworkPeer::location),
                   json::Req("identifier", &ExternalNetworkPeer::identifier),
                   json::Opt("routes", &ExternalNetworkPeer::routes),
                   json::Opt("routeTableSelectors", &ExternalNetworkPeer::route_table_selectors)};
};

struct PeeringProviderDetailsAzure {
  bool enable_use_remote_gateway = false;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("enableUseRemoteGateway", &PeeringProviderDetailsAzure::enable_use_remote_gateway)};
};

struct PeeringProviderDetails {
  std::optional<PeeringProviderDetailsAzure> azure;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("azure", &PeeringProviderDetails::azure)};
};

struct PeeringRuleDirect {
  std::optional<bool> enable_auto_approval;
  std::optional<ExternalNetworkPeer> network;
  PeeringSubnetFilter subnets;
  std::optional<PeeringProviderDetails> provider_details;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("enableAutoApproval", &PeeringRuleDirect::enable_auto_approval),
                   json::Opt("network", &PeeringRuleDirect::network),
                   json::Opt("subnets", &PeeringRuleDirect::subnets),
                   json::Opt("providerDetails", &PeeringRuleDirect::provider_details)};
};

struct PeeringGatewayProviderDetailsAWS {
  // Absent counts as false (DNS support is on only without these details).
  std::optional<bool> enable_dns;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("enableDNS", &PeeringGatewayProviderDetailsAWS::enable_dns)};
};

struct PeeringGatewayProviderDetails {
  std::optional<PeeringGatewayProviderDetailsAWS> aws;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("aws", &PeeringGatewayProviderDetails::aws)};
};

struct PeeringRuleGateway {
  std::string identifier;
  std::optional<bool> enable_auto_approval;
  std::string location;
  IPv4CIDRs routes;
  std::map<std::string, std::string> route_table_selectors;
  std::optional<PeeringGatewayProviderDetails> provider_details;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("identifier", &PeeringRuleGateway::identifier),
                   json::Opt("enableAutoApproval", &PeeringRuleGateway::enable_auto_approval),
                   json::Opt("location", &PeeringRuleGateway::location),
                   json::Req("routes", &PeeringRuleGateway::routes),
                   json::Opt("routeTableSelectors", &PeeringRuleGateway::route_table_selectors),
                   json::Opt("providerDetails", &PeeringRuleGateway::provider_details)};
};

struct PeeringRuleConnection {
  PeeringRuleConnectionType type;
  std::optional<PeeringRuleGateway> gateway;
  std::optional<PeeringRuleDirect> peering;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &PeeringRuleConnection::type),
                   json::Opt("gateway", &PeeringRuleConnection::gateway),
                   json::Opt("peering", &PeeringRuleConnection::peering)};

  // The type and the matching settings must agree.
  bool IsPeering() const;
  bool IsGatewayAttachment() const;
};

struct PeeringRuleFilters {
  core::ResourceAllocation allocation;
  kube::LabelSelector selectors;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("allocation", &PeeringRuleFilters::allocation),
                   json::Req("selectors", &PeeringRuleFilters::selectors)};
};

struct PeeringRuleSpec {
  std::optional<CloudAccessConfigReference> cloud_access_config_ref;
  PeeringRuleConnection connection;
  std::optional<PeeringRuleFilters> filters;  // written as null when absent
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("cloudAccessConfigRef", &PeeringRuleSpec::cloud_access_config_ref),
                   json::Req("connection", &PeeringRuleSpec::connection),
                   json::Req("filters", &PeeringRuleSpec::filters)};
};

struct PeeringRuleStatus {
  core::CommonStatus common;
  std::optional<std::string> connection_id;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&PeeringRuleStatus::common),
                   json::Opt("connectionID", &PeeringRuleStatus::connection_id)};
};

struct PeeringSpec {
  std::optional<CloudAccessConfigReference> cloud_access_config_ref;
  PeeringRuleConnection connection;
  core::Ownership network_ref;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("cloudAccessConfigRef", &PeeringSpec::cloud_access_config_ref),
                   json::Req("connection", &PeeringSpec::connection),
                   json::Req("networkRef", &PeeringSpec::network_ref)};
};

struct PeeringStatus {
  core::CommonStatus common;
  std::string peering_id;
  static constexpr auto kJsonFields = json::Fields{
      json::Inline(&PeeringStatus::common), json::Opt("peeringID", &PeeringStatus::peering_id)};
};

struct PeeringRuleList;
struct PeeringRule : core::Kind<PeeringRule, PeeringRuleList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "PeeringRule", "peeringrules",
                                        core::kGlobalScope};
  PeeringRuleSpec spec;
  PeeringRuleStatus status;
  static constexpr auto kJsonFields = core::KindFields<PeeringRule>(
      json::Req("spec", &PeeringRule::spec), json::Req("status", &PeeringRule::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct PeeringRuleList : core::KindList<PeeringRuleList, PeeringRule> {};
TQ_EXTERN_KIND(PeeringRule);

struct PeeringList;
struct Peering : core::Kind<Peering, PeeringList> {
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "Peering", "peerings", core::kNamespaced};
  PeeringSpec spec;
  PeeringStatus status;
  static constexpr auto kJsonFields = core::KindFields<Peering>(
      json::Req("spec", &Peering::spec), json::Req("status", &Peering::status));
  core::CommonStatus* GetCommonStatus() override { return &status.common; }

  // "<namespace>-<name>".
  std::string CloudResourceName() const;
};
struct PeeringList : core::KindList<PeeringList, Peering> {};
TQ_EXTERN_KIND(Peering);

}  // namespace tq::apis::networking::v2beta1
