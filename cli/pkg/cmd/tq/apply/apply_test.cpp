// apply against the local platform server, in process.
#include "cli/pkg/cmd/tq/apply/apply.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/term/fake.h"
#include "pkg/client/client.h"
#include "testing/command_harness.h"
#include "testing/platform/platform_server.h"
#include "testing/temp_dir.h"

namespace tq::cmd::apply {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using testing::platform::Fault;
using testing::platform::PlatformServer;
using JsonDoc = nlohmann::json;

// Workspace and channel carry no namespace, so both are stored and requested at platform level.
// The name team matters: kCluster sits in namespace ws-team, which the requests turn into
// workspaces/team.
constexpr std::string_view kWorkspace = R"(apiVersion: org.corvane.io/v2beta1
kind: Workspace
metadata:
  name: team
spec:
  summary: Team
)";
constexpr std::string_view kChannel = R"(apiVersion: org.corvane.io/v2beta1
kind: Channel
metadata:
  name: fast
)";
// The only fixture besides kSecret that lives in a workspace. Its provider line is the value the
// third run of the create test edits, and its "spec:" line is where the invalid-document test
// inserts extra metadata, so a change of layout here breaks those tests.
constexpr std::string_view kCluster = R"(apiVersion: compute.corvane.io/v2beta1
kind: Cluster
metadata:
  name: c1
  namespace: ws-team
spec:
  provider: EKS
)";
// The template's channel names kChannel. The server dry run uses that link to decide that the plan
// cannot be checked by the server while channel fast is absent.
constexpr std::string_view kPlan = R"(apiVersion: compute.corvane.io/v2beta1
kind: ClusterPlan
metadata:
  name: plan-a
spec:
  template:
    channel: fast
)";
constexpr std::string_view kSecret = R"(apiVersion: v1
kind: Secret
metadata:
  name: creds
  namespace: ws-team
data:
  k: dg==
)";

// Runs ApplyOptions against a platform server started in the same process. A test writes manifests
// under dir_, builds options with Options, runs them through Apply, and then looks in three
// places: out_ for the progress text, Sent for the requests, and Stored for what the server kept.
class ApplyTest : public testing::CommandHarness {
 protected:
  void SetUp() override {
    StartHarness({.server = tq::testing::NoAuth()});
    auto dir = testing::TempDir::Create("tq-apply");
    // Stops SetUp before the next line dereferences a failed result.
    ASSERT_TRUE(dir.ok());
    dir_ = std::make_unique<testing::TempDir>(std::move(*dir));
  }

  std::string Write(const std::string& name, std::string_view text) {
    std::string path = dir_->Path() + "/" + name;
    // Names such as "set/1-cluster.yaml" need their directory made first, because ofstream creates
    // only the file.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // Apply reads it. An existing file is truncated, which lets a test rewrite a manifest between
    // two runs.
    std::ofstream(path) << text;
    return path;
  }

  // Makes new options for one run. They borrow client_, out_ and in_ from the fixture, so they
  // must not outlive the test. NonInteractive is on by default here; a test that wants the prune
  // question answered has to switch it off and supply stdio.
  std::shared_ptr<ApplyOptions> Options(std::vector<std::string> paths) {
    auto o = std::make_shared<ApplyOptions>();
    o->c = client_.get();
    o->r = utils::CliProgressReporter(&out_);
    o->stdIn = [this]() -> std::istream& { return in_; };
    o->resourceLoader = std::make_shared<utils::DefaultResourceLoader>();
    o->Paths = std::move(paths);
    o->NonInteractive = true;
    return o;
  }

  Result<void> Apply(ApplyOptions& o) {
    // Clears the text of the previous run, so checks that a message is absent speak about the
    // latest run alone. The server's request log is not cleared here; tests that need that call
    // ClearRequests themselves.
    out_.str("");
    // Validate has to come before Run because it also fills in fields: it sets logSuffix and
    // defaults PruneScope.
    TQ_TRY(o.Validate());
    return o.Run();
  }

  // Gives each recorded request as "METHOD path?query", in order of arrival since the last
  // ClearRequests. The question mark is left out when there is no query, so "GET
  // /api/v1alpha1/workspaces/team" is a full match for a plain read.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    return out;
  }

  // Returns a null document when the server holds no such object, which is why tests check absence
  // with is_null. The workspace is given without its ws- prefix, and as an empty string for
  // platform-level kinds.
  JsonDoc Stored(std::string_view resource, std::string_view ws, std::string_view name) {
    auto text = server_->Get(resource, ws, name);
    return text ? JsonDoc::parse(*text) : JsonDoc();
  }

  std::unique_ptr<testing::TempDir> dir_;
};

// Pins the order of the checks as well as their texts. Several rows are wrong in more than one way
// and name the error that must win: the first has no paths, a bogus dry-run value, a wait and a
// prune without owner, and still expects the missing-file error.
TEST(ApplyValidate, OrderAndTexts) {
  struct Case {
    std::string name;
    std::vector<std::string> paths;
    std::string dry_run;
    Duration wait;
    bool prune;
    std::string owner, scope, workspace;
    std::string error;  // empty: valid
    // Compared only for valid rows, so rows that expect an error may leave both out.
    std::string scope_after = "", suffix = "";
  };
  const std::string combine =
      "--prune must be combined with --owner and --workspace or --prune-scope to control the "
      "scope of the prune";
  const Duration s30 = std::chrono::seconds(30), none{0};
  const Case cases[] = {
      {"no file comes first", {}, "bogus", s30, true, "", "", "", "no resource file defined"},
      {"unknown dry run",
       {"f"},
       "bogus",
       none,
       false,
       "",
       "",
       "",
       "invalid dry-run value, must be 'none' (default), 'client' or 'server'"},
      {"dry run with a wait",
       {"f"},
       "server",
       s30,
       true,
       "",
       "",
       "",
       "cannot wait for ready when performing a dry-run"},
      {"no prune: owner and scope unchecked",
       {"f"},
       "client",
       none,
       false,
       "",
       "bogus",
       "",
       "",
       "bogus",
       " (client dry-run)"},
      {"prune without owner", {"f"}, "none", none, true, "", "", "dev", combine},
      {"prune without workspace or scope", {"f"}, "none", none, true, "ci", "", "", combine},
      {"prune in a workspace defaults the scope",
       {"f"},
       "server",
       none,
       true,
       "ci",
       "",
       "dev",
       "",
       "workspace",
       " (server dry-run)"},
      {"scope workspace needs a workspace",
       {"f"},
       "none",
       none,
       true,
       "ci",
       "workspace",
       "",
       "--prune-scope workspace must be combined with --workspace to set the workspace for "
       "pruning"},
      {"unknown scope",
       {"f"},
       "none",
       none,
       true,
       "ci",
       "cluster",
       "dev",
       "--prune-scope must be workspace, platform or all"},
      {"scope all without workspace", {"f"}, "none", none, true, "ci", "all", "", "", "all", ""},
  };
  // Validate is called on bare options with no client or loader set, so it has to work from the
  // flag values alone.
  for (const Case& c : cases) {
    ApplyOptions o;
    o.Paths = c.paths;
    o.DryRun = c.dry_run;
    o.WaitForReady = c.wait;
    o.Prune = c.prune;
    o.Owner = c.owner;
    o.PruneScope = c.scope;
    o.Workspace = c.workspace;
    auto r = o.Validate();
    if (c.error.empty()) {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // from a successful result.
      EXPECT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      // Shows what Validate writes back. With prune on, an owner and workspace dev, an empty scope
      // becomes "workspace"; with prune off, the scope "bogus" is left as it was.
      EXPECT_EQ(o.PruneScope, c.scope_after) << c.name;
      EXPECT_EQ(o.logSuffix, c.suffix) << c.name;
    } else {
      // Has to be an ASSERT, since the next line reads the error.
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Text(), c.error) << c.name;
    }
  }
}

// Each document is checked through the typed object its registry row
// makes: without one the check fails with "failed to match object kind".
TEST(ApplyValidateObject, GoesThroughTheRowsTypedObject) {
  // The last row differs from the valid Stage row in its description, the number 7 in place of a
  // string. The JSON itself parses, so the failure comes from decoding into the typed object.
  struct Case {
    const char* manifest;
    const char* error;  // empty: valid
  } cases[] = {
      {R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
           "metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"plan":"gke-dev"}})",
       ""},
      {R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Stage",
           "metadata":{"name":"prod"},"spec":{"description":"Production"}})",
       ""},
      {R"({"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRole",
           "metadata":{"name":"admin","namespace":"ws-dev"},"spec":{"description":"x"}})",
       ""},
      {R"({"apiVersion":"org.corvane.io/v2beta1","kind":"Stage",
           "metadata":{"name":"prod"},"spec":{"description":7}})",
       "failed to decode object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifest);
    auto r = ValidateObject(kube::Unstructured(JsonDoc::parse(c.manifest)));
    if (*c.error == '\0') {
      EXPECT_TRUE(r.ok()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error().Text(), HasSubstr(c.error));
    }
  }
}

// Three runs over the same directory: everything is new, nothing has changed, then one file has
// changed. The file names sort cluster, plan, channel, workspace, while the expected requests go
// workspace, channel, cluster, plan. The order therefore comes from what the documents need and
// not from the file names.
TEST_F(ApplyTest, CreatesInOrderThenReportsNoChangesThenConfigured) {
  Write("set/1-cluster.yaml", kCluster);
  Write("set/2-plan.yaml", kPlan);
  Write("set/3-channel.yaml", kChannel);
  Write("set/4-workspace.yaml", kWorkspace);
  auto o = Options({dir_->Path() + "/set"});
  o->Owner = "ci";
  // Set for the first run only; it shows up as force=true in that run's queries and is gone from
  // the PUT checked in the second.
  o->Force = true;
  auto r = Apply(*o);
  ASSERT_TRUE(r.ok()) << r.error().Text();
  const std::string q = "?apply=true&force=true&owner=ci";
  // Every document takes two requests here: a GET by name that finds nothing, then a POST to the
  // collection, whose path has no name. The GET carries the same query as the write.
  EXPECT_THAT(
      Sent(),
      ElementsAre("GET /api/v1alpha1/workspaces/team" + q, "POST /api/v1alpha1/workspaces" + q,
                  "GET /api/v1alpha1/channels/fast" + q, "POST /api/v1alpha1/channels" + q,
                  "GET /api/v1alpha1/workspaces/team/clusters/c1" + q,
                  "POST /api/v1alpha1/workspaces/team/clusters" + q,
                  "GET /api/v1alpha1/clusterplans/plan-a" + q,
                  "POST /api/v1alpha1/clusterplans" + q));
  EXPECT_THAT(out_.str(), HasSubstr("o Resource Cluster/ws-team/c1 does not exist, creating...\n"));
  // A newly created object is reported as "configured", the same word a changed one gets in the
  // third run.
  EXPECT_THAT(out_.str(), HasSubstr(" Cluster/ws-team/c1 configured\n"));
  // The owner option ends up as a label on the stored object. This is the label the prune tests
  // seed to mark what belongs to an owner.
  EXPECT_EQ(Stored("clusters", "team", "c1")["metadata"]["labels"]["corvane.io/ownedBy"], "ci");

  // Without this the requests of the first run would still be in Sent.
  server_->ClearRequests();
  o = Options({dir_->Path() + "/set"});
  o->Owner = "ci";
  ASSERT_TRUE(Apply(*o).ok());
  EXPECT_THAT(out_.str(), Not(HasSubstr("does not exist")));
  EXPECT_THAT(out_.str(), HasSubstr(" Cluster/ws-team/c1 no changes\n"));
  EXPECT_THAT(out_.str(), HasSubstr(" Workspace/team no changes\n"));
  // An object that exists is still sent with PUT, even when the outcome is "no changes". The
  // message must not be read as a sign that nothing was sent.
  EXPECT_THAT(Sent(), ::testing::Contains(
                          "PUT /api/v1alpha1/workspaces/team/clusters/c1?apply=true&owner=ci"));

  // Swaps the three letters EKS for GKE and overwrites the same file, so the cluster is the one
  // document that differs from what the server holds.
  std::string changed(kCluster);
  changed.replace(changed.find("EKS"), 3, "GKE");
  Write("set/1-cluster.yaml", changed);
  o = Options({dir_->Path() + "/set"});
  o->Owner = "ci";
  ASSERT_TRUE(Apply(*o).ok());
  EXPECT_THAT(out_.str(), HasSubstr(" Cluster/ws-team/c1 configured\n"));
  // The untouched documents must still report no changes in the same run.
  EXPECT_THAT(out_.str(), HasSubstr(" Channel/fast no changes\n"));
  EXPECT_EQ(Stored("clusters", "team", "c1")["spec"]["provider"], "GKE");
}

TEST_F(ApplyTest, WorkspaceFlagPlacesDocumentsWithoutNamespace) {
  std::string doc(kCluster);
  // Removes the whole namespace line: 21 is its length with the two leading spaces and the
  // newline. The result is a cluster that does not say where it belongs.
  doc.erase(doc.find("  namespace: ws-team\n"), 21);
  auto o = Options({Write("c.yaml", doc)});
  // With neither a namespace nor a workspace option there is nowhere to put a workspace-scoped
  // kind, so the run must fail and not pick a default.
  auto missing = Apply(*o);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "resource is workspace scoped and requires a workspace name");
  o = Options({Write("c.yaml", doc)});
  o->Workspace = "dev";
  ASSERT_TRUE(Apply(*o).ok());
  // Messages keep the name as loaded.
  EXPECT_THAT(out_.str(), HasSubstr(" Cluster/c1 configured\n"));
  // The object lands in workspace dev although its message above shows no namespace.
  EXPECT_FALSE(Stored("clusters", "dev", "c1").is_null());
}

// Prune is fully and validly configured here, so the missing requests and the missing prune text
// result from the client dry run and not from a rejected option.
TEST_F(ApplyTest, ClientDryRunSendsNothing) {
  auto o = Options({Write("a.yaml", std::string(kWorkspace) + "---\n" + std::string(kCluster))});
  o->DryRun = "client";
  o->Owner = "ci";
  o->Prune = true;
  o->PruneScope = "all";
  ASSERT_TRUE(Apply(*o).ok());
  // Covers reads as well as writes: not even a GET to see whether the objects exist.
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_THAT(out_.str(), HasSubstr(" Workspace/team validated (client dry run, no changes "
                                    "applied)\n"));
  EXPECT_THAT(out_.str(),
              HasSubstr("o Applying resource Cluster/ws-team/c1 (client dry-run)...\n"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("prune")));
}

// A server dry run stores nothing, so a workspace or channel from the same set is still absent
// when the documents that depend on it come up. Those documents are checked on the client alone,
// and their messages say which dependency was absent.
TEST_F(ApplyTest, ServerDryRunLeavesOutWhatMissingWorkspacesAndChannelsHold) {
  Write("s/a.yaml", kWorkspace);
  Write("s/b.yaml", kChannel);
  Write("s/c.yaml", kCluster);
  Write("s/d.yaml", kPlan);
  auto o = Options({dir_->Path() + "/s"});
  o->DryRun = "server";
  ASSERT_TRUE(Apply(*o).ok());
  const std::string q = "?apply=true&dryRun=All";
  // The first two GETs have no query: they ask whether the workspace and the channel in the set
  // really exist. The main pass follows with the dry-run query. The workspace and channel get a
  // GET and a POST, while the cluster and the plan get only the GET, because a POST would refer to
  // something the server does not have.
  EXPECT_THAT(
      Sent(),
      ElementsAre("GET /api/v1alpha1/workspaces/team", "GET /api/v1alpha1/channels/fast",
                  "GET /api/v1alpha1/workspaces/team" + q, "POST /api/v1alpha1/workspaces" + q,
                  "GET /api/v1alpha1/channels/fast" + q, "POST /api/v1alpha1/channels" + q,
                  "GET /api/v1alpha1/workspaces/team/clusters/c1" + q,
                  "GET /api/v1alpha1/clusterplans/plan-a" + q));
  EXPECT_THAT(out_.str(),
              HasSubstr(" Cluster/ws-team/c1 validated (server dry run, workspace not present - "
                        "client only validation, no changes applied)\n"));
  EXPECT_THAT(out_.str(),
              HasSubstr(" ClusterPlan/plan-a validated (server dry run, channel not present - "
                        "client only validation, no changes applied)\n"));
  EXPECT_THAT(out_.str(),
              HasSubstr(" Workspace/team validated (server dry run, no changes applied)\n"));
  // Confirms that the two POSTs with dryRun=All left nothing behind.
  EXPECT_TRUE(Stored("workspaces", "", "team").is_null());
  EXPECT_TRUE(Stored("channels", "", "fast").is_null());
}

// Secrets skip the GET that other kinds start with. Applying the same file twice gives two
// identical POSTs and no PUT, although the secret exists by the second run.
TEST_F(ApplyTest, SecretsAreAlwaysCreatedUnchecked) {
  auto o = Options({Write("s.yaml", kSecret)});
  ASSERT_TRUE(Apply(*o).ok());
  ASSERT_TRUE(Apply(*Options({dir_->Path() + "/s.yaml"})).ok());
  // The log was not cleared between the runs, so the two entries are one for each run.
  EXPECT_THAT(Sent(), ElementsAre("POST /api/v1alpha1/workspaces/team/secrets?apply=true",
                                  "POST /api/v1alpha1/workspaces/team/secrets?apply=true"));
  EXPECT_THAT(out_.str(), Not(HasSubstr("does not exist")));
  // out_ holds only the second run, so a secret that is already there is still reported as
  // configured and not as unchanged.
  EXPECT_THAT(out_.str(), HasSubstr(" Secret/ws-team/creds configured\n"));
}

// With an output format set, the text must be usable as input for another tool. The comparison is
// therefore for the exact whole output: the documents joined by "---", with no progress line
// before, between or after them.
TEST_F(ApplyTest, OutputPrintsAStreamAndNoProgress) {
  auto path = Write("o.yaml", std::string(kWorkspace) + "---\n" + std::string(kChannel) + "---\n" +
                                  std::string(kCluster));
  auto o = Options({path});
  o->Output = "yaml";
  o->DryRun = "client";
  ASSERT_TRUE(Apply(*o).ok());
  EXPECT_EQ(out_.str(),
            "apiVersion: org.corvane.io/v2beta1\nkind: Workspace\nmetadata:\n  name: team\nspec:\n"
            "  summary: Team\n---\napiVersion: org.corvane.io/v2beta1\nkind: Channel\nmetadata:\n"
            "  name: fast\n---\napiVersion: compute.corvane.io/v2beta1\nkind: Cluster\nmetadata:\n"
            "  name: c1\n  namespace: ws-team\nspec:\n  provider: EKS\n");

  // This run has no dry run set, so it would write to the server if it got that far. That is what
  // gives the Stored check at the end its meaning.
  o = Options({path});
  o->Output = "table";
  auto bad = Apply(*o);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(),
            "failed to render object: invalid output format (must be json or yaml): table");
  EXPECT_TRUE(Stored("workspaces", "", "team").is_null()) << "nothing sent after the failure";
}

// The valid workspace comes first in the file and the bad cluster second. An empty request log
// then proves that all documents are checked before the first one is sent, so a bad document
// cannot leave a set half applied.
TEST_F(ApplyTest, InvalidDocumentsFailBeforeAnyRequest) {
  struct Case {
    std::string name, extra, error;
  };
  const Case cases[] = {
      {"owner references",
       "  ownerReferences:\n  - apiVersion: v1\n    kind: X\n    name: owner1\n    uid: u1\n",
       "failed to validate object Cluster/ws-team/c1: owner references cannot be set"},
      {"an unknown field", "  bogusField: 1\n", "failed to validate object Cluster/ws-team/c1: "},
  };
  for (const Case& c : cases) {
    server_->ClearRequests();
    std::string cluster(kCluster);
    // The extra lines are indented by two spaces and go in just before "spec:", which makes them
    // the last entries of metadata.
    cluster.insert(cluster.find("spec:"), c.extra);
    auto o = Options({Write("v.yaml", std::string(kWorkspace) + "---\n" + cluster)});
    auto r = Apply(*o);
    ASSERT_FALSE(r.ok()) << c.name;
    // The unknown-field row gives only the prefix that names the object, so the rest of that
    // message is free to vary.
    EXPECT_THAT(r.error().Text(), HasSubstr(c.error)) << c.name;
    EXPECT_THAT(Sent(), IsEmpty()) << c.name;
  }
}

// Documents go out as workspace, channel, cluster. The fault hits the second, so the workspace is
// already applied when the run stops, and nothing is rolled back or continued.
TEST_F(ApplyTest, FirstFailureStopsTheRunBeforePruneAndWait) {
  Fault f;
  f.method = "POST";
  f.path = "/api/v1alpha1/channels";
  f.status = 500;
  f.message = "boom";
  server_->AddFault(f);
  Write("f/a.yaml", kWorkspace);
  Write("f/b.yaml", kChannel);
  Write("f/c.yaml", kCluster);
  auto o = Options({dir_->Path() + "/f"});
  // Prune and wait are switched on so that the test can tell they were cut off by the failure and
  // not simply left unrequested.
  o->Owner = "ci";
  o->Prune = true;
  o->PruneScope = "all";
  o->WaitForReady = std::chrono::seconds(30);
  auto r = Apply(*o);
  ASSERT_FALSE(r.ok());
  // The returned error names the object and carries the server's message. The same failure is also
  // printed as a progress line with the operation in it.
  EXPECT_EQ(r.error().Text(), "Channel/fast: boom");
  EXPECT_THAT(out_.str(), HasSubstr(" Failed to create Channel/fast: boom\n"));
  for (const auto& s : Sent()) {
    EXPECT_THAT(s, Not(HasSubstr("clusters"))) << "no later document";
    // The prune finds its candidates through ownedresources, so no such request means that it did
    // not even start looking.
    EXPECT_THAT(s, Not(HasSubstr("ownedresources"))) << "no prune";
  }
}

// Seeds a server where the applied files cover workspace team and cluster c1. With owner ci, that
// leaves two objects to prune: cluster old and plan c1. Cluster other has a different owner and
// must survive. Plan c1 shares its name with the applied cluster, so matching by name alone would
// wrongly keep it.
class PruneTest : public ApplyTest {
 protected:
  void SetUp() override {
    // The base has to run first, since it creates the server that Reseed fills and the directory
    // that Write uses.
    ApplyTest::SetUp();
    Reseed();
    Write("p/ws.yaml", kWorkspace);
    Write("p/c1.yaml", kCluster);
  }
  // Puts the objects back so that a loop can start each case from the same state after an earlier
  // case has deleted some.
  void Reseed() {
    ASSERT_TRUE(server_
                    ->Seed(R"({"items":[
      {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"team","labels":{"corvane.io/ownedBy":"ci"}}},
      {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c1","namespace":"ws-team","labels":{"corvane.io/ownedBy":"ci"}}},
      {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"old","namespace":"ws-team","labels":{"corvane.io/ownedBy":"ci"}}},
      {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"other","namespace":"ws-team","labels":{"corvane.io/ownedBy":"someone"}}},
      {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"c1","labels":{"corvane.io/ownedBy":"ci"}}}
    ]})")
                    .ok());
  }
  // Scope all is needed for both candidates to be found, because one is in a workspace and the
  // other is at platform level.
  std::shared_ptr<ApplyOptions> PruneOptions() {
    auto o = Options({dir_->Path() + "/p"});
    o->Owner = "ci";
    o->Prune = true;
    o->PruneScope = "all";
    return o;
  }
  bool Has(std::string_view resource, std::string_view ws, std::string_view name) {
    return server_->Get(resource, ws, name).has_value();
  }
};

// The options ask no question and have no Confirm set. The run must end in an error instead of
// taking silence as consent, but it still lists what it would have deleted.
TEST_F(PruneTest, NonInteractiveRefusesAndDeletesNothing) {
  auto o = PruneOptions();
  auto r = Apply(*o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "cannot prune without confirmation");
  EXPECT_THAT(out_.str(),
              HasSubstr("o Identified the following resources to prune:\nClusterPlan/c1\n"
                        "Cluster/ws-team/old\n"));
  EXPECT_THAT(out_.str(), HasSubstr("o Checking for resources to prune....\n"));
  EXPECT_TRUE(Has("clusters", "team", "old"));
  EXPECT_TRUE(Has("clusterplans", "", "c1"));
}

// The answer is matched without regard to case, and \r is the Enter key. Any refusal such as "no"
// is a normal outcome: the run succeeds, reports that the prune was not applied and keeps the
// objects.
TEST_F(PruneTest, AnswersToTheQuestion) {
  struct Case {
    std::string keys;
    bool pruned;
    std::string line;
  };
  const Case cases[] = {
      {"CoNfIrM\r", true, "2 resource(s) successfully pruned\n"},
      {"no\r", false, "Prune NOT applied\n"},
  };
  for (const Case& c : cases) {
    // The first case really deletes old and plan c1, so the second would have nothing to prune
    // without this.
    Reseed();
    term::ScriptedKeys keys({c.keys});
    term::RecordingOutput screen;
    auto o = PruneOptions();
    o->NonInteractive = false;
    // Options keeps pointers to keys and screen, so both must live until Apply returns.
    o->stdio = {&keys, &screen};
    auto r = Apply(*o);
    ASSERT_TRUE(r.ok()) << c.keys << ": " << r.error().Text();
    // The question is drawn on the terminal, while the result lines go to out_.
    EXPECT_THAT(screen.Text(),
                HasSubstr("Type 'confirm' to apply the prune and delete the above resources"));
    EXPECT_THAT(out_.str(), HasSubstr(c.line)) << c.keys;
    EXPECT_EQ(Has("clusters", "team", "old"), !c.pruned) << c.keys;
    EXPECT_EQ(Has("clusterplans", "", "c1"), !c.pruned) << c.keys;
    // These two guard the limits of the prune: other belongs to someone else, and c1 is in the
    // applied files.
    EXPECT_TRUE(Has("clusters", "team", "other"));
    EXPECT_TRUE(Has("clusters", "team", "c1"));
  }
}

// Nothing is really deleted, so no confirmation is needed. NonInteractive stays on, which would
// turn any attempt to ask into the error seen in the first prune test.
TEST_F(PruneTest, ServerDryRunListsAndAsksNothing) {
  auto o = PruneOptions();
  o->DryRun = "server";
  o->NonInteractive = true;
  ASSERT_TRUE(Apply(*o).ok());
  EXPECT_THAT(out_.str(),
              HasSubstr(" Cluster/ws-team/old delete validated (server dry run, no changes "
                        "applied)\n"));
  EXPECT_THAT(out_.str(), HasSubstr("2 resource(s) successfully pruned (server dry-run)\n"));
  // The deletion is sent to the server like a real one, with dryRun=All added and the owner passed
  // along.
  EXPECT_THAT(Sent(), ::testing::Contains(
                          "DELETE /api/v1alpha1/workspaces/team/clusters/old?dryRun=All&owner=ci"));
  EXPECT_TRUE(Has("clusters", "team", "old"));
}

// Of three candidates, one is refused by the server, one has a kind the client does not know, and
// one can be deleted. A failed deletion does not stop the others, unlike a failed apply, but the
// run as a whole still ends in an error.
TEST_F(PruneTest, FailedDeletionsGoOnThenFail) {
  // Adds to the objects from SetUp. Gadget names its resource explicitly in the seed, so the
  // server can hold a kind for which the client reports an unknown resource type.
  ASSERT_TRUE(
      server_
          ->Seed(
              R"({"object":{"apiVersion":"x.corvane.io/v1","kind":"Gadget","metadata":{"name":"g","labels":{"corvane.io/ownedBy":"ci"}}},"resource":"gadgets"})")
          .ok());
  Fault f;
  f.method = "DELETE";
  f.path = "/api/v1alpha1/workspaces/team/clusters/old";
  f.status = 500;
  f.message = "in use";
  server_->AddFault(f);
  auto o = PruneOptions();
  // Takes the place of the typed answer, so the prune goes ahead although the options are
  // non-interactive.
  o->Confirm = true;
  auto r = Apply(*o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "one or more resources failed to delete while pruning");
  EXPECT_THAT(out_.str(), HasSubstr(" Failed to delete Cluster/ws-team/old: in use\n"));
  EXPECT_THAT(out_.str(), HasSubstr(" Failed to delete Gadget/g: unknown resource type\n"));
  EXPECT_THAT(out_.str(), HasSubstr(" ClusterPlan/c1 deleted\n"));
  EXPECT_FALSE(Has("clusterplans", "", "c1"));
}

// An object whose file could not be read would be missing from the applied set and would look like
// something to prune. One unreadable file therefore has to stop the whole run, even with the prune
// confirmed in advance.
TEST_F(PruneTest, ASkippedFileStopsThePruneBeforeAnyRequest) {
  // The open bracket is left unclosed, which makes this invalid YAML next to two valid files.
  Write("p/broken.yaml", "kind: [\n");
  auto o = PruneOptions();
  o->Confirm = true;
  server_->ClearRequests();
  auto r = Apply(*o);
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("failed to parse file " + dir_->Path() +
                                          "/p/broken.yaml: trying to parse: kind: [\n"));
  EXPECT_THAT(Sent(), IsEmpty());
  EXPECT_TRUE(Has("clusters", "team", "old"));
}

}  // namespace
}  // namespace tq::cmd::apply
