// The Azure installer infrastructure against the Azure fake: the modes of
// Prepare, the ingress IP (made once, marked, and only a marked one
// removed), the cluster's access to it while its principal replicates,
// and the zone choices.
#include "cli/pkg/cmd/tq/install/azureprovider/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/tq/install/infra/register_test.h"
#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "testing/azure_world.h"
#include "testing/kube/aad_pod_identity.h"
#include "testing/kube/api_server.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"

namespace tq::cmd::install::azureprovider {
namespace {

namespace compute = ::tq::apis::compute::v2beta1;
using Json = nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Prepare accepts a region only if the fake lists it for this subscription, so SetUp registers the
// id before any test runs.
constexpr char kSub[] = "sub-1";
// Most tests never put this name in the options. Prepare works it out from what ResetOptions sets,
// so changing the cluster name, network name or region there means changing this constant as well.
constexpr char kGroup[] = "tq-mgmt-uksouth";
// AddNetworkContributor registers the role under this id, and the access test expects it as the
// last segment of the assignment's roleDefinitionId.
constexpr char kNetworkContributor[] = "4d97b98b-1d4f-4787-a291-c67834d212e7";

// The result serves both as the key for looking an address up in the fake and as the exact request
// path expected of its DELETE, so it has no host or query part.
std::string IpId(const std::string& name = "mgmt-ingress") {
  return std::string("/subscriptions/") + kSub + "/resourceGroups/" + kGroup +
         "/providers/Microsoft.Network/publicIPAddresses/" + name;
}

// Whatever is not a GET counts as a write, apart from the POSTs named below. "/list" is matched
// anywhere in the path, so a credential listing is left out, while a new kind of read-only POST
// would count and break the tests that expect no writes.
bool IsWrite(const testing::RecordedRequest& r) {
  if (r.method == "GET") return false;
  // Tokens and credential listings are POSTs that change nothing.
  return !(r.method == "POST" &&
           (r.path.ends_with("/oauth2/token") || r.path.find("/list") != std::string::npos));
}

// Each test gets its own fake cloud, options and cluster. The provider is given cluster_ in
// Prepare, yet several tests change its status afterwards and expect the provider to see that, so
// cluster_ must stay the same object while provider_ is in use.
class AzureProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    infra::RegisterCloudProvidersOnce();
    w_.fake->AddClientSecret("installer-app", "installer-secret");
    w_.fake->AddSubscription(kSub, "tenant-1");
    w_.fake->AddLocation("westeurope", "West Europe");
    w_.fake->AddLocation("uksouth", "UK South");
    // The zones are out of order on purpose for any code that reads them: the fake gives no
    // promise of sorted zones, and the sorting is the installer's own work.
    w_.fake->AddResourceSku("uksouth", "Standard_D2_v5", {"3", "1", "2"});
    auto cluster = plans::GetInitialClusterSpec("azure", "", "mgmt");
    ASSERT_TRUE(cluster.ok()) << cluster.error().Text();
    // The first star reaches what the result holds and the second the cluster behind it. It is
    // moved into the fixture because the local result ends with SetUp.
    cluster_ = std::move(**cluster);
    ResetOptions();
  }
  // Prepare overwrites opts_ with its settings, so a test that prepares more than once calls this
  // to start again from valid input. Without it, values worked out in one round are the input of
  // the next.
  void ResetOptions() {
    opts_ = {};
    opts_.Cloud = "azure";
    opts_.CloudAccountID = kSub;
    opts_.CloudRegion = "uksouth";
    opts_.ClusterName = "mgmt";
    opts_.NetworkName = "mgmt";
    opts_.NetworkRange = "10.0.0.0/16";
  }

  // Prepares a new provider; the settings it worked out replace opts_.
  Result<void> Prepare(conf::InstallType type = {.NonInteractive = true}) {
    // A new provider each time, so nothing that an earlier one remembered, such as its settings or
    // its list of things left in place, reaches the next round.
    provider_ = NewAzureProvider(r_);
    // opts_ is both input and target. When Prepare fails, the macro returns the error before the
    // assignment, and opts_ keeps what the test put in.
    TQ_ASSIGN_OR_RETURN(opts_, provider_->Prepare(w_.ctx, opts_, cluster_, "inst-1", type));
    return Ok();
  }
  // Covers the requests since the last ClearRequests, in the order they arrived. Clear just before
  // the step under test when earlier steps have written something.
  std::vector<testing::RecordedRequest> Writes() const {
    std::vector<testing::RecordedRequest> out;
    for (auto& r : w_.fake->Server().Requests()) {
      if (IsWrite(r)) out.push_back(r);
    }
    return out;
  }
  // The whole path must be equal. A request for "/subscriptions/sub-1/locations" therefore does
  // not count as one for "/subscriptions", and each has to be asked about separately.
  bool Requested(std::string_view path) const {
    for (auto& r : w_.fake->Server().Requests()) {
      if (r.path == path) return true;
    }
    return false;
  }
  // Kept out of SetUp so that a test can also run with the role missing.
  void AddNetworkContributor() {
    w_.fake->AddBuiltInRole("Network Contributor", kNetworkContributor);
  }
  // The network group and, where given, an address already in it.
  void PutGroup() {
    // Prepare writes nothing, so the group does not exist until it is put here. Tests that create
    // or look up an address call this first.
    w_.fake->PutArmResource(
        {{"id", std::string("/subscriptions/") + kSub + "/resourceGroups/" + kGroup},
         {"location", "uksouth"},
         {"properties", {{"provisioningState", "Succeeded"}}}});
  }
  // The resource has no tags at all, which is what makes it unmarked. The fixed address lets a
  // test tell this resource from one the provider created. Putting it again under the same name
  // replaces the tags an earlier round left.
  void PutUnmarkedIp(const std::string& name) {
    w_.fake->PutArmResource(
        {{"id", IpId(name)},
         {"location", "uksouth"},
         {"sku", {{"name", "Standard"}}},
         {"properties", {{"ipAddress", "203.0.113.99"}, {"publicIPAllocationMethod", "Static"}}}});
  }
  // Replaces the whole AKS status: the first field stays empty and the second holds the principal
  // that the role is assigned to.
  void GivePrincipal(const std::string& id) {
    cluster_.status.provider_status.aks = compute::AKSClusterStatus{"", id};
  }

  testing::AzureWorld w_;
  // These three must match the client secret and the tenant that SetUp registers with the fake, or
  // the provider cannot sign in.
  testing::ScopedEnv tenant_{"AZURE_TENANT_ID", "tenant-1"};
  testing::ScopedEnv client_{"AZURE_CLIENT_ID", "installer-app"};
  testing::ScopedEnv secret_{"AZURE_CLIENT_SECRET", "installer-secret"};
  // The order of these members matters. The reporter holds a pointer to out_, and the provider is
  // built with a reference to the reporter. Members are destroyed in reverse order, so provider_
  // goes first and out_ outlives both.
  std::ostringstream out_;
  utils::CliProgressReporter r_{&out_};
  conf::InfrastructureOptions opts_;
  compute::Cluster cluster_;
  std::unique_ptr<infra::Provider> provider_;
};

// Each case spoils one value of otherwise valid options. The run is non-interactive, so a missing
// value must end in an error and not in a question. The same gap gives a different message in
// marketplace mode, which shows that this mode is checked on its own path.
TEST_F(AzureProviderTest, PrepareRefusesWhatItCannotUse) {
  struct Case {
    const char* name;
    std::function<void(conf::InfrastructureOptions&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"marketplace without a subscription",
       [](auto& o) {
         o.AzureDefaultIdentity = "tq-offer";
         o.CloudAccountID.clear();
       },
       "cloud account ID must be specified for marketplace install"},
      {"marketplace without a region",
       [](auto& o) {
         o.AzureDefaultIdentity = "tq-offer";
         o.CloudRegion.clear();
       },
       "cloud region must be specified for marketplace install"},
      {"no subscription", [](auto& o) { o.CloudAccountID.clear(); },
       "please specify an Azure subscription"},
      {"no region", [](auto& o) { o.CloudRegion.clear(); },
       "cloud region is unspecified - cannot continue"},
      {"a region the subscription lacks", [](auto& o) { o.CloudRegion = "westus"; },
       "invalid cloud region specified - westus is not valid for subscription sub-1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the change of the case before, so the error can only come from this one.
    ResetOptions();
    c.change(opts_);
    auto p = Prepare();
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Text(), c.error);
    // The request log is not cleared between rounds, so this covers the cases run so far as well
    // as the current one.
    EXPECT_THAT(Writes(), IsEmpty());
  }
}

TEST_F(AzureProviderTest, MarketplaceAsksNothingAndBuildsNoNetwork) {
  opts_.AzureDefaultIdentity = "tq-offer";
  // Interactive on purpose: even when questions are allowed, marketplace mode must take its values
  // from the options and ask nothing.
  TQ_ASSERT_OK(Prepare({.NonInteractive = false}));
  EXPECT_EQ(provider_->Network(), nullptr);
  EXPECT_EQ(provider_->NetworkProvider(), nullptr);
  EXPECT_NE(provider_->ClusterProvider(), nullptr);
  // Neither the locations nor the subscriptions are listed, so the region and the subscription are
  // taken as given in this mode.
  EXPECT_FALSE(Requested(std::string("/subscriptions/") + kSub + "/locations"));
  EXPECT_FALSE(Requested("/subscriptions"));
  auto ip = provider_->EnsureIngressAddresses(w_.ctx);
  ASSERT_FALSE(ip.ok());
  EXPECT_EQ(ip.error().Text(), "tessary error - networking not present for azure");
  // The name is recorded only once an address is there. A failed call must not leave a name in the
  // settings that a later step would take for an existing address.
  EXPECT_TRUE(provider_->Settings().AzureIngressIPName.empty());
}

TEST_F(AzureProviderTest, BuildsTheManagementNetwork) {
  TQ_ASSERT_OK(Prepare());
  ASSERT_NE(provider_->Network(), nullptr);
  const auto& n = *provider_->Network();
  EXPECT_EQ(n.GetName(), "management");
  EXPECT_EQ(n.GetNamespace(), "ws-admin");
  EXPECT_EQ(n.spec.layout.private_subnets, 1);  // no zone count given
  // Only the first range comes from the options. The second is added by the provider, and the
  // order counts, since the node range is expected in front.
  ASSERT_EQ(n.spec.ipv4.cidr_blocks.size(), 2u);
  EXPECT_EQ(std::string(n.spec.ipv4.cidr_blocks[0].cidr), "10.0.0.0/16");
  EXPECT_EQ(std::string(n.spec.ipv4.cidr_blocks[1].cidr), "172.16.0.0/20");
  ASSERT_TRUE(n.spec.provider_details && n.spec.provider_details->azure);
  EXPECT_EQ(n.spec.provider_details->azure->resource_group, kGroup);
  EXPECT_EQ(n.spec.plan, "AKS");
  EXPECT_NE(provider_->NetworkProvider(), nullptr);
  // The missing zone count becomes 1 in the returned settings too, so the saved options agree with
  // the one private subnet above.
  EXPECT_EQ(opts_.NumberOfAvailabilityZones, 1);
  // Non-interactive: the saved zones stay as they were.
  EXPECT_FALSE(opts_.AzureAvailabilityZones.has_value());
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(AzureProviderTest, LocationsThatCannotBeListedStopPrepare) {
  w_.fake->Server().Enqueue("GET", std::string("/subscriptions/") + kSub + "/locations",
                            testing::Answer::Json(500, R"({"error":{"code":"Internal"}})"), 5);
  auto p = Prepare();
  ASSERT_FALSE(p.ok());
  // The text is fixed and leaves out the cloud's own error code, unlike the failed address lookup,
  // whose message goes on with the cause.
  EXPECT_EQ(p.error().Text(), "unable to obtain locations for subscription");
}

TEST_F(AzureProviderTest, IngressIPIsMadeOnceMarkedAndRemoved) {
  TQ_ASSERT_OK(Prepare());
  PutGroup();
  // Drops what Prepare requested, so the log begins with the creation of the address.
  w_.fake->Server().ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto first, provider_->EnsureIngressAddresses(w_.ctx));
  EXPECT_EQ(provider_->Settings().AzureIngressIPName, "mgmt-ingress");
  EXPECT_EQ(provider_->Settings().AzureResourceGroup, kGroup);
  Json ip = w_.fake->ArmResource(IpId());
  ASSERT_FALSE(ip.is_null());
  EXPECT_EQ(ip["sku"]["name"], "Standard");
  EXPECT_EQ(ip["location"], "uksouth");
  EXPECT_EQ(ip["properties"]["publicIPAllocationMethod"], "Static");
  EXPECT_EQ(ip["tags"][std::string(kManagedTag)], "true");
  EXPECT_EQ(ip["tags"][std::string(kOwnerTag)], IngressIPOwner("inst-1"));
  ASSERT_EQ(first.size(), 1u);
  // The result maps the address to the name of its resource, so the key is compared with the IP
  // the fake handed out and the value with the name.
  EXPECT_EQ(first.begin()->first, ip["properties"]["ipAddress"]);
  EXPECT_EQ(first.begin()->second, "mgmt-ingress");

  w_.fake->Server().ClearRequests();
  // The second call must find the address by name and return the same map without a write.
  // Installation can thus be repeated without changing the ingress IP.
  TQ_ASSERT_OK_AND_ASSIGN(auto again, provider_->EnsureIngressAddresses(w_.ctx));
  EXPECT_EQ(again, first);
  EXPECT_THAT(Writes(), IsEmpty());

  TQ_ASSERT_OK(provider_->EnsureIngressAddressesDeleted(w_.ctx));
  auto writes = Writes();
  // Exactly one request, and it names the address itself: the resource group and whatever else is
  // in it stay.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "DELETE");
  EXPECT_EQ(writes[0].path, IpId());

  // Gone: nothing more to delete.
  w_.fake->Server().ClearRequests();
  // An address that is already gone counts as success, so an interrupted removal can be run again.
  TQ_ASSERT_OK(provider_->EnsureIngressAddressesDeleted(w_.ctx));
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(AzureProviderTest, AnUnmarkedAddressOfTheNameIsUsedButNeverDeleted) {
  TQ_ASSERT_OK(Prepare());
  PutGroup();
  PutUnmarkedIp("mgmt-ingress");
  w_.fake->Server().ClearRequests();
  TQ_ASSERT_OK_AND_ASSIGN(auto got, provider_->EnsureIngressAddresses(w_.ctx));
  // An existing address is taken over as it is, with its own IP. Using it does not claim it: no
  // tag is written, which is why the removal below leaves it alone.
  EXPECT_EQ(got, (infra::IngressAddresses{{"203.0.113.99", "mgmt-ingress"}}));
  TQ_ASSERT_OK(provider_->EnsureIngressAddressesDeleted(w_.ctx));
  EXPECT_THAT(Writes(), IsEmpty());
  EXPECT_FALSE(w_.fake->ArmResource(IpId()).is_null());
  // The user is told what remains and why, since the installer will not come back for it.
  EXPECT_THAT(out_.str(), HasSubstr("left in place: Azure public IP mgmt-ingress in resource group "
                                    "tq-mgmt-uksouth, not made by Installation/inst-1"));
  EXPECT_FALSE(w_.fake->ArmResource(IpId()).contains("tags"));
}

TEST_F(AzureProviderTest, AnAddressIsTheInstallationsByOwnerOrAnEarlierVersionsByName) {
  struct Case {
    const char* name;
    Json tags;
    bool own;
  };
  // The tag names are spelled out here instead of taken from the constants. Renaming a constant
  // would make addresses that are already tagged look foreign, and this table would then fail.
  const std::vector<Case> cases = {
      {"another installation's",
       {{"tessary-managed", "true"}, {"tessary-owner", "Installation/inst-2"}},
       false},
      {"an earlier version's naming the cluster",
       {{"tessary-managed", "true"}, {"tessary-owner", "Installer/mgmt"}},
       true},
      {"an earlier version's without owner", {{"tessary-managed", "true"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Empties the captured output, so a message from the round before cannot satisfy this round's
    // check.
    out_.str("");
    TQ_ASSERT_OK(Prepare());
    PutGroup();
    PutUnmarkedIp("mgmt-ingress");
    Json ip = w_.fake->ArmResource(IpId());
    // The tags are set on the full resource read back from the fake, because the put stores the
    // resource as a whole.
    ip["tags"] = c.tags;
    w_.fake->PutArmResource(ip);
    w_.fake->Server().ClearRequests();
    TQ_ASSERT_OK_AND_ASSIGN(auto got, provider_->EnsureIngressAddresses(w_.ctx));
    EXPECT_EQ(got, (infra::IngressAddresses{{"203.0.113.99", "mgmt-ingress"}}));
    if (!c.own) {
      TQ_ASSERT_OK(provider_->EnsureIngressAddressesDeleted(w_.ctx));
      EXPECT_THAT(Writes(), IsEmpty());
      // Using another installation's address must not take it over: "Installation/inst-2" is still
      // the owner after both calls.
      EXPECT_EQ(w_.fake->ArmResource(IpId())["tags"], c.tags);
      EXPECT_THAT(out_.str(), HasSubstr("left in place: Azure public IP mgmt-ingress in resource "
                                        "group tq-mgmt-uksouth, not made by Installation/inst-1"));
      continue;
    }
    // The next write gives it this installation as owner; then nothing.
    ASSERT_EQ(Writes().size(), 1u);
    // The managed tag with "Installer/mgmt", which names this cluster, or with no owner, is
    // accepted as this installation's. One PUT then changes the owner to "Installation/inst-1",
    // and the IP must survive it because DNS or clients may already point there.
    EXPECT_EQ(Writes()[0].method, "PUT");
    Json tagged = w_.fake->ArmResource(IpId());
    EXPECT_EQ(tagged["tags"][std::string(kOwnerTag)], "Installation/inst-1");
    EXPECT_EQ(tagged["properties"]["ipAddress"], "203.0.113.99");
    w_.fake->Server().ClearRequests();
    TQ_ASSERT_OK(provider_->EnsureIngressAddresses(w_.ctx));
    // The owner now matches exactly, so there is nothing left to write. Without this, each run
    // would update the address again.
    EXPECT_THAT(Writes(), IsEmpty());
    TQ_ASSERT_OK(provider_->EnsureIngressAddressesDeleted(w_.ctx));
    EXPECT_TRUE(w_.fake->ArmResource(IpId()).is_null());
  }
}

TEST_F(AzureProviderTest, AReusedClusterNeedsItsAddress) {
  opts_.AzureResourceGroup = kGroup;
  opts_.AzureIngressIPName = "mgmt-ingress";
  // With a reused cluster no network is built, so the group and the address name cannot be derived
  // and must come from the options set above.
  TQ_ASSERT_OK(Prepare({.NonInteractive = true, .UseExistingCluster = true}));
  EXPECT_EQ(provider_->Network(), nullptr);
  PutGroup();
  // This call only looks up. Where EnsureIngressAddresses would create the address, a missing one
  // is an error here.
  auto missing = provider_->GetIngressAddresses(w_.ctx);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error().Text(),
              HasSubstr("unable to query for created azure ip mgmt-ingress in resource group "
                        "tq-mgmt-uksouth - "));
  EXPECT_THAT(Writes(), IsEmpty());
  // Nothing to delegate for a cluster that is only reused.
  TQ_ASSERT_OK(provider_->EnsureIngressAddressesClusterAccess(w_.ctx));
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(AzureProviderTest, ClusterAccessWaitsForThePrincipal) {
  AddNetworkContributor();
  TQ_ASSERT_OK(Prepare());
  GivePrincipal("principal-1");
  // A new principal can take a while to become known throughout Azure, and until then a role
  // assignment for it is refused. The provider has to try again instead of failing on the first
  // refusal.
  w_.fake->PrincipalNotFoundFor(3);
  TQ_ASSERT_OK(provider_->EnsureIngressAddressesClusterAccess(w_.ctx));
  auto assigned = w_.fake->Assignments();
  // The refused attempts must leave nothing behind, so one assignment remains however many tries
  // were needed.
  ASSERT_EQ(assigned.size(), 1u);
  EXPECT_EQ(assigned[0]["properties"]["principalId"], "principal-1");
  // The scope is the whole resource group and not the single address, so the cluster may manage
  // each public IP in that group.
  EXPECT_EQ(assigned[0]["properties"]["scope"],
            std::string("/subscriptions/") + kSub + "/resourceGroups/" + kGroup);
  EXPECT_EQ(assigned[0]["properties"]["roleDefinitionId"],
            std::string("/subscriptions/") + kSub +
                "/providers/Microsoft.Authorization/roleDefinitions/" + kNetworkContributor);
  EXPECT_THAT(out_.str(), HasSubstr("Access granted for cluster to manage Ingress IPs"));

  w_.fake->Server().ClearRequests();
  // The existing assignment is found first, so a repeated run neither writes nor fails on a
  // duplicate.
  TQ_ASSERT_OK(provider_->EnsureIngressAddressesClusterAccess(w_.ctx));
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(AzureProviderTest, ClusterAccessGivesUpAfterTenAttempts) {
  AddNetworkContributor();
  TQ_ASSERT_OK(Prepare());
  GivePrincipal("principal-1");
  // Far more refusals than the provider makes attempts, so the limit of attempts is what ends the
  // loop.
  w_.fake->PrincipalNotFoundFor(1000);
  auto r = provider_->EnsureIngressAddressesClusterAccess(w_.ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "reached max attempts");
  int puts = 0;
  // The comparison adds 1 for a PUT and 0 for other writes. Reads are already filtered out, so the
  // count is that of the assignment attempts.
  for (const auto& req : Writes()) puts += req.method == "PUT";
  EXPECT_EQ(puts, 10);
  EXPECT_THAT(w_.fake->Assignments(), IsEmpty());
}

TEST_F(AzureProviderTest, ClusterAccessNeedsTheRoleAndThePrincipal) {
  TQ_ASSERT_OK(Prepare());
  GivePrincipal("principal-1");
  // A principal is present here, so the missing role is the only cause. The second half turns this
  // round: the role exists and the principal is gone.
  auto no_role = provider_->EnsureIngressAddressesClusterAccess(w_.ctx);
  ASSERT_FALSE(no_role.ok());
  EXPECT_EQ(no_role.error().Text(), "unable to find role Network Contributor");

  AddNetworkContributor();
  // Changed after Prepare on the same provider, which must read the cluster's current status and
  // must not hold on to the failed role lookup.
  cluster_.status.provider_status.aks.reset();
  auto no_principal = provider_->EnsureIngressAddressesClusterAccess(w_.ctx);
  ASSERT_FALSE(no_principal.ok());
  EXPECT_THAT(no_principal.error().Text(), HasSubstr("no AKS principal"));
  // The log was not cleared between the two calls, so this shows that both stopped before
  // attempting an assignment.
  EXPECT_THAT(Writes(), IsEmpty());
}

TEST_F(AzureProviderTest, RemovingNoRolesCallsNothing) {
  TQ_ASSERT_OK(Prepare());
  w_.fake->Server().ClearRequests();
  TQ_ASSERT_OK(provider_->RemoveCloudAccess(w_.ctx, {}, "inst-1"));
  // Not even a read or a token request is made, so removal without roles works where the cloud
  // cannot be reached.
  EXPECT_THAT(w_.fake->Server().Requests(), IsEmpty());
}

TEST_F(AzureProviderTest, RemovalTakesTheAdminConfigsRolesAndNamesAnotherOwnersItLeft) {
  TQ_ASSERT_OK(Prepare());
  const std::string defs =
      std::string("/subscriptions/") + kSub + "/providers/Microsoft.Authorization/roleDefinitions/";
  // The owner is kept in the description in square brackets, and ownership is decided from that
  // text. The role name alone does not decide it, as both definitions below have names that fit
  // this installation.
  auto put = [&](std::string guid, std::string name, std::string owner) {
    w_.fake->PutDefinition({{"id", defs + guid},
                            {"name", guid},
                            {"properties",
                             {{"roleName", name},
                              {"roleType", "CustomRole"},
                              {"description", "Tessary managed [tessary-owner=" + owner + "]"}}}});
  };
  put("g1", "tq-management-clustermanager-inst-1", "CloudAccessConfig/ws-admin/management");
  put("g2", "tq-management-networkmanager-inst-1", "CloudAccessConfig/ws-team/management");
  // Both roles are asked for, and their names match: "ClusterManager" of "inst-1" gives
  // "tq-management-clustermanager-inst-1". Only g1 belongs to a config in ws-admin, so g1 is
  // deleted and g2, owned from ws-team, stays.
  TQ_ASSERT_OK(provider_->RemoveCloudAccess(
      w_.ctx, {{"Cluster", "ClusterManager"}, {"Network", "NetworkManager"}}, "inst-1"));
  auto left = w_.fake->Definitions();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "g2");
  EXPECT_THAT(out_.str(), HasSubstr("left in place: role definition "
                                    "tq-management-networkmanager-inst-1, not made by a cloud "
                                    "access config of the admin workspace"));
  // The provider remembers what RemoveCloudAccess passed over, so the report is only complete when
  // it is asked for after the removal, on the same provider.
  EXPECT_THAT(provider_->ReportLeftInPlace(w_.ctx),
              ElementsAre("role definition tq-management-networkmanager-inst-1"));
}

// The platform's identity in the cluster: the installer's own, or in the
// marketplace mode the offer's identity in the offer's resource group.
TEST_F(AzureProviderTest, IdentityIsMadeInTheCluster) {
  // The identity is made in two places: as a resource in the Azure fake and as objects in this
  // fake API server, which the managed cluster below points to.
  TQ_ASSERT_OK_AND_ASSIGN(auto api, testing::kube::FakeApiServer::Start());
  api->AddToken("admin-token", "admin");
  TQ_ASSERT_OK(api->Put(
      Json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "tessary"}}}}));
  testing::kube::AddAADPodIdentityKinds(*api);
  // Pod identity is already there, so nothing is installed.
  TQ_ASSERT_OK(testing::kube::InstallAADPodIdentityCrd(*api));
  const std::string cluster_id = std::string("/subscriptions/") + kSub + "/resourceGroups/" +
                                 kGroup +
                                 "/providers/Microsoft.ContainerService/managedClusters/mgmt";
  w_.fake->AddManagedCluster(
      {{"id", cluster_id},
       {"name", "mgmt"},
       {"location", "uksouth"},
       {"properties",
        {{"fqdn", api->Url().substr(std::string("https://").size())},
         {"nodeResourceGroup", "MC_mgmt"},
         {"identityProfile", {{"kubeletidentity", {{"objectId", "kubelet-1"}}}}}}}},
      api->KubeConfigYaml({{"token", "admin-token"}}));

  struct Case {
    const char* name;
    std::string default_identity;
    std::string identity;  // made, in "<group>/<name>"
  };
  // Each value splits at the slash into group and name. The own identity goes to the cluster's
  // node resource group, MC_mgmt, although "offer-rg" is set in both rounds. The marketplace one
  // goes to "offer-rg".
  for (const Case& c : {Case{"own", "", "MC_mgmt/tq-mgmt-inst-1"},
                        Case{"marketplace", "tq-offer", "offer-rg/tq-offer"}}) {
    SCOPED_TRACE(c.name);
    ResetOptions();
    opts_.AzureDefaultIdentity = c.default_identity;
    opts_.AzureResourceGroup = "offer-rg";
    TQ_ASSERT_OK(Prepare());
    TQ_ASSERT_OK(provider_->EnsureIdentity(w_.ctx, "inst-1"));
    Json made;
    // The first round's identity is still in the fake during the second, so the right one is
    // picked by name. The suffix keeps its slash: "/tq-offer" cannot match a name that merely ends
    // in "tq-offer".
    for (const Json& id : w_.fake->Identities()) {
      if (std::string(id["id"]).ends_with(c.identity.substr(c.identity.find('/')))) made = id;
    }
    ASSERT_FALSE(made.is_null());
    EXPECT_NE(std::string(made["id"])
                  .find("/resourceGroups/" + c.identity.substr(0, c.identity.find('/')) + "/"),
              std::string::npos);
    // The client id and the cluster id are handed on through the settings, and later steps read
    // them from there, so they must be those of the identity just made.
    EXPECT_EQ(provider_->Settings().AzureTessaryMsiClientId, made["properties"]["clientId"]);
    EXPECT_EQ(provider_->Settings().AzureTessaryClusterId, cluster_id);
    EXPECT_TRUE(api->Object("aadpodidentity.k8s.io", "azureidentitybindings", "tessary",
                            made["name"].get<std::string>() + "-binding"));
  }
}

TEST(ZoneOptionsTest, FirstZoneAndAllZonesSorted) {
  // The input is unsorted: sorted it is 1, 2, 3, so the minimum choice is "1" and not "3", the
  // first one given. Sorting keeps the choice the same whatever order the cloud lists the zones
  // in.
  auto options = ZoneOptions({"3", "1", "2"});
  ASSERT_EQ(options.size(), 2u);
  EXPECT_EQ(options[0].Text(), "Minimum zone resilience:1");
  EXPECT_THAT(options[0].Zones, ElementsAre("1"));
  EXPECT_EQ(options[1].Text(), "Maximum zone resilience (Production):1,2,3");
  EXPECT_THAT(options[1].Zones, ElementsAre("1", "2", "3"));
  // Without zones there is no first one to offer, so the list is empty and a caller must be ready
  // to have no choice to show.
  EXPECT_THAT(ZoneOptions({}), IsEmpty());
}

}  // namespace
}  // namespace tq::cmd::install::azureprovider
