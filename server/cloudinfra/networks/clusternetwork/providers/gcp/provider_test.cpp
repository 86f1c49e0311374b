/*
 * Drives the GCP network provider against a fake compute service and checks what it creates, what
 * it deletes and how long it asks to wait. A test fills a network record in memory, builds a
 * provider on it and repeats a step until it settles. It then reads the fake's resources and
 * request log, and the conditions written back to the record. Set-up goes network, subnets,
 * connectivity, while teardown goes stage by stage so that users of a resource go before it. Much
 * of the checking is about ownership: an owner tag in a resource's description, not just its name,
 * decides whether the provider may delete it.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>

#include "pkg/common/errors.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"
#include "server/cloudinfra/networks/clusternetwork/providers/steps_test.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks_test.h"
#include "testing/gcp_fixture.h"
#include "testing/status_matchers.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
namespace core = ::tq::apis::core::v1alpha1;
using providers::steptest::Converge;
using providers::steptest::FindCondition;

// The expected result of a pass that is not finished and wants another call in that many seconds.
// A default ReconcileResult{} is the opposite, a settled step.
ReconcileResult After(int s) { return providers::RequeueAfter(seconds(s)); }

// The one name serves as record name and cloud resource name. With the fixed namespace it gives
// the owner tag the tests look for: "net" becomes ClusterNetwork/ws-team/net, and "ws-team" shows
// up as "workspace: team" in descriptions.
networking::ClusterNetwork Network(const std::string& name, const std::string& node,
                                   const std::string& region = "europe-west2") {
  networking::ClusterNetwork n;
  n.SetName(name);
  n.SetNamespace("ws-team");
  n.spec.cloud_resource_name = name;
  n.spec.stage = "dev";
  n.spec.location = region;
  // The order matters to the describe test, which erases the second entry to drop the pod block.
  // The node range becomes the subnet's primary range; pod and service become its secondary ranges
  // "pods" and "services".
  n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(node), 0},
                             {"pod", networking::IPv4CIDR("10.100.0.0/16"), 0},
                             {"service", networking::IPv4CIDR("10.200.0.0/20"), 0}};
  NewNetworkSpecManager()->SetInitialNetworkSpec(n, {});
  observe::Status(n).RegisterConditions({{"NetworkAvailable"},
                                         {"SubnetsAvailable"},
                                         {"ConnectivityEstablished"},
                                         {"PeeringEstablished"}});
  return n;
}

// Addresses are passed only for "static" mode here. With "allocate" the provider reserves one
// itself, and with "auto" none is named.
networking::ClusterNetworkGateway Gateway(const std::string& region, const std::string& mode,
                                          std::vector<std::string> addresses = {}) {
  networking::ClusterNetworkGateway gw;
  gw.associate.location = region;
  gw.ipv4.mode = mode;
  gw.ipv4.addresses = std::move(addresses);
  return gw;
}

// Replaces the whole private section, so gateways set earlier are lost. The list keeps its order,
// which the status checks rely on when they index gateways.
void MakePrivate(networking::ClusterNetwork& n,
                 std::vector<networking::ClusterNetworkGateway> gateways) {
  n.spec.private_.emplace();
  n.spec.private_->enabled = true;
  n.spec.private_->gateways = std::move(gateways);
}

// An item without a name yields an empty string instead of throwing, so a nameless resource shows
// up as a mismatch in the matcher.
std::vector<std::string> Names(const std::vector<nlohmann::json>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.value("name", ""));
  return out;
}

class GcpNetworkTest : public testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    GcpFakeTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so it has to be checked
    // here before going on with a half-built fixture.
    if (HasFatalFailure()) return;
    clusternetwork::RegisterNetworkProvidersForTest();
  }
  // The project given here decides where the provider works: the peering tests use "p1" for the
  // source network and "p2" for the destination.
  gcputil::Credentials Creds(const std::string& project = "p1") {
    gcputil::Credentials c;
    c.Project = project;
    c.AuthOptions = Options("compute/v1/");
    c.TokenSource = ::tq::gcp::StaticTokenSource({"tok", "Bearer", {}});
    return c;
  }
  // The provider keeps working on the caller's record: tests edit the spec after this call and the
  // next step follows the edit, and results land in the same record's status. The record therefore
  // has to outlive the provider.
  std::unique_ptr<clusternetwork::Provider> Provider(networking::ClusterNetwork& n,
                                                     const std::string& project = "p1") {
    auto p = clusternetwork::GetNetworkFabricProvider(
        "gcp", n, {clusternetwork::WithCloudSession(Creds(project))});
    EXPECT_TRUE(p.ok()) << p.error().Text();
    return std::move(*p);
  }
  // Brings a network fully up. Converge repeats one step until it returns the settled result and
  // hands back the list of results, which is dropped here. Subnets need the network and routers
  // refer to it, so the order is fixed.
  void Build(clusternetwork::Provider& p) {
    Converge([&] { return p.EnsureNetwork(ctx); });
    Converge([&] { return p.EnsureSubnets(ctx); });
    Converge([&] { return p.EnsureConnectivity(ctx); });
  }
  // Counts the recorded compute calls that are not reads. The log also holds what set-up sent, so
  // a test either compares two counts or clears the log first to prove that a step changed
  // nothing.
  int Writes() {
    int n = 0;
    for (const auto& r : fake->Requests()) {
      if (r.method != "GET" && r.path.find("/compute/") != std::string::npos) ++n;
    }
    return n;
  }
  // Looks in project p1 only. The peering fixture has Halves for reading either project.
  std::vector<nlohmann::json> Coll(const std::string& c) {
    return fake->ComputeResources("projects/p1/" + c);
  }
  // A rule or address of a network as another user of the project made it.
  void AddForeign(const std::string& network) {
    // The link is what attaches the rules to a network. Neither resource has an owner tag, so
    // whether they go in a teardown depends on who made the network they hang on.
    const std::string link = fake->Url() + "/compute/v1/projects/p1/global/networks/" + network;
    fake->AddComputeResource("projects/p1/global/firewalls",
                             {{"name", network + "-allow-ssh"}, {"network", link}});
    fake->AddComputeResource(
        "projects/p1/regions/europe-west2/forwardingRules",
        {{"name", network + "-lb"},
         {"network", link},
         {"region", fake->Url() + "/compute/v1/projects/p1/regions/europe-west2"}});
  }

  // Must stay declared before ctx, whose initialiser uses it; members are initialised in
  // declaration order.
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
};

TEST_F(GcpNetworkTest, BuildsNetworkAndSubnetsAndASecondPassWritesNothing) {
  auto n = Network("net", "10.0.0.0/16");
  auto p = Provider(n);
  // The first pass starts the creation and asks to be called again in 10 seconds; the second finds
  // the network and settles. This pattern of one wait and then an empty result recurs in the tests
  // below.
  EXPECT_THAT(Converge([&] { return p->EnsureNetwork(ctx); }),
              ElementsAre(After(10), ReconcileResult{}));
  auto nets = Coll("global/networks");
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0]["description"],
            "Created by Tessary, workspace: team [tessary-owner=ClusterNetwork/ws-team/net]");
  EXPECT_EQ(nets[0]["autoCreateSubnetworks"], false);
  EXPECT_EQ(nets[0]["routingConfig"]["routingMode"], "REGIONAL");
  EXPECT_EQ(n.status.gcp->network_ref, nets[0]["selfLink"]);
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network ready");

  // The network is not ready for subnets at first.
  fake->AddFault({"POST", "/subnetworks", 1, 400, "FAILED_PRECONDITION",
                  "The resource 'net' is not ready (resourceNotReady)"});
  // Three passes because of the injected failure: the first gets the 400 and turns it into a 10
  // second wait instead of an error, the second creates the subnet, the third finds it.
  EXPECT_THAT(Converge([&] { return p->EnsureSubnets(ctx); }),
              ElementsAre(After(10), After(10), ReconcileResult{}));
  auto subnets = Coll("regions/europe-west2/subnetworks");
  ASSERT_EQ(subnets.size(), 1u);
  EXPECT_EQ(subnets[0]["ipCidrRange"], "10.0.0.0/16");
  EXPECT_EQ(subnets[0]["privateIpGoogleAccess"], true);
  EXPECT_EQ(subnets[0]["secondaryIpRanges"],
            (nlohmann::json{{{"rangeName", "pods"}, {"ipCidrRange", "10.100.0.0/16"}},
                            {{"rangeName", "services"}, {"ipCidrRange", "10.200.0.0/20"}}}));
  EXPECT_EQ(FindCondition(n, "SubnetsAvailable")->message, "Subnets ready");
  // Without gateways there is nothing to set up, so the first call already settles.
  EXPECT_THAT(Converge([&] { return p->EnsureConnectivity(ctx); }), ElementsAre(ReconcileResult{}));

  const int writes = Writes();
  // A new provider on the same record shows that a repeated pass relies on the record and the
  // cloud, not on state held in the earlier provider object.
  Build(*Provider(n));
  EXPECT_EQ(Writes(), writes);

  // On its own network the sync removes a subnet of its own the spec no
  // longer lists; one someone else added there, or another network's, stays.
  const std::string west1 = fake->Url() + "/compute/v1/projects/p1/regions/europe-west1";
  // The three subnets differ only in name and description, so the tag alone decides. "stray"
  // carries ws-team/net and goes, "theirs" has no tag, and "neighbours" carries ws-team/other.
  // They sit in europe-west1 while the record lives in europe-west2, so the clean-up has to look
  // beyond the record's own region.
  fake->AddComputeResource("projects/p1/regions/europe-west1/subnetworks",
                           {{"name", "stray"},
                            {"network", n.status.gcp->network_ref},
                            {"region", west1},
                            {"description",
                             "Create by Tessary, owned by workspace: team "
                             "[tessary-owner=ClusterNetwork/ws-team/net]"}});
  fake->AddComputeResource("projects/p1/regions/europe-west1/subnetworks",
                           {{"name", "theirs"},
                            {"network", n.status.gcp->network_ref},
                            {"region", west1},
                            {"description", "the data team's"}});
  fake->AddComputeResource("projects/p1/regions/europe-west1/subnetworks",
                           {{"name", "neighbours"},
                            {"network", n.status.gcp->network_ref},
                            {"region", west1},
                            {"description",
                             "Create by Tessary, owned by workspace: team "
                             "[tessary-owner=ClusterNetwork/ws-team/other]"}});
  EXPECT_THAT(Converge([&] { return p->EnsureSubnets(ctx); }),
              ElementsAre(After(10), ReconcileResult{}));
  EXPECT_THAT(Names(Coll("regions/europe-west1/subnetworks")),
              UnorderedElementsAre("theirs", "neighbours"));
}

TEST_F(GcpNetworkTest, GatewaysInEveryAddressMode) {
  auto n = Network("net", "10.0.0.0/16");
  MakePrivate(n, {Gateway("europe-west1", "allocate"),
                  Gateway("europe-west2", "static", {"https://x/addresses/a1"}),
                  Gateway("europe-west3", "auto")});
  auto p = Provider(n);
  Converge([&] { return p->EnsureNetwork(ctx); });
  Converge([&] { return p->EnsureSubnets(ctx); });
  // The reserved address of the "allocate" gateway has to exist before its router can name it in
  // natIps, so this takes more than one pass.
  EXPECT_THAT(Converge([&] { return p->EnsureConnectivity(ctx); }),
              ElementsAre(After(5), After(10), ReconcileResult{}));
  auto address = Coll("regions/europe-west1/addresses");
  ASSERT_EQ(address.size(), 1u);
  EXPECT_EQ(address[0]["name"], "tq-net-europe-west1");
  EXPECT_EQ(address[0]["addressType"], "EXTERNAL");
  // A null ips value means the router must not list addresses at all, which is what AUTO_ONLY
  // calls for.
  struct Want {
    std::string region, option;
    nlohmann::json ips;
  };
  for (const Want& w :
       std::vector<Want>{{"europe-west1", "MANUAL_ONLY", {address[0]["selfLink"]}},
                         {"europe-west2", "MANUAL_ONLY", {"https://x/addresses/a1"}},
                         {"europe-west3", "AUTO_ONLY", nullptr}}) {
    auto routers = Coll("regions/" + w.region + "/routers");
    ASSERT_EQ(routers.size(), 1u) << w.region;
    const auto& nat = routers[0]["nats"][0];
    EXPECT_EQ(routers[0]["network"], n.status.gcp->network_ref);
    EXPECT_EQ(nat["name"], "tq-net-" + w.region);
    EXPECT_EQ(nat["natIpAllocateOption"], w.option) << w.region;
    // A missing natIps key is turned into a null value so that it can be compared with the table.
    // Indexing the const object with an absent key would be undefined.
    EXPECT_EQ(nat.contains("natIps") ? nat["natIps"] : nlohmann::json(), w.ips) << w.region;
  }
  const int writes = Writes();
  EXPECT_THAT(Converge([&] { return p->EnsureConnectivity(ctx); }), ElementsAre(ReconcileResult{}));
  EXPECT_EQ(Writes(), writes);
  ASSERT_EQ(n.status.gcp->gateways.size(), 3u);
  // Status follows the order of the spec, and what it reports depends on the mode: the reserved
  // address itself and not its link, the static entry as given, or the word "auto".
  EXPECT_THAT(n.status.gcp->gateways[0].addresses, ElementsAre(address[0]["address"]));
  EXPECT_THAT(n.status.gcp->gateways[1].addresses, ElementsAre("https://x/addresses/a1"));
  EXPECT_THAT(n.status.gcp->gateways[2].addresses, ElementsAre("auto"));

  // Dropping a gateway removes its router, then its address.
  n.spec.private_->gateways.erase(n.spec.private_->gateways.begin());
  EXPECT_THAT(Converge([&] { return p->EnsureConnectivity(ctx); }),
              ElementsAre(After(15), ReconcileResult{}));
  EXPECT_TRUE(Coll("regions/europe-west1/routers").empty());
  EXPECT_TRUE(Coll("regions/europe-west1/addresses").empty());
}

TEST_F(GcpNetworkTest, TeardownRunsInOrderAndWaitsForRunningDeletes) {
  auto n = Network("net", "10.0.0.0/16");
  // An "allocate" gateway gives the teardown both a router and an address to remove.
  MakePrivate(n, {Gateway("europe-west2", "allocate")});
  auto p = Provider(n);
  Build(*p);
  AddForeign("net");
  // A delete of the subnet is already under way: waited for, not repeated.
  fake->AddComputeOperation(
      "p1", "europe-west2",
      {{"name", "op-sub"},
       {"operationType", "delete"},
       {"status", "RUNNING"},
       {"targetLink",
        fake->Url() + "/compute/v1/projects/p1/regions/europe-west2/subnetworks/net"}});
  fake->ClearRequests();
  // Each Delete call moves at most one stage and then asks for another 10 seconds. Here that makes
  // nine calls: forwarding rules, wait for the subnet, delete it, wait for the router, delete it,
  // address, wait for the network, delete it, and a last call that finds nothing left.
  EXPECT_EQ(p->Delete(ctx).value(), After(10));  // forwarding rules
  EXPECT_EQ(p->Delete(ctx).value(), After(10));  // subnet: its delete is running
  EXPECT_EQ(CountRequests("DELETE", "/subnetworks/"), 0);
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Waiting to delete all the subnets");
  // The operation ends; the subnet's deletion is asked for once. Then the
  // router's own running delete is waited for.
  fake->FinishComputeOperation("p1", "europe-west2", "op-sub");
  const std::string base = fake->Url() + "/compute/v1/projects/p1/";
  fake->AddComputeOperation(
      "p1", "europe-west2",
      {{"name", "op-router"},
       {"operationType", "delete"},
       {"status", "RUNNING"},
       {"targetLink", base + "regions/europe-west2/routers/tq-net-europe-west2"}});
  // Planted early but without effect until the network's turn comes. It is PENDING where the
  // others are RUNNING, so both states have to count as a delete under way.
  fake->AddComputeOperation("p1", "",
                            {{"name", "op-net"},
                             {"operationType", "delete"},
                             {"status", "PENDING"},
                             {"targetLink", base + "global/networks/net"}});
  EXPECT_EQ(p->Delete(ctx).value(), After(10));
  EXPECT_EQ(CountRequests("DELETE", "/subnetworks/net"), 1);
  EXPECT_EQ(p->Delete(ctx).value(), After(10));
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message,
            "Waiting for ongoing delete operation to complete");
  EXPECT_EQ(CountRequests("DELETE", "/routers/"), 0);
  fake->FinishComputeOperation("p1", "europe-west2", "op-router");
  EXPECT_EQ(p->Delete(ctx).value(), After(10));  // router
  EXPECT_EQ(p->Delete(ctx).value(), After(10));  // address
  // The network's own delete is pending: waited for, not asked again.
  EXPECT_EQ(p->Delete(ctx).value(), After(10));
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Waiting for network to be deleted");
  EXPECT_EQ(CountRequests("DELETE", "/global/networks/net"), 0);
  fake->FinishComputeOperation("p1", "", "op-net");
  EXPECT_THAT(Converge([&] { return p->Delete(ctx); }), ElementsAre(After(10), ReconcileResult{}));
  EXPECT_EQ(CountRequests("DELETE", "/global/networks/net"), 1);
  // A resource deleted while another still uses it would be refused with this reason. Its absence
  // from the logs shows that the order held, and not just that retries got there in the end.
  for (const auto& line : Logs()) EXPECT_THAT(line, ::testing::Not(HasSubstr("resourceInUse")));
  EXPECT_TRUE(Coll("global/networks").empty());
  // The foreign firewall rule goes too, because the provider made this network and could not
  // delete it while a rule still refers to it. On a network it did not make, such rules stay.
  EXPECT_TRUE(Coll("global/firewalls").empty());
  EXPECT_TRUE(Coll("regions/europe-west2/routers").empty());
  EXPECT_TRUE(Coll("regions/europe-west2/addresses").empty());
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network has been deleted");
  TQ_ASSERT_OK_AND_ASSIGN(bool exists, p->Exists(ctx));
  EXPECT_FALSE(exists);
}

TEST_F(GcpNetworkTest, PeeringsOtherThanServiceNetworkingBlockTeardown) {
  auto n = Network("net", "10.0.0.0/16");
  auto p = Provider(n);
  Build(*p);
  // A client of its own adds the peerings, so they reach the network from outside the provider, as
  // another user's would.
  TQ_ASSERT_OK_AND_ASSIGN(auto nc,
                          netclient::New(::tq::gcp::StaticTokenSource({"tok", "Bearer", {}}), "p1",
                                         Options("compute/v1/")));
  TQ_ASSERT_OK(nc->CreatePeeringConnection(
      ctx, "net",
      {{"networkPeering", {{"name", "servicenetworking-googleapis-com"}, {"network", "x"}}}}));
  // A 60 second wait is the sign of a blocked teardown. Only its absence is checked here, since
  // this call may already have begun deleting.
  EXPECT_NE(p->Delete(ctx).value(), After(60));
  TQ_ASSERT_OK(nc->CreatePeeringConnection(
      ctx, "net", {{"networkPeering", {{"name", "other"}, {"network", "y"}}}}));
  fake->ClearRequests();
  // Both peerings are on the network now, and the second is enough to block. No writes at all
  // means the check comes before a deletion stage, so a blocked teardown does not leave the
  // network half removed at this call.
  EXPECT_EQ(p->Delete(ctx).value(), After(60));
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(FindCondition(n, "PeeringEstablished")->reason, "ActionRequired");
}

TEST_F(GcpNetworkTest, DefaultAndPreExistingNetworksKeepWhatTheProviderDidNotMake) {
  // "default" and a network someone made before, each with a subnet, a
  // firewall rule and a forwarding rule of their own.
  for (const std::string name : {"default", "legacy"}) {
    // The description has no owner tag, which marks the network as not made by the provider.
    fake->AddComputeResource(
        "projects/p1/global/networks",
        {{"name", name},
         {"selfLink", fake->Url() + "/compute/v1/projects/p1/global/networks/" + name},
         {"description", "made by hand"}});
    fake->AddComputeResource(
        "projects/p1/regions/europe-west2/subnetworks",
        {{"name", name + "-theirs"},
         {"network", fake->Url() + "/compute/v1/projects/p1/global/networks/" + name},
         {"region", fake->Url() + "/compute/v1/projects/p1/regions/europe-west2"}});
    AddForeign(name);
  }
  for (const std::string name : {"default", "legacy"}) {
    auto n = Network(name, name == "default" ? "10.10.0.0/16" : "10.20.0.0/16");
    auto p = Provider(n);
    // The provider takes the existing network as it is and adds its own subnet, named after the
    // network, beside the one already there.
    Build(*p);
    EXPECT_THAT(Names(Coll("regions/europe-west2/subnetworks")),
                ::testing::Contains(name + "-theirs"));
    EXPECT_THAT(Names(Coll("regions/europe-west2/subnetworks")), ::testing::Contains(name));
    Converge([&] { return p->Delete(ctx); });
    // The condition reports the deletion as done although the network itself stays, as the checks
    // after the loop show. For a network it did not make, removing the provider's own parts is the
    // whole job.
    EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network has been deleted");
    auto subnets = Names(Coll("regions/europe-west2/subnetworks"));
    EXPECT_THAT(subnets, ::testing::Contains(name + "-theirs"));
    // Contains compares whole elements, so "default-theirs" does not count as "default".
    EXPECT_THAT(subnets, ::testing::Not(::testing::Contains(name)));
  }
  EXPECT_THAT(Names(Coll("global/networks")), UnorderedElementsAre("default", "legacy"));
  EXPECT_THAT(Names(Coll("global/firewalls")),
              UnorderedElementsAre("default-allow-ssh", "legacy-allow-ssh"));
  EXPECT_THAT(Names(Coll("regions/europe-west2/forwardingRules")),
              UnorderedElementsAre("default-lb", "legacy-lb"));
}

// One network name is the start of the other, so a plain prefix test would mix them up:
// "tq-web-eu-europe-west2" also begins with "tq-web-". What follows the prefix is
// "eu-europe-west2", which is no region, and that is what keeps web-eu's router and address out of
// web's clean-up.
TEST_F(GcpNetworkTest, TearingDownWebLeavesWebEu) {
  auto web = Network("web", "10.0.0.0/16");
  MakePrivate(web, {Gateway("europe-west2", "allocate")});
  auto eu = Network("web-eu", "10.1.0.0/16");
  MakePrivate(eu, {Gateway("europe-west2", "allocate")});
  auto pw = Provider(web);
  Build(*pw);
  auto pe = Provider(eu);
  Build(*pe);
  AddForeign("web-eu");
  // With its gateways switched off, web's syncs look at routers and
  // addresses starting "tq-web-": web-eu's are not among them.
  web.spec.private_->enabled = false;
  Converge([&] { return pw->EnsureConnectivity(ctx); });
  EXPECT_THAT(Names(Coll("regions/europe-west2/routers")), ElementsAre("tq-web-eu-europe-west2"));
  EXPECT_THAT(Names(Coll("regions/europe-west2/addresses")), ElementsAre("tq-web-eu-europe-west2"));
  // Switched back on so that the teardown also runs with gateways in the spec, a separate path
  // from the sync above.
  web.spec.private_->enabled = true;
  Converge([&] { return pw->Delete(ctx); });
  EXPECT_THAT(Names(Coll("global/networks")), ElementsAre("web-eu"));
  EXPECT_THAT(Names(Coll("regions/europe-west2/subnetworks")), ElementsAre("web-eu"));
  EXPECT_THAT(Names(Coll("regions/europe-west2/routers")), ElementsAre("tq-web-eu-europe-west2"));
  EXPECT_THAT(Names(Coll("regions/europe-west2/addresses")), ElementsAre("tq-web-eu-europe-west2"));
  EXPECT_THAT(Names(Coll("global/firewalls")), ElementsAre("web-eu-allow-ssh"));
  EXPECT_THAT(Names(Coll("regions/europe-west2/forwardingRules")), ElementsAre("web-eu-lb"));
}

// A NAT address under the network's own name that the provider did not
// reserve (no description, or another network's owner) outlives the sync
// and the teardown; the provider's own carries this network as owner.
TEST_F(GcpNetworkTest, ForeignAddressesUnderTheOwnNameStay) {
  auto web = Network("web", "10.0.0.0/16");
  MakePrivate(web, {Gateway("europe-west2", "allocate")});
  auto pw = Provider(web);
  Build(*pw);
  auto own = Coll("regions/europe-west2/addresses");
  ASSERT_EQ(own.size(), 1u);
  EXPECT_EQ(
      own[0]["description"],
      "External address used for CloudNAT tq-web-europe-west2 [tessary-owner=ClusterNetwork/" +
          web.GetNamespace() + "/web]");
  const std::string region = fake->Url() + "/compute/v1/projects/p1/regions/europe-west1";
  // The name fits the provider's pattern for this region, and web has no gateway there, so by name
  // alone both addresses would look like leftovers to remove. The fake accepts two of the same
  // name in one region, which lets one test cover the untagged and the differently tagged case.
  fake->AddComputeResource("projects/p1/regions/europe-west1/addresses",
                           {{"name", "tq-web-europe-west1"}, {"region", region}});
  fake->AddComputeResource("projects/p1/regions/europe-west1/addresses",
                           {{"name", "tq-web-europe-west1"},
                            {"region", region},
                            {"description",
                             "External address used for CloudNAT tq-web-europe-west1 "
                             "[tessary-owner=ClusterNetwork/x/y]"}});
  Converge([&] { return pw->EnsureConnectivity(ctx); });
  Converge([&] { return pw->Delete(ctx); });
  EXPECT_TRUE(Coll("regions/europe-west2/addresses").empty());
  EXPECT_EQ(Coll("regions/europe-west1/addresses").size(), 2u);
  // Counting requests as well as resources shows that a deletion was not even tried.
  EXPECT_EQ(CountRequests("DELETE", "/regions/europe-west1/addresses/"), 0);
}

// Two network records naming one cloud network: the second finds the first
// one's network, subnet, router and address under its own names, uses the
// network as it is, and its removal deletes none of them.
TEST_F(GcpNetworkTest, AnotherRecordsNetworkOfTheSameNameIsLeftInPlace) {
  auto first = Network("net", "10.0.0.0/16");
  MakePrivate(first, {Gateway("europe-west2", "allocate")});
  auto p1 = Provider(first);
  Build(*p1);
  AddForeign("net");
  auto second = Network("net", "10.0.0.0/16");
  // Changing the namespace is what makes this another owner: its tag would be
  // ClusterNetwork/ws-other/net, while the resources carry ws-team/net.
  second.SetNamespace("ws-other");
  MakePrivate(second, {Gateway("europe-west2", "allocate")});
  auto p2 = Provider(second);
  Build(*p2);
  // Copies of the full resources, not just their names, so that a changed field would fail the
  // comparison as well as a missing resource.
  const auto before =
      std::make_tuple(Coll("global/networks"), Coll("regions/europe-west2/subnetworks"),
                      Coll("regions/europe-west2/routers"), Coll("regions/europe-west2/addresses"),
                      Coll("global/firewalls"), Coll("regions/europe-west2/forwardingRules"));
  fake->ClearRequests();
  Converge([&] { return p2->Delete(ctx); });
  EXPECT_EQ(Writes(), 0);
  EXPECT_EQ(
      before,
      std::make_tuple(Coll("global/networks"), Coll("regions/europe-west2/subnetworks"),
                      Coll("regions/europe-west2/routers"), Coll("regions/europe-west2/addresses"),
                      Coll("global/firewalls"), Coll("regions/europe-west2/forwardingRules")));
  int left = 0;
  for (const auto& line : Logs()) {
    // Both texts have to be in the same log line, so only resources spared on behalf of the second
    // record are counted.
    left += line.find("left in place: ") != std::string::npos &&
            line.find("not made by ClusterNetwork/ws-other/net") != std::string::npos;
  }
  EXPECT_EQ(left, 2);  // the subnet and the router

  // The first record's removal still takes everything it made.
  Converge([&] { return p1->Delete(ctx); });
  EXPECT_TRUE(Coll("global/networks").empty());
  EXPECT_TRUE(Coll("regions/europe-west2/subnetworks").empty());
  EXPECT_TRUE(Coll("regions/europe-west2/routers").empty());
  EXPECT_TRUE(Coll("regions/europe-west2/addresses").empty());
}

TEST_F(GcpNetworkTest, OrphanAndAutoModeTouchNothing) {
  auto n = Network("net", "10.0.0.0/16");
  auto p = Provider(n);
  Build(*p);
  fake->ClearRequests();
  // An orphaned network is released without touching the cloud, so Delete settles at once instead
  // of going through the stages.
  n.SetAnnotations({{"corvane.io/deletionPolicy", "orphan"}});
  EXPECT_TRUE(p->Delete(ctx).value().IsZero());
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network has been orphaned");
  // The annotation is cleared first, so that the next result is due to the "auto" layout mode
  // alone.
  n.SetAnnotations({});
  n.spec.layout.mode = "auto";
  EXPECT_TRUE(p->Delete(ctx).value().IsZero());
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleting network");
  // Stricter than counting writes: neither case may send even a read.
  EXPECT_TRUE(fake->Requests().empty());
}

TEST_F(GcpNetworkTest, GatewayAttachmentAndDescribe) {
  auto n = Network("net", "10.0.0.0/16");
  n.spec.ipv4.cidr_blocks.erase(n.spec.ipv4.cidr_blocks.begin() + 1);  // no pod block
  auto p = Provider(n);
  EXPECT_TRUE(Is(p->EnsureGatewayAttachment(ctx, {}).error(), common::ErrNotSupported));
  EXPECT_TRUE(Is(p->EnsureGatewayAttachmentDeleted(ctx, {}).error(), common::ErrNotSupported));
  // Called before an Ensure step has run, so the details come from the record and not from cloud
  // resources. The services range comes first and the pod range second; a missing pod block leaves
  // its entry with an empty range and does not shorten the list.
  TQ_ASSERT_OK_AND_ASSIGN(auto d, p->DescribeNetworkDetails());
  EXPECT_EQ(d.gcp_vpc->cidr, "10.0.0.0/16");
  ASSERT_EQ(d.gcp_vpc->subnets.size(), 2u);
  EXPECT_EQ(d.gcp_vpc->subnets[0].cidr, "10.200.0.0/20");
  EXPECT_EQ(d.gcp_vpc->subnets[1].type, "SecondarySubnetGKEPod");
  EXPECT_EQ(d.gcp_vpc->subnets[1].cidr, "");
}

class GcpPeeringTest : public GcpNetworkTest {
 protected:
  void SetUp() override {
    GcpNetworkTest::SetUp();
    if (HasFatalFailure()) return;
    p = Provider(source);
    Build(*p);
    // The destination's provider is needed only to create its network. Later steps reach that side
    // through the record, whose status holds the network reference, and the session passed with
    // the request.
    auto dp = Provider(dest, "p2");
    Build(*dp);
    peer.SetName("p1");
    // Namespace and name together form the peering id, here "ws-a-p1". That "p1" is the record's
    // name and has nothing to do with project p1.
    peer.SetNamespace("ws-a");
    peer.spec.connection.type = "peering";
    peer.spec.connection.peering.emplace();
    observe::Status(peer).RegisterConditions({{"PeeringEstablished"}});
  }
  // A peering consists of one entry on each network, and this returns the entries on one side. It
  // reads the project's first network, which is enough with one per project. No network gives null
  // and no peerings an empty array; empty() is true for both.
  nlohmann::json Halves(const std::string& project) {
    auto nets = fake->ComputeResources("projects/" + project + "/global/networks");
    return nets.empty() ? nlohmann::json() : nets[0].value("peerings", nlohmann::json::array());
  }
  const core::Condition& Cond() { return *FindCondition(peer, "PeeringEstablished"); }

  // Both records are declared before p, so they are destroyed after the provider that works on
  // source.
  networking::ClusterNetwork source = Network("src", "10.0.0.0/16");
  networking::ClusterNetwork dest = Network("dst", "10.1.0.0/16");
  std::unique_ptr<clusternetwork::Provider> p;
  networking::Peering peer;
};

TEST_F(GcpPeeringTest, AutoApprovedPairBecomesActiveAndIsRemoved) {
  peer.spec.connection.peering->enable_auto_approval = true;
  auto ensure = [&] { return p->EnsureNetworkPeering(ctx, {&peer, &dest, Creds("p2")}); };
  // A peering turns ACTIVE only once both networks point at each other. The first wait follows the
  // source half, the second the destination half, and the third pass finds the pair active.
  EXPECT_THAT(Converge(ensure), ElementsAre(After(15), After(10), ReconcileResult{}));
  EXPECT_EQ(Cond().message, "Peering established");
  EXPECT_EQ(peer.status.peering_id, "ws-a-p1");
  ASSERT_EQ(Halves("p1").size(), 1u);
  EXPECT_EQ(Halves("p1")[0]["state"], "ACTIVE");
  EXPECT_EQ(Halves("p1")[0]["network"], dest.status.gcp->network_ref);
  EXPECT_EQ(Halves("p2")[0]["network"], source.status.gcp->network_ref);

  auto del = [&] { return p->EnsureNetworkPeeringDeleted(ctx, {&peer, &dest, Creds("p2")}); };
  // With a session for the other project the removal covers both halves, and a second pass
  // confirms that they are gone.
  EXPECT_THAT(Converge(del), ElementsAre(After(5), ReconcileResult{}));
  EXPECT_TRUE(Halves("p1").empty());
  EXPECT_TRUE(Halves("p2").empty());
}

TEST_F(GcpPeeringTest, WithoutApprovalWaitsAndRemovesOnlyTheSourceHalf) {
  auto ensure = [&] { return p->EnsureNetworkPeering(ctx, {&peer, &dest, {}}); };
  EXPECT_EQ(ensure().value(), After(15));
  // With no session for the other project the second half has to come from someone else, so the
  // wait grows from 15 to 300 seconds.
  EXPECT_EQ(ensure().value(), After(300));
  EXPECT_EQ(Cond().reason, "WaitingForProvision");
  EXPECT_TRUE(Halves("p2").empty());
  // Settles on the first call, as the provider can do no more than drop its own half;
  // ActionRequired leaves the other side to its owner.
  EXPECT_TRUE(p->EnsureNetworkPeeringDeleted(ctx, {&peer, &dest, {}}).value().IsZero());
  EXPECT_EQ(Cond().reason, "ActionRequired");
  EXPECT_TRUE(Halves("p1").empty());
}

TEST_F(GcpPeeringTest, RunningAddPeeringAndBadRequestsWait) {
  fake->AddComputeOperation(
      "p1", "",
      {{"name", "op1"},
       {"operationType", "addPeering"},
       {"status", "RUNNING"},
       {"targetLink", fake->Url() + "/compute/v1/projects/p1/global/networks/src"}});
  EXPECT_EQ(p->EnsureNetworkPeering(ctx, {&peer, &dest, {}}).value(), After(15));
  // Removal waits as well: an addPeering still running on the source network holds back both
  // directions, and neither call returns an error.
  EXPECT_EQ(p->EnsureNetworkPeeringDeleted(ctx, {&peer, &dest, {}}).value(), After(15));
  EXPECT_EQ(Cond().reason, "DependencyNotReady");

  peer.spec.connection.type = "gateway";
  // The connection type decides, even though the peering details are still filled in. A wrong type
  // or a missing definition is an error and not a wait, since calling again would not help.
  EXPECT_EQ(p->EnsureNetworkPeering(ctx, {&peer, &dest, {}}).error().Text(),
            "no peering connection defined");
  EXPECT_EQ(p->EnsureNetworkPeering(ctx, {nullptr, &dest, {}}).error().Text(),
            "no peering connection definition");
  peer.spec.connection.type = "peering";
  peer.spec.connection.peering->enable_auto_approval = true;
  fake->FinishComputeOperation("p1", "", "op1");
  // The operation is finished and the type restored first, so that neither can account for this
  // result. With auto approval on, the session for the other side matters, and one that is not a
  // GCP session is refused.
  EXPECT_EQ(p->EnsureNetworkPeering(ctx, {&peer, &dest, std::string("aws")}).error().Text(),
            "only GCP sessions are supported for this provider");
}

TEST(GcpNamesTest, OwnNamesAreTheRegionOrAGatewayPlace) {
  networking::ClusterNetwork web;
  web.spec.cloud_resource_name = "web";
  MakePrivate(web, {Gateway("us-east1", "auto")});
  struct Case {
    std::string name, region;
    bool own;
  };
  // A name is own when the part after "tq-web-" is the region asked about or the place of a
  // gateway in the spec. The second row passes by region alone, since the gateway is in us-east1.
  // The third passes through that gateway although the region differs. "eu-europe-west2" is
  // neither, "tq-webx-" is another prefix, and the last row has nothing after the prefix.
  for (const Case& c : std::vector<Case>{{"tq-web-us-east1", "us-east1", true},
                                         {"tq-web-europe-west2", "europe-west2", true},
                                         {"tq-web-us-east1", "europe-west2", true},
                                         {"tq-web-eu-europe-west2", "europe-west2", false},
                                         {"tq-webx-us-east1", "us-east1", false},
                                         {"tq-web-", "us-east1", false}}) {
    EXPECT_EQ(IsOwnName(web, c.name, c.region), c.own) << c.name << " in " << c.region;
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
