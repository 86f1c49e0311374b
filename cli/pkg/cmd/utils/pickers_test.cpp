/*
 * Runs the pickers and lookups against a platform server started by the harness, with scripted
 * keys as input and a recorded screen as output. A test seeds objects or adds a fault, queues the
 * keys, calls the function and then checks the result along with what was drawn. Keys have to be
 * queued before the call that reads them. Error texts are mostly compared in full, so rewording a
 * message means changing it here too.
 */
#include "cli/pkg/cmd/utils/pickers.h"

#include <gtest/gtest.h>

#include <sstream>

#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/namespaceclaims/namespaceclaims.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/cli/command.h"
#include "lib/term/fake.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/quota.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"

namespace tq::cmd::utils {
namespace {

using tq::testing::platform::PlatformServer;

// Splices the arguments into the JSON unescaped, so they must not contain quotes or backslashes.
// The namespace is fixed to ws-dev, which is where the tests look when they ask for workspace dev;
// the name fills both the metadata and the spec.
std::string Account(const std::string& name, const std::string& cloud, const std::string& id) {
  return R"({"apiVersion":"cloudaccess.corvane.io/v2beta1","kind":"CloudAccessConfig","metadata":{"name":")" +
         name + R"(","namespace":"ws-dev"},"spec":{"name":")" + name + R"(","cloud":")" + cloud +
         R"(","identifier":")" + id + R"("}})";
}

// Describes a failing GET on the given path; the message is the text that a caller may find in its
// error.
tq::testing::platform::Fault GetFault(std::string path, int status, std::string message = "") {
  tq::testing::platform::Fault f;
  f.method = "GET";
  f.path = std::move(path);
  f.status = status;
  f.message = std::move(message);
  return f;
}

// Shares one pair of scripted input and recorded output across the calls of a test. The screen is
// not reset between them, so a text found late in a test may have been drawn by an earlier prompt.
class Pickers : public tq::testing::CommandHarness {
 protected:
  void SetUp() override {
    tq::testing::platform::Options opts;
    opts.tokens = {"t"};
    StartHarness({.server = opts});
  }
  // Takes objects separated by commas and adds the array brackets. A failed assertion in here
  // leaves only this helper, and the calling test carries on.
  void Seed(const std::string& items) { ASSERT_TRUE(server_->Seed("[" + items + "]").ok()); }

  term::ScriptedKeys keys_;
  term::RecordingOutput screen_;
  term::Stdio io_{&keys_, &screen_};
};

// No keys are queued and the screen must stay empty, which shows that a single candidate skips the
// prompt.
TEST_F(Pickers, OneAccountIsTakenUnasked) {
  Seed(Account("production", "aws", "123456789012"));
  auto a = ChooseAllocatedCloudAccount(*factory_, WorkspaceKey("dev"), "", "Which", "", io_);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ(a->metadata.name, "production");
  EXPECT_EQ(screen_.Text(), "");
}

TEST_F(Pickers, AccountsInApiOrderAndErrors) {
  Seed(Account("production", "aws", "123456789012") + "," + Account("dev-gcp", "gcp", "proj-1") +
       "," + Account("staging", "aws", "210987654321"));
  // The escape sequence is the down arrow and the second key is Enter. With the gcp account
  // filtered out, the list is production, then staging, so one step down lands on staging.
  keys_.Add("\x1b[B");
  keys_.Add("\r");
  auto a = ChooseAllocatedCloudAccount(*factory_, WorkspaceKey("dev"), "aws", "Which", "", io_);
  ASSERT_TRUE(a.ok()) << a.error().Text();
  EXPECT_EQ(a->metadata.name, "staging");
  EXPECT_NE(screen_.Text().find("AWS: 123456789012 - production"), std::string::npos);
  // The filtered account must not be drawn at all, rather than merely be impossible to pick.
  EXPECT_EQ(screen_.Text().find("proj-1"), std::string::npos);

  struct Case {
    std::string cloud, name, err;
  };
  const Case cases[] = {
      {"", "dev",
       "cloud access dev does not exist or is not allocated to your workspace - run 'tq get "
       "cloudaccessconfig' to list available access"},
      {"azure", "", "no cloud access is allocated to your workspace for cloud azure"},
      {"AWS", "", "no cloud access is allocated to your workspace for cloud AWS"},  // exact
      {"gcp", "production", ""},
  };
  // Each case fails on an empty candidate list, before a prompt could read keys, so none are
  // queued.
  for (const auto& c : cases) {
    auto r =
        ChooseAllocatedCloudAccount(*factory_, WorkspaceKey("dev"), c.cloud, "Which", c.name, io_);
    // The production account exists but belongs to aws, so asking for it in gcp finds nothing.
    // Only the failure is checked here, not its text.
    if (c.name == "production") {
      // A name in another cloud is filtered out too.
      ASSERT_FALSE(r.ok());
      continue;
    }
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.err);
  }
  // The accounts sit in another workspace, and with neither name nor cloud given the most general
  // message is expected.
  auto none = ChooseAllocatedCloudAccount(*factory_, WorkspaceKey("ops"), "", "Which", "", io_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no cloud access is allocated to your workspace");
}

// Covers the empty listing first, then a single stage: Enter is still needed, and the question
// must appear on the screen.
TEST_F(Pickers, StageIsAskedEvenAlone) {
  auto none = ChooseStage(*client_, "Stage?", io_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "no stages are defined, please contact admin");
  Seed(
      R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"prod"},"spec":{"description":"Production"}})");
  keys_.Add("\r");
  auto s = ChooseStage(*client_, "Stage?", io_);
  ASSERT_TRUE(s.ok()) << s.error().Text();
  EXPECT_EQ(*s, "prod");
  EXPECT_NE(screen_.Text().find("Stage?"), std::string::npos);
}

// With no organisations the refusal comes from the shared text prompt, not from a message of the
// organisation picker.
TEST_F(Pickers, CloudOrgOptionsAndSuccessLine) {
  CliProgressReporter quiet(&out_);
  auto empty = ChooseCloudOrg(*client_, quiet, "Org?", io_);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().Text(), "please provide options to select from");
  Seed(
      R"({"apiVersion":"accountfactory.corvane.io/v2beta1","kind":"CloudOrg","metadata":{"name":"org1"},"spec":{"name":"Main","cloud":"aws","orgIdentifier":"o-123"}},
          {"apiVersion":"accountfactory.corvane.io/v2beta1","kind":"CloudOrg","metadata":{"name":"org2"},"spec":{"name":"Other","cloud":"aws","orgIdentifier":"o-456"}})");
  // The j moves down one entry like the arrow key, so Enter takes org2.
  keys_.Add("j\r");
  CliProgressReporter progress(&out_);
  auto o = ChooseCloudOrg(*client_, progress, "Org?", io_);
  ASSERT_TRUE(o.ok()) << o.error().Text();
  EXPECT_EQ(o->metadata.name, "org2");
  EXPECT_NE(screen_.Text().find("org1 (Org: Main aws o-123)"), std::string::npos);
  // Both reporters write to the same stream, so the exact comparison also proves that the failed
  // pick printed no success line.
  EXPECT_EQ(out_.str(), std::string(IconGood) + " Using org org2\n");

  auto missing = GetCloudOrg(*client_, "nope");
  ASSERT_FALSE(missing.ok());
  // Only the prefix is compared, since the rest is the text of the underlying error.
  EXPECT_TRUE(missing.error().Text().starts_with("unable to get org nope - "))
      << missing.error().Text();
}

TEST_F(Pickers, Clusters) {
  auto none = cluster::ChooseClusterWithMessage(*client_, WorkspaceKey("dev"), "Which?", io_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(),
            "no clusters available to the current workspace (dev), create a new cluster or use "
            "`tq use workspace` to change to another workspace");
  // Seeded with b before a, so the checks below tell the listing order from the seeding order.
  Seed(
      R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"b","namespace":"ws-dev"}},
          {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"a","namespace":"ws-dev"}})");
  keys_.Add("\r");
  auto c = cluster::ChooseClusterWithMessage(*client_, WorkspaceKey("dev"), "Which?", io_);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->metadata.name, "a");  // the first the API lists (this server lists by name)

  // Ownerships come in the same order as the listing, which puts b at index 1.
  auto owners = cluster::GetAllClusterOwnerships(*client_, WorkspaceKey("dev"));
  ASSERT_TRUE(owners.ok());
  ASSERT_EQ(owners->size(), 2u);
  EXPECT_EQ((*owners)[1].name, "b");

  cli::Command cmd("x");
  cmd.Flags().String("workspace", "w", "", "");
  ASSERT_TRUE(cmd.ParseFlags({"--workspace=dev"}).ok());
  // The completion is bound to workspace ops while the command line says dev. Candidates starting
  // with "dev." show that the flag takes precedence over the bound workspace.
  auto complete = cluster::AutoCompleteClusters(client_, WorkspaceKey("ops"));
  auto got = complete(cmd, {}, "");
  EXPECT_EQ(got.candidates, (std::vector<std::string>{"dev.a", "dev.b"}));
  EXPECT_EQ(got.directive, cli::kCompNoFileComp);

  // A failed listing must give the error directive and no candidates, rather than look like a
  // workspace without clusters.
  server_->AddFault(GetFault("workspaces/dev/clusters", 401));
  auto failed = complete(cmd, {}, "");
  EXPECT_TRUE(failed.candidates.empty());
  EXPECT_EQ(failed.directive, cli::kCompError);

  // The fault's message must come out behind the picker's own prefix.
  server_->AddFault(GetFault("workspaces/dev/clusters", 500, "boom"));
  auto listing = cluster::ChooseClusterWithMessage(*client_, WorkspaceKey("dev"), "Which?", io_);
  ASSERT_FALSE(listing.ok());
  EXPECT_EQ(listing.error().Text(), "error listing clusters - boom");
}

TEST_F(Pickers, NamespaceClaims) {
  using namespaceclaims::ChooseNamespaceClaim;
  using namespaceclaims::GetNamespaceClaimByNamespace;
  using namespaceclaims::ListNamespaceClaims;
  // The 404 must come out as a successful, empty list; the picker then turns emptiness into its
  // own error without asking.
  server_->AddFault(GetFault("workspaces/dev/namespaceclaims", 404));
  auto empty = ListNamespaceClaims(*factory_, WorkspaceKey("dev"), "c1");
  ASSERT_TRUE(empty.ok()) << empty.error().Text();
  EXPECT_TRUE(empty->empty());
  auto none = ChooseNamespaceClaim(*factory_, WorkspaceKey("dev"), "c1", "", io_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(),
            "no namespace claims available in the workspace dev - use -w to specify a different "
            "workspace. Alternatively specify a cluster wide role with --role");

  // The claim claim-x holds the same namespace, team-a, in cluster c2. It must not be listed for
  // c1, nor be returned by the lookup in c1.
  Seed(
      R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"claim-x","namespace":"ws-dev"},"spec":{"name":"team-a","cluster":{"name":"c2"}}},
          {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"claim-1","namespace":"ws-dev"},"spec":{"name":"team-a","cluster":{"name":"c1"}}},
          {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"claim-2","namespace":"ws-dev"},"spec":{"name":"team-b","cluster":{"name":"c1"}}})");
  auto listed = ListNamespaceClaims(*factory_, WorkspaceKey("dev"), "c1");
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].metadata.name, "claim-1");

  // The upper-case argument checks that case is ignored, and the result must be claim-1.
  auto by_ns = GetNamespaceClaimByNamespace(*factory_, WorkspaceKey("dev"), "c1", "TEAM-A");
  ASSERT_TRUE(by_ns.ok());
  EXPECT_EQ(by_ns->metadata.name, "claim-1");
  auto missing = GetNamespaceClaimByNamespace(*factory_, WorkspaceKey("dev"), "c1", "team-z");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(),
            "namespace claim for namespace team-z not found for cluster c1");

  // Enter alone accepts the starting position, so getting claim-2 proves that the cursor began on
  // the claim named with different case. The command found on the screen comes from the details
  // panel.
  keys_.Add("\r");
  auto chosen = ChooseNamespaceClaim(*factory_, WorkspaceKey("dev"), "c1", "Claim-2", io_);
  ASSERT_TRUE(chosen.ok()) << chosen.error().Text();
  EXPECT_EQ(chosen->metadata.name, "claim-2");
  EXPECT_NE(screen_.Text().find("tq get namespaceclaim claim-2 -o yaml"), std::string::npos);
}

}  // namespace
}  // namespace tq::cmd::utils
