// `create cloudorg` against the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "testing/command_harness.h"

namespace tq::cmd::cloudorg {
namespace {

using ::testing::HasSubstr;
using tq::testing::platform::StatusProgression;

// These tests run the `create cloudorg` command in process against a local server and check three
// things: the exact error text, the object the server stored, and what was printed. SetUp seeds
// the cloud identities and stages that the runs rely on. A test that expects the org to be
// provisioned first queues a status through Progress, then calls Run, and afterwards reads server_
// and out_. Writes counts the requests that could change the server, so a zero shows that a
// refusal or dry run left it untouched.
class CreateCloudOrgTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth(), .process_wide = true});
    // No identity is seeded for gcp, and the last row of the bad-values test depends on that.
    // Adding gcp here would make that row fail.
    for (const char* cloud : {"aws", "azure"}) {
      json::Value id{{"apiVersion", "cloudaccess.corvane.io/v2beta1"},
                     {"kind", "CloudIdentity"},
                     {"metadata",
                      {{"name", std::string("cloudidentity-") + cloud}, {"namespace", "ws-admin"}}},
                     {"spec", {{"name", "x"}, {"cloud", cloud}}}};
      ASSERT_TRUE(server_->Seed(id.dump()).ok());
    }
    // The number of stages matters: the AWS test expects exactly two naming rules, so a third
    // stage here would break its size check.
    for (const char* stage : {"prod", "nonprod"}) {
      json::Value s{{"apiVersion", "org.corvane.io/v2beta1"},
                    {"kind", "Stage"},
                    {"metadata", {{"name", stage}}},
                    {"spec", {{"description", stage}}}};
      ASSERT_TRUE(server_->Seed(s.dump()).ok());
    }
  }
  // Queues one status value for cloud orgs. Call it before Run, because the command waits on that
  // status while it is running.
  void Progress(std::string value) {
    StatusProgression p;
    p.resource = "cloudorgs";
    p.values = {std::move(value)};
    server_->AddProgression(p);
  }
  Result<void> Run(cli::Args args) { return RunCommand(NewCmdCreateCloudOrg(*factory_), args); }
  int Writes() {
    int n = 0;
    // The comparison adds 0 or 1, so GET, POST, GET counts as 1. Any method other than GET is
    // treated as a write.
    for (const auto& r : server_->Requests()) n += r.method != "GET";
    return n;
  }
  // Builds a full set of AWS arguments, so a run built from it needs no prompting. The cloud is
  // given as "AWS" although the stored spec is expected to hold "aws", which covers the change of
  // case. There is no --org-id, so the org identifier has to come from -i.
  static cli::Args AWS(cli::Args extra = {}) {
    cli::Args a = {"awsorg",
                   "-c",
                   "AWS",
                   "-i",
                   "123456789012",
                   "--default-region",
                   "eu-west-2",
                   "--all-workspaces",
                   "--aws-org-ou",
                   "Workloads",
                   "--aws-org-control-tower-region",
                   "eu-west-1",
                   "--aws-org-sso-email",
                   "owner@example.com",
                   "--aws-org-sso-first-name",
                   "Cloud",
                   "--aws-org-sso-last-name",
                   "Owner"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
};

TEST_F(CreateCloudOrgTest, BadValuesStopBeforeAnyWrite) {
  // Ends the messages about missing provider details. The "o" in it is the org name that those
  // rows pass as their first argument.
  const std::string hint = ", or run 'tq create cloudorg o' to be prompted for all values";
  // The list stops at a flag that still needs its value, so it can't be run as it stands. Each
  // azure row completes it through `with`.
  cli::Args azure = {"o",
                     "-c",
                     "azure",
                     "-i",
                     "sub",
                     "--default-region",
                     "uksouth",
                     "--all-workspaces",
                     "--org-id",
                     "tenant",
                     "--azure-billing-account",
                     "b",
                     "--azure-subscription-owner",
                     "owner",
                     "--azure-agreement-type"};
  // Takes the arguments by value, so appending leaves `azure` unchanged and both azure rows start
  // from the same list.
  auto with = [](cli::Args a, std::initializer_list<std::string> more) {
    a.insert(a.end(), more);
    return a;
  };
  // Each row is built to reach one particular refusal. For example, -i 1 with --org-id 2 fails
  // because the two ids differ, while the next row drops --org-id and gets as far as the missing
  // AWS details. The agreement type is case-sensitive: "EA" is accepted and leads to the
  // enrollment account message, but "ea" is rejected as unsupported.
  struct Case {
    cli::Args args;
    std::string error;
  } cases[] = {
      {{"o", "--org-id", "x"},
       "specify --cloud (-c) if specifying any other parameters, or run with no parameters to be "
       "prompted for all values"},
      {{"o", "-c", "aws", "--default-region", "r", "--all-workspaces"},
       "specify at minimum --identifier and --default-region, or run without --cloud to be "
       "prompted for all values"},
      {{"o", "-c", "aws", "-i", "1", "--default-region", "r", "--all-workspaces", "-a", "w1"},
       "you must specify either '--all-workspaces', '--allocate workspace1,workspace2' to control "
       "which workspaces can use this organization"},
      {{"o", "-c", "aws", "-i", "1", "--org-id", "2", "--default-region", "r", "-a", "w1"},
       "for AWS Organizations, both identifier and org identifier must point to the same AWS "
       "Master Account ID"},
      {{"o", "-c", "aws", "-i", "1", "--default-region", "r", "-a", "w1"},
       "supply --aws-org-ou, --aws-org-control-tower-region, --aws-org-sso-email, "
       "--aws-org-sso-first-name and --aws-org-sso-last-name to provision an AWS organization" +
           hint},
      {with(azure, {"EA"}),
       "supply --azure-ea-enrollment-account to provision an Azure organisation for "
       "--azure-agreement-type EA" +
           hint},
      {with(azure, {"ea"}), "only MCA and EA are supported for --azure-agreement-type"},
      {{"o", "-c", "gcp", "-i", "p", "--default-region", "r", "--all-workspaces"},
       "no cloud identity exists for gcp, please run `tq setup cloudidentity -c gcp` first"},
  };
  for (const auto& c : cases) {
    auto ran = Run(c.args);
    // The assertion has to stop the test here, since the next line reads an error that exists only
    // when the run failed. Streaming the expected text shows which row broke.
    ASSERT_FALSE(ran.ok()) << c.error;
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_EQ(Writes(), 0) << c.error;
  }
}

TEST_F(CreateCloudOrgTest, AnAWSOrganisationWithRulesPerStage) {
  // Queued before the run so that the wait ends in success and the command returns without an
  // error.
  Progress("Success");
  auto ran = Run(AWS({"--aws-org-role-arn", "arn:aws:iam::123456789012:role/factory"}));
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  auto stored = server_->Get("cloudorgs", "", "awsorg");
  ASSERT_TRUE(stored);
  json::Value spec = json::Value::parse(*stored)["spec"];
  EXPECT_EQ(spec["cloud"], "aws");
  EXPECT_EQ(spec["orgIdentifier"], "123456789012") << "the AWS org is its management account";
  EXPECT_EQ(spec["providerDetails"]["type"], "AWS");
  EXPECT_EQ(spec["providerDetails"]["aws"]["ssoUser"]["email"], "owner@example.com");
  EXPECT_EQ(spec["roles"][0]["role"], "AccountFactory");
  EXPECT_EQ(spec["roles"][0]["assumeProviderRole"], "arn:aws:iam::123456789012:role/factory");
  EXPECT_EQ(spec["allocation"]["type"], "all");
  // Checked before the loop, because a loop over an empty list would pass without testing
  // anything.
  ASSERT_EQ(spec["namingRules"].size(), 2u);
  for (const auto& rule : spec["namingRules"]) {
    EXPECT_EQ(rule["prefix"], "tq");
    // Suffix and description are compared with the rule's own name, so the test doesn't depend on
    // the order in which the stages are returned.
    EXPECT_EQ(rule["suffix"], rule["name"]);
    EXPECT_EQ(rule["description"],
              "Naming rule for the " + rule["name"].get<std::string>() + " stage");
  }

  // The first run left awsorg on the server, so the same name must now be refused. This run queues
  // no new status because it should stop before any wait.
  auto again = Run(AWS());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().Text(), "the name awsorg is already in use, please choose another name");
  // The first run did write, so this zero holds only if the request log covers just the latest
  // run.
  EXPECT_EQ(Writes(), 0);
}

TEST_F(CreateCloudOrgTest, ActionRequiredPointsAtTheSetUp) {
  // This status still counts as a successful run. The difference is in the output, which must tell
  // the user which command to run next.
  Progress("ActionRequired");
  auto ran = Run(AWS());
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("*** ACTION REQUIRED *** The org has been provisioned, run `tq "
                                    "setup cloudorg awsorg` to grant the required access to "
                                    "manage accounts"));

  // awsorg is already stored by the run above, yet the dry run is expected to succeed with the
  // same name, print the manifest and send no write.
  auto dry = Run(AWS({"--dry-run"}));
  ASSERT_TRUE(dry.ok()) << dry.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("kind: CloudOrg"));
  EXPECT_EQ(Writes(), 0);
}

}  // namespace
}  // namespace tq::cmd::cloudorg
