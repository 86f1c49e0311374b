/*
 * Drives role set-up and removal for a GCP project against a fake of the cloud. The fixture seeds
 * project p1 and organization o1 with empty policies, and the tests then look at three things: the
 * fake's policies and service accounts, the records left in the account object, and the progress
 * lines. The account object is what links the two operations: set-up writes into it what it made,
 * and removal works from those records, so a removal test has to run set-up first on the same
 * fixture.
 */
#include "server/cloudaccess/roles/gcproles/roles.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/gcp/provider.h"
#include "testing/gcp_fixture.h"

namespace tq::server::cloudaccess::roles::gcproles {
namespace {

using ::testing::ElementsAre;

// Keeps the text of each progress report in order and drops its level. The text arrives as a view,
// so it is copied into a string that the test can still read after the call.
struct Lines : common::ProgressReporter {
  void Report(common::ProgressLevel, std::string_view text) override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

class GcpRolesTest : public ::tq::testing::gcp::GcpFakeTest {
 protected:
  void SetUp() override {
    GcpFakeTest::SetUp();
    ctx = WithClock(Background(), clock);
    fake->AddProject("p1");
    // Both policies start with no bindings, so any role or member found in them later was put
    // there during the test.
    fake->SetPolicy("projects/p1", {{"bindings", nlohmann::json::array()}});
    fake->SetPolicy("organizations/o1", {{"bindings", nlohmann::json::array()}});
    session.Project = "p1";
    session.AuthOptions = Options();
    account.metadata.name = "gcp-dev";
    account.metadata.namespace_ = "ws-admin";
    account.spec.cloud = "gcp";
    // The identifier has to equal the session's project: a recorded service account of another
    // project makes removal fail.
    account.spec.identifier = "p1";
    account.spec.org_identifier = "o1";
    identity.status.identity = "platform@p0.iam.gserviceaccount.com";
  }
  // Looks the names up in the roles of linked accounts first, then in those of organizations, and
  // returns them in the order asked for. A name found in neither list is dropped without a
  // failure, so a misspelt one just gives a shorter list.
  std::vector<common::CloudAccessRoleInfo> Roles(std::initializer_list<std::string_view> names) {
    std::vector<common::CloudAccessRoleInfo> out;
    providers::gcp::GCPProvider p;
    auto all = p.SupportedRoles("linked");
    auto org = p.SupportedRoles("organization");
    all.insert(all.end(), org.begin(), org.end());
    for (auto n : names) {
      for (const auto& r : all) {
        if (r.role == n) {
          out.push_back(r);
          break;
        }
      }
    }
    return out;
  }
  // Counts the requests that could have changed something. Reading a policy is not a GET in this
  // API, so calls with ":getIamPolicy" in the path are left out by name; otherwise a run that
  // merely reads policies would count as writing.
  int Writes() {
    int n = 0;
    for (const auto& r : fake->Requests()) {
      if (r.method != "GET" && r.path.find(":getIamPolicy") == std::string::npos) ++n;
    }
    return n;
  }
  // Runs set-up on the fixture's own account, so a second call in a test starts from the records
  // the first one left. The digits of the instance id end up in the service account names, as in
  // tq-cloudinfo-123456.
  RolesResult Setup(const std::vector<common::CloudAccessRoleInfo>& roles) {
    return SetupRoles(ctx, lines, session, account, "inst-123456", roles, identity);
  }

  FakeClock clock;
  Context ctx;
  utils::cloud::gcp::Credentials session;
  apis::cloudaccess::v2beta1::CloudAccessConfig account;
  apis::cloudaccess::v2beta1::CloudIdentity identity;
  Lines lines;
};

// Three runs over one account object: the first makes everything, the second finds nothing to do,
// and the third sees other permissions and reports a change again.
TEST_F(GcpRolesTest, ConcurrentWritersAreAbsorbedAndARerunWritesNothing) {
  fake->InjectConcurrentWriters("projects/p1", 3);
  auto roles = Roles({"ClusterManager", "CloudInfo"});
  auto r = Setup(roles);
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_TRUE(r.changed);
  // The records follow the order of the requested roles, so index 0 is ClusterManager and index 1
  // is CloudInfo.
  ASSERT_EQ(account.spec.roles.size(), 2u);
  EXPECT_EQ(account.spec.roles[0].assume_provider_role,
            "tq-clustermanager-123456@p1.iam.gserviceaccount.com");
  // The hash of the permissions is stored with the role; editing the permissions below gives a
  // different hash, which is how a later run can tell that the role is out of date.
  EXPECT_EQ(account.spec.roles[1].deployed_resource_hash, roles[1].PermissionsHash());
  auto policy = fake->Policy("projects/p1").dump();
  EXPECT_NE(policy.find("roles/owner"), std::string::npos);
  EXPECT_NE(policy.find("roles/compute.viewer"), std::string::npos);
  EXPECT_THAT(
      lines.lines,
      ElementsAre("Ensuring service account tq-clustermanager-123456 exists for role "
                  "ClusterManager",
                  "Ensuring service account tq-cloudinfo-123456 exists for role CloudInfo"));

  // Forgets the first run's requests, so that Writes() counts the second run alone.
  fake->ClearRequests();
  auto again = Setup(roles);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(Writes(), 0);

  // Changed permissions: a new hash.
  roles[1].permissions["roles"] = "roles/compute.viewer\nroles/browser";
  auto third = Setup(roles);
  ASSERT_TRUE(third.ok());
  EXPECT_TRUE(third.changed);
}

// An organization role is bound in the policy of o1, while its service account still lives in
// project p1. Removal therefore has to clean up in both places.
TEST_F(GcpRolesTest, OrganisationRolesAndRemoval) {
  ASSERT_TRUE(Setup(Roles({"AccountFactory"})).ok());
  std::string email = "tq-accountfactory-123456@p1.iam.gserviceaccount.com";
  auto org = fake->Policy("organizations/o1").dump();
  EXPECT_NE(org.find("roles/resourcemanager.projectCreator"), std::string::npos);
  EXPECT_NE(org.find(email), std::string::npos);

  // Set-up has reported lines of its own; without this the exact match below would see them too.
  lines.lines.clear();
  auto removed = RemoveRoles(ctx, lines, session, account, "inst-123456");
  ASSERT_TRUE(removed.ok()) << removed.error->Text();
  EXPECT_TRUE(removed.changed);
  // The role's record stays in the list with an emptied provider role. That is why the second
  // removal finds nothing to delete and reports no change.
  EXPECT_EQ(account.spec.roles[0].assume_provider_role, "");
  EXPECT_TRUE(fake->ServiceAccounts("p1").empty());
  EXPECT_EQ(fake->Policy("organizations/o1").dump().find(email), std::string::npos);
  EXPECT_EQ(fake->Policy("projects/p1").dump().find(email), std::string::npos);
  EXPECT_THAT(lines.lines,
              ElementsAre("Removing GCP service account: tq-accountfactory-123456",
                          "All service accounts / roles for this account have been removed from "
                          "GCP"));
  // Nothing recorded: nothing deleted, the line all the same.
  lines.lines.clear();
  auto again = RemoveRoles(ctx, lines, session, account, "inst-123456");
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(again.changed);
  EXPECT_EQ(lines.lines.size(), 1u);
}

// A record naming an account of another project is refused before any
// request; one of this project under another config's name stays.
TEST_F(GcpRolesTest, RemovalTakesOnlyThisConfigsAccountsInItsProject) {
  ASSERT_TRUE(Setup(Roles({"CloudInfo"})).ok());
  // The description carries the owner as kind, namespace and name. Removal deletes an account when
  // this names the config it was called for, and leaves it otherwise.
  EXPECT_EQ(fake->ServiceAccounts("p1")[0]["description"],
            "Created by Tessary [tessary-owner=CloudAccessConfig/ws-admin/gcp-dev]");
  // A copy, so that the fixture's account keeps its valid record for the second half of the test.
  apis::cloudaccess::v2beta1::CloudAccessConfig other = account;
  other.spec.roles[0].assume_provider_role = "tq-cloudinfo-123456@p9.iam.gserviceaccount.com";
  // With set-up's requests forgotten, an empty list afterwards proves that the refusal came before
  // any call to the cloud.
  fake->ClearRequests();
  auto refused = RemoveRoles(ctx, lines, session, other, "inst-123456");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error->Text(),
            "GCP service account tq-cloudinfo-123456@p9.iam.gserviceaccount.com is in GCP project "
            "\"p9\", not in this session's project \"p1\"; refusing it");
  EXPECT_TRUE(fake->Requests().empty());

  // Another config of the same name in another workspace: its removal
  // leaves this config's account and does not claim everything went.
  apis::cloudaccess::v2beta1::CloudAccessConfig twin = account;
  // The namespace alone differs, so the owner would read ws-admin2/gcp-dev where the service
  // account says ws-admin/gcp-dev.
  twin.metadata.namespace_ = "ws-admin2";
  twin.spec.roles[0].cloud_resource_name = "tq-cloudinfo-123456";
  lines.lines.clear();
  auto left = RemoveRoles(ctx, lines, session, twin, "inst-123456");
  // Leaving another config's account alone is not an error; it shows in the progress lines, where
  // a count replaces the closing line about everything being removed.
  ASSERT_TRUE(left.ok()) << left.error->Text();
  EXPECT_EQ(fake->ServiceAccounts("p1").size(), 1u);
  EXPECT_THAT(lines.lines,
              ElementsAre("Removing GCP service account: tq-cloudinfo-123456",
                          "left in place: GCP service account "
                          "tq-cloudinfo-123456@p1.iam.gserviceaccount.com, not made by "
                          "CloudAccessConfig/ws-admin2/gcp-dev",
                          "1 GCP service account(s) of this account were left in place"));
}

TEST_F(GcpRolesTest, ATemplateRoleIsRefused) {
  auto roles = Roles({"CloudInfo"});
  common::CloudAccessRoleInfo tpl;
  tpl.role = "Template";
  tpl.non_tessary_role = true;
  // Placed last so that CloudInfo is handled before the refusal. The result then carries an error
  // and a change at once, and the caller still has to save the account.
  roles.push_back(tpl);
  auto r = Setup(roles);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "not supported for GCP");
  EXPECT_TRUE(r.changed);  // CloudInfo was set up and recorded first
}

// A missing key gives no entries, but a key with empty text gives one empty entry, so the two
// cases are not interchangeable. Project and organization roles are read from separate keys.
TEST(GcpRoleLists, SplitAtLineFeeds) {
  common::CloudAccessRoleInfo r;
  EXPECT_TRUE(GetProjectRoles(r).empty());
  r.permissions["roles"] = "";
  EXPECT_THAT(GetProjectRoles(r), ElementsAre(""));
  r.permissions["orgroles"] = "a\nb";
  EXPECT_THAT(GetOrgRoles(r), ElementsAre("a", "b"));
}

}  // namespace
}  // namespace tq::server::cloudaccess::roles::gcproles
