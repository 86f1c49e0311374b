/*
 * Checks the AWS validator's findings on networks and plans, and how the AWS spec manager fills a
 * spec and copies status. The validation tests are tables: a row changes a fresh, valid object,
 * and the complete ordered list of field errors is compared, so an extra, missing or reordered
 * finding fails. Network findings come back inside the returned error, while plan findings are
 * collected in a record the caller passes in. The spec manager tests run its calls on nearly empty
 * objects, to tell values it fills in from values it keeps.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/aws/validator.h"

#include <gtest/gtest.h>

#include <functional>

#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "serverinfra/apihandlers/field_errors_test.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;
using apihandlers::fieldcheck::FieldErrors;
using apihandlers::fieldcheck::FieldErrorsOf;

// The baseline the validator accepts, as the "valid" row proves. The layout reads mode, private
// subnets, public subnets; both counts are 3, so Aws(n, 3, 3) agrees with it and a row need only
// alter what it tests.
networking::ClusterNetwork Network() {
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "net";
  n.spec.stage = "dev";
  n.spec.provider = "aws";
  n.spec.location = "eu-west-2";
  n.spec.layout = {"auto", 3, 3};
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
  return n;
}

// Replaces whatever provider details n had. The zone id list stays nil until a caller touches it
// with Get(), which is how a row chooses between no list and an empty one. The returned reference
// points into n and dies if the details are emplaced again.
networking::ProviderDetailsAWS& Aws(networking::ClusterNetwork& n, int64_t zones, int64_t nat) {
  auto& d = n.spec.provider_details.emplace();
  d.type = "aws";
  auto& aws = d.aws.emplace();
  aws.availability_zones = zones;
  aws.nat_gateways = nat;
  return aws;
}

TEST(AwsNetworkIsValid, FindingsInOrder) {
  // Zones and NAT gateways are both measured against the private subnet count, so their findings
  // share this text.
  const std::string pn = "must be equal to spec.subnets.privateSubnets";
  struct Case {
    std::string name;
    std::function<void(networking::ClusterNetwork&)> change;
    FieldErrors want;
  };
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {}},
      {"manual with no public subnets passes",
       [](auto& n) {
         // Two private subnets satisfy the minimum, and the rule about public subnets holds only
         // in "auto" mode, so 0 public ones pass here.
         n.spec.layout = {"manual", 2, 0};
       },
       {}},
      {"auto with no public subnets, one private",
       [](auto& n) {
         // One private and no public subnet break two rules at once; the finding on public subnets
         // has to come first.
         n.spec.layout = {"auto", 1, 0};
       },
       {{"spec.layout.subnets.publicSubnets", "invalidValue",
         "must be greater than 0 in \"auto\" mode"},
        {"spec.layout.subnets.privateSubnets", "invalidValue", "must be greater than 1"}}},
      {"details without aws",
       [](auto& n) { n.spec.provider_details.emplace().type = "aws"; },
       {{"spec.providerDetails.aws", "invalidValue", "must be set"}}},
      {"nat gateways differ",
       [](auto& n) { Aws(n, 3, 2); },
       {{"spec.providerDetails.aws.natGateways", "invalidValue", pn}}},
      {"zones and ids differ",
       [](auto& n) { Aws(n, 2, 3).availability_zone_ids.Get() = {"euw2-az1"}; },
       {{"spec.providerDetails.aws.availabilityZones", "invalidValue", pn},
        {"spec.providerDetails.aws.availabilityZoneIDs", "invalidValue",
         "length must be equal to spec.providerDetails.availabilityZones"}}},
      {"an empty id list is present",
       [](auto& n) { Aws(n, 3, 3).availability_zone_ids.Get(); },
       {{"spec.providerDetails.aws.availabilityZoneIDs", "invalidValue",
         "length must be equal to spec.providerDetails.availabilityZones"}}},
      {"shared checks come first and alone",
       [](auto& n) { n.spec.stage = ""; },
       {{"spec.stage", "required", "missing required field"}}},
  };
  auto v = NewValidator();
  for (const Case& c : cases) {
    networking::ClusterNetwork n = Network();
    c.change(n);
    Result<void> r = v->IsValid(Context(), n);
    // EXPECT lets the remaining rows run after a failure, and the row's name tells which one
    // failed.
    EXPECT_EQ(FieldErrorsOf(r), c.want) << c.name;
  }
  // The table compares field errors only, so the summary message of the error is checked apart, on
  // a network with one private subnet. The ASSERT must come before r.error() is read.
  networking::ClusterNetwork n = Network();
  n.spec.layout.private_subnets = 1;
  auto r = v->IsValid(Context(), n);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(As<apiserver::types::Error>(r.error())->message, "clusternetwork invalid");
}

// IsPlanValid returns success even when the plan is bad: its result says that the check ran, and
// the findings are in verr. A caller that looks at the result alone would miss them.
TEST(AwsNetworkIsPlanValid, FindingsInOrder) {
  struct Case {
    std::string name;
    std::function<void(networking::ClusterNetworkPlan&)> change;
    FieldErrors want;
  };
  // Sets the zone count on the plan's template and leaves the zone ids nil. Like Aws, it replaces
  // earlier details, so a row calls it before adding ids through the returned reference.
  auto zones = [](networking::ClusterNetworkPlan& p, int64_t n) -> networking::ProviderDetailsAWS& {
    auto& d = p.spec.template_.provider_details.emplace();
    d.type = "aws";
    auto& aws = d.aws.emplace();
    aws.availability_zones = n;
    return aws;
  };
  const std::string by_region = "spec.planProviderDetails.aws.availabilityZoneIDsByRegion";
  const std::string mismatch =
      "all regions must specify a number of availability zone IDs equal to the number of "
      "availability zones required by this plan";
  const std::vector<Case> cases = {
      {"valid", [](auto&) {}, {}},
      {"node block too small and azure details",
       [](auto& p) {
         // A longer prefix is a smaller network: /26 has 64 addresses, where the required /24 has
         // 256.
         p.spec.template_.ipv4.cidr_blocks = {{"node", "10.0.0.0/26", 0}};
         p.spec.template_.provider_details.emplace().azure.emplace();
       },
       {{"spec.template.ipv4.cidrBlocks[0].cidr", "invalidValue",
         "CIDR \"10.0.0.0/26\" specifies a network that is too small, must be at least /24"},
        {"spec.template.providerDetails.azure", "invalidValue", "field must not be defined"}}},
      {"zone ids without a location",
       [&](auto& p) {
         // The baseline plan has a location, so it must be cleared to reach this rule. Get()
         // leaves the id list present but empty, which is already enough to demand a single
         // location; 0 ids against 3 zones adds no finding of its own here.
         p.spec.template_.location = "";
         zones(p, 3).availability_zone_ids.Get();
       },
       {{"spec.template.location", "invalidValue",
         "a single location (aws region) must be specified when availabilityZoneIDs are "
         "specified"}}},
      {"two of three regions short: one finding",
       [&](auto& p) {
         // Three zones are required, and eu-west-1 and us-east-1 list two ids each. The finding is
         // about the map as a whole, so two short regions still give one entry.
         zones(p, 3);
         p.spec.plan_provider_details.aws.emplace().availability_zone_ids_by_region.Get() = {
             {"eu-west-1", {"a", "b"}}, {"eu-west-2", {"a", "b", "c"}}, {"us-east-1", {"a", "b"}}};
       },
       {{by_region, "invalidValue", mismatch}}},
      {"empty map with zero zones",
       [&](auto& p) {
         // The map's presence alone demands a zone count, even with no region in it, and a count
         // of 0 is treated as not set.
         zones(p, 0);
         p.spec.plan_provider_details.aws.emplace().availability_zone_ids_by_region.Get();
       },
       {{"spec.template.providerDetails.aws.availabilityZones", "required",
         "must set the number of availability zones when setting availabilityZoneIDsByRegion"}}},
      {"map without aws template details",
       [&](auto& p) {
         // With no aws block in the template there is no zone count to match the one id, and the
         // finding is the mismatch, not the missing count of the row above.
         p.spec.plan_provider_details.aws.emplace().availability_zone_ids_by_region.Get() = {
             {"eu-west-1", {"a"}}};
       },
       {{by_region, "invalidValue", mismatch}}},
  };
  auto v = NewValidator();
  for (const Case& c : cases) {
    networking::ClusterNetworkPlan plan;
    plan.spec.template_.location = "eu-west-2";
    plan.spec.template_.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
    c.change(plan);
    apiserver::types::Error verr;
    ASSERT_TRUE(v->IsPlanValid(plan, verr).ok());
    EXPECT_EQ(verr.field_errors, c.want) << c.name;
  }
  // Findings already in the record are not added again.
  networking::ClusterNetworkPlan plan;
  // This plan has no node block and no location, and gives two findings. The second call gets the
  // same record and must leave it at 2, where plain appending would make 4.
  plan.spec.template_.ipv4.cidr_blocks = {{"pod", "10.0.0.0/16", 0}};
  apiserver::types::Error verr;
  ASSERT_TRUE(v->IsPlanValid(plan, verr).ok());
  ASSERT_TRUE(v->IsPlanValid(plan, verr).ok());
  EXPECT_EQ(verr.field_errors.size(), 2u);
}

TEST(AwsNetworkSpecManager, InitialSpecFromPlanAndDefaults) {
  auto m = NewNetworkSpecManager();
  EXPECT_EQ(m->RequiresNetRanges(), (std::vector<std::string>{"node"}));
  networking::ClusterNetworkPlan plan;
  // Only eu-west-1 is mapped, so the networks below show both a region with ids and one without.
  plan.spec.plan_provider_details.aws.emplace().availability_zone_ids_by_region.Get() = {
      {"eu-west-1", {"euw1-az1", "euw1-az2", "euw1-az3"}}};

  networking::ClusterNetwork n;
  n.spec.location = "eu-west-1";
  // Only the public count is given: the 2 must survive while the mode becomes "auto" and the
  // private count becomes 3.
  n.spec.layout.public_subnets = 2;
  m->SetInitialNetworkSpec(n, plan);
  EXPECT_EQ(n.spec.provider, "aws");
  EXPECT_EQ(n.spec.layout, (networking::ClusterNetworkLayout{"auto", 3, 2}));
  ASSERT_TRUE(n.spec.provider_details && n.spec.provider_details->aws);
  EXPECT_EQ(n.spec.provider_details->type, "aws");
  EXPECT_EQ(n.spec.provider_details->aws->availability_zones, 3);
  // The gateway count comes out as 3, not as the 2 public subnets asked for.
  EXPECT_EQ(n.spec.provider_details->aws->nat_gateways, 3);
  EXPECT_EQ(n.spec.provider_details->aws->availability_zone_ids.value,
            (std::vector<std::string>{"euw1-az1", "euw1-az2", "euw1-az3"}));

  networking::ClusterNetwork other;
  other.spec.location = "eu-west-2";
  m->SetInitialNetworkSpec(other, plan);
  // A region the plan does not map leaves the ids nil. An empty list would not do, because IsValid
  // compares the length of a list that is present with the zone count.
  EXPECT_TRUE(other.spec.provider_details->aws->availability_zone_ids.IsNil());

  networking::ClusterNetwork kept;
  kept.spec.location = "eu-west-1";
  // A zone count of 0 stands for not set and is filled with 3, while the 2 gateways, the caller's
  // own id and the custom type are kept, although the plan has ids for this region.
  Aws(kept, 0, 2).availability_zone_ids.Get() = {"mine"};
  kept.spec.provider_details->type = "custom";
  m->SetInitialNetworkSpec(kept, plan);
  EXPECT_EQ(kept.spec.provider_details->aws->availability_zone_ids.value,
            (std::vector<std::string>{"mine"}));
  EXPECT_EQ(kept.spec.provider_details->aws->availability_zones, 3);
  EXPECT_EQ(kept.spec.provider_details->aws->nat_gateways, 2);
  EXPECT_EQ(kept.spec.provider_details->type, "custom");

  networking::ClusterNetwork existing;
  // An existing network is completed without a plan. Its zone count follows the private subnets, 2
  // here and not the default 3, and a type already present stays.
  existing.spec.layout.private_subnets = 2;
  existing.spec.provider_details.emplace().type = "x";
  m->SetExistingNetworkSpec(existing);
  EXPECT_EQ(existing.spec.provider_details->type, "x");
  EXPECT_EQ(existing.spec.provider_details->aws->availability_zones, 2);
}

TEST(AwsNetworkSpecManager, ClusterStatusCopiesOnlyTheAwsBlock) {
  auto m = NewNetworkSpecManager();
  compute::Cluster cluster;
  networking::ClusterNetwork n;
  // With no AWS status to copy, the cluster must not even gain an empty network status.
  m->UpdateClusterNetworkStatus(cluster, n);
  EXPECT_FALSE(cluster.status.cluster_network.has_value());
  n.status.aws.emplace().vpc_id = "vpc-1";
  // Both provider blocks are set, so the last check can show that the azure one is left behind.
  n.status.azure.emplace().virtual_network_id = "x";
  m->UpdateClusterNetworkStatus(cluster, n);
  ASSERT_TRUE(cluster.status.cluster_network.has_value());
  EXPECT_EQ(cluster.status.cluster_network->aws->vpc_id, "vpc-1");
  EXPECT_FALSE(cluster.status.cluster_network->azure.has_value());
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::aws
