/*
 * Tests the Azure validator and spec manager through their factory functions, with no server or
 * cloud behind them. Plan cases run from a table and compare rendered findings in order, while the
 * network test reads findings from the returned error's payload. The spec manager test calls the
 * same steps twice on one network, so its later checks depend on the state left by earlier ones.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
using ::testing::ElementsAre;
using VError = apiserver::types::Error;

// Renders each finding as "field: message" in its original order. The error code is left out, so
// these tests do not check it.
std::vector<std::string> Findings(const VError& verr) {
  std::vector<std::string> out;
  for (const auto& fe : verr.field_errors) out.push_back(fe.field + ": " + fe.message);
  return out;
}

TEST(AzureValidatorTest, PlanBlocksAndReservedServiceRanges) {
  struct Case {
    std::string name;
    networking::IPv4CIDRBlocks blocks;
    bool gcp_details = false;
    std::vector<std::string> want;  // findings outside the block-size rule
  };
  const std::vector<Case> cases{
      {"clean", {{"node", "10.0.0.0/16", 0}, {"service", "172.16.0.0/20", 0}}, false, {}},
      {"second block reserved",
       {{"node", "10.0.0.0/16", 0}, {"service", "172.30.0.0/20", 0}},
       false,
       {"spec.template.ipv4.cidrBlocks[1]: service range overlaps with Azure AKS reserved range "
        "172.30.0.0/16"}},
      {"two reserved ranges in order",
       {{"service", "172.16.0.0/12", 0}, {"node", "10.0.0.0/16", 0}},
       false,
       {"spec.template.ipv4.cidrBlocks[0]: service range overlaps with Azure AKS reserved range "
        "172.30.0.0/16",
        "spec.template.ipv4.cidrBlocks[0]: service range overlaps with Azure AKS reserved range "
        "172.31.0.0/16"}},
      {"unparsable once",
       {{"node", "10.0.0.0/16", 0}, {"service", "bad", 0}, {"service", "worse", 0}},
       false,
       {"spec.template.ipv4.cidrBlocks: invalid fixed service range"}},
      {"size alone is not checked", {{"node", "10.0.0.0/16", 0}, {"service", "", 20}}, false, {}},
      {"gcp details refused",
       {{"node", "10.0.0.0/16", 0}, {"service", "172.16.0.0/20", 0}},
       true,
       {"spec.template.providerDetails.gcp: field must not be defined"}},
  };
  for (const auto& c : cases) {
    networking::ClusterNetworkPlan plan;
    plan.spec.template_.ipv4.cidr_blocks = c.blocks;
    // An empty gcp object is enough to trigger the refusal, since its presence is what counts and
    // not its content.
    if (c.gcp_details) plan.spec.template_.provider_details.emplace().gcp.emplace();
    VError verr;
    // The call must succeed even in the cases that expect findings, because those are reported
    // through verr and not through the result.
    ASSERT_TRUE(NewValidator()->IsPlanValid(plan, verr).ok());
    std::vector<std::string> got;
    // Keeps just the overlap, parse and provider findings. Others, such as those on block size,
    // come from the shared block check and would tie this table to its wording.
    for (const auto& f : Findings(verr)) {
      if (f.find("overlaps") != std::string::npos || f.find("invalid fixed") != std::string::npos ||
          f.find("providerDetails") != std::string::npos) {
        got.push_back(f);
      }
    }
    EXPECT_EQ(got, c.want) << c.name;
    // The filter above hides the size finding, so the unfiltered count is what shows that the
    // overlap loop still ran after the size check had complained.
    if (c.name == "two reserved ranges in order") {
      // /12 is also larger than the /13 a service block may be.
      EXPECT_GT(verr.field_errors.size(), c.want.size());
    }
    // An empty filtered list could still hide a size finding, so this case also requires that
    // nothing at all was reported.
    if (c.name == "clean") {
      EXPECT_TRUE(verr.field_errors.empty());
    }
  }
}

TEST(AzureValidatorTest, AutoModeNeedsPrivateAndRefusesPublicSubnets) {
  // The shared checks run before the Azure ones, so this network has to pass them for the layout
  // findings to be reached.
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "net";
  n.spec.stage = "dev";
  n.spec.provider = "azure";
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
  // Zero private and one public subnet break both auto mode rules together, which shows that the
  // first finding does not stop the second check.
  n.spec.layout = {"auto", 0, 1};
  auto r = NewValidator()->IsValid(Context(), n);
  ASSERT_FALSE(r.ok());
  const auto* verr = r.error().Payload<VError>();
  ASSERT_NE(verr, nullptr) << r.error().Text();
  EXPECT_THAT(
      Findings(*verr),
      ElementsAre("spec.subnets.privateSubnets: must be greater than 0 in \"auto\" mode",
                  "spec.subnets.publicSubnets: public subnets are not supported in \"auto\" "
                  "mode"));
  // The counts stay at 0 and 1, so success here shows that the mode alone switches the two rules
  // on.
  n.spec.layout.mode = "manual";
  EXPECT_TRUE(NewValidator()->IsValid(Context(), n).ok());
}

TEST(AzureSpecManagerTest, FillsDefaultsAndKeepsACallersGroup) {
  auto m = NewNetworkSpecManager();
  EXPECT_THAT(m->RequiresNetRanges(), ElementsAre("node", "service"));
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "management";
  n.spec.location = "uksouth";
  // An empty plan is enough, since the Azure defaults come from the network itself.
  m->SetInitialNetworkSpec(n, {});
  EXPECT_EQ(n.spec.provider, "azure");
  EXPECT_EQ(n.spec.layout.mode, "auto");
  EXPECT_EQ(n.spec.layout.private_subnets, 1);
  EXPECT_EQ(n.spec.provider_details->type, "azure");
  EXPECT_EQ(n.spec.provider_details->azure->resource_group, "tq-management-uksouth");

  // A second call on a filled spec must leave the caller's group alone and not rebuild it from
  // name and location.
  n.spec.provider_details->azure->resource_group = "mine";
  m->SetInitialNetworkSpec(n, {});
  EXPECT_EQ(n.spec.provider_details->azure->resource_group, "mine");

  ::tq::apis::compute::v2beta1::Cluster cluster;
  // The network has no Azure status yet, so the cluster's network status must stay unset rather
  // than become an empty object.
  m->UpdateClusterNetworkStatus(cluster, n);
  EXPECT_FALSE(cluster.status.cluster_network.has_value());
  n.status.azure.emplace().virtual_network_id = "vnet";
  n.status.azure->subnet_ids = {"s1"};
  // With a status in place the same call now copies it, subnet ids included, into the cluster.
  m->UpdateClusterNetworkStatus(cluster, n);
  EXPECT_EQ(cluster.status.cluster_network->azure->subnet_ids, std::vector<std::string>{"s1"});
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
