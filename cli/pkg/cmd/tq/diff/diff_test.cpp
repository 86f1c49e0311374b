// diff against the local platform server, in process.
#include "cli/pkg/cmd/tq/diff/diff.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pkg/client/client.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"
#include "testing/temp_dir.h"

namespace tq::cmd::diff {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::platform::PlatformServer;

// The cluster c1 has a revision annotation and a status that the manifest kC1 leaves out, so a run
// without differences shows that such values do not count. The empty owner label of c2 covers the
// case where no owner parameter may be sent. The Secret has one key whose value the manifest
// repeats and one whose value it changes.
constexpr std::string_view kSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
   "metadata":{"name":"c1","namespace":"ws-dev","labels":{"corvane.io/ownedBy":"ci"},
               "annotations":{"corvane.io/revision":"7","note":"kept"}},
   "spec":{"provider":"EKS","region":"eu-west-1"},"status":{"status":"Success"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
   "metadata":{"name":"c2","namespace":"ws-dev","labels":{"corvane.io/ownedBy":""}},
   "spec":{"provider":"EKS"}},
  {"apiVersion":"v1","kind":"Secret","metadata":{"name":"s","namespace":"ws-dev"},
   "data":{"same":"c2FtZQ==","changed":"b2xk"}}
]})";

// Holds the same user-facing fields as the seeded c1. A change to one side needs the same change
// on the other, or the test for equal objects fails.
constexpr std::string_view kC1 = R"(apiVersion: compute.corvane.io/v2beta1
kind: Cluster
metadata:
  name: c1
  namespace: ws-dev
  labels:
    corvane.io/ownedBy: ci
  annotations:
    note: kept
spec:
  provider: EKS
  region: eu-west-1
)";

// Runs DiffOptions directly against a seeded server, without parsing a command line. Diff does one
// run, then the tests read its printed text from out_ and its requests through Sent.
class DiffTest : public testing::CommandHarness {
 protected:
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth()});
    // Seeding needs the running server. A fatal failure in SetUp keeps the test body from running,
    // so no test starts on a half-filled platform.
    ASSERT_TRUE(server_->Seed(kSeed).ok());
    auto dir = testing::TempDir::Create("tq-diff");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<testing::TempDir>(std::move(*dir));
  }

  std::string Write(const std::string& name, std::string_view text) {
    std::string path = dir_->Path() + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the command reads it.
    std::ofstream(path) << text;
    return path;
  }

  Result<void> Diff(std::vector<std::string> paths, bool fail_on_diff = false) {
    // Output and recorded requests are cleared first, so what a test checks comes from the latest
    // run alone, even when it calls this several times.
    out_.str("");
    server_->ClearRequests();
    // New options for each call keep paths and flags of one run out of the next.
    DiffOptions o;
    o.C = client_.get();
    o.R = utils::CliProgressReporter(&out_);
    o.StdIn = [this]() -> std::istream& { return in_; };
    o.ResourceLoader = std::make_shared<utils::DefaultResourceLoader>();
    o.Paths = std::move(paths);
    o.FailOnDiff = fail_on_diff;
    // Validate goes first, and its error ends the call before Run sends anything.
    TQ_TRY(o.Validate());
    return o.Run();
  }

  // Gives each request as "METHOD path", with "?query" added only when there is a query, so one
  // string can pin all three.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }

  std::unique_ptr<testing::TempDir> dir_;
};

TEST_F(DiffTest, EqualObjectsHaveNoDiffsEvenWithFailOnDiff) {
  auto path = Write("c1.yaml", kC1);
  // With no difference the flag must change nothing. The request list checked after the loop has
  // two entries, not four, because the second run cleared those of the first. It also shows that a
  // lone cluster needs one read and one write.
  for (bool fail : {false, true}) {
    auto r = Diff({path}, fail);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(out_.str(), "o Processing file " + path + "...\no No diffs for Cluster/ws-dev/c1\n");
  }
  // Every request is a dry run; the owner label's value goes with the PUT.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters/c1?apply=true&dryRun=All",
                          "PUT /api/v1alpha1/workspaces/dev/clusters/c1"
                          "?apply=true&dryRun=All&owner=ci"));
}

TEST_F(DiffTest, ChangedFieldAmongUnchangedLines) {
  std::string doc(kC1);
  // The 9 is the length of "eu-west-1", so exactly the region's value is replaced.
  doc.replace(doc.find("eu-west-1"), 9, "us-east-1");
  auto path = Write("c1.yaml", doc);
  auto r = Diff({path}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "diff found");
  // The whole object is printed, not just the two region lines, because CalculateDiff drops only
  // results that are identical as a whole. The uniqueName annotation is not in the manifest but is
  // the same on both sides, so it shows as context. The blank line at the end comes from the
  // newline Run prints after the text.
  EXPECT_EQ(out_.str(), "o Processing file " + path +
                            "...\n"
                            "o Diff for Cluster/ws-dev/c1 (no changes applied):\n"
                            "  apiVersion: \"compute.corvane.io/v2beta1\"\n"
                            "  kind: \"Cluster\"\n"
                            "  metadata:\n"
                            "    annotations:\n"
                            "      corvane.io/uniqueName: \"c1\"\n"
                            "      note: \"kept\"\n"
                            "    labels:\n"
                            "      corvane.io/ownedBy: \"ci\"\n"
                            "    name: \"c1\"\n"
                            "    namespace: \"ws-dev\"\n"
                            "  spec:\n"
                            "    provider: \"EKS\"\n"
                            "-   region: \"eu-west-1\"\n"
                            "+   region: \"us-east-1\"\n"
                            "\n");
  EXPECT_TRUE(Diff({path}, false).ok()) << "a diff alone is no failure";
}

TEST_F(DiffTest, NewObjectsAndMissingWorkspaces) {
  // Three cases in one file: a workspace that does not exist yet, a cluster inside it, and a
  // cluster equal to its seeded copy.
  auto path = Write("new.yaml", R"(apiVersion: org.corvane.io/v2beta1
kind: Workspace
metadata:
  name: fresh
---
apiVersion: compute.corvane.io/v2beta1
kind: Cluster
metadata:
  name: c9
  namespace: ws-fresh
spec:
  provider: GKE
---
apiVersion: compute.corvane.io/v2beta1
kind: Cluster
metadata:
  name: c2
  namespace: ws-dev
  labels:
    corvane.io/ownedBy: ""
spec:
  provider: EKS
)");
  // The run fails because of the new workspace, yet the lines of all three documents are expected,
  // since the error is returned only after the last one.
  auto r = Diff({path}, true);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(out_.str(), HasSubstr("o Diff for Workspace/fresh (no changes applied):\n"
                                    "+ apiVersion: \"org.corvane.io/v2beta1\"\n"
                                    "+ kind: \"Workspace\"\n"
                                    "+ metadata:\n"
                                    "+   name: \"fresh\"\n"));
  EXPECT_THAT(out_.str(), HasSubstr("o Cannot calculate diff for Cluster/ws-fresh/c9: workspace "
                                    "not present\n"));
  EXPECT_THAT(out_.str(), HasSubstr("o No diffs for Cluster/ws-dev/c2\n"));
  // The skipped cluster must not reach the server at all, not even for the existence check, and
  // the writes for the others must be dry runs.
  for (const auto& s : Sent()) {
    EXPECT_THAT(s, Not(HasSubstr("c9")));
    if (s.starts_with("PUT") || s.starts_with("POST")) {
      EXPECT_THAT(s, HasSubstr("dryRun=All"));
    }
    // An empty owner label gives no owner parameter.
    EXPECT_THAT(s, Not(HasSubstr("owner=")));
  }
  // The create was sent and answered, but the dry run must leave nothing stored.
  EXPECT_FALSE(server_->Get("workspaces", "", "fresh").has_value());
}

TEST_F(DiffTest, SecretValuesNeverPrinted) {
  // Each key takes another path through the masking: "same" is equal on both sides, "changed"
  // differs, and "added" is only in the manifest.
  auto path = Write("s.yaml", R"(apiVersion: v1
kind: Secret
metadata:
  name: s
  namespace: ws-dev
data:
  same: c2FtZQ==
  changed: bmV3
  added: YWRkZWQ=
)");
  auto r = Diff({path});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const std::string out = out_.str();
  EXPECT_THAT(out, HasSubstr("+   added: \"(hidden)\"\n"));
  // Two different placeholders keep the changed key visible as a difference. With one placeholder
  // for both it would look unchanged.
  EXPECT_THAT(out, HasSubstr("-   changed: \"(hidden: old value)\"\n"
                             "+   changed: \"(hidden: new value)\"\n"));
  EXPECT_THAT(out, HasSubstr("    same: \"(hidden)\"\n"));
  // The list holds the values of both sides, as the seed and the manifest write them, so a leak
  // from the stored or the applied object fails the test.
  for (const char* value : {"c2FtZQ==", "bmV3", "b2xk", "YWRkZWQ="}) {
    EXPECT_THAT(out, Not(HasSubstr(value)));
  }
}

// Needs no server. The two objects agree in kind and name and differ in fields the platform
// manages, one of which, managedFields, exists on one side only.
TEST(DiffCalculate, ServerManagedValuesNeverDiffer) {
  json::Value a = json::Value::parse(
      R"({"kind":"Cluster","metadata":{"name":"c","resourceVersion":"1","uid":"u1","generation":1,
          "creationTimestamp":"2020-01-01T00:00:00Z","managedFields":[{}],
          "annotations":{"corvane.io/revision":"1"}},"status":{"status":"Pending"}})");
  json::Value b = json::Value::parse(
      R"({"kind":"Cluster","metadata":{"name":"c","resourceVersion":"9","uid":"u2","generation":4,
          "creationTimestamp":"2021-01-01T00:00:00Z","annotations":{"corvane.io/revision":"2"}},
          "status":{"status":"Success"}})");
  // CalculateDiff compares what it is given, so both sides have to be stripped first, as Run does.
  utils::StripNonUserFacingValues(a, false, false);
  utils::StripNonUserFacingValues(b, false, false);
  auto text = CalculateDiff(a, b);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
}

}  // namespace
}  // namespace tq::cmd::diff
