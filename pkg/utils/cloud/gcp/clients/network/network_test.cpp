/*
 * Drives the network client against a fake Compute server and checks its answers, the requests it
 * sent and the resources left behind. Two fixtures share the pattern: each test gets a client for
 * project "p1" whose options point it at `fake`, and seeds resources directly or through the
 * client. The first fixture covers request content, paging and error handling; the second covers
 * rules the fake itself enforces, such as refusing to delete a network in use. Injected faults
 * replace a normal answer, so the resource they hit stays in the fake. Later steps of a test often
 * build on that leftover state.
 */
#include "pkg/utils/cloud/gcp/clients/network/network.h"

#include <gtest/gtest.h>

#include "lib/gcp/error.h"
#include "testing/gcp_fixture.h"

namespace tq::utils::cloud::gcp::network {
namespace {

using JsonDoc = nlohmann::json;
using ::tq::testing::GcpFault;

constexpr const char* kFirewalls = "projects/p1/global/firewalls";

// Starts with two networks, "net" and "net1", so that tests can show that work on one leaves the
// other alone.
class NetworkTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    // This override hides the base SetUp, so it has to be called by hand before `fake` is used.
    GcpFakeTest::SetUp();
    fake->AddComputeResource("projects/p1/global/networks", {{"name", "net"}});
    fake->AddComputeResource("projects/p1/global/networks", {{"name", "net1"}});
    auto c = New(::tq::gcp::StaticTokenSource({"tok", "Bearer", {}}), "p1", Options("compute/v1/"));
    ASSERT_TRUE(c.ok()) << c.error().Text();
    client = *c;
  }
  // Uses the public host name, whereas the fake's own selfLinks carry its local URL. Rules added
  // with this link therefore match only if the client ignores the host.
  std::string NetworkUrl(const std::string& name) {
    return "https://www.googleapis.com/compute/v1/projects/p1/global/networks/" + name;
  }
  void AddFirewall(const std::string& name, const std::string& network) {
    fake->AddComputeResource(kFirewalls, {{"name", name}, {"network", NetworkUrl(network)}});
  }
  std::vector<std::string> Names(const std::vector<JsonDoc>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i["name"]);
    return out;
  }
  std::shared_ptr<Interface> client;
};

// Needs no fixture, because an empty project is rejected before a service is made.
TEST(NewTest, ProjectIsRequired) {
  auto c = New(::tq::gcp::StaticTokenSource({"t", "Bearer", {}}), "");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error().Text(), "no project defined");
}

// Pins down how a 404 is treated: the Has calls turn it into false, deleting an external address
// accepts it, and deleting a network, subnetwork or router returns it.
TEST_F(NetworkTest, NotFoundAsEachOperationSays) {
  EXPECT_FALSE(*client->HasNetwork(Background(), "missing"));
  EXPECT_TRUE(*client->HasNetwork(Background(), "net"));
  EXPECT_FALSE(*client->HasCloudRouter(Background(), "europe-west1", "r"));
  TQ_EXPECT_OK(client->DeleteExternalAddress(Background(), "europe-west1", "missing"));
  auto del = client->DeleteNetwork(Background(), "missing");
  ASSERT_FALSE(del.ok());
  EXPECT_TRUE(::tq::gcp::IsNotFound(del.error()));
  EXPECT_TRUE(::tq::gcp::IsNotFound(client->DeleteSubnetwork(Background(), "r", "s").error()));
  EXPECT_TRUE(::tq::gcp::IsNotFound(client->DeleteCloudRouter(Background(), "r", "s").error()));

  // The network exists, but the lookup is denied. That has to surface as an error and not as "does
  // not exist".
  fake->AddFault({"GET", "/global/networks/net", 1, 403, "PERMISSION_DENIED", "denied"});
  auto has = client->HasNetwork(Background(), "net");
  ASSERT_FALSE(has.ok());
  EXPECT_EQ(has.error().Text(), "googleapi: Error 403: denied");
}

// The three entries cover one port, several ports with an extra third field that is dropped, and a
// bare protocol that gets no "ports" key.
TEST_F(NetworkTest, AddFirewallRuleInsertsWithTheParsedEntries) {
  TQ_ASSERT_OK(client->AddFirewallRule(Background(), "allow-ssh", "ssh in", "net", "10.0.0.0/8",
                                       "bastion", {"tcp:22", "udp:53,5353:ignored", "icmp"}));
  auto rules = fake->ComputeResources(kFirewalls);
  ASSERT_EQ(rules.size(), 1u);
  JsonDoc want = {{"name", "allow-ssh"},
                  {"description", "ssh in"},
                  {"direction", "INGRESS"},
                  {"logConfig", JsonDoc::object()},
                  {"network", fake->Url() + "/compute/v1/projects/p1/global/networks/net"},
                  {"sourceRanges", {"10.0.0.0/8"}},
                  {"targetTags", {"bastion"}},
                  {"allowed",
                   {{{"IPProtocol", "tcp"}, {"ports", {"22"}}},
                    {{"IPProtocol", "udp"}, {"ports", {"53", "5353"}}},
                    {{"IPProtocol", "icmp"}}}}};
  // The fake adds selfLink when it stores the rule. It is not part of what the client sent, so it
  // is removed before the comparison.
  rules[0].erase("selfLink");
  EXPECT_EQ(rules[0], want);
  EXPECT_EQ(CountRequests("POST", "/global/firewalls"), 1);
}

// Covers the three outcomes besides a plain insert: update in place, refusal because the name
// belongs to another network, and a malformed entry.
TEST_F(NetworkTest, AddFirewallRuleReplacesOnlyTheRuleOfThisNetwork) {
  for (const char* n : {"fw-a", "fw-b", "fw-c"}) AddFirewall(n, "net1");
  AddFirewall("allow-ssh", "net");  // on the second page
  TQ_ASSERT_OK(client->AddFirewallRule(Background(), "allow-ssh", "again", "net", "0.0.0.0/0", "t",
                                       {"tcp:22"}));
  // Had the client looked at the first page alone, it would have missed the rule and sent a POST.
  EXPECT_EQ(CountRequests("PUT", "/global/firewalls/allow-ssh"), 1);
  EXPECT_EQ(CountRequests("POST", "/global/firewalls"), 0);

  // "fw-a" sits on net1, so the call fails and no PUT is sent. The error names the network that
  // owns the rule.
  auto other =
      client->AddFirewallRule(Background(), "fw-a", "steal", "net", "0.0.0.0/0", "t", {"tcp:22"});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(), "firewall rule \"fw-a\" already exists on network net1");
  EXPECT_EQ(CountRequests("PUT", "/global/firewalls/fw-a"), 0);

  // No rule is called "x", so the error comes from parsing the entry and not from a name clash.
  auto bad = client->AddFirewallRule(Background(), "x", "", "net", "0.0.0.0/0", "t", {":80"});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "allowed entry \":80\" has no protocol");
}

// Lists, then deletes, with a rule of net1 placed among those of net to show that the filter works
// in the middle of a list.
TEST_F(NetworkTest, FirewallTeardownOverPages) {
  // Names starting with 'm' go to net1, the rest to net.
  for (const char* n : {"n1", "n2", "m1", "n3", "n4"}) AddFirewall(n, n[0] == 'm' ? "net1" : "net");
  TQ_ASSERT_OK_AND_ASSIGN(auto listed, client->ListAllFirewallRulesOnNetwork(Background(), "net"));
  EXPECT_EQ(Names(listed), (std::vector<std::string>{"n1", "n2", "n3", "n4"}));
  // One rule goes away under us: that counts as deleted.
  fake->AddFault({"DELETE", "/global/firewalls/n2", 1, 404, "NOT_FOUND", "gone"});
  TQ_ASSERT_OK(client->DeleteAllFirewallRulesOnNetwork(Background(), "net"));
  // n2 is still stored because the fault answered in place of the real delete. m1 stays because it
  // belongs to net1.
  EXPECT_EQ(Names(fake->ComputeResources(kFirewalls)), (std::vector<std::string>{"n2", "m1"}));
  // Reuses the leftover n2, now the sole rule on net. A 500, unlike the 404 above, fails the
  // teardown.
  fake->AddFault({"DELETE", "/global/firewalls/n2", 1, 500, "INTERNAL", "boom"});
  EXPECT_FALSE(client->DeleteAllFirewallRulesOnNetwork(Background(), "net").ok());
}

TEST_F(NetworkTest, ForwardingRuleTeardownOverPages) {
  // With no forwarding rules yet, the call succeeds and reports false.
  TQ_ASSERT_OK_AND_ASSIGN(bool none,
                          client->DeleteAllForwardingRulesOnNetwork(Background(), "net"));
  EXPECT_FALSE(none);
  struct Rule {
    const char* region;
    const char* name;
    const char* network;
  };
  // fr2 is on the other network and must survive. fr5 has a link ending in a slash and must still
  // count as being on "net".
  for (const Rule& r : {Rule{"europe-west1", "fr1", "net"}, Rule{"europe-west1", "fr2", "net1"},
                        Rule{"us-east1", "fr3", "net"}, Rule{"us-east1", "fr4", "net"},
                        Rule{"asia-south1", "fr5", "net/"}}) {
    fake->AddComputeResource(
        std::string("projects/p1/regions/") + r.region + "/forwardingRules",
        {{"name", r.name},
         {"network", NetworkUrl(r.network)},
         {"region",
          std::string("https://www.googleapis.com/compute/v1/projects/p1/regions/") + r.region}});
  }
  // A global rule on the same network, which the client leaves out because it keeps regional
  // scopes only.
  fake->AddComputeResource("projects/p1/global/forwardingRules",
                           {{"name", "global-fr"}, {"network", NetworkUrl("net")}});
  TQ_ASSERT_OK_AND_ASSIGN(auto listed,
                          client->ListAllForwardingRulesOnNetwork(Background(), "net"));
  std::vector<std::string> names = Names(listed);
  // Results come grouped by region and not in the order they were added, so the names are sorted
  // before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"fr1", "fr3", "fr4", "fr5"}));
  // Checks that the scope option went out on the later pages too, and not just on the first
  // request.
  for (const auto& r : fake->Requests()) {
    if (r.path.ends_with("/aggregated/forwardingRules")) {
      EXPECT_EQ(r.Param("includeAllScopes"), "true");
    }
  }
  TQ_ASSERT_OK_AND_ASSIGN(bool deleted,
                          client->DeleteAllForwardingRulesOnNetwork(Background(), "net"));
  EXPECT_TRUE(deleted);
  EXPECT_TRUE(fake->ComputeResources("projects/p1/regions/us-east1/forwardingRules").empty());
  // The one left in europe-west1 is fr2, which belongs to net1.
  EXPECT_EQ(fake->ComputeResources("projects/p1/regions/europe-west1/forwardingRules").size(), 1u);

  // Another party deletes a rule between list and delete: its 404 is returned.
  fake->AddComputeResource(
      "projects/p1/regions/us-east1/forwardingRules",
      {{"name", "late"},
       {"network", NetworkUrl("net")},
       {"region", "https://www.googleapis.com/compute/v1/projects/p1/regions/us-east1"}});
  // The earlier rules on net are gone, so "late" is the only one this teardown tries to delete.
  fake->AddFault({"DELETE", "/forwardingRules/late", 1, 404, "NOT_FOUND", "gone"});
  auto r = client->DeleteAllForwardingRulesOnNetwork(Background(), "net");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(::tq::gcp::IsNotFound(r.error()));
}

// Seeds enough entries to need several pages, then checks that each list is complete and limited
// to what it should hold.
TEST_F(NetworkTest, ListsFollowEveryPage) {
  fake->AddComputeResource("projects/p1/global/networks", {{"name", "net2"}});
  TQ_ASSERT_OK_AND_ASSIGN(auto nets, client->ListNetworks(Background()));
  EXPECT_EQ(Names(nets), (std::vector<std::string>{"net", "net1", "net2"}));
  // Each region gets one subnetwork on net, one on net1 and one router: six subnetworks and three
  // routers in all.
  for (const char* r : {"europe-west1", "us-east1", "us-west1"}) {
    fake->AddComputeResource(std::string("projects/p1/regions/") + r + "/subnetworks",
                             {{"name", std::string("s-") + r}, {"network", NetworkUrl("net")}});
    fake->AddComputeResource(std::string("projects/p1/regions/") + r + "/subnetworks",
                             {{"name", std::string("o-") + r}, {"network", NetworkUrl("net1")}});
    fake->AddComputeResource(std::string("projects/p1/regions/") + r + "/routers",
                             {{"name", std::string("r-") + r}});
  }
  // One global and one regional address, to show that only the regional one is listed.
  fake->AddComputeResource("projects/p1/global/addresses", {{"name", "global-ip"}});
  fake->AddComputeResource("projects/p1/regions/us-east1/addresses", {{"name", "ip1"}});
  TQ_ASSERT_OK_AND_ASSIGN(auto subnets, client->ListSubnetworks(Background(), "net"));
  // Three of the six subnetworks are on net, one per region.
  EXPECT_EQ(subnets.size(), 3u);
  TQ_ASSERT_OK_AND_ASSIGN(auto routers, client->ListAllCloudRouters(Background()));
  EXPECT_EQ(routers.size(), 3u);
  TQ_ASSERT_OK_AND_ASSIGN(auto addresses, client->ListExternalAddresses(Background()));
  EXPECT_EQ(Names(addresses), (std::vector<std::string>{"ip1"}));  // no global addresses
  TQ_ASSERT_OK(client->CreateExternalAddress(Background(), "us-east1", {{"name", "ip2"}}));
  EXPECT_TRUE(*client->HasExternalAddress(Background(), "us-east1", "ip2"));
  // The client forwards the request body unchanged, so the shape of the peering is up to the
  // caller.
  TQ_ASSERT_OK_AND_ASSIGN(
      auto op, client->CreatePeeringConnection(Background(), "net",
                                               {{"name", "peer"}, {"peerNetwork", "x/net1"}}));
  EXPECT_EQ(op["operationType"], "addPeering");
  EXPECT_EQ(client->Project(), "p1");
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::network

namespace tq::utils::cloud::gcp::network {
namespace {

// The fake keeps what a teardown depends on: a network still used by a
// subnetwork, router, firewall or forwarding rule cannot be deleted, and a
// peering half turns ACTIVE only when the other half exists.
class NetworkStateTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  // Unlike NetworkTest, no networks are added here; the tests create their own through the client.
  void SetUp() override {
    GcpFakeTest::SetUp();
    auto c = New(::tq::gcp::StaticTokenSource({"tok", "Bearer", {}}), "p1", Options("compute/v1/"));
    ASSERT_TRUE(c.ok());
    client = *c;
  }
  // Builds the link with the fake's own address, in the form its selfLinks have.
  std::string Link(const std::string& project, const std::string& net) {
    return fake->Url() + "/compute/v1/projects/" + project + "/global/networks/" + net;
  }
  // Returns name and state of each peering on a network, in stored order. The result is empty both
  // when the network has no peerings and when it does not exist.
  std::vector<std::pair<std::string, std::string>> Halves(const std::string& project,
                                                          const std::string& net) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& n : fake->ComputeResources("projects/" + project + "/global/networks")) {
      if (n["name"] != net || !n.contains("peerings")) continue;
      for (const auto& h : n["peerings"]) out.emplace_back(h["name"], h["state"]);
    }
    return out;
  }
  std::shared_ptr<Interface> client;
};

// Tries one kind of user at a time: add it, see the network delete refused, remove it, go on.
// Removing it matters, since a leftover would also block the next round and hide which kind caused
// the refusal.
TEST_F(NetworkStateTest, InUseNetworksAreRefusedUntilTheirUsersAreGone) {
  TQ_ASSERT_OK(client->CreateNetwork(Background(), {{"name", "net"}}));
  for (const char* coll : {"regions/us-east1/subnetworks", "regions/us-east1/routers",
                           "global/firewalls", "regions/us-east1/forwardingRules"}) {
    fake->AddComputeResource(std::string("projects/p1/") + coll,
                             {{"name", "user"}, {"network", Link("p1", "net")}});
    auto refused = client->DeleteNetwork(Background(), "net");
    ASSERT_FALSE(refused.ok()) << coll;
    EXPECT_NE(refused.error().Text().find("resourceInUseByAnotherResource"), std::string::npos)
        << refused.error().Text();
    // The message has to name the collection of the blocking resource, which ties the refusal to
    // the kind added in this round.
    EXPECT_NE(refused.error().Text().find(coll), std::string::npos) << refused.error().Text();
    // The user goes; the next kind is tried alone.
    auto svc = ::tq::gcp::Service::New(Background(), ::tq::gcp::kCompute, Options("compute/v1/"));
    ASSERT_TRUE(svc.ok());
    std::string path = std::string(coll);
    // "regions/" is 8 characters long. In "regions/us-east1/routers" the next slash is at index
    // 16, so substr(8, 8) gives "us-east1". Global collections give an empty region.
    std::string region =
        path.rfind("regions/", 0) == 0 ? path.substr(8, path.find('/', 8) - 8) : "";
    if (path.ends_with("subnetworks")) {
      TQ_ASSERT_OK(client->DeleteSubnetwork(Background(), region, "user"));
    } else if (path.ends_with("routers")) {
      TQ_ASSERT_OK(client->DeleteCloudRouter(Background(), region, "user"));
    } else if (path.ends_with("firewalls")) {
      // Interface has no call to delete a single firewall or forwarding rule, so these two
      // branches use the compute functions directly, with the service made above.
      TQ_ASSERT_OK(::tq::gcp::compute::DeleteFirewall(*svc, Background(), "p1", "user"));
    } else {
      TQ_ASSERT_OK(
          ::tq::gcp::compute::DeleteForwardingRule(*svc, Background(), "p1", region, "user"));
    }
  }
  // With all four users gone, the same delete that was refused in each round succeeds.
  TQ_EXPECT_OK(client->DeleteNetwork(Background(), "net"));
}

// Follows a peering through its life: one half alone is INACTIVE, both are ACTIVE once the second
// exists, and removing one puts the other back to INACTIVE.
TEST_F(NetworkStateTest, PeeringHalvesConnectWhenBothExist) {
  TQ_ASSERT_OK(client->CreateNetwork(Background(), {{"name", "a"}}));
  TQ_ASSERT_OK(client->CreateNetwork(Background(), {{"name", "b"}}));
  TQ_ASSERT_OK(client->CreatePeeringConnection(
      Background(), "a", {{"networkPeering", {{"name", "a-b"}, {"network", Link("p1", "b")}}}}));
  EXPECT_EQ(Halves("p1", "a"),
            (std::vector<std::pair<std::string, std::string>>{{"a-b", "INACTIVE"}}));
  // The same request again is refused, because network "a" already has a peering named "a-b".
  auto twice = client->CreatePeeringConnection(
      Background(), "a", {{"networkPeering", {{"name", "a-b"}, {"network", Link("p1", "b")}}}});
  EXPECT_FALSE(twice.ok());
  TQ_ASSERT_OK(client->CreatePeeringConnection(
      Background(), "b", {{"networkPeering", {{"name", "b-a"}, {"network", Link("p1", "a")}}}}));
  // Network "a" was not touched by the last call, yet its half changes state because the matching
  // half on "b" now exists.
  EXPECT_EQ(Halves("p1", "a"),
            (std::vector<std::pair<std::string, std::string>>{{"a-b", "ACTIVE"}}));
  EXPECT_EQ(Halves("p1", "b"),
            (std::vector<std::pair<std::string, std::string>>{{"b-a", "ACTIVE"}}));
  // Removal takes the bare peering name, while creation nests its fields under "networkPeering".
  TQ_ASSERT_OK(client->DeletePeeringConnection(Background(), "b", {{"name", "b-a"}}));
  EXPECT_TRUE(Halves("p1", "b").empty());
  // The half on "a" is not deleted along with its partner; a full teardown has to remove both.
  EXPECT_EQ(Halves("p1", "a"),
            (std::vector<std::pair<std::string, std::string>>{{"a-b", "INACTIVE"}}));
  // Removing a peering that is already gone is an error, so callers that repeat a teardown must
  // allow for it.
  EXPECT_FALSE(client->DeletePeeringConnection(Background(), "b", {{"name", "b-a"}}).ok());
}

}  // namespace
}  // namespace tq::utils::cloud::gcp::network
