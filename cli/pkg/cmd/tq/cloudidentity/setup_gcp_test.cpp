// `setup cloudidentity -c gcp` against GcpFake (the operator's key file as
// application-default login, the endpoint override variables) and the local
// platform server: the service account with its owner and key, rotation,
// a refused store, removal, and another installation's account of the same
// name; every request checked against gcloud's generated clients.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "testing/command_harness.h"
#include "testing/gcp_login_fixture.h"
#include "testing/status_matchers.h"

namespace tq::cmd::cloudidentity {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tq::testing::GcpFake;
using tq::testing::platform::Fault;
using tq::testing::platform::StatusProgression;

constexpr const char* kProject = "proj-7";
// The platform server's instance is "local": the account's name keeps it
// whole, the owner too.
constexpr const char* kEmail = "tq-management-local@proj-7.iam.gserviceaccount.com";
constexpr const char* kOwned = "Created by Tessary [tessary-owner=CloudIdentity/local]";

class SetupCloudIdentityGCPTest : public tq::testing::gcp::GcpLoginTest {
 protected:
  void SetUp() override {
    GcpLoginTest::SetUp();
    if (HasFatalFailure()) return;
    AddProject(kProject);
    platform_.StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    StatusProgression p;
    p.resource = "cloudidentities";
    p.workspace = "admin";
    p.values = {"Success"};
    platform_.server_->AddProgression(p);
  }
  void TearDown() override { platform_.TearDown(); }

  Result<void> Run(cli::Args args) {
    return platform_.RunCommand(NewCmdSetupCloudIdentity(*platform_.factory_), args);
  }
  std::optional<json::Value> Stored() {
    auto got = platform_.server_->Get("cloudidentities", "admin", "cloudidentity-gcp");
    if (!got) return std::nullopt;
    return json::Value::parse(*got);
  }
  std::string StoredKeyID() {
    auto s = Stored();
    if (!s) return "";
    std::string file = (*s)["spec"]["credentialsInputData"].value("service_account_key", "");
    return nlohmann::json::parse(file).value("private_key_id", "");
  }
  std::vector<std::string> KeyIDs() {
    std::vector<std::string> out;
    for (const auto& k : fake_->Keys(kEmail)) {
      std::string name = k["name"];
      out.push_back(name.substr(name.rfind('/') + 1));
    }
    return out;
  }

  tq::testing::CommandPlatform platform_;
};

TEST_F(SetupCloudIdentityGCPTest, AccountKeysRemovalAndOtherOwners) {
  auto first = Run({"-c", "gcp", "--gcp-project-id", kProject});
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_THAT(
      platform_.out_.str(),
      HasSubstr("\n    SERVICE ACCOUNT: tq-management-local@proj-7.iam.gserviceaccount.com"
                "\n  DISPLAY NAME / ID: tq-management-local\n         PROJECT ID: proj-7\n"));
  auto accounts = fake_->ServiceAccounts(kProject);
  ASSERT_EQ(accounts.size(), 1u);
  EXPECT_EQ(accounts[0]["description"], kOwned);
  EXPECT_EQ(fake_->Policy(std::string("projects/") + kProject)["bindings"],
            nlohmann::json({{{"role", "roles/browser"},
                             {"members", {"serviceAccount:" + std::string(kEmail)}}}}));
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["metadata"]["annotations"]["corvane.io/cloudIdentity"],
            "tq-management-local");
  const std::string k1 = StoredKeyID();
  EXPECT_THAT(KeyIDs(), ::testing::ElementsAre(k1));
  const std::string file = (*stored)["spec"]["credentialsInputData"]["service_account_key"];
  const std::string private_key = nlohmann::json::parse(file)["private_key"];
  EXPECT_THAT(platform_.out_.str() + platform_.err_.str(), Not(HasSubstr(private_key)));
  ExpectWireMatches();

  // A re-run rotates: a new key is stored, the account and bindings stay.
  fake_->ClearRequests();
  auto second = Run({"-c", "gcp", "--gcp-project-id", kProject});
  ASSERT_TRUE(second.ok()) << second.error().Text();
  const std::string k2 = StoredKeyID();
  EXPECT_NE(k2, k1);
  EXPECT_THAT(KeyIDs(), ::testing::ElementsAre(k1, k2));
  EXPECT_EQ(Writes(), 1) << "only the new key";
  ExpectWireMatches();

  // A store the platform refuses withdraws the new key; the stored one works.
  Fault refused;
  refused.method = "PUT";
  refused.path = "workspaces/admin/cloudidentities/cloudidentity-gcp";
  refused.status = 500;
  refused.count = 100;
  platform_.server_->AddFault(refused);
  ASSERT_FALSE(Run({"-c", "gcp", "--gcp-project-id", kProject}).ok());
  EXPECT_THAT(KeyIDs(), ::testing::ElementsAre(k1, k2));
  EXPECT_EQ(StoredKeyID(), k2);

  fake_->ClearRequests();
  auto removed = Run({"-c", "gcp", "--gcp-project-id", kProject, "--remove"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_TRUE(fake_->ServiceAccounts(kProject).empty());
  EXPECT_EQ(fake_->Policy(std::string("projects/") + kProject)["bindings"],
            nlohmann::json::array());
  EXPECT_FALSE(Stored());
  ExpectWireMatches();

  // Another installation whose identifier ends alike made an account of the
  // same name: the set-up refuses to use it, and removal leaves it and says
  // so. An account an earlier version made (no description) under this
  // installation's name is taken over: it gets the owner, then a key.
  {
    SCOPED_TRACE("another installation's");
    const std::string email = "tq-management-local@proj-8.iam.gserviceaccount.com";
    fake_->AddProject("proj-8");
    const nlohmann::json theirs =
        fake_->AddServiceAccount("proj-8", "tq-management-local", "tq-management-local",
                                 "Created by Tessary [tessary-owner=CloudIdentity/other-local]");
    auto made = Run({"-c", "gcp", "--gcp-project-id", "proj-8"});
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error().Text(),
              "error ensuring GCP service account tq-management-local - GCP service account " +
                  email + " already exists, but was not made by CloudIdentity/local");
    EXPECT_TRUE(fake_->Keys(email).empty());
    EXPECT_FALSE(Stored());

    fake_->ClearRequests();
    auto removed = Run({"-c", "gcp", "--gcp-project-id", "proj-8", "--remove"});
    ASSERT_TRUE(removed.ok()) << removed.error().Text();
    EXPECT_EQ(fake_->ServiceAccounts("proj-8"), std::vector<nlohmann::json>{theirs});
    EXPECT_THAT(platform_.out_.str(), HasSubstr("left in place: GCP service account " + email +
                                                ", not made by CloudIdentity/local\n"));
    EXPECT_EQ(Writes(), 0);
    ExpectWireMatches();
  }
  {
    SCOPED_TRACE("an earlier version's");
    const std::string email = "tq-management-local@proj-9.iam.gserviceaccount.com";
    fake_->AddProject("proj-9");
    fake_->AddServiceAccount("proj-9", "tq-management-local", "tq-management-local");
    fake_->ClearRequests();
    auto made = Run({"-c", "gcp", "--gcp-project-id", "proj-9"});
    ASSERT_TRUE(made.ok()) << made.error().Text();
    EXPECT_EQ(fake_->ServiceAccounts("proj-9")[0]["description"], kOwned);
    EXPECT_EQ(fake_->Keys(email).size(), 1u);
    ExpectWireMatches();
  }
}

}  // namespace
}  // namespace tq::cmd::cloudidentity
