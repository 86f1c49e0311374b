// `tq create|setup cloudaccessconfig` without a cloud: the questions on a
// terminal, and the preview request their answers make.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/e2e/onboarding_platform.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The features differ by the kind of config: the tests below expect Provisioning for a workspace
// and the other two for the admin workspace.
constexpr const char* kSeed = R"({"cloudaccess": {"meta": {"aws": {"name": "aws",
  "sharedFeatures": [{"feature": "Provisioning", "description": "clusters"},
                     {"feature": "DNSZoneManagement", "description": "zones"},
                     {"feature": "CostsEstimates", "description": "prices"}]}}}})";

class CloudAccessPromptE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK(platform_.Start("tq-cloudaccess-prompt"));
    server_ = platform_.server.get();
    TQ_ASSERT_OK(server_->Seed(kSeed));
    // The order matters to the answers: the tests take dev with a plain return and prod with one
    // press of Down.
    for (const char* stage : {"dev", "prod"}) {
      nlohmann::json s = {{"apiVersion", "org.corvane.io/v2beta1"},
                          {"kind", "Stage"},
                          {"metadata", {{"name", stage}}},
                          {"spec", {{"displayName", stage}}}};
      TQ_ASSERT_OK(server_->Seed(s.dump()));
    }
    nlohmann::json identity = {
        {"apiVersion", "cloudaccess.corvane.io/v2beta1"},
        {"kind", "CloudIdentity"},
        {"metadata", {{"name", "cloudidentity-aws"}, {"namespace", "ws-admin"}}},
        {"spec", {{"name", "cloudidentity-aws"}, {"cloud", "aws"}}},
        {"status", {{"status", "Success"}, {"identity", "arn:aws:iam::1:user/tq"}}}};
    TQ_ASSERT_OK(server_->Seed(identity.dump()));
    // Configs made in either workspace get the status Success, which the tests need to see the
    // "ready for use" line and a finished process.
    for (const char* ws : {"dev", "admin"}) {
      platform::StatusProgression ready;
      ready.resource = "cloudaccessconfigs";
      ready.workspace = ws;
      ready.values = {"Success"};
      server_->AddProgression(ready);
    }
  }

  std::unique_ptr<PtyProcess> Start(std::vector<std::string> args) {
    return platform_.StartOnPty(std::move(args), {});
  }

  // Waits for each question in turn and gives its answer.
  static void Answer(PtyProcess& p,
                     const std::vector<std::pair<std::string, std::string>>& dialogue) {
    // The pairs must stand in the order in which tq asks. Waiting for the question before sending
    // keeps an answer from reaching an earlier prompt. A question that doesn't appear fails with
    // the terminal's output so far.
    for (const auto& [question, answer] : dialogue) {
      ASSERT_TRUE(p.WaitForText(question)) << question << "\n" << p.Output();
      TQ_ASSERT_OK(p.Send(answer));
    }
  }

  // The body of the one preview request.
  nlohmann::json Preview() const {
    // Stays null if no preview was sent, in which case the count below fails as well. EXPECT is
    // used because an ASSERT can't return from a function that gives back a value.
    nlohmann::json body;
    int n = 0;
    for (const auto& r : server_->Requests()) {
      if (r.method == "POST" && r.path == "/api/v1alpha1/cloudaccess/iam") {
        body = nlohmann::json::parse(r.body);
        ++n;
      }
    }
    EXPECT_EQ(n, 1);
    return body;
  }

  OnboardingPlatform platform_;
  // Borrowed from platform_, which owns the server; set in SetUp once the platform has started.
  platform::PlatformServer* server_ = nullptr;
};

// The region question is wider than the terminal: only its start is
// looked for on one line.
const std::string kRegion = "Enter a default AWS region for this account - this will be used";
const std::string kMaster = "Enter AWS Master Account ID (optional, enter a single space to skip)";

// Walks through the longest dialogue and checks that each answer lands in its own field of the
// preview request. The name is not asked for: provider aws and stage prod give "aws-prod".
TEST_F(CloudAccessPromptE2E, AWorkspaceConfigAsksForEveryValueInOrder) {
  auto p = Start({"create", "cloudaccessconfig"});
  ASSERT_NE(p, nullptr);
  // A bare "\r" accepts the choice already highlighted. Down and then "\r" takes the second stage,
  // prod, so the test can tell a real choice from the default.
  Answer(*p, {{"Choose cloud provider", "\r"},
              {"Choose a stage for this cloudaccess configuration", std::string(kDown) + "\r"},
              {"Enter AWS Account ID", "123456789012\r"},
              {kMaster, " \r"},
              {kRegion, "eu-west-2\r"}});
  ASSERT_TRUE(p->WaitForText("Cloud access configured and ready for use")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  nlohmann::json body = Preview();
  EXPECT_EQ(body["name"], "aws-prod");
  EXPECT_EQ(body["workspace"], "dev");
  EXPECT_EQ(body["stage"], "prod");
  EXPECT_EQ(body["identifier"], "123456789012");
  EXPECT_EQ(body["orgIdentifier"], "") << "a single space skips the organisation";
  EXPECT_EQ(body["defaultRegion"], "eu-west-2");
  EXPECT_EQ(body["features"], nlohmann::json::array({"Provisioning"}));
  // The preview alone stores nothing, so this checks that the config itself was created, under the
  // derived name and in the profile's workspace.
  EXPECT_TRUE(server_->Get("cloudaccessconfigs", "dev", "aws-prod"));
}

// With --admin the config belongs to the admin workspace and has no stage, so no name can be
// derived from one and the test gives it with --name.
TEST_F(CloudAccessPromptE2E, AnAdminConfigIsNotAskedForAStage) {
  auto p = Start({"create", "cloudaccessconfig", "--admin", "--name", "aws-admin"});
  ASSERT_NE(p, nullptr);
  Answer(*p, {{"Choose cloud provider", "\r"},
              {"Enter AWS Account ID", "123456789012\r"},
              {kMaster, "210987654321\r"},
              {kRegion, "us-east-1\r"}});
  ASSERT_TRUE(p->WaitForText("Cloud access configured and ready for use")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  // Checked after the process has ended, so the output is complete and the question can't still
  // turn up.
  EXPECT_THAT(p->Output(), Not(HasSubstr("Choose a stage")));
  nlohmann::json body = Preview();
  EXPECT_EQ(body["name"], "aws-admin");
  EXPECT_EQ(body["workspace"], "admin");
  EXPECT_EQ(body["stage"], "");
  // Here the optional account is filled in, the counterpart to the single space in the test above.
  EXPECT_EQ(body["orgIdentifier"], "210987654321");
  EXPECT_EQ(body["features"], nlohmann::json::array({"DNSZoneManagement", "CostsEstimates"}));
  EXPECT_TRUE(server_->Get("cloudaccessconfigs", "admin", "aws-admin"));
}

// The seeded name "aws-dev" is the one that provider aws and stage dev lead to, so the answers
// below arrive at a config that already exists.
TEST_F(CloudAccessPromptE2E, AnExistingConfigsValuesAreOffered) {
  nlohmann::json existing = {{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                             {"kind", "CloudAccessConfig"},
                             {"metadata", {{"name", "aws-dev"}, {"namespace", "ws-dev"}}},
                             {"spec",
                              {{"name", "aws-dev"},
                               {"cloud", "aws"},
                               {"stage", "dev"},
                               {"identifier", "111122223333"},
                               {"defaultRegion", "eu-west-1"},
                               {"features", {"Provisioning"}}}},
                             {"status", {{"status", "Success"}}}};
  TQ_ASSERT_OK(server_->Seed(existing.dump()));
  auto p = Start({"create", "cloudaccessconfig"});
  ASSERT_NE(p, nullptr);
  // The values in brackets are the stored ones shown as defaults. Waiting for them proves they are
  // offered, and a bare "\r" keeps them. The seed has no organisation account, so that question is
  // skipped with a space.
  Answer(*p, {{"Choose cloud provider", "\r"},
              {"Choose a stage for this cloudaccess configuration", "\r"},
              {"(111122223333)", "\r"},
              {kMaster, " \r"},
              {"(eu-west-1)", "\r"}});
  ASSERT_TRUE(p->WaitForText("Cloud access configured and ready for use")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  // Two things are checked in one pass: the request for the existing config's IAM was made with
  // its stored feature, and no preview was posted.
  bool asked_iam = false;
  for (const auto& r : server_->Requests()) {
    if (r.path == "/api/v1alpha1/workspaces/dev/cloudaccessconfigs/aws-dev/iam") {
      asked_iam = true;
      EXPECT_EQ(r.query, "features=Provisioning");
    }
    EXPECT_FALSE(r.method == "POST" && r.path == "/api/v1alpha1/cloudaccess/iam");
  }
  EXPECT_TRUE(asked_iam) << "the existing config's IAM, not a preview";
}

// A display only prints the permissions, so the organisation account and region aren't asked for.
// The preview request is still made, as Preview() checks.
TEST_F(CloudAccessPromptE2E, ADisplayAsksOnlyForTheAccount) {
  auto p = Start({"setup", "cloudaccessconfig", "--display"});
  ASSERT_NE(p, nullptr);
  Answer(*p, {{"Choose cloud provider", "\r"},
              {"Choose a stage for this cloudaccess configuration", "\r"},
              {"Enter AWS Account ID", "123456789012\r"}});
  // Part of the JSON that tq prints, which shows that the result came and not just the last
  // prompt.
  ASSERT_TRUE(p->WaitForText("\"provider\": \"aws\"")) << p->Output();
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_THAT(p->Output(), Not(HasSubstr("Master Account")));
  EXPECT_THAT(p->Output(), Not(HasSubstr("default AWS region")));
  // Taking the first stage, dev, with a bare return gives the name "aws-dev".
  EXPECT_EQ(Preview()["name"], "aws-dev");
  EXPECT_FALSE(server_->Get("cloudaccessconfigs", "dev", "aws-dev")) << "a display creates nothing";
}

}  // namespace
}  // namespace tq::testing
