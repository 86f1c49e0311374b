// `setup cloudidentity` on AWS against the emulator and the local platform
// server: key rotation, the order of removal, and the checks made before
// any cloud call.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "lib/aws/iam.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "testing/aws_moto_fixture.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"

namespace tq::cmd::cloudidentity {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tq::testing::platform::Fault;
using tq::testing::platform::StatusProgression;

using Platform = tq::testing::CommandPlatform;

// UserKeys and UserExists look this name up in the emulator, so it must equal the user name the
// command builds for the local platform server.
constexpr const char* kUser = "tq-cloudidentity-aws-local";

// Runs the real command in process and then checks both places a credential lives: the record on
// the platform server and the access keys of the IAM user. Comparing the two shows whether a
// rotation, a failure or a removal left them in step.
class SetupCloudIdentityTest : public awsutil::MotoTest {
 protected:
  void SetUp() override {
    MotoTest::SetUp();
    // The return inside MotoTest::SetUp leaves only that function, so a skip or fatal failure
    // there has to be tested again before the platform server is started.
    if (IsSkipped() || HasFatalFailure()) return;
    platform_.StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    // Gives cloud identities in the admin workspace the status Success, so a run that waits on the
    // stored record has an outcome to find.
    StatusProgression p;
    p.resource = "cloudidentities";
    p.workspace = "admin";
    p.values = {"Success"};
    platform_.server_->AddProgression(p);
  }
  // Undoes SetUp in reverse: the platform goes first, while the AWS side it was started after is
  // still up.
  void TearDown() override {
    platform_.TearDown();
    MotoTest::TearDown();
  }

  Result<void> Run(cli::Args args) {
    return platform_.RunCommand(NewCmdSetupCloudIdentity(*platform_.factory_), args);
  }
  // Returns nullopt when the server holds no record, which lets a test assert a removal with
  // EXPECT_FALSE(Stored()).
  std::optional<json::Value> Stored() {
    auto got = platform_.server_->Get("cloudidentities", "admin", "cloudidentity-aws");
    if (!got) return std::nullopt;
    return json::Value::parse(*got);
  }
  // Gives an empty string when there is no record or no access_key_id in it, so comparing it with
  // the user's keys also proves that something was stored.
  std::string StoredKey() {
    auto s = Stored();
    return s ? (*s)["spec"]["credentialsInputData"].value("access_key_id", "") : "";
  }
  // Asks IAM directly, not the command. A failed listing, for instance because the user is
  // missing, reads as an empty list.
  std::vector<std::string> UserKeys() {
    ::tq::aws::IAM iam(session_);
    auto keys = iam.ListAccessKeys(Background(), kUser);
    std::vector<std::string> out;
    if (keys) {
      for (const auto& k : *keys) out.push_back(k.AccessKeyId);
    }
    return out;
  }
  // Any GetUser error counts as absent, not just a missing user.
  bool UserExists() {
    ::tq::aws::IAM iam(session_);
    return iam.GetUser(Background(), kUser).ok();
  }

  tq::testing::ScopedFakeAwsKeys aws_keys_;
  Platform platform_;
};

TEST_F(SetupCloudIdentityTest, BadFlagsStopBeforeAnyRequest) {
  struct Case {
    cli::Args args;
    std::string error;
  } cases[] = {
      {{"--gcp-project-id", "p", "--azure-subscription-id", "s"},
       "you must provide either --azure-subscription-id or --gcp-project-id, not both"},
      {{"-c", "oracle"}, "unsupported cloud provider"},
  };
  for (const auto& c : cases) {
    auto ran = Run(c.args);
    ASSERT_FALSE(ran.ok()) << c.error;
    EXPECT_EQ(ran.error().Text(), c.error);
    // Neither the platform server nor the AWS proxy has seen a call, so the error can only come
    // from the flags.
    EXPECT_TRUE(platform_.server_->Requests().empty()) << c.error;
    EXPECT_TRUE(Actions().empty()) << c.error;
  }
}

TEST_F(SetupCloudIdentityTest, EachRunStoresOneFreshKeyAndPrintsTheSummary) {
  // The upper-case name is deliberate: the record is still found as cloudidentity-aws, and the
  // second run below uses lower case for the same identity.
  auto first = Run({"-c", "AWS"});
  ASSERT_TRUE(first.ok()) << first.error().Text();
  EXPECT_THAT(platform_.out_.str(),
              HasSubstr("\nSUMMARY\n-------\n\n           AWS USER: tq-cloudidentity-aws-local\n"
                        "        AWS ACCOUNT: 123456789012\n\n         CREDENTIAL: "
                        "cloudidentity-aws\n               NOTE: This command can safely be "
                        "re-run with the same options\n"));
  EXPECT_THAT(platform_.out_.str(), HasSubstr("\nSUCCESS - Please read instructions above for "
                                              "next steps\n\n"));
  auto stored = Stored();
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["metadata"]["annotations"]["corvane.io/cloudIdentity"],
            "arn:aws:iam::123456789012:user/tq-cloudidentity-aws-local");
  EXPECT_EQ((*stored)["spec"]["name"], "Cloud user identity");
  const std::string k1 = StoredKey();
  // The user holds exactly one key and it is the stored one, which rules out leftovers from the
  // first run.
  EXPECT_THAT(UserKeys(), ElementsAre(k1));
  const std::string secret = (*stored)["spec"]["credentialsInputData"]["access_secret_key"];
  // The secret belongs in the stored record only; both output streams are searched so that it
  // cannot slip into a message either.
  EXPECT_THAT(platform_.out_.str() + platform_.err_.str(), ::testing::Not(HasSubstr(secret)));

  auto second = Run({"-c", "aws"});
  ASSERT_TRUE(second.ok()) << second.error().Text();
  const std::string k2 = StoredKey();
  EXPECT_NE(k2, k1) << "credentials rotated";
  EXPECT_THAT(UserKeys(), ElementsAre(k2)) << "the replaced key is gone once the new one is stored";
}

TEST_F(SetupCloudIdentityTest, ARefusedStoreKeepsTheOldKeyWorking) {
  ASSERT_TRUE(Run({"-c", "aws"}).ok());
  const std::string k1 = StoredKey();
  Fault refused;
  refused.method = "PUT";
  refused.path = "workspaces/admin/cloudidentities/cloudidentity-aws";
  refused.status = 500;
  // The count is far above one so that a repeated PUT is refused as well and the command has to
  // give up.
  refused.count = 100;
  platform_.server_->AddFault(refused);
  auto ran = Run({"-c", "aws"});
  ASSERT_FALSE(ran.ok());
  EXPECT_THAT(UserKeys(), ElementsAre(k1)) << "the new key is deleted, the stored one kept";
  EXPECT_EQ(StoredKey(), k1);
  // The first run did print a summary, so this check relies on out_ holding the output of the
  // latest run alone.
  EXPECT_THAT(platform_.out_.str(), ::testing::Not(HasSubstr("SUMMARY")));
}

TEST_F(SetupCloudIdentityTest, RemoveDeletesTheUserBeforeItsRecord) {
  ASSERT_TRUE(Run({"-c", "aws"}).ok());
  // DeleteConflict is what IAM answers when a user still has keys or policies attached. The
  // removal further down must succeed, so the fault has to be used up by this one failed run.
  Proxy().AddFault(
      {.action = "DeleteUser", .status = 409, .code = "DeleteConflict", .message = "", .skip = 0});
  auto failed = Run({"-c", "aws", "--remove"});
  ASSERT_FALSE(failed.ok());
  EXPECT_THAT(failed.error().Text(),
              HasSubstr("error removing AWS user tq-cloudidentity-aws-local in account "
                        "123456789012 - "));
  EXPECT_TRUE(Stored()) << "a user that may still hold keys stays recorded";

  auto removed = Run({"-c", "aws", "--remove"});
  ASSERT_TRUE(removed.ok()) << removed.error().Text();
  EXPECT_FALSE(UserExists());
  EXPECT_FALSE(Stored());
  EXPECT_THAT(platform_.out_.str(), HasSubstr("Deleted cloud credential"));

  // Removing twice is not an error: with user and record both gone, the command reports that and
  // still succeeds.
  auto again = Run({"-c", "aws", "--remove"});
  ASSERT_TRUE(again.ok()) << again.error().Text();
  EXPECT_THAT(platform_.out_.str(), HasSubstr("Cloud credential does not exist in Tessary (or has "
                                              "already been deleted) so cannot be removed"));
}

TEST_F(SetupCloudIdentityTest, ChecksOfTheStoredIdentityComeFirst) {
  // An identity marked implicit has no key to rotate, so the command must refuse it before
  // touching AWS.
  json::Value implicit{{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                       {"kind", "CloudIdentity"},
                       {"metadata", {{"name", "cloudidentity-aws"}, {"namespace", "ws-admin"}}},
                       {"spec", {{"name", "x"}, {"cloud", "aws"}, {"implicitIdentity", true}}}};
  ASSERT_TRUE(platform_.server_->Seed(implicit.dump()).ok());
  auto refused = Run({"-c", "aws"});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().Text(),
            "cloud identity \"cloudidentity-aws\" already configured using an IAM role for "
            "Tessary's service account, so cannot be re-configured");
  EXPECT_TRUE(Actions().empty());
  // One request means the refusal came straight after the stored identity was read; Seed does not
  // count as a request.
  ASSERT_EQ(platform_.server_->Requests().size(), 1u) << "no server information asked for";

  json::Value foreign = implicit;
  foreign["spec"]["implicitIdentity"] = false;
  // The account is taken from the recorded ARN, here 999999999999, and compared with the
  // emulator's 123456789012. Without that check, --remove could drop the record while its user
  // lives on in another account.
  foreign["status"]["identity"] = "arn:aws:iam::999999999999:user/tq-other";
  ASSERT_TRUE(platform_.server_->Seed(foreign.dump()).ok());
  auto other = Run({"-c", "aws", "--remove"});
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().Text(),
            "you do not have access to the expected account 999999999999 but 123456789012 "
            "instead");
  EXPECT_TRUE(Stored());
}

}  // namespace
}  // namespace tq::cmd::cloudidentity
