// `setup cloudorg` for a GCP organisation against GcpFake (the operator's
// key file as application-default login, the endpoint override variables)
// and the local platform server: the role accounts with their project and
// organisation bindings, a converged re-run, another owner's account of the
// same name, and removal; every request checked against gcloud's generated
// clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "pkg/apiserver/types/wire.h"
#include "server/cloudaccess/providers/gcp/provider.h"
#include "testing/command_harness.h"
#include "testing/gcp_login_fixture.h"
#include "testing/status_matchers.h"

namespace tq::cmd::cloudorg {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tq::testing::GcpFake;

// Runs the real command against a fake GCP and a local platform server, then looks at both:
// accounts and policies on the fake, the stored CloudOrg and the printed output on the platform
// side. The fixture seeds the identity and role list that the command reads, and each test seeds
// its own organisation and project. Requests on the fake are cleared between runs, so that later
// checks concern one run only.
constexpr const char* kPlatform = "platform@proj-0.iam.gserviceaccount.com";

// Builds a service account's address from its ID and project, the form in which role accounts
// appear both in policies and in the organisation's recorded roles.
std::string Email(const std::string& id, const std::string& project) {
  return id + "@" + project + ".iam.gserviceaccount.com";
}

class SetupCloudOrgGCPTest : public tq::testing::gcp::GcpLoginTest {
 protected:
  // The platform server has to be running before the first Seed. Two things are then put in place
  // for every test: the identity the roles trust and the GCP role list.
  void SetUp() override {
    GcpLoginTest::SetUp();
    // A fatal assertion in the base SetUp only returns from that function, so without this check
    // the set-up would carry on with a half-built fixture.
    if (HasFatalFailure()) return;
    platform_.StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    // The status must carry an identity, as the command refuses a CloudIdentity whose identity is
    // still empty. The name and namespace match the identityCred that SeedOrg writes.
    Seed({{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
          {"kind", "CloudIdentity"},
          {"metadata", {{"name", "cloudidentity-gcp"}, {"namespace", "ws-admin"}}},
          {"spec", {{"name", "cloudidentity-gcp"}, {"cloud", "gcp"}}},
          {"status", {{"status", "Success"}, {"identity", kPlatform}}}});
    server::cloudaccess::providers::gcp::GCPProvider provider;
    apiserver::types::CloudAccessProviderMeta meta;
    meta.name = "gcp";
    // The roles come from the real provider and not from a handwritten list, so the test follows
    // changes to the role definitions.
    meta.org_roles = provider.SupportedRoles("organization");
    meta.org_extra_roles = provider.ExtraRoles("organization");
    auto encoded = json::Encode(meta);
    ASSERT_TRUE(encoded.ok());
    // The nesting mirrors the path /cloudaccess/meta/gcp, which the command reads before it does
    // anything in the cloud.
    Seed({{"cloudaccess", {{"meta", {{"gcp", json::Value::parse(*encoded)}}}}}});
  }
  void TearDown() override { platform_.TearDown(); }

  // A failed seed marks the test as failed but returns only from this helper; the calling test
  // goes on.
  void Seed(const json::Value& doc) { ASSERT_TRUE(platform_.server_->Seed(doc.dump()).ok()); }
  // Adds the project, an empty organisation policy and a CloudOrg that points to both. The
  // IdentityValid condition is already true, so the command doesn't enter its polling wait. The
  // optional roles stand for what an earlier run recorded.
  void SeedOrg(const std::string& name, const std::string& project, const std::string& org,
               json::Value roles = json::Value::array()) {
    AddProject(project);
    fake_->SetPolicy("organizations/" + org, {{"bindings", nlohmann::json::array()}});
    Seed({{"apiVersion", "accountfactory.corvane.io/v2beta1"},
          {"kind", "CloudOrg"},
          {"metadata", {{"name", name}}},
          {"spec",
           {{"name", name},
            {"cloud", "gcp"},
            {"orgIdentifier", org},
            {"accountIdentifier", project},
            {"defaultRegion", "europe-west2"},
            {"identityCred", {{"namespace", "ws-admin"}, {"name", "cloudidentity-gcp"}}},
            {"allocation", {{"type", "all"}}},
            {"roles", roles}}},
          {"status",
           {{"status", "Success"},
            {"conditions",
             json::Value::array({{{"type", "IdentityValid"},
                                  {"status", "True"},
                                  {"lastTransitionTime", "2026-01-01T00:00:00Z"}}})}}}});
  }
  // Gives a null JSON value when the organisation isn't stored.
  json::Value Org(const std::string& name) {
    auto stored = platform_.server_->Get("cloudorgs", "", name);
    return stored ? json::Value::parse(*stored) : json::Value();
  }
  // Builds a new command for each call, so --remove from one run can't carry over into the next.
  Result<void> Run(cli::Args args) {
    return platform_.RunCommand(NewCmdSetupCloudOrg(*platform_.factory_), args);
  }
  // Returns the members of the first binding for the role, or an empty list when no binding has
  // it.
  std::vector<std::string> Members(const std::string& resource, const std::string& role) {
    const nlohmann::json policy = fake_->Policy(resource);
    for (const auto& b : policy["bindings"]) {
      if (b["role"] == role) return b["members"].get<std::vector<std::string>>();
    }
    return {};
  }

  tq::testing::CommandPlatform platform_;
};

// Three runs on the same fake build on each other: the first creates, the second must find
// everything in place, and the third removes it. Splitting them would lose the state that the
// later runs depend on.
TEST_F(SetupCloudOrgGCPTest, RolesConvergeAndAreRemoved) {
  SeedOrg("gcporg", "proj-5", "420");
  auto made = Run({"gcporg"});
  ASSERT_TRUE(made.ok()) << made.error().Text();
  const std::string factory = Email("tq-accountfactory-local", "proj-5");
  const std::string info = Email("tq-cloudinfo-local", "proj-5");
  auto accounts = fake_->ServiceAccounts("proj-5");
  ASSERT_EQ(accounts.size(), 2u);
  for (const auto& a : accounts) {
    EXPECT_EQ(a["description"], "Created by Tessary [tessary-owner=CloudOrg/gcporg]");
    // The platform's own account may act as each.
    EXPECT_EQ(fake_->Policy(a["name"].get<std::string>())["bindings"][0]["members"],
              nlohmann::json({"serviceAccount:" + std::string(kPlatform)}));
  }
  EXPECT_THAT(Members("projects/proj-5", "roles/browser"),
              ::testing::Contains("serviceAccount:" + factory));
  EXPECT_THAT(Members("projects/proj-5", "roles/compute.viewer"),
              ::testing::Contains("serviceAccount:" + info));
  EXPECT_FALSE(fake_->Policy("organizations/420")["bindings"].empty());
  json::Value org = Org("gcporg");
  // A set, so the order in which the roles were recorded doesn't matter, while a missing or
  // unexpected account still fails the comparison.
  std::set<std::string> recorded;
  for (const auto& r : org["spec"]["roles"]) recorded.insert(r.value("assumeProviderRole", ""));
  EXPECT_EQ(recorded, (std::set<std::string>{factory, info}));
  EXPECT_THAT(platform_.out_.str(), HasSubstr("SUCCESS - All required roles are created"));
  ExpectWireMatches();

  // Without this the writes of the first run would be counted in the check below.
  fake_->ClearRequests();
  ASSERT_TRUE(Run({"gcporg"}).ok());
  // This concerns GCP only. The command still updates the CloudOrg on the platform server, because
  // each successful set-up renews its timestamp.
  EXPECT_EQ(Writes(), 0) << "a converged re-run writes nothing";
  ExpectWireMatches();

  fake_->ClearRequests();
  auto removed = Run({"gcporg", "--remove"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_TRUE(fake_->ServiceAccounts("proj-5").empty());
  // Compared with an empty array, so a binding left behind with no members would fail as well.
  EXPECT_EQ(fake_->Policy("projects/proj-5")["bindings"], nlohmann::json::array());
  EXPECT_EQ(fake_->Policy("organizations/420")["bindings"], nlohmann::json::array());
  EXPECT_THAT(
      platform_.out_.str(),
      HasSubstr("All service accounts / roles for this account have been removed from GCP"));
  ExpectWireMatches();
}

// Another owner made an account under the name of one of this
// organisation's roles: the set-up stops at it, and removal deletes this
// organisation's own account, leaves the other, says so, and does not claim
// that everything was removed.
TEST_F(SetupCloudOrgGCPTest, AnotherOwnersAccountOfTheSameNameIsLeftInPlace) {
  SeedOrg("gcporg2", "proj-6", "421");
  // Same account name, but the description names a different owner. That difference is what the
  // set-up has to notice.
  const nlohmann::json theirs =
      fake_->AddServiceAccount("proj-6", "tq-cloudinfo-local", "tq-cloudinfo-local",
                               "Created by Tessary [tessary-owner=CloudAccessConfig/ws-team/cfg]");
  auto made = Run({"gcporg2"});
  ASSERT_FALSE(made.ok());
  EXPECT_THAT(made.error().Text(),
              HasSubstr("GCP service account " + Email("tq-cloudinfo-local", "proj-6") +
                        " already exists, but was not made by CloudOrg/gcporg2"));
  // No policy was ever set on the other owner's account, so the set-up stopped before letting the
  // platform's identity act as it.
  EXPECT_EQ(fake_->Policy(theirs["name"].get<std::string>())["bindings"], nlohmann::json());

  // As if an earlier run had recorded an account under that name, which
  // has since been replaced by the other owner's.
  SeedOrg("gcporg2", "proj-6", "421",
          {{{"role", "AccountFactory"},
            {"cloudResourceName", ""},
            {"assumeProviderRole", Email("tq-accountfactory-local", "proj-6")}},
           {{"role", "CloudInfo"},
            {"cloudResourceName", ""},
            {"assumeProviderRole", Email("tq-cloudinfo-local", "proj-6")}}});
  // Requests and output are both reset, so the checks below see only the removal and not the
  // failed set-up.
  fake_->ClearRequests();
  platform_.out_.str("");
  auto removed = Run({"gcporg2", "--remove"});
  // Leaving another owner's account in place is not an error; the command succeeds and reports it
  // in the output.
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  // Comparing the whole list proves two things at once: this organisation's AccountFactory account
  // is gone, and the other owner's account is unchanged.
  EXPECT_EQ(fake_->ServiceAccounts("proj-6"), std::vector<nlohmann::json>{theirs});
  EXPECT_THAT(platform_.out_.str(),
              HasSubstr("left in place: GCP service account " +
                        Email("tq-cloudinfo-local", "proj-6") + ", not made by CloudOrg/gcporg2"));
  EXPECT_THAT(platform_.out_.str(),
              Not(HasSubstr("All service accounts / roles for this account have been removed")));
  ExpectWireMatches();
}

}  // namespace
}  // namespace tq::cmd::cloudorg
