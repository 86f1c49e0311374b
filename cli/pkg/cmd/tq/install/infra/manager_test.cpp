/*
 * Drives the Manager through network creation, cluster creation, deletion and kubeconfig access
 * against a scripted cloud. The fixture prepares one scripted provider and cluster spec, then
 * hands the provider and a reporter that writes into a string to the Manager. Each test first sets
 * fields of the shared script, such as requeues, states or errors, then calls the Manager and
 * checks its result, the recorded calls, the progress text or the cluster object. The context
 * carries a fake clock, except in the kubeconfig test, which talks to a fake API server.
 */
#include "cli/pkg/cmd/tq/install/infra/manager.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/clock.h"
#include "lib/base/log.h"
#include "testing/install_fakes.h"
#include "testing/kube/api_server.h"

namespace tq::cmd::install::infra {
namespace {

using namespace std::chrono_literals;
namespace compute = ::tq::apis::compute::v2beta1;

class ManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Replaces the version feed with fixed text and records which cloud it was asked for. Two
    // versions are the default for 2.3, with 1.27.3 listed before 1.29.1, so a test can tell the
    // first default from the highest one.
    plans::SetFeedReader([this](const Context&, std::string_view cloud) {
      feed_clouds_.push_back(std::string(cloud));
      return metadata::cloudstorage::ParseKubernetesVersionsFile(
          R"({"*": [{"Version": "1.28.4", "Supported": ["2.3"]},
                    {"Version": "1.27.3", "Default": ["2.3"]},
                    {"Version": "1.29.1", "Default": ["2.3"]}]})");
    });
    // The feed entries are matched against this platform version, so it has to agree with the
    // "2.3" in the text above.
    apiserver::types::SetTQMajorMinorVersionAccessor([] { return std::string("2.3"); });
    auto c = plans::GetInitialClusterSpec("aws", "inst12345", "tessary");
    ASSERT_TRUE(c.ok()) << c.error().Text();
    cluster_ = std::move(*c);
    provider_.emplace(script_);
    conf::InfrastructureOptions infra;
    infra.NetworkName = "tessary";
    ASSERT_TRUE(provider_->Prepare(ctx_, infra, *cluster_, "inst12345", {}).ok());
    // Drops whatever Prepare recorded, so that the tests see only calls made through the Manager.
    script_.calls.clear();
    manager_ = NewManager(&*provider_, r_);
  }

  // Declaration order matters: the reporter writes to out_, and the Manager uses the provider and
  // the reporter. Members are destroyed in reverse order, so the Manager goes before what it
  // points to.
  FakeClock clock_;
  Context ctx_ = WithClock(Context(), clock_);
  testing::CloudScript script_;
  std::optional<testing::ScriptedInfraProvider> provider_;
  std::unique_ptr<compute::Cluster> cluster_;
  std::ostringstream out_;
  utils::CliProgressReporter r_{&out_};
  std::unique_ptr<Manager> manager_;
  std::vector<std::string> feed_clouds_;
};

TEST_F(ManagerTest, BuildsNetworkAndClusterInOrder) {
  // Two requeues and the final pass make the three EnsureNetwork calls counted below. All three
  // fall in the initial step, since the full network step adds none.
  script_.network_requeues = 2;
  script_.changes = 1;
  std::vector<std::string> logged;
  BaseLogOutput()->SetWriter([&](std::string_view l) { logged.emplace_back(l); });

  ASSERT_TRUE(manager_->CreateInitialNetwork(ctx_).ok());
  // Logged after the step to show that the log level was put back: a level left raised would drop
  // this line too, and the count would be 0.
  BaseLogger().Info("after the step");
  // The provider's three lines were dropped; the logger writes again after.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("after the step"), std::string::npos);
  ASSERT_TRUE(manager_->CreateFullNetwork(ctx_).ok());
  auto made = manager_->CreateCluster(ctx_, *cluster_, "aws");
  // The writer refers to the local `logged`, so it is removed before that vector goes out of
  // scope.
  BaseLogOutput()->SetWriter(nullptr);
  ASSERT_TRUE(made.ok()) << made.error().Text();

  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "network.EnsureNetwork"), 3);
  EXPECT_TRUE(script_.Called("infra.EnsureNetworkTags"));
  EXPECT_TRUE(script_.Called("cluster.Update"));
  // One entry means the feed was read once, for the cloud name passed to CreateCluster.
  EXPECT_EQ(feed_clouds_, (std::vector<std::string>{"aws"}));
  EXPECT_EQ(cluster_->spec.shared.version, "1.27");  // EKS: major.minor of the first default
  EXPECT_EQ(script_.created_pool_cloud_names, (std::vector<std::string>{"compute"}));
  EXPECT_EQ(cluster_->spec.shared.node_pools[0]->cloud_resource_name, "compute");

  const std::string o(utils::IconWaiting), g(utils::IconGood);
  // The whole transcript is compared, so the order of steps and the number of dots are fixed as
  // well. Dots stand on a line of their own: two for the control plane, three for the node pool
  // and one for the final step. The network step prints none although it was requeued twice.
  EXPECT_EQ(out_.str(),
            o + " Creating / checking initial network...\n" + g + " Initial network OK\n" + o +
                " Creating or upgrading network configuration\n" + g +
                " Successfully verified the network topology\n" + o +
                " Creating or updating cluster control plane \"tessary\" in aws...\n..\n" + g +
                " Successfully provisioned the cluster \"tessary\" in the cloud\n" + o +
                " Creating cluster nodepools for \"tessary\" in aws...\n" + o +
                " Creating or updating nodepool \"compute\"...\n...\n" + g +
                " Successfully verified nodepool configuration\n" + o +
                " Ensuring final cluster configuration now node pools are ready...\n.\n");
}

TEST_F(ManagerTest, TraceLevelKeepsTheNetworkLines) {
  std::vector<std::string> logged;
  BaseLogOutput()->SetWriter([&](std::string_view l) { logged.emplace_back(l); });
  // The level is shared by the whole program, so it is saved here and restored before the
  // assertions, which may leave the test early.
  const LogLevel level = BaseLogOutput()->Level();
  SetLogLevel(LogLevel::kTrace);
  auto r = manager_->CreateInitialNetwork(ctx_);
  SetLogLevel(level);
  BaseLogOutput()->SetWriter(nullptr);
  ASSERT_TRUE(r.ok());
  // No requeue is scripted here, so the network is ensured once and gives one line.
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find("scripted network: ensuring the network"), std::string::npos);
}

// A version already running wins over the feed: the spec takes "1.26.9" in full, not cut to
// major.minor, and the feed is not read at all.
TEST_F(ManagerTest, ARunningClusterKeepsItsVersion) {
  script_.cluster_exists = true;
  script_.cluster_version = "1.26.9";
  script_.create_states = {"Succeeded"};
  ASSERT_TRUE(manager_->CreateCluster(ctx_, *cluster_, "aws").ok());
  EXPECT_EQ(cluster_->spec.shared.version, "1.26.9");
  EXPECT_TRUE(feed_clouds_.empty());
}

TEST_F(ManagerTest, UnhealthyAndStuckStates) {
  // The first state keeps the wait going and the second ends it. The returned error stays short,
  // while the cloud's detail goes into the cluster's status message.
  script_.create_states = {"Provisioning", "Failed"};
  script_.cluster_detail = "quota exceeded";
  auto failed = manager_->CreateCluster(ctx_, *cluster_, "aws");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "cluster is unhealthy");
  EXPECT_EQ(cluster_->status.common.status, "Warning");
  EXPECT_EQ(cluster_->status.common.message, "Cluster is unhealthy: quota exceeded");

  script_.create_states = {"Succeeded"};
  // The control plane now succeeds but the pool is only ever reported as provisioning, so the wait
  // ends in the cancellation error and the progress output names the pool.
  script_.pool_states_after_create = {"Provisioning"};
  // Clears the first half's output so that the search below can only match the second run.
  out_.str("");
  auto stuck = manager_->CreateCluster(ctx_, *cluster_, "aws");
  ASSERT_FALSE(stuck.ok());
  EXPECT_EQ(stuck.error().Text(), "operation has been cancelled");
  EXPECT_NE(out_.str().find(std::string(utils::IconBad) + " Error with nodepool \"compute\"\n"),
            std::string::npos);
}

TEST_F(ManagerTest, FinalStepWrapsItsLastFailure) {
  // More failures than the final step has tries. The error that comes back is the step's own text,
  // then " - ", then the last failure.
  script_.post_failures = 1000;
  auto r = manager_->CreateCluster(ctx_, *cluster_, "aws");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unable to ensure post creation resources - post step not ready");
}

TEST_F(ManagerTest, RefusedUpdatesAreReportedAtTheLimit) {
  // So many pending changes keep the control plane from settling, so the loop runs to its limit
  // and the refusal of the update is what gets reported.
  script_.changes = 100000;
  script_.errors.emplace("cluster.Update", Error("update refused"));
  auto r = manager_->CreateCluster(ctx_, *cluster_, "aws");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "unable to update the cluster control plane - update refused");
}

TEST_F(ManagerTest, DeletionAndMissingProviders) {
  // Deleting a cluster that isn't there succeeds with a warning, and the cloud gets no delete
  // call.
  auto gone = manager_->DeleteCluster(ctx_, *cluster_);
  ASSERT_TRUE(gone.ok());
  EXPECT_EQ(out_.str(), std::string(utils::IconWarn) + " Cluster \"tessary\" not found\n");
  EXPECT_FALSE(script_.Called("cluster.Delete"));

  script_.cluster_exists = true;
  // Deletion is asked for again until the cluster is gone, here on the third call.
  script_.deletes_until_gone = 3;
  // Node-pool roles the deletion left behind go with the cluster.
  cluster_->status.common.obsolete_resources = {{"IAMRole", "arn:aws:iam::1:role/pool"}};
  ASSERT_TRUE(manager_->DeleteCluster(ctx_, *cluster_).ok());
  EXPECT_EQ(std::count(script_.calls.begin(), script_.calls.end(), "cluster.Delete"), 3);
  // Being the last call shows that the leftover role is removed only after the cluster's deletion.
  EXPECT_EQ(script_.calls.back(),
            "cluster.DeleteObsoleteResource IAMRole arn:aws:iam::1:role/pool");

  script_.has_network_provider = false;
  // Prepare makes the network provider, so the case without one needs a provider prepared after
  // the script was changed.
  testing::ScriptedInfraProvider bare(script_);
  conf::InfrastructureOptions infra;
  ASSERT_TRUE(bare.Prepare(ctx_, infra, *cluster_, "", {}).ok());
  std::ostringstream quiet;
  utils::CliProgressReporter qr(&quiet);
  auto m = NewManager(&bare, qr);
  EXPECT_TRUE(m->CreateInitialNetwork(ctx_).ok());
  EXPECT_TRUE(m->CreateFullNetwork(ctx_).ok());
  EXPECT_TRUE(m->DeleteNetwork(ctx_).ok());
  // Without a network provider the network steps succeed and print nothing, not even a waiting
  // line.
  EXPECT_EQ(quiet.str(), "");
  // A Manager can be made with a null provider; the error comes when it is used.
  EXPECT_EQ(NewManager(nullptr, qr)->ClusterExists(ctx_).error().Text(), "no cloud provider");
}

TEST_F(ManagerTest, KubeConfigWaitsForTheAPI) {
  auto api = testing::kube::FakeApiServer::Start();
  ASSERT_TRUE(api.ok());
  (*api)->AddToken("t0ken", "admin");
  script_.client_config.host = (*api)->Url();
  script_.client_config.ca_data = (*api)->Certificates().ca_pem;
  script_.client_config.bearer_token = "t0ken";
  // Uses a plain Context instead of ctx_, so the fake clock plays no part in talking to the
  // server.
  auto cfg = manager_->GetClusterKubeConfig(Context());
  ASSERT_TRUE(cfg.ok()) << cfg.error().Text();
  EXPECT_EQ(cfg->host, (*api)->Url());

  // The cause, "no endpoint", does not appear in the returned text.
  script_.errors.emplace("cluster.GetClientConfig", Error("no endpoint"));
  EXPECT_EQ(manager_->GetClusterKubeConfig(Context()).error().Text(),
            "unable to access kubernetes client");
}

}  // namespace
}  // namespace tq::cmd::install::infra
