/*
 * Checks the embedded plans, the Azure edits and the choice of Kubernetes version, without a real
 * cloud. The version tests swap in their own feed reader, one parsing a local string and one
 * fetching from a fake TLS server. Both that reader and the release line accessor are
 * process-wide, so a test that depends on them sets them itself first.
 */
#include "cli/pkg/cmd/tq/install/plans/plans.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/tq/install/infra/provider.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "pkg/apiserver/types/version.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "testing/command_harness.h"
#include "testing/fake_server.h"

namespace tq::cmd::install::plans {
namespace {

// Runs every plan through decoding and conversion, so a mistake in the YAML text of any one cloud
// shows up here.
TEST(PlansTest, EachCloudHasOnePlan) {
  struct Case {
    std::string cloud, plan, provider, pool, machine;
  } cases[] = {{"aws", "eks-install", "EKS", "compute", "t3.large"},
               {"azure", "aks-install", "AKS", "system", "Standard_D2_v5"},
               {"gcp", "gke-install", "GKE", "compute", "n2-standard-2"}};
  for (const auto& c : cases) {
    auto cluster = GetInitialClusterSpec(c.cloud, "inst12345", "tessary");
    // Fatal, because the cluster is dereferenced right after; the cloud's name in the message
    // tells which case failed.
    ASSERT_TRUE(cluster.ok()) << c.cloud << ": " << cluster.error().Text();
    const auto& k = **cluster;
    EXPECT_EQ(k.GetName(), "management");
    EXPECT_EQ(k.GetNamespace(), "ws-admin");
    EXPECT_EQ(k.GetLabels().at("corvane.io/tessaryid"), "inst12345");
    EXPECT_EQ(k.GetLabels().at("corvane.io/workspaceid"), "inst12345");
    EXPECT_EQ(k.spec.plan, c.plan);
    EXPECT_EQ(k.spec.stage, "prod");
    EXPECT_EQ(k.spec.cloud_resource_name, "tessary");
    EXPECT_EQ(k.spec.shared.provider, c.provider);
    // Fatal too, since the checks below index the first pool.
    ASSERT_EQ(k.spec.shared.node_pools.size(), 1u);
    EXPECT_EQ(k.spec.shared.node_pools[0]->logical_name, c.pool);
    EXPECT_EQ(k.spec.shared.node_pools[0]->machine, c.machine);
  }
  // An empty instance identifier must give no labels at all, not labels with empty values.
  auto bare = GetInitialClusterSpec("gcp", "", "tessary");
  ASSERT_TRUE(bare.ok());
  EXPECT_TRUE((*bare)->GetLabels().empty());
  // The lookup is case-sensitive, so the upper-case name has no plan. The check stops at the
  // prefix and leaves the wording of the cause free.
  auto none = GetInitialClusterSpec("AWS", "", "tessary");
  ASSERT_FALSE(none.ok());
  EXPECT_TRUE(
      none.error().Text().starts_with("unable to determine initial cluster plan for cloud AWS: "));
}

// Sets one of the two resource groups, to show that this is enough for both overrides to be
// written, the unset one as "".
TEST(PlansTest, AzureSettingsGoIntoTheCluster) {
  auto cluster = GetInitialClusterSpec("azure", "", "tessary");
  ASSERT_TRUE(cluster.ok());
  conf::InfrastructureOptions infra;
  infra.Cloud = "azure";
  infra.CloudRegion = "westeurope";
  infra.AzureAvailabilityZones = std::vector<std::string>{"1", "2"};
  infra.AzureNodeResourceGroup = "nodes";
  ASSERT_TRUE(UpdateClusterSpec(infra, **cluster, "").ok());
  const auto& s = (*cluster)->spec.shared;
  EXPECT_EQ(s.region, "westeurope");
  EXPECT_EQ(s.node_pools[0]->zones, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(s.provider_details->aks->resource_group_override, "");
  EXPECT_EQ(s.provider_details->aks->infra_resource_group_override, "nodes");
}

TEST(PlansTest, VersionChoice) {
  // Fixes the client's release line at 2.3, the value the feeds below list under "Default" and
  // "Supported".
  apiserver::types::SetTQMajorMinorVersionAccessor([] { return std::string("2.3"); });
  std::string feed;
  // The feed string is captured by reference, so assigning it again changes what the next lookup
  // reads.
  SetFeedReader([&](const Context&, std::string_view) {
    return metadata::cloudstorage::ParseKubernetesVersionsFile(feed);
  });
  auto cluster = GetInitialClusterSpec("gcp", "", "tessary");
  ASSERT_TRUE(cluster.ok());
  // Being supported for 2.3 is not enough: without "Default" the entry is passed over and the
  // lookup fails.
  feed = R"({"europe-west2": [{"Version": "1.27.3-gke.100", "Supported": ["2.3"]}]})";
  EXPECT_EQ(SetInitialClusterVersion(Context(), **cluster).error().Text(),
            "no default Kubernetes version found for gcp in region europe-west2, cannot build "
            "cluster");
  feed = R"({"europe-west2": [{"Version": "1.27.3-gke.100", "Default": ["2.3"]}]})";
  ASSERT_TRUE(SetInitialClusterVersion(Context(), **cluster).ok());
  EXPECT_EQ((*cluster)->spec.shared.version, "1.27.3-gke.100");
  // A reader's own failure must reach the caller with its text kept behind the prefix.
  SetFeedReader([](const Context&, std::string_view) -> Result<metadata::cloudstorage::Feed> {
    return Error("connection refused");
  });
  EXPECT_EQ(SetInitialClusterVersion(Context(), **cluster).error().Text(),
            "unable to determine Kubernetes version to build: connection refused");
}

// Covers the path from the cluster's provider to the HTTP request: EKS has to be turned into "aws"
// to ask for the file queued below.
TEST(PlansTest, TheDefaultComesFromTheFeedServer) {
  apiserver::types::SetTQMajorMinorVersionAccessor([] { return std::string("2.3"); });
  testing::CommandPlatform h;
  ASSERT_NO_FATAL_FAILURE(h.StartHarness({.fake = testing::TlsOptions()}));
  auto& server = h.fake_;
  // 1.28.9 is newer but no default, and both 1.27.3 and 1.26.1 are defaults for 2.3. The first
  // default wins, and EKS cuts it to 1.27.
  server->Enqueue("GET", "/bucket/aws-kubeversions.json", testing::Answer::Json(200, R"({"*": [
                        {"Version": "1.28.9", "Supported": ["2.3"]},
                        {"Version": "1.27.3", "Supported": ["2.3"], "Default": ["2.3"]},
                        {"Version": "1.26.1", "Default": ["2.3"]}]})"));
  // The fake server's own certificate authority is passed along so that the TLS connection to it
  // can be verified.
  metadata::cloudstorage::FetchOptions fo;
  fo.base_location = server->Url() + "/bucket";
  fo.extra_ca_pem = server->Certificates().ca_pem;
  SetFeedReader([&](const Context& ctx, std::string_view cloud) {
    return metadata::cloudstorage::GetKubernetesDetails(ctx, cloud, fo);
  });
  auto cluster = GetInitialClusterSpec("aws", "", "tessary");
  ASSERT_TRUE(cluster.ok());
  (*cluster)->spec.shared.region = "us-east-1";  // EKS reads "*" in every region
  auto r = SetInitialClusterVersion(Context(), **cluster);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ((*cluster)->spec.shared.version, "1.27");
}

// Provider lookup is as strict about case as plan lookup, and an empty name is refused like an
// unknown one.
TEST(PlansTest, UnknownCloudsHaveNoProvider) {
  std::ostringstream out;
  utils::CliProgressReporter r(&out);
  for (const char* cloud : {"AWS", "", "openstack"}) {
    auto p = infra::GetProvider(cloud, r);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Text(), "unsupported cloud provider");
  }
}

}  // namespace
}  // namespace tq::cmd::install::plans
