// The onboarding commands of the built tq against the local platform
// server and the AWS emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "testing/aws_fakes.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;
using ::testing::HasSubstr;
using ::testing::Not;

// Each test runs tq against its own local platform server and an AWS emulator that the tests
// share. SetUp empties the emulator, starts the platform and writes the configuration that Run()
// hands to tq, while Iam() reads the emulator directly, so that checks do not rest on what tq
// prints.
class OnboardingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    moto_ = MotoServer::Shared(&why);
    // GTEST_SKIP returns from SetUp and the test body is not run, so the members left unset below
    // are not used.
    if (moto_ == nullptr) GTEST_SKIP() << "AWS emulator unavailable: " << why;
    // The emulator outlives a single test, so users left by an earlier one would still be there
    // without the reset.
    ASSERT_TRUE(moto_->Reset().ok());
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-onboarding"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    platform::StatusProgression done;
    done.resource = "cloudidentities";
    done.workspace = "admin";
    done.values = {"Success"};
    server_->AddProgression(done);
    config_ = dir_->Path() + "/config";
    // The stream is local to SetUp, so the file is flushed and closed before a test starts tq on
    // it.
    std::ofstream out(config_);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
  }

  RunResult Run(std::vector<std::string> args, std::string config = "") {
    RunOptions o;
    o.args = std::move(args);
    // An empty argument means this installation's configuration; a test with a second platform
    // passes the path of another one.
    o.config = config.empty() ? config_ : config;
    o.home = dir_->Path();
    o.env = {{"AWS_ENDPOINT_URL", moto_->Url()},
             {"AWS_ACCESS_KEY_ID", "AKIAFAKE"},
             {"AWS_SECRET_ACCESS_KEY", "fake"},
             {"AWS_REGION", "eu-west-2"}};
    // A profile set in the shell that starts the tests must not compete with the fake keys given
    // above.
    o.unset_env = {"AWS_PROFILE"};
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // IAM of the emulator, for reading back what the runs made.
  aws::IAM Iam() {
    aws::Config c;
    c.region = "eu-west-2";
    c.credentials = std::make_shared<aws::StaticProvider>(aws::Credentials{"AKIAFAKE", "fake"});
    std::string endpoint = moto_->Url();
    // The lambda answers for the endpoint and reports other names as unset, so the client does not
    // pick up the test process's own AWS settings. The URL is captured by value and does not
    // depend on the fixture.
    c.env = [endpoint](std::string_view name) -> std::optional<std::string> {
      if (name == "AWS_ENDPOINT_URL") return endpoint;
      return std::nullopt;
    };
    return aws::IAM(std::make_shared<aws::Session>(aws::Session::New(c)));
  }

  // Not owned: the pointer refers to the shared emulator, so the fixture must not delete it.
  MotoServer* moto_ = nullptr;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

TEST_F(OnboardingE2E, AnAWSIdentityIsMadeRotatedAndRemovedWithoutShowingItsSecret) {
  // The first pass creates the identity and the second rotates its key. Each pass reads back the
  // secret stored at that moment, so the old and the new one are both looked for in the output.
  for (int run = 0; run < 2; ++run) {
    RunResult made = Run({"setup", "cloudidentity", "-c", "aws", "--debug"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    EXPECT_THAT(made.out, HasSubstr("           AWS USER: tq-cloudidentity-aws-local\n"));
    EXPECT_THAT(made.out, HasSubstr("SUCCESS - Please read instructions above for next steps"));
    auto stored = server_->Get("cloudidentities", "admin", "cloudidentity-aws");
    ASSERT_TRUE(stored);
    auto creds = nlohmann::json::parse(*stored)["spec"]["credentialsInputData"];
    const std::string secret = creds.value("access_secret_key", "");
    // An empty string is a substring of every text, so without a stored secret the search below
    // would say nothing about leaks.
    ASSERT_FALSE(secret.empty());
    // The absence of the secret means something just when the trace did record the request that
    // carried it.
    EXPECT_THAT(made.err, HasSubstr("cloudidentities")) << "the trace shows the write";
    EXPECT_THAT(made.out + made.err, Not(HasSubstr(secret))) << "run " << run;
  }
  RunResult removed = Run({"setup", "cloudidentity", "-c", "aws", "--remove"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("Removing AWS user tq-cloudidentity-aws-local"));
  EXPECT_FALSE(server_->Get("cloudidentities", "admin", "cloudidentity-aws"));
}

// Two installations' identity users side by side in one account, each made
// by tq; this installation's record is then made to name the other's user.
TEST_F(OnboardingE2E, RemovingTheIdentityTakesThisInstallationsUserAndNoOther) {
  platform::Options opts;
  opts.tokens = {"good-token"};
  // The identifier becomes the end of the AWS user name and of the owner tag: here
  // tq-cloudidentity-aws-other and CloudIdentity@other, against tq-cloudidentity-aws-local for the
  // fixture's own platform.
  opts.instance_identifier = "other";
  TQ_ASSERT_OK_AND_ASSIGN(auto other, PlatformServer::Start(opts));
  platform::StatusProgression done;
  done.resource = "cloudidentities";
  done.workspace = "admin";
  done.values = {"Success"};
  other->AddProgression(done);
  const std::string other_config = dir_->Path() + "/other-config";
  {
    // The enclosing block ends the stream's life, which flushes the file before the run that reads
    // it.
    std::ofstream out(other_config);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << other->Url() << "\nversion: v2.3.2\n";
  }
  ASSERT_EQ(Run({"setup", "cloudidentity", "-c", "aws"}).exit_code, 0);
  ASSERT_EQ(Run({"setup", "cloudidentity", "-c", "aws"}, other_config).exit_code, 0);
  auto theirs = Iam().GetUser(Background(), "tq-cloudidentity-aws-other");
  ASSERT_TRUE(theirs.ok()) << theirs.error().Text();
  std::string owner;
  for (const auto& t : theirs->Tags) {
    if (t.Key == "corvane.io/owner") owner = t.Value;
  }
  EXPECT_EQ(owner, "CloudIdentity@other");

  auto record =
      nlohmann::json::parse(*server_->Get("cloudidentities", "admin", "cloudidentity-aws"));
  // The record now points at the other installation's user. A removal that followed the record
  // alone would delete that user, so tq has to compare the owner tag first.
  record["status"]["identity"] = "arn:aws:iam::123456789012:user/tq-cloudidentity-aws-other";
  ASSERT_TRUE(server_->Put("cloudidentities", "admin", record.dump()).ok());

  RunResult removed = Run({"setup", "cloudidentity", "-c", "aws", "--remove"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("left in place: user tq-cloudidentity-aws-other, made by "
                                     "CloudIdentity@other, not by this installation\n"));
  EXPECT_THAT(removed.out, HasSubstr("Removing AWS user tq-cloudidentity-aws-local"));
  EXPECT_FALSE(Iam().GetUser(Background(), "tq-cloudidentity-aws-local").ok());
  ASSERT_TRUE(Iam().GetUser(Background(), "tq-cloudidentity-aws-other").ok());
  // The key is counted as well as the user: removal must not strip a foreign user's keys before it
  // finds out whose user it is.
  EXPECT_EQ(Iam().ListAccessKeys(Background(), "tq-cloudidentity-aws-other").value().size(), 1u);

  // A user an earlier version made under this installation's own name (the
  // mark, no owner) is still this installation's to remove.
  ASSERT_TRUE(
      Iam()
          .CreateUser(Background(), "tq-cloudidentity-aws-local", {{"corvane.io/managed", "true"}})
          .ok());
  RunResult legacy = Run({"setup", "cloudidentity", "-c", "aws", "--remove"});
  ASSERT_EQ(legacy.exit_code, 0) << legacy.out << legacy.err;
  EXPECT_THAT(legacy.out, Not(HasSubstr("left in place")));
  EXPECT_FALSE(Iam().GetUser(Background(), "tq-cloudidentity-aws-local").ok());
}

}  // namespace
}  // namespace tq::testing
