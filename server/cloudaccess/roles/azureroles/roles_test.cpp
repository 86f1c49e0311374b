#include "server/cloudaccess/roles/azureroles/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/azure/client.h"
#include "lib/base/clock.h"
#include "lib/os/env.h"
#include "pkg/common/keys.h"
#include "pkg/common/progress.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/akshelpers/role_identities.h"
#include "testing/azure_env.h"
#include "testing/progress_lines.h"

namespace tq::server::cloudaccess::roles::azureroles {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using JsonDoc = nlohmann::json;

using Lines = ::tq::testing::ProgressLines;

// The manager with its identity steps scripted.
struct ScriptedManager : azureutil::azureManager {
  mutable int sp_calls = 0;
  mutable std::vector<std::string> deleted_roles;
  bool pod_identity_missing = false;
  Result<azureutil::MSIAndIdentity> EnsureRoleForCloudAccountWithManagedIdentity(
      const Context&, azureutil::Authorizer, const azureutil::CloudAccountOrOrg&,
      const common::CloudAccessRoleInfo&, std::string_view, std::string_view,
      std::string_view) const override {
    if (pod_identity_missing) return Error(akshelpers::ErrAADPodIdentityNotInstalled);
    return Error("unexpected");
  }
  Result<azureutil::SPAndIdentity> EnsureRoleForCloudAccountWithServicePrincipal(
      const Context&, azureutil::Authorizer, azureutil::Authorizer,
      const azureutil::CloudAccountOrOrg& account, const common::CloudAccessRoleInfo& role,
      std::string_view suffix) const override {
    ++sp_calls;
    azureutil::SPAndIdentity out;
    out.sp.Name = akshelpers::GetCloudResourceNameForRole(account, role.role, suffix);
    out.sp.PrincipleID = "principal-" + std::string(role.role);
    out.identity.metadata.name = "dev-" + std::string(role.role);
    out.identity.metadata.namespace_ = "ws-admin";
    return out;
  }
  Result<bool> DeleteAzureRole(const Context&, azureutil::Authorizer, std::string_view,
                               std::string_view name) const override {
    deleted_roles.emplace_back(name);
    return true;
  }
};

class AzureRolesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake->AddServicePrincipal(
        {{"objectId", "aad-object"},
         {"objectType", "ServicePrincipal"},
         {"displayName", "Windows Azure Active Directory"},
         {"appRoles",
          {{{"id", "other"}, {"value", "Directory.Read.All"}},
           {{"id", "owned-by"}, {"value", "Application.ReadWrite.OwnedBy"}}}}});
    account.metadata.name = "dev";
    account.metadata.namespace_ = "ws-admin";
    account.spec.cloud = "azure";
    account.spec.identifier = "sub";
    account.spec.org_identifier = "tenant";
  }
  int GraphWrites() {
    int n = 0;
    for (const auto& r : fake->Server().Requests()) {
      n += r.method != "GET" && r.path.rfind("/graph/", 0) == 0;
    }
    return n;
  }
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
  ASSERT_EQ(grants.size(), 1u);
  EXPECT_EQ(grants[0]["id"], "owned-by");
  EXPECT_EQ(grants[0]["resourceId"], "aad-object");
  EXPECT_EQ(lines.lines.back(),
            "v SUCCESS - Azure Active Directory automation enabled for service principle p1");
  int writes = GraphWrites();
  ASSERT_TRUE(EnsureADApplicationManagementAccess(ctx, lines, auth, "tenant", "p1").ok());
  EXPECT_EQ(GraphWrites(), writes);
  EXPECT_EQ(lines.lines.back(),
            "v SUCCESS - Azure Active Directory automation is already enabled for service "
            "principle p1");
}

TEST_F(AzureRolesTest, SetupRecordsIdentitiesAndARerunChangesNothing) {
  auto first = SetupRoles(ctx, lines, auth, auth, false, Options({"None", "AccountManager"}));
  ASSERT_TRUE(first.outcome.ok()) << first.outcome.error->Text();
  EXPECT_TRUE(first.outcome.changed);
  EXPECT_EQ(first.principals.at("AccountManager"), "principal-AccountManager");
  EXPECT_THAT(saved, ElementsAre("dev-None", "dev-AccountManager"));
  EXPECT_EQ(account.spec.identity_cred.name, "dev-None");
  EXPECT_EQ(account.spec.roles[1].assume_provider_role, "dev-AccountManager");
  EXPECT_THAT(lines.lines, Contains("o Updating account with new identity for minimal access: "
                                    "dev-None"));
  EXPECT_EQ(fake->AppRoleAssignmentsOf("principal-AccountManager").size(), 1u);

  lines.lines.clear();
  auto again = SetupRoles(ctx, lines, auth, auth, false, Options({"None", "AccountManager"}));
  ASSERT_TRUE(again.outcome.ok());
  EXPECT_FALSE(again.outcome.changed);
  for (const auto& l : lines.lines) EXPECT_EQ(l.find("Updating account"), std::string::npos) << l;
}

TEST_F(AzureRolesTest, SetupRefusalsExplainThemselves) {
  auto opts = Options({"CloudInfo"});
  opts.roles[0].non_tessary_role = true;
  auto r = SetupRoles(ctx, lines, auth, auth, false, opts);
  EXPECT_EQ(r.outcome.error->Text(), "not supported for Azure");
  EXPECT_EQ(manager.sp_calls, 0);

  lines.lines.clear();
  r = SetupRoles(ctx, lines, auth, auth, true, Options({"CloudInfo"}));
  EXPECT_EQ(r.outcome.error->Text(), "missing AKS cluster information in tessary server");
  EXPECT_THAT(lines.lines.back(), ::testing::HasSubstr("\n\n$ tq setup cloudidentity\n\n"));

  lines.lines.clear();
  manager.pod_identity_missing = true;
  auto opts2 = Options({"CloudInfo"});
  opts2.cluster_trust_provider =
      "/subscriptions/sub/resourceGroups/g/providers/x/managedClusters/m";
  r = SetupRoles(ctx, lines, auth, auth, true, opts2);
  EXPECT_EQ(r.outcome.error->Text(), "missing AKS cluster information in tessary server");
  EXPECT_THAT(lines.lines.back(), ::testing::HasSubstr("\n\ntq setup cloudidentity\n\n"));
}

TEST_F(AzureRolesTest, RemovalOfMissingAndUnannotatedIdentities) {
  account.spec.roles = {{"CloudInfo", "", "dev-cloudinfo", ""}, {"None", "", "dev-none", ""}};
  std::map<std::string, ca::CloudIdentity> identities;
  identities["dev-none"].metadata.name = "dev-none";
  identities["dev-none"].metadata.annotations[std::string(common::kAnnotationAzureRoleName)] =
      "tq-dev-none-inst";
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

TEST_F(AzureRolesTest, DeletingAnApplicationThatIsGoneOnlyWarns) {
  auto r = DeleteApplicationAndServicePrincipal(ctx, lines, auth, "tenant", "app-1", &manager);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  int warnings = 0;
  for (const auto& l : lines.lines) warnings += l.starts_with("! ");
  EXPECT_GE(warnings, 1);
  EXPECT_EQ(lines.lines.back(), "! Azure Application does not exist (or has already been deleted)");
}

}  // namespace
}  // namespace tq::server::cloudaccess::roles::azureroles
