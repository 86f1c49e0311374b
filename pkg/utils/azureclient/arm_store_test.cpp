// The Azure fake's Resource Manager store through the real clients: what
// the network and cluster providers rely on when they wait, fail and tear
// down (groups, nested resources, long-running calls, group deletion).
#include <gtest/gtest.h>

#include "lib/azure/client.h"
#include "lib/azure/token.h"
#include "pkg/utils/azureclient/base.h"
#include "pkg/utils/azureclient/network/network.h"
#include "pkg/utils/azureclient/services.h"
#include "testing/azure_world.h"
#include "testing/status_matchers.h"

namespace tq::utils::azureclient {
namespace {

using Json = nlohmann::json;

constexpr const char* kSub = "sub-1";
// Full resource ids, as the fake's store is asked for them. kNet is built from kGroup, so the
// names g1 and vnet in the client calls below must match these strings.
const std::string kGroup = "/subscriptions/sub-1/resourceGroups/g1";
const std::string kNet = kGroup + "/providers/Microsoft.Network/virtualNetworks/vnet";

TEST(ArmStoreTest, GroupsNestedResourcesAndLongRunningCalls) {
  // Each test makes its own world, so no group or resource is left over from another test.
  testing::AzureWorld w;
  auto groups = NewGroupsClient(kSub, w.auth);
  auto nets = network::NewVirtualNetworksClient(kSub, w.auth);
  auto subnets = network::NewSubnetsClient(kSub, w.auth);
  Json vnet = {{"location", "uksouth"},
               {"properties", {{"addressSpace", {{"addressPrefixes", {"10.0.0.0/16"}}}}}}};

  // The order matters: both the read of the group and the PUT of a network have to fail while g1
  // does not exist yet, and the network call must name the missing group as the cause.
  EXPECT_FALSE(groups->Get(w.ctx, "g1").ok());
  auto no_group = nets->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", vnet);
  ASSERT_FALSE(no_group.ok());
  EXPECT_NE(no_group.error().Text().find("ResourceGroupNotFound"), std::string::npos);
  TQ_ASSERT_OK(groups->CreateOrUpdate(w.ctx, "g1", {{"location", "uksouth"}}));
  TQ_ASSERT_OK(groups->Get(w.ctx, "g1"));

  // A PUT that walks Updating, Updating, Succeeded is waited for.
  w.fake->SetProvisioningWalk("Microsoft.Network/virtualNetworks",
                              {"Updating", "Updating", "Succeeded"});
  // The wait may return only after the two Updating states have passed. A client that took the
  // first answer as final would return too early.
  TQ_ASSERT_OK(nets->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", vnet));
  // Reads the fake's store directly, so the check doesn't depend on the client's own idea of the
  // result. The address space must have survived the walk along with the state.
  EXPECT_EQ(w.fake->ArmResource(kNet)["properties"]["provisioningState"], "Succeeded");
  EXPECT_EQ(w.fake->ArmResource(kNet)["properties"]["addressSpace"]["addressPrefixes"][0],
            "10.0.0.0/16");

  // One resource's script: a subnet that fails ends its wait failed.
  auto orphan = subnets->CreateOrUpdateAndWait(
      w.ctx, "g1", "missing", "aks-nodes", {{"properties", {{"addressPrefix", "10.0.0.0/17"}}}});
  // The network named "missing" was never created, so the subnet has no parent to live in. The
  // error differs from the one for a missing group.
  ASSERT_FALSE(orphan.ok());
  EXPECT_NE(orphan.error().Text().find("ParentResourceNotFound"), std::string::npos);
  w.fake->ScriptProvisioningWalk(kNet + "/subnets/aks-nodes", {"Updating", "Failed"});
  auto failed = subnets->CreateOrUpdateAndWait(
      w.ctx, "g1", "vnet", "aks-nodes", {{"properties", {{"addressPrefix", "10.0.0.0/17"}}}});
  // The PUT itself is accepted and it is the later state that fails, so the wait has to turn a
  // final Failed into an error whose text names that state.
  ASSERT_FALSE(failed.ok());
  EXPECT_NE(failed.error().Text().find("Failed"), std::string::npos) << failed.error().Text();
  // A failed subnet stays in the store and can still be read. Providers can therefore find it on a
  // later pass, and the deletion below has something to remove.
  TQ_ASSERT_OK_AND_ASSIGN(Json got, subnets->Get(w.ctx, "g1", "vnet", "aks-nodes", ""));
  EXPECT_EQ(got["properties"]["provisioningState"], "Failed");

  // Deletions: a walked one is waited for; a group takes all it holds.
  w.fake->SetDeletionSteps("Microsoft.Network/virtualNetworks/subnets", 2);
  TQ_ASSERT_OK(subnets->DeleteAndWait(w.ctx, "g1", "vnet", "aks-nodes"));
  // A null record shows that the wait lasted until the subnet was gone, not just until the
  // deletion was accepted.
  EXPECT_TRUE(w.fake->ArmResource(kNet + "/subnets/aks-nodes").is_null());
  TQ_ASSERT_OK(subnets->DeleteAndWait(w.ctx, "g1", "vnet", "aks-nodes"));  // gone: 204
  // The second group holds a network of the same name, so the deletion of g1 can be shown to stop
  // at the group's border.
  TQ_ASSERT_OK(groups->CreateOrUpdate(w.ctx, "g2", {{"location", "uksouth"}}));
  TQ_ASSERT_OK(nets->CreateOrUpdateAndWait(w.ctx, "g2", "vnet", vnet));
  // The last argument is a resource type to delete by force. It has to reach the service, which
  // the check of ForceDeletionTypes at the end confirms.
  TQ_ASSERT_OK(groups->DeleteAndWait(w.ctx, "g1", "Microsoft.Compute/virtualMachines"));
  EXPECT_TRUE(w.fake->ArmResources(kGroup).empty());
  // The two records left are the group g2 itself and its network. For g1 the same query is empty,
  // so the group's own record went together with its contents.
  EXPECT_EQ(w.fake->ArmResources("/subscriptions/sub-1/resourceGroups/g2").size(), 2u);
  EXPECT_EQ(w.fake->ForceDeletionTypes(),
            (std::vector<std::string>{"Microsoft.Compute/virtualMachines"}));
}

TEST(ArmStoreTest, HooksRefineATypeAndListsFollowTheParent) {
  testing::AzureWorld w;
  auto groups = NewGroupsClient(kSub, w.auth);
  auto nets = network::NewVirtualNetworksClient(kSub, w.auth);
  auto peerings = network::NewVirtualNetworkPeeringsClient(kSub, w.auth);
  TQ_ASSERT_OK(groups->CreateOrUpdate(w.ctx, "g1", {{"location", "uksouth"}}));
  // The peerings below need this network as their parent, and the network needs the group, so the
  // setup has to run in this order.
  TQ_ASSERT_OK(nets->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", {{"location", "uksouth"}}));
  // A hook refuses one kind of request and marks what it stores.
  w.fake->AddArmHook(
      "Microsoft.Network/virtualNetworks/virtualNetworkPeerings",
      [](testing::AzureFake::ArmCall& call,
         testing::AzureFake::ArmStore&) -> std::optional<testing::Answer> {
        // The method is tested first, so the body is looked at for PUT requests only. The default
        // false lets a PUT through when the flag is absent, as it is for the empty properties sent
        // further down.
        if (call.request.method == "PUT" &&
            call.body["properties"].value("useRemoteGateways", false)) {
          // An answer returned here ends the request with status 400. The client must pass the
          // code in the body on in its error text.
          return testing::Answer::Json(
              400, R"({"error":{"code":"RemoteVnetHasNoGateways","message":"no gateway"}})");
        }
        // No answer means that the request goes on to the store's normal handling.
        return std::nullopt;
      },
      [](const testing::AzureFake::ArmCall&, Json& stored, testing::AzureFake::ArmStore&) {
        // stored is a reference, so this change is kept and shows up in later reads and lists.
        stored["properties"]["peeringState"] = "Initiated";
      });
  // The flag is true here, so the first hook answers. The loop below then uses the name p1 again
  // without the flag and succeeds.
  auto refused = peerings->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", "p1",
                                                 {{"properties", {{"useRemoteGateways", true}}}});
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("RemoteVnetHasNoGateways"), std::string::npos);
  for (const char* name : {"p1", "p2"}) {
    TQ_ASSERT_OK(peerings->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", name,
                                                 {{"properties", Json::object()}}));
  }
  TQ_ASSERT_OK_AND_ASSIGN(auto all, peerings->ListAll(w.ctx, "g1", "vnet"));
  // The list is asked for under one network and must hold p1 and p2 in that order. The state set
  // by the second hook has to be visible in it too.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0]["properties"]["peeringState"], "Initiated");
  EXPECT_EQ(all[1]["name"], "p2");
}

}  // namespace
}  // namespace tq::utils::azureclient

namespace tq::utils::azureclient {
namespace {

// Managed clusters as the AKS provider meets them: registrations walk,
// sizes come with zones, a created cluster walks Creating to Succeeded with
// an identity, its pools stay in step with its profiles, and a deletion
// goes through Deleting to gone.
TEST(ArmStoreTest, GroupResourcesListTopLevelOnesOverEveryPage) {
  // Resources are put straight into the store here, so the listing is tested without the create
  // calls and their checks.
  testing::AzureWorld w;
  auto groups = NewGroupsClient(kSub, w.auth);
  // A missing group has to be an error and not an empty list, or a caller could take it for a
  // group that exists and holds nothing.
  auto missing = groups->ListResources(w.ctx, "g1");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().Text().find("ResourceGroupNotFound"), std::string::npos);
  w.fake->PutArmResource({{"id", kGroup}});
  TQ_ASSERT_OK_AND_ASSIGN(auto empty, groups->ListResources(w.ctx, "g1"));
  // The group has a record of its own in the store, but it must not be listed as one of its
  // resources.
  EXPECT_TRUE(empty.empty());
  const std::string store = kGroup + "/providers/Microsoft.Storage/storageAccounts/s1";
  w.fake->PutArmResource({{"id", kNet}});
  // A subnet is nested below its network. It must stay out of the result, which is why two
  // resources are expected below and not three.
  w.fake->PutArmResource({{"id", kNet + "/subnets/aks-nodes"}});
  w.fake->PutArmResource({{"id", store}, {"tags", {{"tessary-managed", "true"}}}});
  // Another group's resources are not this group's.
  w.fake->PutArmResource({{"id", kGroup + "2"}});
  // Appending "2" to the id gives the group g12, whose id begins with the text of g1's. A plain
  // prefix match without a slash would wrongly count this account.
  w.fake->PutArmResource({{"id", kGroup + "2/providers/Microsoft.Storage/storageAccounts/s2"}});
  // With a page size of 1 the two resources take two pages, so the client has to go on after the
  // first. Both settings must give the same list in the same order.
  for (int page : {0, 1}) {
    w.fake->SetResourceListPageSize(page);
    TQ_ASSERT_OK_AND_ASSIGN(auto listed, groups->ListResources(w.ctx, "g1"));
    ASSERT_EQ(listed.size(), 2u) << page;
    EXPECT_EQ(listed[0]["id"], kNet);
    EXPECT_EQ(listed[1]["id"], store);
  }
}

TEST(ArmStoreTest, ForeignResourcesAreTheUnmarkedOnesOutsideWhatIsOwn) {
  const std::string own = kNet;
  // foreign is the count expected when this resource is the only one passed in, so it is 0 or 1 in
  // the table.
  struct Case {
    const char* name;
    Json resource;
    size_t foreign;
  };
  // The rows cover three rules. Ids are compared without regard to case and only at a path border,
  // so vnet/subnets/s is own but vnet2 is foreign. The tag counts only with the value "true". A
  // resource with no id or with malformed tags is foreign. Later code picks rows by index, so new
  // rows belong at the end.
  const std::vector<Case> cases = {
      {"the own resource", {{"id", kNet}}, 0},
      {"the own resource, other case",
       {{"id",
         "/SUBSCRIPTIONS/sub-1/resourcegroups/G1/providers/"
         "microsoft.network/virtualnetworks/VNET"}},
       0},
      {"below the own resource", {{"id", kNet + "/subnets/s"}}, 0},
      {"a name the own one starts", {{"id", kNet + "2"}}, 1},
      {"marked",
       {{"id", kGroup + "/providers/A.B/c/d"}, {"tags", {{"tessary-managed", "true"}}}},
       0},
      {"marked otherwise",
       {{"id", kGroup + "/providers/A.B/c/d"}, {"tags", {{"tessary-managed", "yes"}}}},
       1},
      {"untagged", {{"id", kGroup + "/providers/A.B/c/d"}}, 1},
      {"tags not an object", {{"id", kGroup + "/providers/A.B/c/d"}, {"tags", "x"}}, 1},
      {"no id", Json::object(), 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CountForeignResources({c.resource}, {own}), c.foreign) << c.name;
  }
  // Row 5 has the tag with another value and row 6 has no tags, which makes two foreign resources.
  // Row 0 is the own network and adds nothing.
  EXPECT_EQ(CountForeignResources({cases[5].resource, cases[6].resource, cases[0].resource}, {own}),
            2u);
  // An empty own id owns nothing.
  EXPECT_EQ(CountForeignResources({{{"id", kNet}}}, {""}), 1u);
}

TEST(ArmStoreTest, ManagedClustersRegistrationsAndSizes) {
  testing::AzureWorld w;
  auto providers = NewProvidersClient(kSub, w.auth);
  auto features = NewFeaturesClient(kSub, w.auth);
  // Registration is asynchronous: Register answers Registering, the first Get after it still does,
  // and the second one reports Registered. The number of reads here matters, since each expects a
  // certain step of the walk.
  TQ_ASSERT_OK_AND_ASSIGN(Json p, providers->Get(w.ctx, "Microsoft.ContainerService", ""));
  EXPECT_EQ(p["registrationState"], "NotRegistered");
  TQ_ASSERT_OK_AND_ASSIGN(p, providers->Register(w.ctx, "Microsoft.ContainerService"));
  EXPECT_EQ(p["registrationState"], "Registering");
  TQ_ASSERT_OK_AND_ASSIGN(p, providers->Get(w.ctx, "Microsoft.ContainerService", ""));
  EXPECT_EQ(p["registrationState"], "Registering");
  TQ_ASSERT_OK_AND_ASSIGN(p, providers->Get(w.ctx, "Microsoft.ContainerService", ""));
  EXPECT_EQ(p["registrationState"], "Registered");
  // A feature reports its progress in properties.state, while a provider uses registrationState at
  // the top level.
  TQ_ASSERT_OK_AND_ASSIGN(Json f, features->Register(w.ctx, "Microsoft.ContainerService", "X"));
  EXPECT_EQ(f["properties"]["state"], "Registering");
  // This read takes up the step where the feature is still registering. The next one is the read
  // that is checked.
  TQ_ASSERT_OK(features->Get(w.ctx, "Microsoft.ContainerService", "X"));
  TQ_ASSERT_OK_AND_ASSIGN(f, features->Get(w.ctx, "Microsoft.ContainerService", "X"));
  EXPECT_EQ(f["properties"]["state"], "Registered");

  // The same size exists in two regions with different zones, so the filter must leave only the
  // uksouth entry. Without it there would be two results.
  w.fake->AddResourceSku("uksouth", "Standard_D4s_v3", {"1", "2", "3"});
  w.fake->AddResourceSku("westeurope", "Standard_D4s_v3", {"1"});
  TQ_ASSERT_OK_AND_ASSIGN(
      auto skus,
      NewResourceSkusClient(kSub, w.auth)->ListWithFilter(w.ctx, "location eq 'uksouth'"));
  ASSERT_EQ(skus.size(), 1u);
  EXPECT_EQ(skus[0]["locationInfo"][0]["zones"], Json({"1", "2", "3"}));

  auto groups = NewGroupsClient(kSub, w.auth);
  auto clusters = NewManagedClusterClient(kSub, w.auth);
  auto pools = NewAgentPoolsClient(kSub, w.auth);
  TQ_ASSERT_OK(groups->CreateOrUpdate(w.ctx, "g1", {{"location", "uksouth"}}));
  TQ_ASSERT_OK(clusters->CreateOrUpdate(
      w.ctx, "g1", "aks1",
      {{"location", "uksouth"},
       {"identity", {{"type", "SystemAssigned"}}},
       {"properties", {{"agentPoolProfiles", {{{"name", "system"}, {"count", 1}}}}}}}));
  TQ_ASSERT_OK_AND_ASSIGN(Json c, clusters->Get(w.ctx, "g1", "aks1"));
  // The first read after the create already has to show the finished cluster, with the identity
  // that was asked for.
  EXPECT_EQ(c["properties"]["provisioningState"], "Succeeded");
  // The empty default turns a missing principalId into a failed check instead of an exception from
  // the JSON library.
  EXPECT_FALSE(c["identity"].value("principalId", "").empty());
  // The pool was only given as a profile inside the cluster's body, yet it must also be readable
  // as a resource of its own.
  TQ_ASSERT_OK(pools->Get(w.ctx, "g1", "aks1", "system"));
  TQ_ASSERT_OK(pools->CreateOrUpdateAndWait(w.ctx, "g1", "aks1", "gpupool",
                                            {{"properties", {{"count", 2}}}}));
  TQ_ASSERT_OK_AND_ASSIGN(c, clusters->Get(w.ctx, "g1", "aks1"));
  // The other direction: a pool created by itself has to appear in the cluster's profiles, after
  // the system pool at index 0. Deleting it takes it out again, which brings the count back to 1.
  ASSERT_EQ(c["properties"]["agentPoolProfiles"].size(), 2u);
  EXPECT_EQ(c["properties"]["agentPoolProfiles"][1]["count"], 2);
  TQ_ASSERT_OK(pools->DeleteAndWait(w.ctx, "g1", "aks1", "gpupool"));
  TQ_ASSERT_OK_AND_ASSIGN(c, clusters->Get(w.ctx, "g1", "aks1"));
  EXPECT_EQ(c["properties"]["agentPoolProfiles"].size(), 1u);
  TQ_ASSERT_OK(clusters->Delete(w.ctx, "g1", "aks1"));
  // Delete returns before the cluster is gone. The first read still finds it in the state Deleting
  // and the second one fails, so another read between them would upset the test.
  TQ_ASSERT_OK_AND_ASSIGN(c, clusters->Get(w.ctx, "g1", "aks1"));
  EXPECT_EQ(c["properties"]["provisioningState"], "Deleting");
  EXPECT_FALSE(clusters->Get(w.ctx, "g1", "aks1").ok());
  // The query covers everything of this provider in the group, so the cluster's pools must be gone
  // as well.
  EXPECT_TRUE(w.fake->ArmResources(kGroup + "/providers/Microsoft.ContainerService").empty());
}

}  // namespace
}  // namespace tq::utils::azureclient

namespace tq::utils::azureclient {
namespace {

// Virtual networks as the network provider meets them: subnets are the
// network's children and listed in its record, a PUT of the network
// replaces them, and peerings across subscriptions connect only when both
// halves exist.
TEST(ArmStoreTest, VirtualNetworkSubnetsAndPeerings) {
  testing::AzureWorld w;
  // The peering partner lives in another subscription and another group, so neither client can
  // reach both halves.
  const std::string other =
      "/subscriptions/sub-2/resourceGroups/g2/providers/"
      "Microsoft.Network/virtualNetworks/hub";
  for (const char* sub : {"sub-1", "sub-2"}) {
    TQ_ASSERT_OK(NewGroupsClient(sub, w.auth)
                     ->CreateOrUpdate(w.ctx, std::string(sub) == "sub-1" ? "g1" : "g2",
                                      {{"location", "uksouth"}}));
  }
  auto nets = network::NewVirtualNetworksClient(kSub, w.auth);
  auto subnets = network::NewSubnetsClient(kSub, w.auth);
  // The network arrives with subnet "a" inside its own body. The extra braces around it make
  // subnets an array with one object.
  TQ_ASSERT_OK(nets->CreateOrUpdateAndWait(
      w.ctx, "g1", "vnet",
      {{"location", "uksouth"},
       {"properties",
        {{"subnets", {{{"name", "a"}, {"properties", {{"addressPrefix", "10.0.0.0/24"}}}}}}}}}));
  // An inline subnet must also be readable through the subnets client.
  TQ_ASSERT_OK(subnets->Get(w.ctx, "g1", "vnet", "a", ""));
  TQ_ASSERT_OK(subnets->CreateOrUpdateAndWait(
      w.ctx, "g1", "vnet", "b", {{"properties", {{"addressPrefix", "10.0.1.0/24"}}}}));
  TQ_ASSERT_OK_AND_ASSIGN(Json net, nets->Get(w.ctx, "g1", "vnet", ""));
  // One subnet came with the network and the other through its own PUT, and the network's record
  // has to list both.
  EXPECT_EQ(net["properties"]["subnets"].size(), 2u);
  // Re-sent without its subnets, the network loses them, as in Azure.
  TQ_ASSERT_OK(nets->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", {{"location", "uksouth"}}));
  // A PUT replaces the whole record. Code that updates a network therefore has to send its current
  // subnets along, or it removes them.
  EXPECT_FALSE(subnets->Get(w.ctx, "g1", "vnet", "b", "").ok());

  TQ_ASSERT_OK(network::NewVirtualNetworksClient("sub-2", w.auth)
                   ->CreateOrUpdateAndWait(w.ctx, "g2", "hub", {{"location", "uksouth"}}));
  auto mine = network::NewVirtualNetworkPeeringsClient(kSub, w.auth);
  auto theirs = network::NewVirtualNetworkPeeringsClient("sub-2", w.auth);
  // Returns the error text when the read fails, so a failed comparison shows the cause instead of
  // reading an empty result.
  auto state = [&](network::VirtualNetworkPeeringsClient& c, const char* g, const char* n,
                   const char* p) {
    auto got = c.Get(w.ctx, g, n, p);
    return got ? (*got)["properties"]["peeringState"].get<std::string>() : got.error().Text();
  };
  Json to_hub = {{"properties", {{"remoteVirtualNetwork", {{"id", other}}}}}};
  // A copy, so that to_hub stays without the gateway flag for the second attempt.
  Json to_hub_gw = to_hub;
  to_hub_gw["properties"]["useRemoteGateways"] = true;
  // The hub has no gateway yet, so asking to use one is refused. The same peering without the flag
  // is accepted right after it.
  auto no_gw = mine->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", "ns-p", to_hub_gw);
  ASSERT_FALSE(no_gw.ok());
  EXPECT_NE(no_gw.error().Text().find("RemoteVnetHasNoGateways"), std::string::npos);
  TQ_ASSERT_OK(mine->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", "ns-p", to_hub));
  // Only this side exists so far. The state can't become Connected until the hub has a peering
  // that points back.
  EXPECT_EQ(state(*mine, "g1", "vnet", "ns-p"), "Initiated");
  TQ_ASSERT_OK(theirs->CreateOrUpdateAndWait(
      w.ctx, "g2", "hub", "ns-p", {{"properties", {{"remoteVirtualNetwork", {{"id", kNet}}}}}}));
  // This half was not sent again: creating the partner is enough to change the state on both
  // sides.
  EXPECT_EQ(state(*mine, "g1", "vnet", "ns-p"), "Connected");
  EXPECT_EQ(state(*theirs, "g2", "hub", "ns-p"), "Connected");
  TQ_ASSERT_OK(theirs->DeleteAndWait(w.ctx, "g2", "hub", "ns-p"));
  // Deleting one half leaves the other in place but Disconnected, so a teardown has to remove
  // both.
  EXPECT_EQ(state(*mine, "g1", "vnet", "ns-p"), "Disconnected");
  // With a gateway on the hub, the very request that was refused at the start goes through.
  w.fake->AddVirtualNetworkGateway(other);
  TQ_EXPECT_OK(mine->CreateOrUpdateAndWait(w.ctx, "g1", "vnet", "ns-p", to_hub_gw));
}

}  // namespace
}  // namespace tq::utils::azureclient

namespace tq::utils::azureclient {
namespace {

// The directory grants tokens to the registered secret only, and the
// subscription lists its locations.
TEST(ArmStoreTest, DirectoryTokensAndLocations) {
  testing::AzureWorld w;
  w.fake->AddClientSecret("app-1", "s3cret");
  // Makes a new token source for each call, so the wrong secret can't be answered with a token
  // held by an earlier source.
  auto fetch = [&](const std::string& secret) {
    ::tq::azure::OAuthConfig config{w.fake->ArmUrl(), "tenant-1", nullptr};
    return ::tq::azure::NewClientSecretSource(config, "app-1", secret, w.fake->ArmUrl())
        ->Fetch(w.ctx);
  };
  TQ_ASSERT_OK_AND_ASSIGN(auto token, fetch("s3cret"));
  EXPECT_FALSE(token.access_token.empty());
  auto refused = fetch("wrong");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().Text().find("invalid_client"), std::string::npos);
  // The rejected secret must not appear in the error text, since errors tend to end up in logs.
  EXPECT_EQ(refused.error().Text().find("wrong"), std::string::npos);

  w.fake->AddLocation("uksouth", "UK South");
  w.fake->AddLocation("westeurope", "West Europe");
  // The locations are read with a plain ARM client and a hand-made call, so this checks the fake's
  // answer without a typed client in between.
  auto base = NewArmClient(kSub, w.auth, "resources", "2020-06-01");
  TQ_ASSERT_OK_AND_ASSIGN(
      Json got,
      ::tq::azure::SendJson(w.ctx, base,
                            ::tq::azure::NewCall("subscriptions.Client", "ListLocations", "GET",
                                                 "/subscriptions/sub-1/locations")));
  ASSERT_EQ(got["value"].size(), 2u);
  EXPECT_EQ(got["value"][1]["displayName"], "West Europe");
}

}  // namespace
}  // namespace tq::utils::azureclient
