// ClusterNetworkPlan: the platform-wide template cluster networks are made
// from, with an example network and capacity per stage in its status.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::apis::networking::v2beta1 {

// The field is Nullable rather than a plain map, so `{}` decodes to a set `value` holding an empty
// map, while a missing key leaves `value` unset. Test `value.has_value()` before reading the map.
struct PlanProviderDetailsAWS {
  // Absent and empty differ: a map given empty is still present.
  json::Nullable<std::map<std::string, std::vector<std::string>>> availability_zone_ids_by_region;
  static constexpr auto kJsonFields = json::Fields{json::Opt(
      "availabilityZoneIDsByRegion", &PlanProviderDetailsAWS::availability_zone_ids_by_region)};
};

struct PlanProviderDetails {
  std::optional<PlanProviderDetailsAWS> aws;
  static constexpr auto kJsonFields = json::Fields{json::Opt("aws", &PlanProviderDetails::aws)};
};

struct ClusterNetworkPlanSpec {
  std::string summary;
  PlanProviderDetails plan_provider_details;
  std::vector<std::string> assignable_networks;
  // The underscore is needed because `template` is a C++ keyword; the JSON key has none.
  ClusterNetworkSpec template_;
  // Req and Opt differ in writing: a Req key appears even when its value is zero, an Opt key is
  // then left out. Under the default options a missing Req key is no error, so a spec holding just
  // planProviderDetails still decodes.
  static constexpr auto kJsonFields =
      json::Fields{json::Req("summary", &ClusterNetworkPlanSpec::summary),
                   json::Req("planProviderDetails", &ClusterNetworkPlanSpec::plan_provider_details),
                   json::Opt("assignableNetworks", &ClusterNetworkPlanSpec::assignable_networks),
                   json::Req("template", &ClusterNetworkPlanSpec::template_)};
};

struct ClusterNetworkCapacity {
  std::string stage;
  // Being Req, a stage without capacity is written as `"hasCapacity":false` instead of losing the
  // key.
  bool has_capacity = false;
  std::string details;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("stage", &ClusterNetworkCapacity::stage),
                   json::Req("hasCapacity", &ClusterNetworkCapacity::has_capacity),
                   json::Opt("details", &ClusterNetworkCapacity::details)};
  // Stage is compared letter for letter here, unlike in HasCapacityForStage: entries for `dev` and
  // `DEV` are unequal, though a lookup treats them as one stage.
  bool operator==(const ClusterNetworkCapacity&) const = default;
};

// The result tells two kinds of "no" apart: false with an entry means the stage is listed without
// capacity, false with nullopt means it is not listed. The base std::vector has no virtual
// destructor, so never delete one of these through a pointer to the vector.
struct ClusterNetworkCapacities : std::vector<ClusterNetworkCapacity> {
  using std::vector<ClusterNetworkCapacity>::vector;
  // The first entry whose stage equals `stage` without regard to case
  // decides; later entries for the same stage are never consulted.
  std::pair<bool, std::optional<ClusterNetworkCapacity>> HasCapacityForStage(
      std::string_view stage) const;
};

using ClusterNetworkDetailSubnetTypes = std::string;
// These are values for ClusterNetworkDetailSubnet::type. That field is a plain string, so the type
// system does not confine it to this set.
inline constexpr std::string_view kDetailSubnetEKSPrivate = "EKSPrivate";
inline constexpr std::string_view kDetailSubnetEKSPublic = "EKSPublic";
inline constexpr std::string_view kDetailSubnetNode = "SubnetNode";
inline constexpr std::string_view kDetailSubnetAKSInternalService = "AKSInternalService";
inline constexpr std::string_view kDetailSubnetGKEService = "SecondarySubnetGKEService";
inline constexpr std::string_view kDetailSubnetGKEPod = "SecondarySubnetGKEPod";

struct ClusterNetworkDetailSubnet {
  ClusterNetworkDetailSubnetTypes type;
  IPv4CIDR cidr;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("type", &ClusterNetworkDetailSubnet::type),
                   json::Req("cidr", &ClusterNetworkDetailSubnet::cidr)};
};

struct ClusterNetworkDetailSubnetAWS {
  // Inlined in JSON, so type and cidr sit on the same level as availabilityZone and natGateway; in
  // C++ they are still reached through `subnet`.
  ClusterNetworkDetailSubnet subnet;
  std::string availability_zone;
  // Absent and false both read as false; a plain bool cannot keep them apart.
  bool nat_gateway = false;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ClusterNetworkDetailSubnetAWS::subnet),
                   json::Opt("availabilityZone", &ClusterNetworkDetailSubnetAWS::availability_zone),
                   json::Opt("natGateway", &ClusterNetworkDetailSubnetAWS::nat_gateway)};
};

struct ClusterNetworkDetailsAWS {
  IPv4CIDR cidr;
  std::vector<ClusterNetworkDetailSubnetAWS> subnets;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cidr", &ClusterNetworkDetailsAWS::cidr),
                   json::Opt("subnets", &ClusterNetworkDetailsAWS::subnets)};
};

struct ClusterNetworkDetailsAzure {
  IPv4CIDR cidr;
  std::vector<ClusterNetworkDetailSubnet> subnets;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cidr", &ClusterNetworkDetailsAzure::cidr),
                   json::Opt("subnets", &ClusterNetworkDetailsAzure::subnets)};
};

struct ClusterNetworkDetailsGCP {
  IPv4CIDR cidr;
  std::vector<ClusterNetworkDetailSubnet> subnets;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("cidr", &ClusterNetworkDetailsGCP::cidr),
                   json::Opt("subnets", &ClusterNetworkDetailsGCP::subnets)};
};

// One optional block per cloud. The struct does not limit how many are set, so a reader must test
// the block it wants before using it.
struct ClusterNetworkDetail {
  std::optional<ClusterNetworkDetailsAWS> aws_vpc;
  std::optional<ClusterNetworkDetailsAzure> azure_virtual_network;
  std::optional<ClusterNetworkDetailsGCP> gcp_vpc;
  static constexpr auto kJsonFields =
      json::Fields{json::Opt("awsVPC", &ClusterNetworkDetail::aws_vpc),
                   json::Opt("azureVirtualNetwork", &ClusterNetworkDetail::azure_virtual_network),
                   json::Opt("gcpVPC", &ClusterNetworkDetail::gcp_vpc)};
};

struct ClusterNetworkPlanStatus {
  // Inlined, so the common fields appear directly under `status` with no `common` key.
  core::CommonStatus common;
  std::optional<ClusterNetworkDetail> example_network;
  ClusterNetworkCapacities capacity;
  static constexpr auto kJsonFields =
      json::Fields{json::Inline(&ClusterNetworkPlanStatus::common),
                   json::Opt("exampleNetwork", &ClusterNetworkPlanStatus::example_network),
                   json::Opt("capacity", &ClusterNetworkPlanStatus::capacity)};
};

// Declared ahead because the kind names its list type as a template argument, while the list in
// turn needs the kind.
struct ClusterNetworkPlanList;
struct ClusterNetworkPlan : core::Kind<ClusterNetworkPlan, ClusterNetworkPlanList> {
  // Global scope means `Info().namespaced` is false: a plan is not tied to a namespace, while the
  // ClusterNetwork kind is.
  static constexpr core::KindInfo kInfo{kGroup, kVersion, "ClusterNetworkPlan",
                                        "clusternetworkplans", core::kGlobalScope};
  ClusterNetworkPlanSpec spec;
  ClusterNetworkPlanStatus status;
  static constexpr auto kJsonFields =
      core::KindFields<ClusterNetworkPlan>(json::Req("spec", &ClusterNetworkPlan::spec),
                                           json::Req("status", &ClusterNetworkPlan::status));
  // Points into this object, so writes through it change `status`, and it must not outlive the
  // plan.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
  // Plans default to Success; ClusterNetwork returns false here and reports the status the server
  // sent.
  bool DefaultsToSuccess() const override { return true; }
};
struct ClusterNetworkPlanList : core::KindList<ClusterNetworkPlanList, ClusterNetworkPlan> {};
TQ_EXTERN_KIND(ClusterNetworkPlan);

}  // namespace tq::apis::networking::v2beta1
