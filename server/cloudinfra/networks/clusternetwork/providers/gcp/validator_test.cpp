/*
 * Exercises the validator and the spec manager through their factories, with objects built in
 * memory and no cloud or cluster. Plans are checked by the exact list of fields reported, since
 * IsPlanValid returns success even for a bad plan. Networks are checked by the result and the
 * error payload inside it. The spec manager test reuses one network through several calls, so its
 * later expectations depend on the earlier steps.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "pkg/apiserver/types/validation.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

namespace networking = ::tq::apis::networking::v2beta1;
using ::testing::ElementsAre;
using VError = apiserver::types::Error;

// Each case lists the fields expected in error, in order; an empty list means the plan is
// accepted.
TEST(GcpValidatorTest, PlanBlockSizesTypesAndDetails) {
  struct Case {
    std::string node, pod, service;
    std::string details;  // "aws", "azure", "gcp" or empty
    std::vector<std::string> fields;
  };
  const std::string kBlocks = "spec.template.ipv4.cidrBlocks";
  // The first two cases sit on the limits: node /16, pod /9 and service /28, then node /28, pod
  // /24 and service /16. The next four go one bit past a limit, for example /15 and /29 for the
  // node block. A missing service block is reported on the list as a whole, because there is no
  // entry to point at.
  const std::vector<Case> cases{
      {"10.0.0.0/16", "10.8.0.0/9", "10.1.0.0/28", "", {}},
      {"10.0.0.0/28", "10.8.0.0/24", "10.1.0.0/16", "gcp", {}},
      {"10.0.0.0/15", "10.8.0.0/9", "10.1.0.0/28", "", {kBlocks + "[0].cidr"}},
      {"10.0.0.0/29", "10.8.0.0/9", "10.1.0.0/28", "", {kBlocks + "[0].cidr"}},
      {"10.0.0.0/16", "10.0.0.0/8", "10.1.0.0/28", "", {kBlocks + "[1].cidr"}},
      {"10.0.0.0/16", "10.8.0.0/25", "10.1.0.0/28", "", {kBlocks + "[1].cidr"}},
      {"10.0.0.0/16", "10.8.0.0/9", "", "", {kBlocks}},
      {"10.0.0.0/16", "10.8.0.0/9", "10.1.0.0/28", "aws", {"spec.template.providerDetails.aws"}},
      {"10.0.0.0/16",
       "10.8.0.0/9",
       "10.1.0.0/28",
       "azure",
       {"spec.template.providerDetails.azure"}},
  };
  for (const auto& c : cases) {
    networking::ClusterNetworkPlan plan;
    auto& blocks = plan.spec.template_.ipv4.cidr_blocks;
    // The order fixes the indexes in the expected fields: node is [0] and pod is [1].
    blocks = {{"node", c.node, 0}, {"pod", c.pod, 0}};
    if (!c.service.empty()) blocks.push_back({"service", c.service, 0});
    if (!c.details.empty()) {
      auto& d = plan.spec.template_.provider_details.emplace();
      if (c.details == "aws") d.aws.emplace();
      if (c.details == "azure") d.azure.emplace();
      if (c.details == "gcp") d.gcp.emplace();
    }
    VError verr;
    // Must hold for the bad plans too, because their problems arrive in verr.
    ASSERT_TRUE(NewValidator()->IsPlanValid(plan, verr).ok());
    std::vector<std::string> fields;
    for (const auto& fe : verr.field_errors) fields.push_back(fe.field);
    // Compares whole lists, so an extra error fails the case just as a missing one does.
    EXPECT_EQ(fields, c.fields) << c.node << " " << c.pod << " " << c.service << " " << c.details;
  }
}

// One network goes through three states: no private options, options present but disabled, and
// enabled. Only the last is refused, which shows that the flag counts and not the presence of the
// options.
TEST(GcpValidatorTest, PrivateDefaultNetworkIsRefused) {
  networking::ClusterNetwork n;
  n.spec.cloud_resource_name = "default";
  n.spec.stage = "dev";
  n.spec.provider = "gcp";
  n.spec.layout.mode = "manual";
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
  EXPECT_TRUE(NewValidator()->IsValid(Context(), n).ok());
  n.spec.private_.emplace().enabled = false;
  EXPECT_TRUE(NewValidator()->IsValid(Context(), n).ok());
  n.spec.private_->enabled = true;
  auto r = NewValidator()->IsValid(Context(), n);
  ASSERT_FALSE(r.ok());
  const auto* verr = r.error().Payload<VError>();
  ASSERT_NE(verr, nullptr);
  // A single error proves that the rest of the network is valid and that the refusal comes from
  // this rule alone.
  ASSERT_EQ(verr->field_errors.size(), 1u);
  EXPECT_EQ(verr->field_errors[0].field, "spec.private.enabled");
  EXPECT_EQ(verr->field_errors[0].message, "Private network not supported in the default network");
}

TEST(GcpSpecManagerTest, OneSubnetFromTheBlocksAndOneAutoGateway) {
  auto m = NewNetworkSpecManager();
  EXPECT_THAT(m->RequiresNetRanges(), ElementsAre("node", "service", "pod"));
  networking::ClusterNetwork n;
  n.SetNamespace("ws-team");
  n.spec.cloud_resource_name = "net";
  n.spec.location = "europe-west2";
  // The pod block is left out on purpose, to show that its secondary range is still written, with
  // an empty CIDR.
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}, {"service", "10.1.0.0/20", 0}};
  n.spec.private_.emplace().enabled = true;
  // Three empty gateways go in so that the expected size of 1 proves they are replaced rather than
  // added to.
  n.spec.private_->gateways.resize(3);
  m->SetInitialNetworkSpec(n, {});
  EXPECT_EQ(n.spec.provider, "gcp");
  EXPECT_EQ(n.spec.layout.mode, "manual");
  ASSERT_EQ(n.spec.private_->gateways.size(), 1u);
  EXPECT_EQ(n.spec.private_->gateways[0].associate.location, "europe-west2");
  EXPECT_EQ(n.spec.private_->gateways[0].ipv4.mode, "auto");
  ASSERT_EQ(n.spec.subnets.size(), 1u);
  const auto& s = n.spec.subnets[0];
  EXPECT_EQ(s.name, "net");
  EXPECT_EQ(s.description, "Create by Tessary, owned by workspace: team");
  EXPECT_EQ(s.ipv4.cidr_block, "10.0.0.0/16");
  const auto& ranges = s.ipv4.provider_details->gcp->secondary_ip_ranges;
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_EQ(ranges[0].type, "pods");
  EXPECT_EQ(ranges[0].cidr_block, "");  // no pod block
  EXPECT_EQ(ranges[1].cidr_block, "10.1.0.0/20");

  // Listed subnets stay as they are.
  n.spec.subnets[0].name = "mine";
  // The second call finds a subnet already there and must leave its changed name alone.
  m->SetInitialNetworkSpec(n, {});
  EXPECT_EQ(n.spec.subnets[0].name, "mine");

  ::tq::apis::compute::v2beta1::Cluster cluster;
  // With no GCP status on the network, the cluster's status must stay unset rather than become an
  // empty value.
  m->UpdateClusterNetworkStatus(cluster, n);
  EXPECT_FALSE(cluster.status.cluster_network.has_value());
  n.status.gcp.emplace().network_ref = "link";
  m->UpdateClusterNetworkStatus(cluster, n);
  EXPECT_EQ(cluster.status.cluster_network->gcp->network_ref, "link");
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
