// `create managedcloudaccounts` against the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/utils/check_error.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/clock.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "testing/command_harness.h"

namespace tq::cmd::cloudorg {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tq::testing::platform::StatusProgression;

// These tests run `create managedcloudaccounts` in workspace "dev" against a local server that
// holds one organisation open to all workspaces and one allocated just to "team". Progress scripts
// the status fields the server reports for an account, so it must be called before a Run that
// waits. The tests then compare the result with the printed output, the stored object and the
// number of writes, covering refusal, success, a wait that runs out, no waiting and a dry run.
class ManagedCloudAccountTest : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth(), .workspace = "dev", .process_wide = true});
    SeedOrg("awsorg", "aws", {{"type", "all"}});
    // "dev" is missing from this list, which makes teamorg the case that must be refused.
    SeedOrg("teamorg", "gcp", {{"type", "workspaces"}, {"workspaces", {"team"}}});
  }
  void SeedOrg(const std::string& name, const std::string& cloud, json::Value allocation) {
    json::Value o{{"apiVersion", "accountfactory.corvane.io/v2beta1"},
                  {"kind", "CloudOrg"},
                  {"metadata", {{"name", name}}},
                  {"spec",
                   {{"name", name},
                    {"cloud", cloud},
                    {"orgIdentifier", "o"},
                    {"accountIdentifier", "a"},
                    {"allocation", allocation}}}};
    ASSERT_TRUE(server_->Seed(o.dump()).ok());
  }
  // Scripts one status field, given as a dotted path, so a test that needs both status and
  // identifier calls it twice. The workspace is fixed to "dev" and has to match the one passed in
  // Run.
  void Progress(std::string field, std::vector<std::string> values) {
    StatusProgression p;
    p.resource = "managedcloudaccounts";
    p.workspace = "dev";
    p.field = std::move(field);
    p.values = std::move(values);
    server_->AddProgression(p);
  }
  // Takes a context so that a test can supply its own clock. Runs use "dev" unless the arguments
  // name another workspace, as the -w admin row does.
  Result<void> Run(cli::Args args, Context ctx = Background()) {
    return RunCommand(NewCmdCreateManagedCloudAccount(*factory_, std::move(ctx)), args, "dev");
  }
  int Writes() {
    int n = 0;
    for (const auto& r : server_->Requests()) n += r.method != "GET";
    return n;
  }
};

TEST_F(ManagedCloudAccountTest, RefusalsComeBeforeAnyWrite) {
  struct Case {
    cli::Args args;
    std::string error;
    // Tells whether the refusal needs the server. The admin check looks at the workspace name
    // alone, so no request is expected, while the allocation check must load the organisation
    // first.
    bool any_request;
  } cases[] = {
      {{"-w", "admin", "--org", "awsorg", "--stage", "prod"},
       "managed accounts can only be created in user workspaces and you are currently using the "
       "admin workspace - use `tq use workspace` or add `-w workspace` to choose which workspace "
       "to create a managed cloud account for",
       false},
      {{"--org", "teamorg", "--stage", "prod"},
       "organization teamorg is not allocated to your workspace so cannot be used - ask an "
       "administrator to allocate it to your workspace to continue",
       true},
  };
  for (const auto& c : cases) {
    auto ran = Run(c.args);
    ASSERT_FALSE(ran.ok()) << c.error;
    EXPECT_EQ(ran.error().Text(), c.error);
    EXPECT_EQ(Writes(), 0) << c.error;
    EXPECT_EQ(!server_->Requests().empty(), c.any_request) << c.error;
  }
  auto missing = Run({"--org", "nosuch", "--stage", "prod"});
  ASSERT_FALSE(missing.ok());
  // Matches only the start of the text, as the rest is the underlying cause. The command returns
  // this lookup error unchanged.
  EXPECT_THAT(missing.error().Text(), HasSubstr("unable to get org nosuch - "));
}

TEST_F(ManagedCloudAccountTest, ReadyOnlyWhenThePlatformSaysSo) {
  Progress("status.status", {"Success"});
  // The identifier is scripted as well, because the ready message prints the value read back from
  // the server after the wait.
  Progress("status.identifier", {"123456789012"});
  // Passes gcp with an aws organisation on purpose: the printed message, the object name and the
  // stored spec must all say aws.
  auto ran = Run({"--org", "awsorg", "--stage", "prod", "-c", "gcp", "--feature", "Provisioning"});
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("Provisioning managed aws account - this may take several "
                                    "minutes..."));
  EXPECT_THAT(out_.str(), HasSubstr("Managed cloud account ready: aws 123456789012"));
  auto stored = server_->Get("managedcloudaccounts", "dev", "aws-prod");
  ASSERT_TRUE(stored);
  json::Value doc = json::Value::parse(*stored);
  EXPECT_EQ(doc["spec"]["cloud"], "aws") << "the organisation decides the cloud";
  EXPECT_EQ(doc["spec"]["cloudOrg"], "awsorg");
  EXPECT_EQ(doc["spec"]["features"], json::Value({"Provisioning"}));

  // The same cloud and stage give the name aws-prod again, so the create itself fails and the
  // command adds its own prefix to the error.
  auto again = Run({"--org", "awsorg", "--stage", "prod"});
  ASSERT_FALSE(again.ok());
  EXPECT_THAT(again.error().Text(), HasSubstr("failed to request managed cloud account - "));
}

TEST_F(ManagedCloudAccountTest, AStuckRequestIsNotAnnouncedAsReady) {
  // The status stays at Pending, so the wait can end only by reaching its limit. The command
  // treats that as a normal return, not an error, but must not claim the account is ready.
  Progress("status.status", {"Pending"});
  // Stands in for real time, so the test doesn't sit through the full wait.
  FakeClock clock;
  auto ran = Run({"--org", "awsorg", "--stage", "prod"}, WithClock(Background(), clock));
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  EXPECT_THAT(out_.str(), Not(HasSubstr("ready")));
  // Recorded sleeps show that the wait really polled using the clock from the context, and didn't
  // return at once.
  EXPECT_FALSE(clock.Sleeps().empty());

  // Another stage gives the name aws-test, which avoids a clash with the aws-prod request stored
  // above. The stage isn't seeded, as the command uses a given --stage without looking it up.
  auto requested = Run({"--org", "awsorg", "--stage", "test", "--no-wait"});
  ASSERT_TRUE(requested.ok()) << requested.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("Managed cloud account requested without waiting for result - "
                                    "use `tq get managedcloudaccount aws-test -o yaml` to see "
                                    "result"));
}

TEST_F(ManagedCloudAccountTest, DryRunPrintsAndCreatesNothing) {
  auto ran = Run({"--org", "awsorg", "--stage", "prod", "--dry-run"});
  ASSERT_TRUE(ran.ok()) << ran.error().Text();
  EXPECT_THAT(out_.str(), HasSubstr("---"));
  EXPECT_THAT(out_.str(), HasSubstr("name: aws-prod"));
  EXPECT_THAT(out_.str(), HasSubstr("namespace: ws-dev"));
  // The organisation is still read during a dry run, so the check is for no writes and not for an
  // empty request log.
  EXPECT_EQ(Writes(), 0);
}

}  // namespace
}  // namespace tq::cmd::cloudorg
