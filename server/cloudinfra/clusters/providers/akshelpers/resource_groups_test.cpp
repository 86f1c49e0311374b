/*
 * Checks both resource group names against a table of overrides, building a fresh cluster for each
 * row.
 */
#include "server/cloudinfra/clusters/providers/akshelpers/resource_groups.h"

#include <gtest/gtest.h>

#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::server::cloudinfra::clusters::providers::akshelpers {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;

TEST(AKSResourceGroups, OverridesElseGeneratedNames) {
  struct Case {
    bool aks;
    std::string group, infra;
    std::string want_group, want_infra;
  };
  // The rows run from no AKS block, through a block with both overrides empty, to one override at
  // a time, which shows that setting one leaves the other name generated.
  for (const Case& c : std::vector<Case>{
           {false, "", "", "tq-Prod-eastus", "tq-Prod-infra-eastus"},
           {true, "", "", "tq-Prod-eastus", "tq-Prod-infra-eastus"},
           {true, "my-rg", "", "my-rg", "tq-Prod-infra-eastus"},
           {true, "", "My-Infra", "tq-Prod-eastus", "My-Infra"},
       }) {
    compute::Cluster cl;
    cl.spec.cloud_resource_name = "Prod";
    cl.spec.shared.region = "eastus";
    // Without this step provider_details stays unset, so the first row takes the missing-details
    // path, not the empty-override one.
    if (c.aks) {
      compute::ClusterProviderDetails d;
      d.aks = compute::AKSSpec{};
      d.aks->resource_group_override = c.group;
      d.aks->infra_resource_group_override = c.infra;
      cl.spec.shared.provider_details = d;
    }
    EXPECT_EQ(ResourceGroupName(cl), c.want_group);
    EXPECT_EQ(InfraResourceGroupName(cl), c.want_infra);
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
