/*
 * Exercises the Azure network provider end to end against a fake Azure whose server records the
 * requests it receives. A typical test makes a network object, gets a provider for it with a
 * session, and repeats the provider's steps until they report done. It then checks three places:
 * the object's status and conditions, the resources now held by the fake, and the recorded
 * requests. The provider keeps a pointer to the network object, so edits to the object between
 * calls reach the next call. The peering tests build two networks in two subscriptions first,
 * because a peering needs the ids that building writes into their status.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/azure/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>

#include "lib/kube/client.h"
#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"
#include "server/cloudinfra/networks/clusternetwork/providers/steps_test.h"
#include "server/cloudinfra/networks/clusternetwork/register_networks_test.h"
#include "testing/azure_world.h"
#include "testing/kube/api_server.h"
#include "testing/status_matchers.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
namespace core = ::tq::apis::core::v1alpha1;
using providers::steptest::Converge;
using providers::steptest::FindCondition;

// The network under test lives in sub-a. The second subscription holds the destination of peerings
// and serves as the wrong subscription in the refusal test, so the two values must differ.
constexpr char kSub[] = "sub-a";
constexpr char kPeerSub[] = "sub-b";

// The fake is addressed by full resource id, so the tests plant and look up records with strings
// built here. For example sub-a and "shared" give "/subscriptions/sub-a/resourceGroups/shared",
// and a network's id continues from its group's.
std::string GroupId(const std::string& sub, const std::string& group) {
  return "/subscriptions/" + sub + "/resourceGroups/" + group;
}
std::string VnetId(const std::string& sub, const std::string& group, const std::string& name) {
  return GroupId(sub, group) + "/providers/Microsoft.Network/virtualNetworks/" + name;
}

// The name serves both as the object's name and as the cloud resource name. Together with the
// location it gives the resource group: "management" in uksouth becomes "tq-management-uksouth",
// the string many tests spell out.
networking::ClusterNetwork Network(std::string name, std::string node = "10.0.0.0/16") {
  networking::ClusterNetwork n;
  n.SetName(name);
  n.SetNamespace("ws-team");
  n.SetLabels({{"corvane.io/networkid", "n1"}});
  n.spec.cloud_resource_name = name;
  n.spec.stage = "dev";
  n.spec.location = "uksouth";
  // The order matters to the tests: one changes block 0 as the node range, another calls pop_back
  // to drop the service range. A further node block may be pushed after these two.
  n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(node), 0},
                             {"service", networking::IPv4CIDR("172.16.0.0/20"), 0}};
  // Fills in the Azure provider details, including the resource group, from the fields set above,
  // so it comes after them. A test can then replace the group's name before it asks for a
  // provider.
  NewNetworkSpecManager()->SetInitialNetworkSpec(n, {});
  // The tests look these conditions up by name and dereference what they find, so the three that
  // the network steps report on are registered before any step runs.
  observe::Status(n).RegisterConditions(
      {{"NetworkAvailable"}, {"SubnetsAvailable"}, {"ConnectivityEstablished"}});
  return n;
}

// The expected result of a step that wants another call after this many seconds. A default
// ReconcileResult stands for a step that is done, so a list of expected results ends with one.
ReconcileResult After(int s) { return providers::RequeueAfter(seconds(s)); }

class AzureNetworkTest : public ::testing::Test {
 protected:
  // Providers are looked up by name, here "azure", so they must be registered before the first
  // lookup. A fixture that overrides this has to call it before it makes a provider.
  void SetUp() override { clusternetwork::RegisterNetworkProvidersForTest(); }

  // The provider refers to n and writes its status there, so n must outlive the returned provider.
  // Calling this twice for one network gives a second provider that starts from the object and the
  // cloud alone.
  std::unique_ptr<clusternetwork::Provider> Provider(networking::ClusterNetwork& n,
                                                     const char* sub = kSub) {
    auto p = clusternetwork::GetNetworkFabricProvider(
        "azure", n, {clusternetwork::WithCloudSession(Session(sub))});
    EXPECT_TRUE(p.ok()) << p.error().Text();
    return std::move(*p);
  }
  // Sessions differ only in their subscription; the client name and the authorizer are the same,
  // so one fake serves both sides of a peering.
  azureutil::Session Session(const char* sub) {
    return azureutil::Session{sub, "client", w.auth, {}};
  }
  // Counts changes sent since the record of requests was last cleared; reads are left out. Tests
  // either clear the record first and expect an exact number, or take the count before and after a
  // call and compare.
  int Writes() {
    int n = 0;
    for (const auto& r : w.fake->Server().Requests()) {
      if (r.method == "PUT" || r.method == "DELETE" || r.method == "PATCH") ++n;
    }
    return n;
  }
  // Brings a network up fully. The order is needed because the subnet is created inside the
  // virtual network. Converge repeats a step until it reports done, and the intermediate results
  // are dropped here since only the end state matters.
  void Build(clusternetwork::Provider& p) {
    Converge([&] { return p.EnsureNetwork(w.ctx); });
    Converge([&] { return p.EnsureSubnets(w.ctx); });
    Converge([&] { return p.EnsureConnectivity(w.ctx); });
  }

  // Holds the fake cloud, the call context and the authorizer. GoogleTest makes a new fixture for
  // each test, so resources planted by one test are not seen by the next.
  testing::AzureWorld w;
};

TEST_F(AzureNetworkTest, BuildsGroupNetworkAndSubnetFromAnEmptySubscription) {
  auto n = Network("management");
  n.spec.ipv4.cidr_blocks.push_back({"node", networking::IPv4CIDR("10.1.0.0/16"), 0});
  auto p = Provider(n);
  EXPECT_EQ(n.spec.provider_details->azure->resource_group, "tq-management-uksouth");

  // Three calls are needed: the first asks for another after five seconds, the second after the
  // short delay, and the third finds everything ready. A call that still has something to create
  // or await does not report done.
  EXPECT_THAT(Converge([&] { return p->EnsureNetwork(w.ctx); }),
              ElementsAre(After(5), common::ShortRequeue, ReconcileResult{}));
  const std::string group = GroupId(kSub, "tq-management-uksouth");
  const std::string vnet = VnetId(kSub, "tq-management-uksouth", "management");
  EXPECT_EQ(n.status.azure->virtual_network_id, vnet);
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network ready for use");
  // The group and the network carry the cloud tags and the ownership marks.
  const Json owned = {{"tessary-network", "n1"},
                      {"tessary-managed", "true"},
                      {"tessary-owner", "ClusterNetwork/ws-team/management"}};
  // The whole tag object is compared, so an extra tag fails as much as a missing one. The value n1
  // is the network id label set in Network().
  EXPECT_EQ(w.fake->ArmResource(group)["tags"], owned);
  Json net = w.fake->ArmResource(vnet);
  EXPECT_EQ(net["tags"], owned);
  EXPECT_EQ(net["properties"]["addressSpace"]["addressPrefixes"],
            (Json{"10.0.0.0/16", "10.1.0.0/16"}));

  EXPECT_THAT(Converge([&] { return p->EnsureSubnets(w.ctx); }),
              ElementsAre(common::ShortRequeue, ReconcileResult{}));
  EXPECT_THAT(n.status.azure->subnet_ids, ElementsAre(vnet + "/subnets/aks-nodes"));
  EXPECT_EQ(w.fake->ArmResource(vnet + "/subnets/aks-nodes")["properties"]["addressPrefix"],
            "10.0.0.0/17");
  TQ_ASSERT_OK_AND_ASSIGN(auto done, p->EnsureConnectivity(w.ctx));
  EXPECT_TRUE(done.IsZero());
  TQ_ASSERT_OK_AND_ASSIGN(bool exists, p->Exists(w.ctx));
  EXPECT_TRUE(exists);

  // A converged second pass sends no write.
  const int writes = Writes();
  // A new provider shows that convergence rests on the object's status and what is in the cloud,
  // not on anything the first provider remembered.
  auto again = Provider(n);
  Build(*again);
  EXPECT_EQ(Writes(), writes);
}

TEST_F(AzureNetworkTest, WaitsWhileProvisioningAndFailsOnFailed) {
  auto n = Network("management");
  auto p = Provider(n);
  const std::string vnet = VnetId(kSub, "tq-management-uksouth", "management");
  // The group is planted ready so that EnsureNetwork gets past it and the state of the virtual
  // network decides the result.
  w.fake->PutArmResource({{"id", GroupId(kSub, "tq-management-uksouth")},
                          {"location", "uksouth"},
                          {"properties", {{"provisioningState", "Succeeded"}}}});
  w.fake->PutArmResource({{"id", vnet}, {"properties", {{"provisioningState", "Updating"}}}});
  TQ_ASSERT_OK_AND_ASSIGN(auto r, p->EnsureNetwork(w.ctx));
  EXPECT_EQ(r, After(5));
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->reason, "WaitingForProvision");

  // Putting a record under an id already in use replaces it, so the same network now moves from
  // Updating to Failed. The first gives a wait of five seconds, the second an error with the
  // condition's reason set to Error.
  w.fake->PutArmResource({{"id", vnet}, {"properties", {{"provisioningState", "Failed"}}}});
  auto failed = p->EnsureNetwork(w.ctx);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().Text(), "failed to create network - check Azure console");
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->reason, "Error");

  // The virtual network is still Failed here, yet the step reports the subnet's own failure:
  // EnsureSubnets judges the subnet it finds.
  w.fake->PutArmResource(
      {{"id", vnet + "/subnets/aks-nodes"}, {"properties", {{"provisioningState", "Failed"}}}});
  auto subnet_failed = p->EnsureSubnets(w.ctx);
  ASSERT_FALSE(subnet_failed.ok());
  EXPECT_EQ(subnet_failed.error().Text(), "failed to create subnet - check Azure console");
}

TEST_F(AzureNetworkTest, SubnetCutKeepsTheWrittenAddress) {
  struct Case {
    std::string node, want, error;
  };
  for (const Case& c : std::vector<Case>{{"10.0.0.0/16", "10.0.0.0/17", ""},
                                         {"192.168.4.0/22", "192.168.4.0/23", ""},
                                         {"10.0.5.0/16", "10.0.5.0/17", ""},
                                         {"10.0.0.1/32", "", "no longer prefix"},
                                         {"10.0.0.0", "", "invalid CIDR address"}}) {
    // A bare network is enough, since the cut reads only the address blocks of the spec; no
    // session or name takes part.
    networking::ClusterNetwork n;
    n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(c.node), 0}};
    auto got = GenerateSubnet(n);
    if (c.error.empty()) {
      EXPECT_EQ(got.value(), c.want) << c.node;
    } else {
      ASSERT_FALSE(got.ok()) << c.node;
      EXPECT_THAT(got.error().Text(), HasSubstr(c.error)) << c.node;
    }
  }
}

TEST_F(AzureNetworkTest, SubnetsAzureRefusesOrThatCannotBeCutAreErrors) {
  // The written address with a longer prefix is not a network address:
  // Azure refuses it and the step says so.
  auto n = Network("shifted", "10.0.5.0/16");
  auto p = Provider(n);
  Converge([&] { return p->EnsureNetwork(w.ctx); });
  auto refused = p->EnsureSubnets(w.ctx);
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(refused.error().Text(), HasSubstr("failed to create or update subnet: failed to "
                                                "request a create or update for subnet"));
  EXPECT_THAT(refused.error().Text(), HasSubstr("InvalidCIDRNotation"));

  auto host = Network("host", "10.9.0.0/16");
  auto hp = Provider(host);
  Converge([&] { return hp->EnsureNetwork(w.ctx); });
  // The network is made with a good range first and the block is changed afterwards, so the /32
  // reaches the subnet step alone. This works because the provider reads the spec at the time of
  // the call.
  host.spec.ipv4.cidr_blocks[0].cidr = "10.9.0.1/32";
  auto cut = hp->EnsureSubnets(w.ctx);
  ASSERT_FALSE(cut.ok());
  EXPECT_THAT(cut.error().Text(),
              HasSubstr("failed to create or update subnet: failed to generate subnet: "));
}

TEST_F(AzureNetworkTest, DeleteRemovesSubnetNetworkAndTheGroupItMarked) {
  auto n = Network("management");
  auto p = Provider(n);
  Build(*p);
  const std::string group = GroupId(kSub, "tq-management-uksouth");
  // Deleting the group takes two calls: one that starts it and asks to be called again, and one
  // that finds it gone. The condition's message tells this path from the one that removes just the
  // network.
  EXPECT_THAT(Converge([&] { return p->Delete(w.ctx); }),
              ElementsAre(common::ShortRequeue, ReconcileResult{}));
  EXPECT_TRUE(w.fake->ArmResources(group).empty());
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted resource group");
  TQ_ASSERT_OK_AND_ASSIGN(bool exists, p->Exists(w.ctx));
  EXPECT_FALSE(exists);
}

// Having the owner tag on the group is not enough for its deletion: whatever else is in it must
// carry the managed tag with the value "true". One foreign resource is enough to keep the group,
// and then only the network and its subnet are removed.
TEST_F(AzureNetworkTest, MarkedGroupGoesOnlyWhenAllInItIsThePlatforms) {
  const Json managed = {{"tessary-managed", "true"}};
  // Names below the group, in id order: the network sorts between them.
  const std::string ids = "/providers/Microsoft.ManagedIdentity/userAssignedIdentities/";
  // The provider names sort as ManagedIdentity, Network, Storage, so this account follows the
  // network in a listing by id and lands on the last page when a page holds one resource.
  const std::string store = "/providers/Microsoft.Storage/storageAccounts/zstore";
  struct Case {
    const char* name;
    // The id is the part after the group's id. Null tags mean a resource with no tags at all,
    // which counts as foreign just like one with the wrong value.
    std::vector<std::pair<std::string, Json>> extra;  // below the group, with tags
    // One resource per page forces the listing to be followed to its end; the cases that are not
    // about paging use zero.
    int page_size;
    bool group_kept;
  };
  const std::vector<Case> cases = {
      {"a platform resource besides", {{ids + "a1", managed}}, 0, false},
      {"an untagged resource", {{store, nullptr}}, 0, true},
      {"a resource with other tags", {{store, {{"tessary-managed", "no"}}}}, 0, true},
      // The foreign one comes last: only a reader of every page sees it.
      {"a foreign resource on the last page",
       {{ids + "a1", managed}, {ids + "a2", managed}, {store, nullptr}},
       1,
       true},
      {"platform resources over several pages",
       {{ids + "a1", managed}, {ids + "a2", managed}},
       1,
       false},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    w.fake->SetResourceListPageSize(c.page_size);
    // Each case gets its own network name and so its own group, because groups kept by earlier
    // cases stay in the same fake.
    const std::string name = "net" + std::to_string(++i);
    const std::string group = GroupId(kSub, "tq-" + name + "-uksouth");
    const std::string vnet = VnetId(kSub, "tq-" + name + "-uksouth", name);
    auto n = Network(name);
    auto p = Provider(n);
    Build(*p);
    for (const auto& [id, tags] : c.extra) {
      Json r = {{"id", group + id}};
      // The key is left out for an untagged resource, so the provider meets a record without tags
      // and not one whose tags are null.
      if (!tags.is_null()) r["tags"] = tags;
      w.fake->PutArmResource(r);
    }
    // A kept group makes deletion finish in a single call with "Deleted network". A deleted group
    // needs a second call to see it gone, and says "Deleted resource group".
    if (c.group_kept) {
      EXPECT_THAT(Converge([&] { return p->Delete(w.ctx); }), ElementsAre(ReconcileResult{}));
      EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted network");
      EXPECT_FALSE(w.fake->ArmResource(group).is_null());
      for (const auto& extra : c.extra) {
        EXPECT_FALSE(w.fake->ArmResource(group + extra.first).is_null());
      }
    } else {
      EXPECT_THAT(Converge([&] { return p->Delete(w.ctx); }),
                  ElementsAre(common::ShortRequeue, ReconcileResult{}));
      EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted resource group");
      EXPECT_TRUE(w.fake->ArmResources(group).empty());
    }
    // Whichever way the group goes, the network and its subnet are removed: keeping the group must
    // not keep what this network made in it.
    EXPECT_TRUE(w.fake->ArmResource(vnet).is_null());
    EXPECT_TRUE(w.fake->ArmResource(vnet + "/subnets/aks-nodes").is_null());
    // A second deletion is done at once and writes nothing.
    w.fake->Server().ClearRequests();
    auto again = Provider(n);
    TQ_ASSERT_OK_AND_ASSIGN(auto r, again->Delete(w.ctx));
    EXPECT_TRUE(r.IsZero());
    EXPECT_EQ(Writes(), 0);
  }
}

TEST_F(AzureNetworkTest, DeleteLeavesAGroupItDidNotMark) {
  // The caller's own group, holding a cluster as well.
  const std::string group = GroupId(kSub, "shared");
  w.fake->PutArmResource({{"id", group},
                          {"location", "uksouth"},
                          {"properties", {{"provisioningState", "Succeeded"}}}});
  const std::string cluster = group + "/providers/Microsoft.ContainerService/managedClusters/c1";
  w.fake->PutArmResource({{"id", cluster}, {"properties", {{"provisioningState", "Succeeded"}}}});
  // And a group of this name marked for another network.
  const std::string other = GroupId(kSub, "tq-management-uksouth");
  w.fake->PutArmResource(
      {{"id", other},
       {"location", "uksouth"},
       {"tags", {{"tessary-managed", "true"}, {"tessary-owner", "ClusterNetwork/ws-x/y"}}},
       {"properties", {{"provisioningState", "Succeeded"}}}});
  // Both ways of not owning a group are tried: "shared" has no tags, and the other has the
  // expected name and the managed tag but another network's owner. The name is set before the
  // provider is made, and the provider builds inside the existing group.
  for (const std::string name : {"shared", "tq-management-uksouth"}) {
    auto n = Network("management");
    n.spec.provider_details->azure->resource_group = name;
    auto p = Provider(n);
    Build(*p);
    EXPECT_THAT(Converge([&] { return p->Delete(w.ctx); }), ElementsAre(ReconcileResult{}));
    EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Deleted network");
    EXPECT_TRUE(w.fake->ArmResource(VnetId(kSub, name, "management")).is_null());
  }
  EXPECT_FALSE(w.fake->ArmResource(group).is_null());
  EXPECT_FALSE(w.fake->ArmResource(cluster).is_null());
  EXPECT_FALSE(w.fake->ArmResource(other).is_null());
  // Azure takes forced deletion types as a parameter of deleting a whole group, so an empty record
  // adds to the evidence that neither group was asked to go.
  EXPECT_TRUE(w.fake->ForceDeletionTypes().empty());
}

// Both cases share one group marked for this network, so the virtual network's own tags make the
// difference. With another owner's tag it is used but never written; without tags it is taken over
// as this network's.
TEST_F(AzureNetworkTest, AnotherNetworksVnetOfTheNameIsUsedAndLeftAnEarlierOneIsAdopted) {
  const std::string group = GroupId(kSub, "tq-management-uksouth");
  const std::string vnet = VnetId(kSub, "tq-management-uksouth", "management");
  const Json group_tags = {{"tessary-managed", "true"},
                           {"tessary-owner", "ClusterNetwork/ws-team/management"}};
  struct Case {
    const char* name;
    Json vnet_tags;  // null: untagged
    bool own;
  };
  const std::vector<Case> cases = {
      {"another network's",
       {{"tessary-managed", "true"}, {"tessary-owner", "ClusterNetwork/ws-x/management"}},
       false},
      // Earlier versions tagged only the group.
      {"an earlier version's in this network's group", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves its group in place, so each round removes it and plants the starting
    // state again.
    w.fake->RemoveArmResource(group);
    w.fake->PutArmResource({{"id", group},
                            {"location", "uksouth"},
                            {"tags", group_tags},
                            {"properties", {{"provisioningState", "Succeeded"}}}});
    Json record = {{"id", vnet},
                   {"location", "uksouth"},
                   {"properties",
                    {{"provisioningState", "Succeeded"},
                     {"addressSpace", {{"addressPrefixes", {"10.0.0.0/16"}}}}}}};
    if (!c.vnet_tags.is_null()) record["tags"] = c.vnet_tags;
    w.fake->PutArmResource(record);
    // The subnet is planted ready as well, so building has nothing to create. Any write counted
    // later is therefore a change to the virtual network's ownership.
    w.fake->PutArmResource({{"id", vnet + "/subnets/aks-nodes"},
                            {"properties", {{"provisioningState", "Succeeded"}}}});
    auto n = Network("management");
    auto p = Provider(n);
    w.fake->Server().ClearRequests();
    Build(*p);
    if (!c.own) {
      // Used as it is: nothing written to it, and its removal leaves it,
      // its subnet and the group holding it.
      EXPECT_EQ(Writes(), 0);
      EXPECT_EQ(n.status.azure->virtual_network_id, vnet);
      EXPECT_EQ(w.fake->ArmResource(vnet)["tags"], c.vnet_tags);
      // The group carries this network's owner tag and would otherwise go, but it holds a virtual
      // network that belongs to another. Deletion therefore reports done at once and sends no
      // write.
      EXPECT_THAT(Converge([&] { return p->Delete(w.ctx); }), ElementsAre(ReconcileResult{}));
      EXPECT_EQ(Writes(), 0);
      EXPECT_FALSE(w.fake->ArmResource(vnet).is_null());
      EXPECT_FALSE(w.fake->ArmResource(vnet + "/subnets/aks-nodes").is_null());
      EXPECT_FALSE(w.fake->ArmResource(group).is_null());
      // Nor is a missing subnet added to it.
      w.fake->RemoveArmResource(vnet + "/subnets/aks-nodes");
      auto refused = p->EnsureSubnets(w.ctx);
      ASSERT_FALSE(refused.ok());
      EXPECT_EQ(refused.error().Text(),
                "virtual network management exists and was not made by "
                "ClusterNetwork/ws-team/management; refusing to add subnet aks-nodes to it");
      EXPECT_EQ(Writes(), 0);
      continue;
    }
    // The next write gives it the owner, its subnet kept; then nothing.
    EXPECT_EQ(Writes(), 1);
    // Adoption adds just the two ownership marks. The network id tag that a newly created network
    // also carries is not added, so the tags equal the group's exactly.
    EXPECT_EQ(w.fake->ArmResource(vnet)["tags"], group_tags);
    EXPECT_FALSE(w.fake->ArmResource(vnet + "/subnets/aks-nodes").is_null());
    w.fake->Server().ClearRequests();
    Build(*Provider(n));
    EXPECT_EQ(Writes(), 0);
    // Once adopted, the network no longer keeps its group alive: deletion now removes the group
    // with all that is in it.
    Converge([&] { return p->Delete(w.ctx); });
    EXPECT_TRUE(w.fake->ArmResources(group).empty());
  }
}

TEST_F(AzureNetworkTest, ARecordedNetworkOfAnotherSubscriptionIsRefusedBeforeAnyCall) {
  auto n = Network("management");
  auto p = Provider(n);
  // The recorded id is changed after the provider was made, so Delete has to compare it with the
  // session's subscription itself. The tenantless id alone names the subscription, which lets the
  // refusal come before even a read.
  n.status.azure->virtual_network_id = VnetId(kPeerSub, "tq-management-uksouth", "management");
  w.fake->Server().ClearRequests();
  auto r = p->Delete(w.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(),
              HasSubstr("is in Azure subscription \"sub-b\", not in this session's subscription "
                        "\"sub-a\"; refusing it"));
  EXPECT_TRUE(w.fake->Server().Requests().empty());
}

TEST_F(AzureNetworkTest, OrphanedNetworkIsLeftAndOtherPoliciesDeleted) {
  auto n = Network("management");
  auto p = Provider(n);
  Build(*p);
  // The annotation is read when Delete is called, so setting it on the object after the build is
  // enough. An orphaned network reports done without a single request, reads included.
  n.SetAnnotations({{"corvane.io/deletionPolicy", "orphan"}});
  w.fake->Server().ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto r, p->Delete(w.ctx));
  EXPECT_TRUE(r.IsZero());
  EXPECT_TRUE(w.fake->Server().Requests().empty());
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->message, "Network has been orphaned");
  // The policy is compared with its case: "Orphan" is not "orphan", so this network is deleted as
  // usual.
  n.SetAnnotations({{"corvane.io/deletionPolicy", "Orphan"}});
  Converge([&] { return p->Delete(w.ctx); });
  EXPECT_TRUE(w.fake->ArmResources(GroupId(kSub, "tq-management-uksouth")).empty());
}

TEST_F(AzureNetworkTest, PeeringsThatNameTheNetworkHoldItsDeletion) {
  auto api = std::move(*testing::kube::FakeApiServer::Start());
  api->AddToken("t0k3n", "admin");
  api->AddKind({"networking.corvane.io", "v2beta1", "Peering", "peerings", true, {}, true});
  // The owner reference has a foreign kind and API version on purpose. A peering holds the network
  // when the owner's name matches, here "management", whatever the kind says.
  auto peering = [&](const std::string& owner) {
    return Json{
        {"apiVersion", "networking.corvane.io/v2beta1"},
        {"kind", "Peering"},
        {"metadata",
         {{"name", "p1"},
          {"namespace", "ws-team"},
          {"ownerReferences",
           {{{"apiVersion", "x/v1"}, {"kind", "Other"}, {"name", owner}, {"uid", "u1"}}}}}}};
  };
  TQ_ASSERT_OK(api->Put(peering("management")));
  kube::RestConfig config;
  config.host = api->Url();
  config.ca_data = api->Certificates().ca_pem;
  config.bearer_token = "t0k3n";
  TQ_ASSERT_OK_AND_ASSIGN(auto client, kube::Client::New(config));

  auto n = Network("management");
  auto p = Provider(n);
  Build(*p);
  // A second provider for the same network gets a Kubernetes client, which it needs to find
  // peerings. The one that built the network has none, as in the other deletion tests, where
  // nothing holds the deletion.
  auto with_client = clusternetwork::GetNetworkFabricProvider(
      "azure", n,
      {clusternetwork::WithCloudSession(Session(kSub)),
       [&](clusternetwork::ProviderOpts& o) { o.Client = client.get(); }});
  ASSERT_TRUE(with_client.ok());
  const int writes = Writes();
  // While held, Delete asks to be called again in 30 seconds, tells the user through the condition
  // that action is required, and changes nothing in Azure.
  EXPECT_EQ((*with_client)->Delete(w.ctx).value(), After(30));
  EXPECT_EQ(FindCondition(n, "NetworkAvailable")->reason, "ActionRequired");
  EXPECT_EQ(Writes(), writes);
  // A Peering owned by something else of another name does not hold it.
  TQ_ASSERT_OK(api->Put(peering("other")));
  // The second Put has the same name and namespace and so replaces the first peering. No peering
  // names this network any more and deletion runs its normal course.
  EXPECT_THAT(Converge([&] { return (*with_client)->Delete(w.ctx); }),
              ElementsAre(common::ShortRequeue, ReconcileResult{}));
}

TEST_F(AzureNetworkTest, GatewayAttachmentIsNotSupported) {
  auto n = Network("management");
  auto p = Provider(n);
  // Nothing has been built and the request is empty, so the refusal depends on neither. Callers
  // can recognise it by the error's kind, not its text.
  auto r = p->EnsureGatewayAttachment(w.ctx, {});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), common::ErrNotSupported));
  EXPECT_FALSE(p->EnsureGatewayAttachmentDeleted(w.ctx, {}).ok());
}

TEST_F(AzureNetworkTest, DescribesTheNetworkFromItsSpec) {
  auto n = Network("management");
  // No session is given: with NoCloud set, the provider can be made for describing a network from
  // its spec alone.
  auto p = clusternetwork::GetNetworkFabricProvider(
      "azure", n, {[](clusternetwork::ProviderOpts& o) { o.NoCloud = true; }});
  ASSERT_TRUE(p.ok()) << p.error().Text();
  TQ_ASSERT_OK_AND_ASSIGN(auto d, (*p)->DescribeNetworkDetails());
  EXPECT_EQ(d.azure_virtual_network->cidr, "10.0.0.0/16");
  ASSERT_EQ(d.azure_virtual_network->subnets.size(), 2u);
  EXPECT_EQ(d.azure_virtual_network->subnets[0].cidr, "10.0.0.0/17");
  EXPECT_EQ(d.azure_virtual_network->subnets[1].type, "AKSInternalService");
  EXPECT_EQ(d.azure_virtual_network->subnets[1].cidr, "172.16.0.0/20");
  n.spec.ipv4.cidr_blocks.pop_back();
  EXPECT_EQ((*p)->DescribeNetworkDetails().error().Text(), "no suitable services network found");
}

// Peering across two subscriptions.
class AzurePeeringTest : public AzureNetworkTest {
 protected:
  // The base set-up must come first, since it registers the providers. Both networks are then
  // built, because the peering steps and Half() read the network ids from their status. The
  // destination's provider can go afterwards: peering reaches that side through the session in the
  // request.
  void SetUp() override {
    AzureNetworkTest::SetUp();
    p = Provider(source);
    Build(*p);
    auto dp = Provider(dest, kPeerSub);
    Build(*dp);
    peer.SetName("to-hub");
    peer.SetNamespace("ws1");
    peer.spec.connection.type = "peering";
    peer.spec.connection.peering.emplace();
    observe::Status(peer).RegisterConditions({{"PeeringEstablished"}});
  }
  // An empty session stands for no destination credentials. The request carries it as std::any, so
  // a session of the wrong type compiles and is found out only when the step runs.
  Result<ReconcileResult> Ensure(std::any session) {
    return p->EnsureNetworkPeering(w.ctx, {&peer, &dest, std::move(session)});
  }
  // A peering in Azure is two records, one under each network. Both halves here have the same
  // name, made of the peering's namespace and name: "ws1" and "to-hub" give "ws1-to-hub".
  std::string Half(const networking::ClusterNetwork& n) {
    return n.status.azure->virtual_network_id + "/virtualNetworkPeerings/ws1-to-hub";
  }
  const core::Condition& Cond() { return *FindCondition(peer, "PeeringEstablished"); }

  // The networks are declared before the provider, so they are destroyed after it; the provider
  // holds a pointer to the source.
  networking::ClusterNetwork source = Network("source");
  networking::ClusterNetwork dest = Network("hub", "10.50.0.0/16");
  std::unique_ptr<clusternetwork::Provider> p;
  networking::Peering peer;
};

TEST_F(AzurePeeringTest, AutoApprovedPairConnectsAndItsDestinationHalfGoes) {
  peer.spec.connection.peering->enable_auto_approval = true;
  auto session = Session(kPeerSub);
  // Each call moves one stage: the first makes the source half, which stays Initiated while it is
  // alone, the second makes the destination half, and the third finds both connected and reports
  // done.
  EXPECT_EQ(Ensure(session).value(), After(15));
  EXPECT_EQ(w.fake->ArmResource(Half(source))["properties"]["peeringState"], "Initiated");
  EXPECT_EQ(w.fake->ArmResource(Half(source))["properties"]["remoteVirtualNetwork"]["id"],
            dest.status.azure->virtual_network_id);
  EXPECT_EQ(Ensure(session).value(), After(15));
  EXPECT_EQ(w.fake->ArmResource(Half(dest))["properties"]["peeringState"], "Connected");
  EXPECT_TRUE(Ensure(session).value().IsZero());
  EXPECT_EQ(Cond().message, "Peering established");

  auto del = [&] { return p->EnsureNetworkPeeringDeleted(w.ctx, {&peer, &dest, session}); };
  // The first call deletes the destination half and asks for another, and the second finds it
  // absent and finishes. A result of done thus means the removal was seen, not merely requested.
  EXPECT_EQ(del().value(), After(15));
  EXPECT_TRUE(w.fake->ArmResource(Half(dest)).is_null());
  EXPECT_TRUE(del().value().IsZero());
  EXPECT_EQ(Cond().message, "Peering connection deleted");
  // The source half stays until its network goes.
  EXPECT_EQ(w.fake->ArmResource(Half(source))["properties"]["peeringState"], "Disconnected");
}

// Only the destination half that connects the source is deleted: a half
// that cannot be read keeps its error and stays, another network's stays.
TEST_F(AzurePeeringTest, DeletionReadsTheDestinationHalfFirst) {
  peer.spec.connection.peering->enable_auto_approval = true;
  auto session = Session(kPeerSub);
  auto del = [&] { return p->EnsureNetworkPeeringDeleted(w.ctx, {&peer, &dest, session}); };
  const std::string half = Half(dest);
  const std::string prefix = "peering connection \"ws1-to-hub\" ";
  struct Case {
    std::string name;
    // Null leaves the key out of the record, which differs from properties of the wrong type.
    Json properties;  // absent when null
    std::string error;
  };
  // The cases walk down the path properties, remoteVirtualNetwork, id, with each level once
  // missing and once of the wrong type. An empty id counts as missing. Without a readable id it
  // cannot be told whose half this is, so deletion stops with an error.
  const std::vector<Case> cases = {
      {"no properties", nullptr, "has no properties"},
      {"properties a string", "Connected", "has properties that are not an object"},
      {"no remote network", {{"peeringState", "Connected"}}, "has no remote network"},
      {"remote network a list",
       {{"remoteVirtualNetwork", Json::array({source.status.azure->virtual_network_id})}},
       "has a remote network that is not an object"},
      {"no remote id", {{"remoteVirtualNetwork", Json::object()}}, "has no remote network id"},
      {"empty remote id", {{"remoteVirtualNetwork", {{"id", ""}}}}, "has no remote network id"},
      {"remote id a number",
       {{"remoteVirtualNetwork", {{"id", 5}}}},
       "has a remote network id that is not a string"},
  };
  for (const auto& c : cases) {
    Json doc = {{"id", half}};
    if (!c.properties.is_null()) doc["properties"] = c.properties;
    w.fake->PutArmResource(doc);
    auto r = del();
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().Text(), prefix + c.error) << c.name;
    EXPECT_FALSE(w.fake->ArmResource(half).is_null()) << c.name;
  }

  // Another network's peering of the same name is not this one's half.
  const std::string other = VnetId(kPeerSub, "other", "other");
  // A readable id of another network is no error: there is nothing of this peering to delete, so
  // the call reports done straight away and the record stays.
  w.fake->PutArmResource(
      {{"id", half}, {"properties", {{"remoteVirtualNetwork", {{"id", other}}}}}});
  EXPECT_TRUE(del().value().IsZero());
  EXPECT_EQ(w.fake->ArmResource(half)["properties"]["remoteVirtualNetwork"]["id"], other);
  EXPECT_EQ(Cond().message, "Peering connection deleted");

  // This network's goes, its id in another case (Azure ids ignore case).
  std::string upper = source.status.azure->virtual_network_id;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  w.fake->PutArmResource(
      {{"id", half}, {"properties", {{"remoteVirtualNetwork", {{"id", upper}}}}}});
  // The wait of 15 seconds shows that a deletion was sent, in contrast to the immediate finish for
  // another network's half.
  EXPECT_EQ(del().value(), After(15));
  EXPECT_TRUE(w.fake->ArmResource(half).is_null());
}

// The two directions answer differently. Creation refuses with an error, since the connection
// cannot be made under a name already taken; deletion succeeds without a write, since no
// destination half of this peering exists.
TEST_F(AzurePeeringTest, AHalfOfTheNameThatConnectsAnotherNetworkIsNeitherChangedNorDeleted) {
  peer.spec.connection.peering->enable_auto_approval = true;
  auto session = Session(kPeerSub);
  // Someone peered the hub to a third network under this connection's name.
  const std::string third = VnetId(kPeerSub, "other", "third");
  const Json theirs = {{"id", Half(dest)},
                       {"properties",
                        {{"peeringState", "Connected"},
                         {"provisioningState", "Succeeded"},
                         {"remoteVirtualNetwork", {{"id", third}}}}}};
  w.fake->PutArmResource(theirs);
  EXPECT_EQ(Ensure(session).value(), After(15));  // the source half
  auto refused = Ensure(session);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(),
            "peering ws1-to-hub of the destination network connects another network; refusing "
            "to change it");
  EXPECT_EQ(w.fake->ArmResource(Half(dest))["properties"]["remoteVirtualNetwork"]["id"], third);
  w.fake->Server().ClearRequests();
  auto del = p->EnsureNetworkPeeringDeleted(w.ctx, {&peer, &dest, session});
  ASSERT_TRUE(del.ok()) << del.error().Text();
  EXPECT_TRUE(del->IsZero());
  EXPECT_EQ(Writes(), 0);
  EXPECT_FALSE(w.fake->ArmResource(Half(dest)).is_null());
}

// No destination session is needed in this mode. After the source half is made the condition is
// Complete, yet the step still asks for a call every 60 seconds, because the other half is made by
// hand and its state may change later.
TEST_F(AzurePeeringTest, WithoutAutoApprovalOnlyTheSourceHalfIsMade) {
  EXPECT_EQ(Ensure({}).value(), After(15));
  EXPECT_EQ(Ensure({}).value(), After(60));
  EXPECT_EQ(Cond().reason, "Complete");
  EXPECT_EQ(Cond().message, "Destination connections must be manually configured");
  EXPECT_TRUE(w.fake->ArmResource(Half(dest)).is_null());
  auto del = p->EnsureNetworkPeeringDeleted(w.ctx, {&peer, &dest, {}});
  EXPECT_TRUE(del.value().IsZero());
  EXPECT_EQ(Cond().message,
            "Auto approval of peering disabled, connections must be manually deleted");
}

// Azure lets a peering use remote gateways only when the other network has one. The provider waits
// 300 seconds and asks for action while there is none; once a gateway is there, the next call
// takes the ordinary path with its 15 second wait.
TEST_F(AzurePeeringTest, RemoteGatewaysWithoutAGatewayNeedAPerson) {
  peer.spec.connection.peering->enable_auto_approval = true;
  peer.spec.connection.peering->provider_details.emplace()
      .azure.emplace()
      .enable_use_remote_gateway = true;
  EXPECT_EQ(Ensure(Session(kPeerSub)).value(), After(300));
  EXPECT_EQ(Cond().reason, "ActionRequired");
  w.fake->AddVirtualNetworkGateway(dest.status.azure->virtual_network_id);
  EXPECT_EQ(Ensure(Session(kPeerSub)).value(), After(15));
}

TEST_F(AzurePeeringTest, BadRequestsAreCriticalErrors) {
  struct Case {
    // Run inside the loop, after the peering's connection is reset; the lambdas capture the
    // fixture and change its peer at that moment.
    std::function<void()> setup;
    std::any session;
    bool with_dest;
    std::string error;
  };
  // In order: a connection type other than peering, auto approval with no session, auto approval
  // with a session of another type, no destination and no network named, and a network named
  // without its identifier.
  std::vector<Case> cases{
      {[&] { peer.spec.connection.type = "gateway"; }, {}, true, "invalid peering request"},
      {[&] { peer.spec.connection.peering->enable_auto_approval = true; },
       {},
       true,
       "no credentials supplied for destination network"},
      {[&] { peer.spec.connection.peering->enable_auto_approval = true; }, std::string("aws"), true,
       "expected an azure session for destination network"},
      {[] {}, {}, false, "missing detail (spec.connection.peering.network)"},
      {[&] { peer.spec.connection.peering->network.emplace(); },
       {},
       false,
       "missing detail (spec.connection.peering.network.identifier)"},
  };
  for (auto& c : cases) {
    // Both fields are reset for each case, so a setting such as auto approval or the type
    // "gateway" does not leak into the next.
    peer.spec.connection.type = "peering";
    peer.spec.connection.peering.emplace();
    c.setup();
    auto r = p->EnsureNetworkPeering(w.ctx, {&peer, c.with_dest ? &dest : nullptr, c.session});
    ASSERT_FALSE(r.ok()) << c.error;
    EXPECT_EQ(r.error().Text(), c.error);
  }
  // A source without subnets waits for its status.
  source.status.azure->subnet_ids.clear();
  // The last case left auto approval off, so the empty session is no error here. A missing source
  // status is a matter of time and not a bad request, hence a wait and a message instead of an
  // error.
  EXPECT_EQ(Ensure({}).value(), After(15));
  EXPECT_EQ(Cond().message, "Waiting for source network to have status");
}

// The provider's writes are what the Azure SDK's builders and models make
// of them (testdata/bodies.json, written by gen_bodies.py).
TEST_F(AzurePeeringTest, WritesAreWhatTheSdkWouldSend) {
  std::ifstream in(
      std::string(TQ_SOURCE_DIR) +
      "/server/cloudinfra/networks/clusternetwork/providers/azure/testdata/bodies.json");
  std::stringstream ss;
  ss << in.rdbuf();
  const Json table = Json::parse(ss.str());
  // The fixture's source is "source": build "management" as the table has it.
  auto n = Network("management");
  n.spec.ipv4.cidr_blocks.push_back({"node", networking::IPv4CIDR("10.1.0.0/16"), 0});
  // Replaces the fixture's provider, so "management" becomes the source of the peering below. The
  // requests of the fixture's own builds stay in the record, which is why rows are found by method
  // and path and not by position.
  p = Provider(n);
  Build(*p);
  peer.spec.connection.peering->enable_auto_approval = true;
  // An auto-approved pair settles in three calls, so four leave one to spare and keep the loop
  // from running on if it never settles.
  for (int i = 0; i < 4; ++i) {
    auto r = p->EnsureNetworkPeering(w.ctx, {&peer, &dest, Session(kPeerSub)});
    ASSERT_TRUE(r.ok()) << r.error().Text();
    if (r->IsZero()) break;
  }
  const auto requests = w.fake->Server().Requests();
  for (const Json& row : table) {
    const std::string name = row["name"];
    auto it =
        std::find_if(requests.begin(), requests.end(), [&](const testing::RecordedRequest& r) {
          // The first request with this method and path is taken, so a later repeat of the same
          // write is not compared. Requests that have no row in the table are not reported either.
          return r.method == row["method"] && r.path == row["path"];
        });
    ASSERT_NE(it, requests.end()) << name;
    Json query = Json::object();
    // Query and body are compared as JSON values, so the order of parameters and keys and the
    // spacing of the body do not matter, while an extra or missing one does.
    for (const auto& [k, v] : it->params) query[k] = v;
    EXPECT_EQ(query, row["query"]) << name;
    EXPECT_EQ(Json::parse(it->body), row["body"]) << name;
  }
}

}  // namespace
}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
