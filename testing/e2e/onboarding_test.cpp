// The onboarding commands of the built tq against the local platform
// server and the AWS emulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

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

class OnboardingE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    moto_ = MotoServer::Shared(&why);
    if (moto_ == nullptr) GTEST_SKIP() << "AWS emulator unavailable: " << why;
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
    std::ofstream out(config_);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
  }

  RunResult Run(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.home = dir_->Path();
    o.env = {{"AWS_ENDPOINT_URL", moto_->Url()},
             {"AWS_ACCESS_KEY_ID", "AKIAFAKE"},
             {"AWS_SECRET_ACCESS_KEY", "fake"},
             {"AWS_REGION", "eu-west-2"}};
    o.unset_env = {"AWS_PROFILE"};
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  MotoServer* moto_ = nullptr;
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

TEST_F(OnboardingE2E, AnAWSIdentityIsMadeRotatedAndRemovedWithoutShowingItsSecret) {
  for (int run = 0; run < 2; ++run) {
    RunResult made = Run({"setup", "cloudidentity", "-c", "aws", "--debug"});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    EXPECT_THAT(made.out, HasSubstr("           AWS USER: tq-cloudidentity-aws-local\n"));
    EXPECT_THAT(made.out, HasSubstr("SUCCESS - Please read instructions above for next steps"));
    auto stored = server_->Get("cloudidentities", "admin", "cloudidentity-aws");
    ASSERT_TRUE(stored);
    auto creds = nlohmann::json::parse(*stored)["spec"]["credentialsInputData"];
    const std::string secret = creds.value("access_secret_key", "");
    ASSERT_FALSE(secret.empty());
    EXPECT_THAT(made.err, HasSubstr("cloudidentities")) << "the trace shows the write";
    EXPECT_THAT(made.out + made.err, Not(HasSubstr(secret))) << "run " << run;
  }
  RunResult removed = Run({"setup", "cloudidentity", "-c", "aws", "--remove"});
  ASSERT_EQ(removed.exit_code, 0) << removed.out << removed.err;
  EXPECT_THAT(removed.out, HasSubstr("Removing AWS user tq-cloudidentity-aws-local"));
  EXPECT_FALSE(server_->Get("cloudidentities", "admin", "cloudidentity-aws"));
}

}  // namespace
}  // namespace tq::testing
