// export against the local platform server, in process.
#include "cli/pkg/cmd/tq/export/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "cli/pkg/cmd/utils/progress.h"
#include "pkg/client/client.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"
#include "testing/temp_dir.h"

namespace tq::cmd::dump {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::platform::PlatformServer;
namespace fs = std::filesystem;

// Each object tests one rule of the tree. c1 carries both platform and free labels and
// annotations, adm sits in the admin workspace, ro and sys are marked with exactly "true", and s
// is a Secret. almost has "True" and "yes", which must not count as marks, so it is exported like
// an ordinary cluster. ev1 is of a kind that is not written even when asked for.
constexpr std::string_view kSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
   "metadata":{"name":"c1","namespace":"ws-dev","labels":{"corvane.io/ownedBy":"ci","team":"a"},
               "annotations":{"corvane.io/revision":"3","corvane.io/owner":"x","note":"kept"}},
   "spec":{"provider":"EKS"},"status":{"status":"Success"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"adm","namespace":"ws-admin"},"spec":{"provider":"EKS"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"ro","namespace":"ws-dev","annotations":{"corvane.io/readonly":"true"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"almost","namespace":"ws-dev","annotations":{"corvane.io/readonly":"True","corvane.io/system":"yes"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"sys","annotations":{"corvane.io/system":"true"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"plan"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"AuditEvent","metadata":{"name":"ev1"}},
  {"apiVersion":"v1","kind":"Secret","metadata":{"name":"s","namespace":"ws-dev"},"data":{"k":"dg=="}}
]})";

// Fixture that seeds one server per test and exports into a directory of its own. The temporary
// directory is a member, so it lasts as long as the test reads the files below it.
class ExportTest : public testing::CommandHarness {
 protected:
  void SetUp() override {
    // The harness comes first because it provides the server that is seeded next and the client
    // that Options hands out.
    StartHarness({.server = tq::testing::NoAuth()});
    ASSERT_TRUE(server_->Seed(kSeed).ok());
    auto dir = testing::TempDir::Create("tq-export");
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<testing::TempDir>(std::move(*dir));
    // The root is a child of the temporary directory and is not created here: the export has to
    // make it, and a stray file beside it can still be found.
    root_ = dir_->Path() + "/out";
  }

  // The options borrow the fixture's client and report into out_, so they must not outlive the
  // test. Filters keep their defaults, which leave out read-only, system and secret objects.
  DumpOptions Options(std::string scope, std::string workspace = "") {
    DumpOptions o;
    o.c = client_.get();
    o.r = utils::CliProgressReporter(&out_);
    o.Scope = std::move(scope);
    o.Workspace = std::move(workspace);
    o.Path = root_;
    return o;
  }

  // Clears the captured output first, so that a check on it sees this run alone, then validates
  // before running. A validation error returns before Run touches the server or the disk.
  Result<void> Export(DumpOptions& o) {
    out_.str("");
    TQ_TRY(o.Validate());
    return o.Run();
  }

  // Files below the root, relative to it.
  std::set<std::string> Files() {
    std::set<std::string> out;
    // A missing root counts as an empty export; without this check the directory iterator would
    // throw.
    if (!fs::exists(root_)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) out.insert(fs::relative(e.path(), root_).string());
    }
    return out;
  }

  // A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
  // text comparison.
  std::string Read(const std::string& rel) {
    std::ifstream in(root_ + "/" + rel);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // Returns the permission bits alone, since the mask drops the file type, or -1 when the path
  // cannot be examined, a value no real mode can equal.
  int Mode(const std::string& rel) {
    struct stat st {};
    if (::stat((root_ + "/" + rel).c_str(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 0777);
  }

  std::unique_ptr<testing::TempDir> dir_;
  std::string root_;
};

// Validate needs neither client nor server, so the options stay bare here. An empty expected error
// stands for success.
TEST(ExportValidate, Scopes) {
  struct Case {
    std::string scope, workspace, error;
  };
  // The scope is judged before the workspace: an unknown scope fails even with a workspace given,
  // and an empty scope has no default. Only the workspace scope demands a workspace.
  const Case cases[] = {
      {"everything", "dev", "scope must be one of all, platform or workspace"},
      {"", "", "scope must be one of all, platform or workspace"},
      {"workspace", "", "workspace must be set (-w or --workspace) for --scope workspace"},
      {"workspace", "dev", ""},
      {"platform", "", ""},
      {"all", "", ""},
  };
  for (const Case& c : cases) {
    DumpOptions o;
    o.Scope = c.scope;
    o.Workspace = c.workspace;
    auto r = o.Validate();
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.error) << c.scope << "/" << c.workspace;
  }
}

TEST_F(ExportTest, ScopeAllTreeWithFilters) {
  auto o = Options("all");
  auto r = Export(o);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The clusters of ws-dev go below workspaces/dev, while adm drops that prefix because it belongs
  // to the admin workspace. The Workspace object itself is a platform object of plural
  // "workspaces", hence workspaces/dev.yaml beside the directory workspaces/dev. ro, sys, s and
  // ev1 are filtered out.
  EXPECT_EQ(Files(), (std::set<std::string>{
                         "workspaces/dev/clusters/c1.yaml", "workspaces/dev/clusters/almost.yaml",
                         "clusters/adm.yaml", "clusterplans/plan.yaml", "workspaces/dev.yaml"}));
  // Platform labels and annotations go unless kept; others stay.
  EXPECT_EQ(Read("workspaces/dev/clusters/c1.yaml"),
            "apiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n  annotations:\n"
            "    note: kept\n  labels:\n    team: a\n  name: c1\n  namespace: ws-dev\nspec:\n"
            "  provider: EKS\n");
  // Files are closed to others and directories, the root included, can be entered by owner and
  // group only.
  EXPECT_EQ(Mode("workspaces/dev/clusters/c1.yaml"), 0640);
  EXPECT_EQ(Mode("workspaces/dev/clusters"), 0750);
  EXPECT_EQ(Mode("."), 0750);
  EXPECT_THAT(out_.str(), HasSubstr("o Loading workspace-level resources in all workspaces..."));
  EXPECT_THAT(out_.str(), HasSubstr("All requested resources written\n"));

  // This second export writes into the same root without clearing it, so Files() below returns the
  // files of both runs. An absence check therefore holds for the first run as well.
  auto keep = Options("all");
  keep.KeepLabels = true;
  keep.KeepAnnotations = true;
  keep.IncludeReadOnly = true;
  keep.IncludeSystem = true;
  keep.IncludeSecrets = true;
  // Kinds match by kind name whatever the case, so "CLUSTER" and "secret" select. "clusterplans"
  // is a plural and does not, which keeps sys out although IncludeSystem is set.
  keep.Kinds = {"AuditEvent", "CLUSTER", "secret", "clusterplans"};
  ASSERT_TRUE(Export(keep).ok());
  const std::string c1 = Read("workspaces/dev/clusters/c1.yaml");
  EXPECT_THAT(c1, HasSubstr("corvane.io/ownedBy: ci"));
  EXPECT_THAT(c1, HasSubstr("corvane.io/owner: x"));
  // The revision annotation is server-managed and goes even when annotations are kept, unlike the
  // owner annotation above.
  EXPECT_THAT(c1, ::testing::Not(HasSubstr("revision")));
  auto files = Files();
  EXPECT_TRUE(files.count("workspaces/dev/clusters/ro.yaml"));
  EXPECT_TRUE(files.count("workspaces/dev/secrets/s.yaml"));
  EXPECT_FALSE(files.count("clusterplans/sys.yaml")) << "a plural selects nothing";
  for (const auto& f : files) EXPECT_THAT(f, ::testing::Not(HasSubstr("audit")));
  // Secrets get a tighter mode than the 0640 of other files: the group may not read them.
  EXPECT_EQ(Mode("workspaces/dev/secrets/s.yaml"), 0600);
  EXPECT_THAT(Read("workspaces/dev/secrets/s.yaml"), HasSubstr("k: dg=="));
}

// A workspace export drops the workspaces/dev prefix, as all its objects share one workspace. adm
// is missing because it lives in another one, and plan because it is a platform object.
TEST_F(ExportTest, ScopeWorkspaceWritesBesideTheRoot) {
  auto o = Options("workspace", "dev");
  o.IncludeSecrets = true;
  ASSERT_TRUE(Export(o).ok());
  EXPECT_EQ(Files(),
            (std::set<std::string>{"clusters/c1.yaml", "clusters/almost.yaml", "secrets/s.yaml"}));
  EXPECT_THAT(out_.str(), HasSubstr("o Loading workspace resources from dev..."));
  // The files alone would not show which endpoint supplied the secret, so the request log is
  // searched for the secretsdata path.
  bool asked_secretsdata = false;
  for (const auto& r : server_->Requests()) {
    asked_secretsdata = asked_secretsdata || r.path == "/api/v1alpha1/workspaces/dev/secretsdata";
  }
  EXPECT_TRUE(asked_secretsdata);
}

// One object is seeded per case, and its refusal must fail the whole export with an error quoting
// the name, leaving no file behind.
TEST_F(ExportTest, UnsafeServerNamesWriteNothingOutsideTheRoot) {
  struct Case {
    std::string seed, error;
  };
  // Names are quoted with escapes in the error, so the name a\b, with one backslash, appears there
  // with two.
  const Case cases[] = {
      {R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"../x"}})",
       "\"../x\""},
      {R"({"object":{"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":".."}},"resource":"clusterplans"})",
       "\"..\""},
      {R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"C:evil"}})",
       "\"C:evil\""},
      {R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"a\\b"}})",
       "\"a\\\\b\""},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh server, so the object of an earlier case cannot cause the error. The
    // client has to be rebuilt with it, since the new server has its own URL.
    testing::platform::Options opts;
    opts.require_auth = false;
    server_ = std::move(*PlatformServer::Start(opts));
    ASSERT_TRUE(server_->Seed(c.seed).ok()) << c.seed;
    auto config = std::make_shared<client::config::Config>();
    config->AddServer("p", {server_->Url(), ""});
    client::config::AuthInfo auth;
    auth.token = "t";
    config->AddAuthInfo("p", auth);
    config->AddProfile("p", {"p", "p", ""});
    config->current_profile = "p";
    client_ = *client::New(config);
    // Empties the parent as well as the root, so that the count below concerns this case only.
    fs::remove_all(dir_->Path());
    fs::create_directories(dir_->Path());
    auto o = Options("platform");
    auto r = Export(o);
    ASSERT_FALSE(r.ok()) << c.seed;
    EXPECT_THAT(r.error().Text(), HasSubstr(c.error));
    EXPECT_THAT(Files(), IsEmpty()) << c.seed;
    // Files() looks below the root only; this walk starts at its parent and so also finds a file
    // that escaped.
    size_t outside = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_->Path())) {
      if (e.is_regular_file()) ++outside;
    }
    EXPECT_EQ(outside, 0u) << c.seed;
  }
}

// The workspace key is the namespace without "ws-", and it is checked after that prefix is cut:
// "ws-.." leaves ".." and "ws-" leaves nothing. The error quotes the whole namespace, not the key.
TEST(ExportPaths, UnsafeWorkspaceNamespace) {
  const char* bad[] = {"ws-..", "ws-a/b", "..", "ws-"};
  for (const char* ns : bad) {
    json::Value obj = {{"metadata", {{"name", "x"}, {"namespace", ns}}}};
    auto p = ObjectFilePath("/r", "clusters", obj, false);
    ASSERT_FALSE(p.ok()) << ns;
    EXPECT_THAT(p.error().Text(), HasSubstr(std::string("\"") + ns + "\""));
  }
  // The same object yields both layouts, depending only on the last argument.
  json::Value ok = {{"metadata", {{"name", "x"}, {"namespace", "ws-dev"}}}};
  EXPECT_EQ(*ObjectFilePath("/r", "clusters", ok, false), "/r/workspaces/dev/clusters/x.yaml");
  EXPECT_EQ(*ObjectFilePath("/r", "clusters", ok, true), "/r/clusters/x.yaml");
}

}  // namespace
}  // namespace tq::cmd::dump
