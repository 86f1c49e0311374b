/*
 * Runs the fake providers through the provider registry with the dummy switch on, and checks both
 * what they return and what state they leave in the table. The table outlives a single test, so
 * the tests use different network names and most delete what they created. The last test leaves
 * the switch off to show that the fakes are then not used.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/dummy/dummy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"
#include "server/cloudinfra/networks/clusternetwork/providers/steps_test.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks_test.h"
#include "testing/status_matchers.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::dummy {
namespace {

using common::ReconcileResult;
using ::testing::ElementsAre;
namespace core = ::tq::apis::core::v1alpha1;
using providers::steptest::Converge;
using providers::steptest::FindCondition;

// The wait the fake returns while a step is pending; it must match the 2 s in dummy.cpp.
ReconcileResult Two() { return providers::RequeueAfter(std::chrono::seconds(2)); }

// The name serves as cloud resource name too, and with the fixed namespace it gives the table key,
// so "gw" is found at "ws-dummy/gw". The location "loc" is the prefix of the AWS zones checked
// later.
networking::ClusterNetwork Network(const std::string& cloud, const std::string& name) {
  networking::ClusterNetwork n;
  n.SetName(name);
  n.SetNamespace("ws-dummy");
  n.spec.cloud_resource_name = name;
  n.spec.stage = "dev";
  n.spec.location = "loc";
  n.spec.ipv4.cidr_blocks = {{"node", "10.0.0.0/16", 0}};
  auto sm = clusternetwork::GetNetworkFabricSpecManager(cloud);
  (*sm)->SetInitialNetworkSpec(n, {});
  observe::Status(n).RegisterConditions(
      {{"NetworkAvailable"}, {"SubnetsAvailable"}, {"ConnectivityEstablished"}});
  return n;
}

// The switch is global to the process, so TearDown turns it off again; otherwise it would carry
// over into tests outside this fixture.
class DummyNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clusternetwork::RegisterNetworkProvidersForTest();
    clusternetwork::SetUseDummyProvidersForTesting(true);
  }
  void TearDown() override { clusternetwork::SetUseDummyProvidersForTesting(false); }
  // The provider keeps a pointer to `n`, so the caller's network must live as long as the provider
  // does.
  std::unique_ptr<clusternetwork::Provider> Provider(const std::string& cloud,
                                                     networking::ClusterNetwork& n) {
    auto p = clusternetwork::GetNetworkFabricProvider(cloud, n);
    EXPECT_TRUE(p.ok()) << p.error().Text();
    return std::move(*p);
  }
  Context ctx = Background();
};

TEST_F(DummyNetworkTest, EachCloudWalksToReadyAndBackToNoEntry) {
  for (const std::string cloud : {"aws", "azure", "gcp"}) {
    SCOPED_TRACE(cloud);
    auto n = Network(cloud, "walk-" + cloud);
    const std::string key = "ws-dummy/walk-" + cloud;
    auto p = Provider(cloud, n);
    EXPECT_EQ(p->Name(), cloud + ".clusternetwork.networking.corvane.io");
    // Getting the provider has already initialised it: the entry is there with an empty status,
    // which Exists still reports as absent.
    EXPECT_EQ(FakeState(key), "");
    EXPECT_FALSE(p->Exists(ctx).value());
    EXPECT_TRUE(p->EnsureSubnets(ctx).value().IsZero());  // out of order: nothing
    EXPECT_EQ(FakeState(key), "");
    std::vector<ReconcileResult> results;
    // Two waits for the resource group and the vnet, then an empty result once the network is
    // ready.
    for (int i = 0; i < 3; ++i) results.push_back(p->EnsureNetwork(ctx).value());
    EXPECT_THAT(results, ElementsAre(Two(), Two(), ReconcileResult{}));
    EXPECT_TRUE(p->Exists(ctx).value());
    EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network ready for use");
    EXPECT_EQ(p->EnsureSubnets(ctx).value(), Two());
    EXPECT_TRUE(p->EnsureSubnets(ctx).value().IsZero());
    EXPECT_EQ(FakeState(key), "subnets ready");
    EXPECT_TRUE(p->EnsureConnectivity(ctx).value().IsZero());
    if (cloud == "aws") {
      EXPECT_EQ(n.status.aws->vpc_id, "dummy-vpc-id");
      EXPECT_THAT(n.status.aws->availability_zone_names, ElementsAre("loc0", "loc1", "loc2"));
      EXPECT_THAT(n.status.aws->private_ipv4_addresses,
                  ElementsAre("10.2.0.0/28", "10.2.1.0/28", "10.2.2.0/28"));
    } else if (cloud == "azure") {
      EXPECT_EQ(n.status.azure->virtual_network_id, "dummy-vnet-id");
      EXPECT_THAT(n.status.azure->subnet_ids, ElementsAre("dummy-subnet-id"));
    } else {
      EXPECT_EQ(n.status.gcp->network_ref, "dummy-network-selflink");
    }
    results.clear();
    // Starting the deletion gives ShortRequeue, the four intermediate states give 2 s each, and
    // erasing the entry gives the empty result.
    for (int i = 0; i < 6; ++i) results.push_back(p->Delete(ctx).value());
    EXPECT_THAT(results,
                ElementsAre(common::ShortRequeue, Two(), Two(), Two(), Two(), ReconcileResult{}));
    EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted resource group");
    // No value, in contrast to the empty string seen before provisioning, shows that the entry
    // itself is gone.
    EXPECT_EQ(FakeState(key), std::nullopt);
    EXPECT_FALSE(p->Exists(ctx).value());
  }
}

// The second provider's first call continues from the state the first one left, so it moves the
// entry to "provisioning vnet" instead of starting again.
TEST_F(DummyNetworkTest, TwoCloudsWithOneNameShareAnEntry) {
  auto a = Network("aws", "shared");
  auto g = Network("gcp", "shared");
  auto pa = Provider("aws", a);
  auto pg = Provider("gcp", g);
  pa->EnsureNetwork(ctx).value();
  EXPECT_EQ(FakeState("ws-dummy/shared"), "provisioning resource group");
  pg->EnsureNetwork(ctx).value();
  EXPECT_EQ(FakeState("ws-dummy/shared"), "provisioning vnet");
  EXPECT_TRUE(pa->Exists(ctx).value());
  // Six deletions are enough from this state; the limit of 8 makes a stuck entry fail the test
  // rather than hang it.
  for (int i = 0; i < 8 && FakeState("ws-dummy/shared"); ++i) (void)pa->Delete(ctx);
  EXPECT_FALSE(pg->Exists(ctx).value());
}

TEST_F(DummyNetworkTest, FailedValidationKeepsTheEntryButMakesNoStatusBlock) {
  auto n = Network("gcp", "default");
  n.spec.private_.emplace().enabled = true;  // refused on "default"
  // Clears the block so that the last check can tell whether initialising created one.
  n.status.gcp.reset();
  auto p = clusternetwork::GetNetworkFabricProvider("gcp", n);
  ASSERT_FALSE(p.ok());
  // The entry is added before validation runs, so it remains after the refusal.
  EXPECT_EQ(FakeState("ws-dummy/default"), "");
  EXPECT_FALSE(n.status.gcp.has_value());
}

TEST_F(DummyNetworkTest, GcpGatewayAddressesPeeringAndOrphans) {
  auto n = Network("gcp", "gw");
  n.spec.private_.emplace().enabled = true;
  // One gateway per address mode, with the static one alone bringing its own address. The status
  // is expected in this same order.
  for (const auto& [where, mode] : std::vector<std::pair<std::string, std::string>>{
           {"r1", "allocate"}, {"r2", "auto"}, {"r3", "static"}}) {
    networking::ClusterNetworkGateway gw;
    gw.associate.location = where;
    gw.ipv4.mode = mode;
    if (mode == "static") gw.ipv4.addresses = {"5.6.7.8"};
    n.spec.private_->gateways.push_back(gw);
  }
  auto p = Provider("gcp", n);
  // Works although EnsureNetwork has not run yet, because connectivity does not depend on the
  // table's state.
  TQ_ASSERT_OK(p->EnsureConnectivity(ctx));
  ASSERT_EQ(n.status.gcp->gateways.size(), 3u);
  EXPECT_EQ(n.status.gcp->gateways[0].name, "tq-gw-r1");
  EXPECT_THAT(n.status.gcp->gateways[0].addresses, ElementsAre("10.1.2.3"));
  EXPECT_THAT(n.status.gcp->gateways[1].addresses, ElementsAre("auto"));
  EXPECT_THAT(n.status.gcp->gateways[2].addresses, ElementsAre("5.6.7.8"));

  networking::Peering peer;
  EXPECT_EQ(p->EnsureNetworkPeering(ctx, {&peer, nullptr, {}}).error().Text(),
            "invalid peering request");
  // With the type and the peering block both set, the same object that was refused above is
  // accepted.
  peer.spec.connection.type = "peering";
  peer.spec.connection.peering.emplace();
  EXPECT_TRUE(p->EnsureNetworkPeering(ctx, {&peer, nullptr, {}}).value().IsZero());
  EXPECT_TRUE(Is(p->EnsureGatewayAttachment(ctx, {}).error(), common::ErrNotSupported));

  p->EnsureNetwork(ctx).value();
  // An orphaned network reports deletion as complete while its entry keeps the state it had.
  n.SetAnnotations({{"corvane.io/deletionPolicy", "orphan"}});
  EXPECT_TRUE(p->Delete(ctx).value().IsZero());
  EXPECT_EQ(FakeState("ws-dummy/gw"), "provisioning resource group");
  // Without the annotation, Delete goes through its steps and removes the entry from the shared
  // table.
  n.SetAnnotations({});
  for (int i = 0; i < 8 && FakeState("ws-dummy/gw"); ++i) (void)p->Delete(ctx);
}

// Four threads handle 25 networks each under names of their own, so they compete for the map and
// its lock but not for one entry.
TEST_F(DummyNetworkTest, ParallelCallersOfTheTable) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 25; ++i) {
        auto n = Network("azure", fmt::format("par-{}-{}", t, i));
        auto p = clusternetwork::GetNetworkFabricProvider("azure", n);
        ASSERT_TRUE(p.ok());
        // Ends on the third call, when the network is ready. The deletion loop below goes on until
        // the entry has been erased.
        while (!(*p)->EnsureNetwork(Background()).value().IsZero()) {
        }
        while (!(*p)->Delete(Background()).value().IsZero()) {
        }
      }
    });
  }
  // Joining comes before the check so that the deletions are finished, and because destroying a
  // joinable std::thread ends the program.
  for (auto& th : threads) th.join();
  EXPECT_EQ(FakeState("ws-dummy/par-0-0"), std::nullopt);
}

// Uses TEST instead of the fixture, so nothing turns the switch on. Besides the session error, the
// missing table entry shows that no fake was initialised.
TEST(DummySwitchTest, OffGivesTheCloudProviders) {
  clusternetwork::RegisterNetworkProvidersForTest();
  auto n = Network("azure", "real");
  auto p = clusternetwork::GetNetworkFabricProvider("azure", n);
  ASSERT_FALSE(p.ok());  // a real provider wants a session
  EXPECT_THAT(p.error().Text(), ::testing::HasSubstr("cloud session required"));
  EXPECT_EQ(FakeState("ws-dummy/real"), std::nullopt);
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::dummy
