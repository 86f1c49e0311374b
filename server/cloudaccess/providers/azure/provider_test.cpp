/*
 * Exercises the Azure provider at two levels. The first tests call pure functions that build role
 * documents, pod selectors, names and role assignment steps, and need no network. The later ones
 * use two fixtures that send Azure calls to an in-process fake and put a fake clock in the
 * context, so retries and sign-ins can be checked by the requests recorded and the sleeps asked
 * for. Within a test the state carries on from step to step: configs, identities and the fake's
 * request log are changed in place, so the order of the blocks matters.
 */
#include "server/cloudaccess/providers/azure/provider.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/azure/client.h"
#include "lib/base/clock.h"
#include "lib/json/json.h"
#include "lib/os/env.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/ensure.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/azureclient/services.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/fake_access_test.h"
#include "testing/azure_env.h"
#include "testing/status_matchers.h"

namespace tq::server::cloudaccess::providers::azure {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using JsonDoc = nlohmann::json;

std::vector<std::string> Names(const std::vector<common::CloudAccessRoleInfo>& roles) {
  std::vector<std::string> out;
  for (const auto& r : roles) out.push_back(r.name);
  return out;
}

// Pins the role documents by their action counts, so adding or dropping an action in a definition
// has to be matched by a new number here.
TEST(AzureDefinitions, DocumentsCredentialRoleAndSelectors) {
  auto af = GetDefinitionForRole("AccountFactory");
  ASSERT_EQ(af.size(), 2u);
  auto one = json::Parse(af.at("AccountFactory")).value();
  auto msi = json::Parse(af.at("AccountFactoryMSI")).value();
  EXPECT_EQ(one["permissions"][0]["actions"].size(), 1u);
  EXPECT_EQ(msi["permissions"][0]["actions"].size(), 6u);
  // Copying the six MSI actions over the single one and then comparing whole documents proves that
  // the two AccountFactory variants differ in nothing but that action list.
  one["permissions"][0]["actions"] = msi["permissions"][0]["actions"];
  EXPECT_EQ(one, msi);
  const std::map<std::string, size_t> counts = {{"AccountManager", 5},
                                                {"CloudInfo", 6},
                                                {"ClusterManager", 25},
                                                {"CostsManager", 2},
                                                {"DNSZoneManager", 14},
                                                {"NetworkManager", 10},
                                                {"None", 1}};
  for (const auto& [role, n] : counts) {
    auto doc = json::Parse(GetDefinitionForRole(role).at(role)).value();
    EXPECT_EQ(doc["permissions"][0]["actions"].size(), n) << role;
    EXPECT_EQ(doc["roleName"], role);
    // The scopes stay empty in the documented roles, while the credential role further down is
    // bound to the one subscription it is built for.
    EXPECT_TRUE(doc["assignableScopes"].empty());
  }
  // A role without a definition gives an empty map, not an error, so callers have to check for
  // emptiness before they call at().
  for (const char* none : {"DNSZoneEditor", "TerraformExecutor", "AccountManagerForProvider"}) {
    EXPECT_TRUE(GetDefinitionForRole(none).empty()) << none;
  }
  auto cred = GetTessaryCredentialRoleDefinition("S", "tq-cred");
  EXPECT_EQ(cred["assignableScopes"], JsonDoc({"/subscriptions/S"}));
  EXPECT_EQ(cred["roleName"], "tq-cred");

  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  wi.spec.role = "CertManager";
  wi.spec.provider_details.emplace();
  wi.spec.provider_details->azure.emplace();
  // The selector "mine" is set while the role is CertManager, yet "cert-manager" comes back: a
  // role with a fixed selector ignores the one in the spec. TerraformExecutor has no fixed
  // selector and takes "mine".
  wi.spec.provider_details->azure->pod_selector = "mine";
  EXPECT_EQ(GetPodSelector(wi).value(), "cert-manager");
  wi.spec.role = "TerraformExecutor";
  EXPECT_EQ(GetPodSelector(wi).value(), "mine");
  wi.spec.role = "None";
  // With the provider details gone, role None has nowhere to take a selector from. The error names
  // the field to fill in, unlike ClusterAutoscaler below, which is refused as a role without
  // selectors.
  wi.spec.provider_details.reset();
  EXPECT_EQ(GetPodSelector(wi).error().Text(),
            "require .ProviderDetails.Azure.PodSelector specified for workload identity role None");
  wi.spec.role = "ClusterAutoscaler";
  EXPECT_EQ(GetPodSelector(wi).error().Text(),
            "no selectors defined for the role \"ClusterAutoscaler\"");
}

TEST(AzureProvider, ValidateCatalogueAndNames) {
  AzureProvider p;
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.cloud = "aws";
  ValidationError errs;
  // A config for another cloud is a failed call and leaves errs untouched. A bad field in an Azure
  // config is the reverse: the call succeeds and the problem is recorded in errs.
  EXPECT_EQ(p.Validate(Background(), cfg, errs).error().Text(),
            "Azure provider can only validate Azure accounts - supplied account is for aws");
  EXPECT_TRUE(errs.field_errors.empty());
  cfg.spec.cloud = "azure";
  cfg.spec.identifier = "not-a-guid";
  // Both calls write into the same errs, so the three entries checked next are the total after two
  // runs, in the order they were added.
  ASSERT_TRUE(p.Validate(Background(), cfg, errs).ok());
  ASSERT_TRUE(p.Validate(Background(), cfg, errs).ok());
  ASSERT_EQ(errs.field_errors.size(), 3u);
  EXPECT_EQ(errs.field_errors[0].err_code, "mustExist");
  EXPECT_EQ(errs.field_errors[1].err_code, "invalidValue");
  EXPECT_EQ(errs.field_errors[2].field, "spec.identifier");

  // What counts is 32 hex digits in either case. Hyphens may stand anywhere, as the last sample
  // shows: 1 + 31 digits with a hyphen after the first and one at the end.
  for (std::string_view ok :
       {"0123456789abcdef0123456789ABCDEF", "01234567-89ab-cdef-0123-456789abcdef",
        "0-123456789abcdef0123456789abcdef-"}) {
    EXPECT_TRUE(ValidGUID(ok)) << ok;
  }
  // Braces are refused, as are 31 and 33 digits and the empty string. The sample with a space is
  // 32 characters long but has only 31 digits, so length alone does not pass.
  for (std::string_view bad :
       {"{01234567-89ab-cdef-0123-456789abcdef}", "0123456789abcdef0123456789abcde",
        "0123456789abcdef0123456789abcdef0", "0123456789abcdef 123456789abcdef", ""}) {
    EXPECT_FALSE(ValidGUID(bad)) << bad;
  }

  auto linked = p.SupportedRoles("linked");
  ASSERT_EQ(linked.size(), 8u);
  EXPECT_EQ(linked.back().name, "Subscription Manager");
  auto org = p.SupportedRoles("organization");
  EXPECT_EQ(org[0].name, "Subscription Automation");
  EXPECT_EQ(org[0].permissions.size(), 2u);
  EXPECT_EQ(Names(p.SupportedRoles("managed")).size(), 5u);
  // An unknown account type offers no roles and raises no error.
  EXPECT_TRUE(p.SupportedRoles("x").empty());

  cfg.metadata.name = "Sales";
  // The name is built from config name, role and suffix, all lower-cased: Sales, ClusterManager
  // and AB12 become tq-sales-clustermanager-ab12.
  EXPECT_EQ(GetCloudRoleName(cfg, common::CloudAccessRole("ClusterManager"), "AB12"),
            "tq-sales-clustermanager-ab12");
  cfg.metadata.namespace_ = "ws-team";
  EXPECT_EQ(GetCloudRoleName(cfg, common::CloudAccessRole("ClusterManager"), "AB12"),
            "tq-team-sales-clustermanager-ab12");
  // The admin workspace adds no part of its own, so the name equals the one built without a
  // namespace, whereas ws-team added "team".
  cfg.metadata.namespace_ = "ws-admin";
  EXPECT_EQ(GetCloudRoleName(cfg, common::CloudAccessRole("ClusterManager"), "AB12"),
            "tq-sales-clustermanager-ab12");
  // A resource name recorded on the config's role wins over the derived one and keeps its
  // capitals.
  cfg.spec.roles.push_back({"ClusterManager", "Custom-Name", "", ""});
  EXPECT_EQ(GetCloudRoleName(cfg, common::CloudAccessRole("ClusterManager"), "AB12"),
            "Custom-Name");
  cfg.spec.stage = "prod";
  // The provider-side name is built from stage and role. Neither the suffix "x" nor the recorded
  // Custom-Name shows up in it.
  EXPECT_EQ(p.GetCloudProviderRoleName(&cfg, common::CloudAccessRole("ClusterManager"), "x"),
            "azure-prod-ClusterManager");
}

TEST(AzureProvider, WorkloadAssignmentsGrantOnlyOnDnsZones) {
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg;
  cfg.spec.identifier = "sub";
  apis::cloudaccess::v2beta1::WorkloadIdentity wi;
  wi.spec.role = "CertManager";
  // The two zone ids spell the resource type differently, dnszones and dnsZones, to show that its
  // case does not matter. Both lie in subscription s2, not in the account's own.
  std::string z1 =
      "/subscriptions/s2/resourceGroups/dns/providers/Microsoft.Network/dnszones/a.com";
  std::string z2 =
      "/subscriptions/s2/resourceGroups/dns/providers/Microsoft.Network/dnsZones/b.com";
  std::string vault =
      "/subscriptions/s2/resourceGroups/dns/providers/Microsoft.KeyVault/vaults/secrets";
  // The list mixes in a key vault and a word that is no resource id. Both have to be passed over
  // without an error and without a grant.
  wi.spec.role_parameters["ZoneIDs"] = z1 + "," + vault + ",junk," + z2;
  auto steps = WorkloadRoleAssignments(wi, cfg, "infra", nullptr, "p1");
  ASSERT_TRUE(steps.ok()) << steps.error().Text();
  std::vector<std::string> got;
  for (const auto& s : *steps) got.push_back(s.role + " " + s.scope);
  // The order is part of the check. Reader on the infra group comes first, then Contributor on
  // each zone. Reader on the zones' resource group appears once, after the first zone, although
  // both zones share that group.
  EXPECT_THAT(got,
              ElementsAre("Reader /subscriptions/sub/resourceGroups/infra", "Contributor " + z1,
                          "Reader /subscriptions/s2/resourceGroups/dns", "Contributor " + z2));
  // TerraformExecutor starts with the whole subscription as its scope instead of a resource group.
  wi.spec.role = "TerraformExecutor";
  EXPECT_EQ(WorkloadRoleAssignments(wi, cfg, "infra", nullptr, "p1")->at(0).scope,
            "/subscriptions/sub");
  wi.spec.role = "None";
  EXPECT_EQ(WorkloadRoleAssignments(wi, cfg, "infra", nullptr, "p1").error().Text(),
            "unsuppported role assignment for None");
}

// Every Azure client of the process sent to the fake.
class AzureAssignmentTest : public ::testing::Test {
 protected:
  // Counts the write requests seen so far. A test compares two readings, since setting up a role
  // definition may add to the number as well.
  int Puts() {
    int n = 0;
    for (const auto& r : fake->Server().Requests()) n += r.method == "PUT";
    return n;
  }
  // Members are initialised in the order declared: fake is a borrowed pointer into env, and ctx
  // takes the clock, so each has to follow what it uses.
  testing::AzureFakeEnv env;
  testing::AzureFake* fake = env.fake.get();
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  azureutil::Authorizer auth = ::tq::azure::NewBearerAuthorizer("tok");
};

TEST_F(AzureAssignmentTest, APrincipalUnknownAtFirstEndsAssignedAndARerunWritesNothing) {
  auto defs = utils::azureclient::authorization::NewRoleDefinitionsClient("sub", auth);
  std::string reader =
      "/subscriptions/sub/providers/Microsoft.Authorization/roleDefinitions/"
      "acdd72a7-3385-48ef-bd42-f606fba81ae7";
  // The role is defined at subscription level while the assignment below is for a resource group
  // inside it, so finding "Reader" by name has to work for a narrower scope too.
  ASSERT_TRUE(defs->CreateOrUpdate(ctx, "/subscriptions/sub",
                                   "acdd72a7-3385-48ef-bd42-f606fba81ae7",
                                   JsonDoc{{"properties", {{"roleName", "Reader"}}}})
                  .ok());
  RoleAssignment a{auth,          "sub",    "g",
                   "principal-1", "Reader", "/subscriptions/sub/resourceGroups/g"};
  // The first three attempts are told that the principal does not exist. The retry loop waits two
  // seconds after each, which gives the three sleeps below, and the fourth attempt makes the
  // single assignment. The fake clock records the waits.
  fake->PrincipalNotFoundFor(3);
  ASSERT_TRUE(common::EnsureWithRetry(ctx, [&](const Context& c) { return a.Reconcile(c); }).ok());
  ASSERT_EQ(fake->Assignments().size(), 1u);
  EXPECT_EQ(fake->Assignments()[0]["properties"]["roleDefinitionId"], reader);
  EXPECT_THAT(clock.Sleeps(), ElementsAre(std::chrono::seconds(2), std::chrono::seconds(2),
                                          std::chrono::seconds(2)));
  // Taken after the successful run, so that an equal count after the second Reconcile shows that
  // it found the existing assignment and wrote nothing.
  int puts = Puts();
  auto again = a.Reconcile(ctx);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->IsZero());
  EXPECT_EQ(Puts(), puts);

  // By GUID, no look-up; an unknown name is an error no retry cures.
  RoleAssignment by_id{
      auth, "sub", "", "principal-1", "b24988ac-6180-42a0-ab88-20f7382dd24c", "/subscriptions/sub"};
  ASSERT_TRUE(by_id.Reconcile(ctx).ok());
  EXPECT_EQ(fake->Assignments().size(), 2u);
  // "Owner" was never defined in the fake, so the name lookup finds nothing. The CriticalError
  // type is checked because it is what separates this failure from one worth retrying.
  RoleAssignment unknown{auth, "sub", "", "principal-1", "Owner", "/subscriptions/sub"};
  auto r = unknown.Reconcile(ctx);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "role Owner is invalid for scope /subscriptions/sub");
  EXPECT_NE(As<CriticalError>(r.error()), nullptr);
}

// The access checks and sessions against the fake's directory and Resource
// Manager: only the fake's token endpoint signs anyone in.
class AzureAccessCheckTest : public ::testing::Test {
 protected:
  // Registers one app with its secret and one subscription in the fake, and hands the provider a
  // pointer to access_. That member is declared before provider_, so it outlives it.
  void SetUp() override {
    provider_.Initialise(&access_);
    fake->AddClientSecret("app-1", "planted-secret");
    fake->AddSubscription("sub-1", "tenant-1");
    identity_.metadata.name = "cloudidentity-azure";
    cfg_.metadata.name = "azure-dev";
    cfg_.metadata.namespace_ = "ws-dev";
    cfg_.spec.identifier = "sub-1";
  }
  // The default secret matches the one registered in SetUp; passing another makes the sign-in
  // fail.
  CredentialMap Creds(std::string secret = "planted-secret") {
    return {{"tenant_id", "tenant-1"}, {"client_id", "app-1"}, {"client_secret", secret}};
  }
  // Flattens the fake's log to "METHOD path" strings, so a test can check which requests were made
  // and in what order.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    for (const auto& r : fake->Server().Requests()) out.push_back(r.method + " " + r.path);
    return out;
  }
  testing::AzureFakeEnv env;
  testing::AzureFake* fake = env.fake.get();
  FakeClock clock_;
  Context ctx_ = WithClock(Background(), clock_);
  FakeAccess access_;
  AzureProvider provider_;
  apis::cloudaccess::v2beta1::CloudIdentity identity_;
  apis::cloudaccess::v2beta1::CloudAccessConfig cfg_;
};

TEST_F(AzureAccessCheckTest, VerifyCredentialSignsInAndListsSubscriptionsOrAnswersNo) {
  auto ok = provider_.VerifyCredential(ctx_, identity_, Creds());
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_TRUE(ok->ok);
  EXPECT_EQ(ok->identity, "app-1");
  EXPECT_THAT(Calls(), ElementsAre("POST /tenant-1/oauth2/token", "GET /subscriptions"));

  // A refused secret is an answer, not an error, and the secret is in no text.
  fake->Server().ClearRequests();
  auto refused = provider_.VerifyCredential(ctx_, identity_, Creds("wrong"));
  ASSERT_TRUE(refused.ok()) << refused.error().Text();
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->identity, "");
  for (const auto& c : Calls()) EXPECT_EQ(c.find("/subscriptions"), std::string::npos) << c;

  // An implicit identity without its client id cannot make a session.
  identity_.spec.implicit_identity = true;
  // Here the check itself cannot be carried out, so the result is an error, unlike the refused
  // secret above, which gives ok = false.
  auto implicit = provider_.VerifyCredential(ctx_, identity_, {});
  ASSERT_FALSE(implicit.ok());
  EXPECT_THAT(implicit.error().Text(), HasSubstr("a valid client ID in the ImplicitIdentityID"));
}

// Walks through the failures in the order the provider meets them, each step supplying what the
// last one lacked, until a session is made.
TEST_F(AzureAccessCheckTest, PrepareProviderSessionTakesTheRolesIdentityAndItsSecret) {
  const common::CloudAccessRole none("None");
  EXPECT_EQ(provider_.PrepareProviderSession(ctx_, &cfg_, nullptr, Creds(), "", none, nullptr)
                .error()
                .Text(),
            "no credential avaiable");
  EXPECT_EQ(
      provider_
          .PrepareProviderSession(ctx_, nullptr, &identity_, Creds(), "dev-none", none, nullptr)
          .error()
          .Text(),
      "a cloud access config is needed for a provider role");
  EXPECT_THAT(
      provider_.PrepareProviderSession(ctx_, &cfg_, &identity_, Creds(), "dev-none", none, nullptr)
          .error()
          .Text(),
      HasSubstr("unable to get credential for role dev-none"));
  // The role's identity now exists but access_ still holds no secret for it, which moves the
  // failure one step on, from the identity to the secret.
  ca::CloudIdentity role_identity;
  role_identity.metadata.name = "dev-none";
  access_.identities["dev-none"] = role_identity;
  EXPECT_EQ(
      provider_.PrepareProviderSession(ctx_, &cfg_, &identity_, Creds(), "dev-none", none, nullptr)
          .error()
          .Text(),
      "unable to retrieve secret for credential specified for role dev-none: no secret");
  // None of the four failures above reached the network.
  EXPECT_TRUE(Calls().empty());

  // The role's own identity and secret sign the session's calls.
  fake->AddClientSecret("app-role", "role-secret");
  access_.secrets["dev-none"] = {
      {"tenant_id", "tenant-1"}, {"client_id", "app-role"}, {"client_secret", "role-secret"}};
  // The caller's credentials carry a wrong secret on purpose. The session still works, because the
  // identity named dev-none replaces them with its own.
  auto got = provider_.PrepareProviderSession(ctx_, &cfg_, &identity_, Creds("wrong"), "dev-none",
                                              none, nullptr);
  ASSERT_TRUE(got.ok()) << got.error().Text();
  auto session = std::any_cast<azureutil::Session>(*got);
  EXPECT_EQ(session.SubscriptionID, "sub-1");
  EXPECT_EQ(session.ClientID, "app-role");
  EXPECT_TRUE(session.AuthByResource.empty());
  // Making a real request shows that the session's authorizer can sign in, which its fields alone
  // would not prove.
  TQ_ASSERT_OK(utils::azureclient::ListSubscriptions(ctx_, session.Auth));

  // The account manager also signs in to the directory.
  auto manager = provider_.PrepareProviderSession(
      ctx_, &cfg_, &identity_, Creds(), "", common::CloudAccessRole("AccountManager"), nullptr);
  ASSERT_TRUE(manager.ok()) << manager.error().Text();
  auto with_graph = std::any_cast<azureutil::Session>(*manager);
  // With an empty provider role the given identity is used directly, hence app-1 and not app-role.
  EXPECT_EQ(with_graph.ClientID, "app-1");
  EXPECT_EQ(with_graph.AuthByResource.size(), 1u);
  EXPECT_TRUE(with_graph.AuthByResource.contains(fake->GraphUrl()));
}

TEST_F(AzureAccessCheckTest, VerifyRoleNeedsTheRolesSession) {
  const common::CloudAccessRole role("ClusterManager");
  auto none = provider_.VerifyRole(ctx_, cfg_, role);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no session");
  // The session is asked for by namespace, config name and role, and the request is recorded even
  // though no session came back.
  EXPECT_THAT(access_.session_calls, ElementsAre("ws-dev/azure-dev/ClusterManager"));
  // Another cloud's session is no Azure session.
  access_.session = std::string("not a session");
  EXPECT_EQ(provider_.VerifyRole(ctx_, cfg_, role).error().Text(), "invalid session type returned");
  // The authorizer is null, and the role still passes with no missing permissions: a session of
  // the right type is what this check needs.
  access_.session = azureutil::Session{"sub-1", "app-1", nullptr, {}};
  auto ok = provider_.VerifyRole(ctx_, cfg_, role);
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_TRUE(ok->ok);
  EXPECT_TRUE(ok->missing_permissions.empty());
  // Without the platform's access service there is nothing to ask.
  AzureProvider bare;
  EXPECT_EQ(bare.VerifyRole(ctx_, cfg_, role).error().Text(),
            "cloud access provider not initialised");
}

}  // namespace
}  // namespace tq::server::cloudaccess::providers::azure
