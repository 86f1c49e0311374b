/*
 * Checks the set-up and removal of Azure custom roles and their identities against an Azure fake
 * that records each request. The base fixture passes a scripted manager through the options, so
 * the flow around the identity steps runs with predictable names; the derived fixture leaves the
 * manager null, and the program's own then talks to the fake. Both share one account object that
 * set-up writes role records into and removal reads and clears, so the order of calls within a
 * test matters. Progress output is captured line by line and checked as part of the behaviour.
 */
#include "server/cloudaccess/roles/azureroles/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/azure/client.h"
#include "lib/base/clock.h"
#include "lib/os/env.h"
#include "pkg/common/keys.h"
#include "pkg/common/progress.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/akshelpers/role_identities.h"
#include "testing/azure_env.h"
#include "testing/progress_lines.h"

namespace tq::server::cloudaccess::roles::azureroles {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using JsonDoc = nlohmann::json;

using Lines = ::tq::testing::ProgressLines;

// The manager with its identity steps scripted.
struct ScriptedManager : akshelpers::RoleIdentityManager {
  // Mutable because the overridden methods are const, while the tests read the counts and names
  // afterwards.
  mutable int sp_calls = 0;
  mutable std::vector<std::string> deleted_roles;
  // Selects the error of the managed identity step: the missing pod identity error that SetupRoles
  // is expected to recognise, or a plain "unexpected" one.
  bool pod_identity_missing = false;
  // Fails whichever way the flag is set, so a test that ends up on the managed identity path
  // without meaning to shows it as an error.
  Result<akshelpers::MSIAndIdentity> EnsureRoleForCloudAccountWithManagedIdentity(
      const Context&, azureutil::Authorizer, const azureutil::CloudAccountOrOrg&,
      const common::CloudAccessRoleInfo&, std::string_view, std::string_view,
      std::string_view) const override {
    if (pod_identity_missing) return Error(akshelpers::ErrAADPodIdentityNotInstalled);
    return Error("unexpected");
  }
  // Builds its results from the role name as given, so "AccountManager" yields the principal
  // "principal-AccountManager" and the identity "dev-AccountManager". The set-up test compares
  // with these exact strings.
  Result<akshelpers::SPAndIdentity> EnsureRoleForCloudAccountWithServicePrincipal(
      const Context&, azureutil::Authorizer, azureutil::Authorizer,
      const azureutil::CloudAccountOrOrg& account, const common::CloudAccessRoleInfo& role,
      std::string_view suffix) const override {
    // Counted so that a refusal can be shown to come before any identity step.
    ++sp_calls;
    akshelpers::SPAndIdentity out;
    out.sp.Name = akshelpers::GetCloudResourceNameForRole(account, role.role, suffix);
    out.sp.PrincipleID = "principal-" + std::string(role.role);
    out.identity.metadata.name = "dev-" + std::string(role.role);
    out.identity.metadata.namespace_ = "ws-admin";
    return out;
  }
  // Keeps the name from the owner rule and reports a removal with an empty text, so a test can see
  // which custom roles were asked to go without any in the fake.
  Result<azureutil::Removal> DeleteAzureRole(const Context&, azureutil::Authorizer,
                                             const azureutil::OwnerRule& rule) const override {
    deleted_roles.emplace_back(rule.name);
    return azureutil::Removal{true, ""};
  }
};

// Members are initialised in declaration order: env comes before the pointer taken from it, and
// clock before the context that uses it.
class AzureRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The grant has to find this directory principal and pick the application role by its value.
    // The wanted one stands second in the list, so code that simply took the first would grant
    // "other" and fail the test.
    fake->AddServicePrincipal(
        {{"objectId", "aad-object"},
         {"objectType", "ServicePrincipal"},
         {"displayName", "Windows Azure Active Directory"},
         {"appRoles",
          {{{"id", "other"}, {"value", "Directory.Read.All"}},
           {{"id", "owned-by"}, {"value", "Application.ReadWrite.OwnedBy"}}}}});
    // These values return in the expected strings: "dev" in identity and role names, "ws-admin"
    // and "dev" in the owner text, "tenant" in the calls on the directory.
    account.metadata.name = "dev";
    account.metadata.namespace_ = "ws-admin";
    account.spec.cloud = "azure";
    account.spec.identifier = "sub";
    account.spec.org_identifier = "tenant";
  }
  // Adds one for each request that is not a GET and whose path begins with /graph/; the comparison
  // yields 0 or 1. Reads are left out because a repeated call may still look things up.
  int GraphWrites() {
    int n = 0;
    for (const auto& r : fake->Server().Requests()) {
      n += r.method != "GET" && r.path.rfind("/graph/", 0) == 0;
    }
    return n;
  }
  // The options point at the fixture's account and manager, and the save callback captures the
  // fixture, so they must not outlive the test. The cluster id stays empty, which the refusal test
  // relies on.
  RoleSetupOptions Options(std::vector<std::string_view> roles) {
    RoleSetupOptions o;
    o.account = &account;
    for (auto r : roles) {
      common::CloudAccessRoleInfo info;
      info.role = std::string(r);
      info.permissions = {{std::string(r), "{}"}};
      o.roles.push_back(info);
    }
    o.installation_identifier = "inst";
    o.namespace_ = "tessary";
    // Only the name is kept, in the order of saving, which is enough to check that each role's
    // identity was saved once.
    o.save_identity = [this](const Context&, const ca::CloudIdentity& i) -> Result<void> {
      saved.push_back(i.metadata.name);
      return Ok();
    };
    o.manager = &manager;
    return o;
  }

  testing::AzureFakeEnv env;
  testing::AzureFake* fake = env.fake.get();
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  azureutil::Authorizer auth = ::tq::azure::NewBearerAuthorizer("tok");
  apis::cloudaccess::v2beta1::CloudAccessConfig account;
  ScriptedManager manager;
  std::vector<std::string> saved;
  Lines lines;
};

TEST_F(AzureRolesTest, TheADGrantIsMadeOnceAndFoundAfterwards) {
  ASSERT_TRUE(EnsureADApplicationManagementAccess(ctx, lines, auth, "tenant", "p1").ok());
  auto grants = fake->AppRoleAssignmentsOf("p1");
  // Exactly one grant, made on the directory's principal with the id that belongs to
  // Application.ReadWrite.OwnedBy.
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["id"], "owned-by");
  EXPECT_EQ(grants[0]["resourceId"], "aad-object");
  EXPECT_EQ(lines.lines.back(),
            "v SUCCESS - Azure Active Directory automation enabled for service principle p1");
  // The count is compared before and after the second call, so the test holds however many writes
  // the first one took.
  int writes = GraphWrites();
  ASSERT_TRUE(EnsureADApplicationManagementAccess(ctx, lines, auth, "tenant", "p1").ok());
  EXPECT_EQ(GraphWrites(), writes);
  EXPECT_EQ(lines.lines.back(),
            "v SUCCESS - Azure Active Directory automation is already enabled for service "
            "principle p1");
}

TEST_F(AzureRolesTest, SetupRecordsIdentitiesAndARerunChangesNothing) {
  // The second run works on the account that the first one filled. Its records already match, so
  // it must report no change.
  auto first = SetupRoles(ctx, lines, auth, auth, false, Options({"None", "AccountManager"}));
  ASSERT_TRUE(first.outcome.ok()) << first.outcome.error->Text();
  EXPECT_TRUE(first.outcome.changed);
  EXPECT_EQ(first.principals.at("AccountManager"), "principal-AccountManager");
  EXPECT_THAT(saved, ElementsAre("dev-None", "dev-AccountManager"));
  EXPECT_EQ(account.spec.identity_cred.name, "dev-None");
  // The record at index 1 belongs to AccountManager because the options list None first.
  EXPECT_EQ(account.spec.roles[1].assume_provider_role, "dev-AccountManager");
  EXPECT_THAT(lines.lines, Contains("o Updating account with new identity for minimal access: "
                                    "dev-None"));
  // The account manager's principal must also have received the directory grant, as a part of
  // set-up and not by a separate call.
  EXPECT_EQ(fake->AppRoleAssignmentsOf("principal-AccountManager").size(), 1u);

  // Cleared so that the loop below sees only what the second run printed.
  lines.lines.clear();
  auto again = SetupRoles(ctx, lines, auth, auth, false, Options({"None", "AccountManager"}));
  ASSERT_TRUE(again.outcome.ok());
  EXPECT_FALSE(again.outcome.changed);
  for (const auto& l : lines.lines) EXPECT_EQ(l.find("Updating account"), std::string::npos) << l;
}

TEST_F(AzureRolesTest, SetupRefusalsExplainThemselves) {
  auto opts = Options({"CloudInfo"});
  // A role marked this way is refused by its flag alone; the call count below shows that no
  // identity was made for it.
  opts.roles[0].non_tessary_role = true;
  auto r = SetupRoles(ctx, lines, auth, auth, false, opts);
  EXPECT_EQ(r.outcome.error->Text(), "not supported for Azure");
  EXPECT_EQ(manager.sp_calls, 0);

  lines.lines.clear();
  // Here implicit is true and the cluster id is empty, so the refusal comes from the missing id.
  r = SetupRoles(ctx, lines, auth, auth, true, Options({"CloudInfo"}));
  EXPECT_EQ(r.outcome.error->Text(), "missing AKS cluster information in tessary server");
  EXPECT_THAT(lines.lines.back(), ::testing::HasSubstr("\n\n$ tq setup cloudidentity\n\n"));

  lines.lines.clear();
  // Now a cluster id is given and the manager reports the missing pod identity. The error text is
  // the same as without an id, but the hint shows the command without the leading "$ ".
  manager.pod_identity_missing = true;
  auto opts2 = Options({"CloudInfo"});
  opts2.cluster_trust_provider =
      "/subscriptions/sub/resourceGroups/g/providers/x/managedClusters/m";
  r = SetupRoles(ctx, lines, auth, auth, true, opts2);
  EXPECT_EQ(r.outcome.error->Text(), "missing AKS cluster information in tessary server");
  EXPECT_THAT(lines.lines.back(), ::testing::HasSubstr("\n\ntq setup cloudidentity\n\n"));
}

TEST_F(AzureRolesTest, RemovalOfMissingAndUnannotatedIdentities) {
  // The third value of each record is the identity's name. "dev-cloudinfo" has no entry in the map
  // below, while "dev-none" has its role name annotation but not the one for the cloud identity.
  account.spec.roles = {{"CloudInfo", "", "dev-cloudinfo", ""}, {"None", "", "dev-none", ""}};
  std::map<std::string, ca::CloudIdentity> identities;
  identities["dev-none"].metadata.name = "dev-none";
  identities["dev-none"].metadata.annotations[std::string(common::kAnnotationAzureRoleName)] =
      "tq-dev-none-inst";
  // A name that is not in the map gives found = false and no error, as the GetIdentity contract
  // asks.
  GetIdentity get = [&](const Context&, std::string_view,
                        std::string_view name) -> Result<std::pair<ca::CloudIdentity, bool>> {
    auto it = identities.find(std::string(name));
    if (it == identities.end()) return std::pair{ca::CloudIdentity{}, false};
    return std::pair{it->second, true};
  };
  auto r = RemoveRoles(ctx, lines, auth, auth, get, account, "inst", "", "tessary", &manager);
  ASSERT_FALSE(r.outcome.ok());
  // The missing identity counts as removed; the other loses its custom
  // role before the missing annotation stops the removal.
  EXPECT_EQ(account.spec.roles[0].assume_provider_role, "");
  // The result is an error and yet reports a change, because the first record was cleared before
  // the second role failed. A caller that saved the account only on success would lose that.
  EXPECT_TRUE(r.outcome.changed);
  EXPECT_THAT(manager.deleted_roles, ElementsAre("tq-dev-none-inst"));
  EXPECT_EQ(r.outcome.error->Text(),
            "annotation \"corvane.io/cloudIdentity\" not found on CloudIdentity \"dev-none\"");

  // Nothing recorded: only the closing line.
  account.spec.roles.clear();
  lines.lines.clear();
  auto none = RemoveRoles(ctx, lines, auth, auth, get, account, "inst", "", "tessary", &manager);
  ASSERT_TRUE(none.outcome.ok());
  EXPECT_FALSE(none.outcome.changed);
  EXPECT_THAT(lines.lines,
              ElementsAre("v All roles for this account have been removed from Azure"));
}

// The program's own manager against the fake: what a set-up made, a re-run
// leaves alone, and a removal takes only what is this config's.
class AzureRolesFakeTest : public AzureRolesTest {
 protected:
  // A null manager makes SetupRoles and its helpers use the program's own identity operations,
  // whose requests reach the fake.
  RoleSetupOptions Real(std::vector<std::string_view> roles) {
    RoleSetupOptions o = Options(std::move(roles));
    o.manager = nullptr;
    return o;
  }
  // Counts the writes to single role definitions, so a re-run can be shown to send none.
  int DefinitionWrites() {
    int n = 0;
    for (const auto& r : fake->Server().Requests()) {
      n += r.method != "GET" && r.path.find("/roleDefinitions/") != std::string::npos;
    }
    return n;
  }
  // The identities the set-up saved, by name, for the removal to find.
  GetIdentity Saved() {
    // Reads the fixture's map at the time of the call, so a test can change a saved identity's
    // annotations before removal looks it up.
    return [this](const Context&, std::string_view,
                  std::string_view name) -> Result<std::pair<ca::CloudIdentity, bool>> {
      auto it = identities.find(std::string(name));
      if (it == identities.end()) return std::pair{ca::CloudIdentity{}, false};
      return std::pair{it->second, true};
    };
  }
  // Stores whole identities instead of names, because removal reads their annotations. Calling it
  // again in one test is a re-run, since the account and the fake keep what the first call made.
  void SetUpOnce() {
    auto o = Real({"NetworkManager"});
    o.save_identity = [this](const Context&, const ca::CloudIdentity& i) -> Result<void> {
      identities[i.metadata.name] = i;
      return Ok();
    };
    auto made = SetupRoles(ctx, lines, auth, auth, false, o);
    ASSERT_TRUE(made.outcome.ok()) << made.outcome.error->Text();
  }
  std::map<std::string, ca::CloudIdentity> identities;
};

TEST_F(AzureRolesFakeTest, ARerunWritesNoRoleDefinitionAgain) {
  SetUpOnce();
  ASSERT_EQ(fake->Definitions().size(), 1u);
  // The description carries the owner as kind, namespace and name. Removal goes by this mark to
  // tell its own definition from another config's.
  EXPECT_EQ(fake->Definitions()[0]["properties"]["description"],
            "[tessary-owner=CloudAccessConfig/ws-admin/dev]");
  ASSERT_EQ(DefinitionWrites(), 1);
  // Drops the requests of the first run, so the zero counts below speak of the second alone.
  fake->Server().ClearRequests();
  SetUpOnce();
  EXPECT_EQ(DefinitionWrites(), 0);
  int assignment_writes = 0;
  for (const auto& r : fake->Server().Requests()) {
    assignment_writes += r.method != "GET" && r.path.find("roleAssignments") != std::string::npos;
  }
  EXPECT_EQ(assignment_writes, 0);
  EXPECT_EQ(fake->Applications().size(), 1u);
}

TEST_F(AzureRolesFakeTest, RemovalLeavesAnotherConfigsDefinitionAndApplicationAndSaysSo) {
  SetUpOnce();
  // The role name appears in lower case here: account "dev", role "NetworkManager" and
  // installation "inst" give tq-dev-networkmanager-inst.
  const std::string name = "tq-dev-networkmanager-inst";
  ASSERT_EQ(account.spec.roles.at(0).assume_provider_role, "dev-networkmanager");
  // Another config holds the definition of the same name; the recorded
  // application was renamed by someone else.
  JsonDoc def = fake->Definitions().at(0);
  // Writes under the id of the existing definition, so the role keeps its name and only the owner
  // mark changes, from ws-admin/dev to ws-b/dev.
  auto defs = utils::azureclient::authorization::NewRoleDefinitionsClient("sub", auth);
  ASSERT_TRUE(defs->CreateOrUpdate(
                      ctx, "/subscriptions/sub", def["name"].get<std::string>(),
                      JsonDoc{{"properties",
                               {{"roleName", name},
                                {"description", "x [tessary-owner=CloudAccessConfig/ws-b/dev]"}}}})
                  .ok());
  const std::string app_id = "app-of-someone-else";
  // A second application beside the one that set-up made, which is why two are expected at the
  // end. Pointing the saved annotation at it makes removal meet a display name other than the
  // role's.
  fake->AddApplication({{"displayName", "someone-elses"}, {"appId", app_id}});
  identities["dev-networkmanager"]
      .metadata.annotations[std::string(common::kAnnotationCloudIdentity)] = app_id;
  lines.lines.clear();
  fake->Server().ClearRequests();
  auto r = RemoveRoles(ctx, lines, auth, auth, Saved(), account, "inst", "", "tessary");
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->Text();
  // Leaving things in place must mean that no write is sent at all, not merely that the objects
  // survive.
  for (const auto& q : fake->Server().Requests()) EXPECT_EQ(q.method, "GET") << q.path;
  EXPECT_THAT(lines.lines, Contains("left in place: role definition " + name +
                                    ", not made by CloudAccessConfig/ws-admin/dev"));
  EXPECT_THAT(lines.lines, Contains("left in place: Azure application someone-elses (" + app_id +
                                    "), not named " + name + " as this caller names it"));
  EXPECT_EQ(fake->Definitions().size(), 1u);
  EXPECT_EQ(fake->Applications().size(), 2u);
  EXPECT_EQ(fake->ServicePrincipals().size(), 2u);  // the directory's own and the role's
  EXPECT_EQ(account.spec.roles[0].assume_provider_role, "") << "the record goes either way";
  // The identity is still handed back for deletion, although its Azure objects stay.
  EXPECT_THAT(r.identities_to_delete, ::testing::SizeIs(1));
}

TEST_F(AzureRolesFakeTest, AnEarlierVersionsDefinitionUnderTheNameIsRemoved) {
  SetUpOnce();
  // Made before definitions carried their owner.
  JsonDoc def = fake->Definitions().at(0);
  // An empty description holds no owner mark. Such a definition is matched by its name and counts
  // as this config's, so removal must take it, its assignments and the application.
  def["properties"]["description"] = "";
  auto defs = utils::azureclient::authorization::NewRoleDefinitionsClient("sub", auth);
  ASSERT_TRUE(defs->CreateOrUpdate(ctx, "/subscriptions/sub", def["name"].get<std::string>(),
                                   JsonDoc{{"properties", def["properties"]}})
                  .ok());
  lines.lines.clear();
  auto r = RemoveRoles(ctx, lines, auth, auth, Saved(), account, "inst", "", "tessary");
  ASSERT_TRUE(r.outcome.ok()) << r.outcome.error->Text();
  EXPECT_TRUE(fake->Definitions().empty());
  EXPECT_TRUE(fake->Assignments().empty());
  EXPECT_TRUE(fake->Applications().empty());
  // No line may speak of something left behind, and the closing success line must come last.
  for (const auto& l : lines.lines) EXPECT_EQ(l.find("left in place"), std::string::npos) << l;
  EXPECT_EQ(lines.lines.back(), "v All roles for this account have been removed from Azure");
}

TEST_F(AzureRolesTest, DeletingAnApplicationThatIsGoneOnlyWarns) {
  // Nothing was added to the fake under "app-1", so the call finds no such application and must
  // still succeed.
  auto r = DeleteApplicationAndServicePrincipal(ctx, lines, auth, "tenant", "app-1", "tq-app");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  int warnings = 0;
  for (const auto& l : lines.lines) warnings += l.starts_with("! ");
  EXPECT_GE(warnings, 1);
  EXPECT_EQ(lines.lines.back(), "! Azure Application does not exist (or has already been deleted)");
}

}  // namespace
}  // namespace tq::server::cloudaccess::roles::azureroles
