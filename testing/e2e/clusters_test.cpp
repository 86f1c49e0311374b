// Cluster and namespace commands of the built tq against the local
// platform server, with the questions answered on a pseudo-terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "lib/base/encoding.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "testing/kube/api_server.h"
#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// Runs the tq binary against a local platform server and checks its exit code, its output, the
// requests it sent and the objects left in the store. Run covers commands without a terminal;
// Start and Answer drive those that ask questions. The base fixture seeds the plans, stages and
// cloud accounts below, and the tests share its request log, which Sent and Writes empty as they
// read it. One derived fixture adds a cluster to put namespaces in; another adds a fake Kubernetes
// API server, which StartApi must bring up before Import is called.
constexpr std::string_view kClustersSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"nonprod"},"spec":{"description":"Not production"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"prod"},"spec":{"description":"Production"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"gke","annotations":{"corvane.io/enabled":"true"}},
   "spec":{"summary":"GKE standard","labels":{"team":"blue","corvane.io/stage":"from-plan"},
     "template":{"provider":"GKE","region":"europe-west2","version":"1.29","description":"From the plan",
       "nodePools":[{"name":"compute","size":2}],"clusterLabels":{"not":"copied"},"futureSetting":true}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"gke-off","annotations":{"corvane.io/enabled":"false"}},
   "spec":{"summary":"switched off","template":{"provider":"GKE"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"gke-no","annotations":{"corvane.io/enabled":"no"}},
   "spec":{"summary":"kept, not exactly false","template":{"provider":"GKE"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"eks"},
   "spec":{"summary":"EKS","template":{"provider":"EKS"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"unmanaged"},
   "spec":{"summary":"Imported","template":{"provider":"Unmanaged"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"odd"},
   "spec":{"summary":"Unknown provider","template":{"provider":"Weird"}}},
  {"apiVersion":"cloudaccess.corvane.io/v2beta1","kind":"CloudAccessConfig","metadata":{"name":"gcp1","namespace":"ws-dev"},
   "spec":{"cloud":"gcp","identifier":"proj-1","name":"gcp one"}},
  {"apiVersion":"cloudaccess.corvane.io/v2beta1","kind":"CloudAccessConfig","metadata":{"name":"aws1","namespace":"ws-dev"},
   "spec":{"cloud":"aws","identifier":"1234","name":"aws one"}}
]})";

// Base fixture: a seeded platform server, a temporary directory that serves as home, and a tq
// configuration pointing at both the server and workspace dev. Tests read results from the child
// process, from the request log or straight from the server's store.
class ClustersE2E : public ::testing::Test {
 protected:
  // The order matters: the configuration file needs the directory for its path and the running
  // server for its URL, and the seed must be in the store before tq looks up a plan or stage.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-clusters"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    // The same token is written into the user entry of the configuration below; if the two differ,
    // tq's requests no longer carry a token the server was given.
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kClustersSeed));
    // New clusters and claims read as provisioned at once.
    for (const char* resource : {"clusters", "namespaceclaims"}) {
      // The wildcard name covers objects that the tests have yet to create. Runs without --no-wait
      // depend on it: the first create test expects the success line from such a run.
      platform::StatusProgression done;
      done.resource = resource;
      done.workspace = "dev";
      done.name = "*";
      done.values = {"Success"};
      server_->AddProgression(done);
    }
    config_ = dir_->Path() + "/config";
    // The stream is a local, so it is flushed and closed when SetUp returns, before a test body
    // can start tq. The current profile ties the user, the server and workspace dev together,
    // which is why most commands below need no -w.
    std::ofstream out(config_);
    out << "users:\n  local:\n    token: good-token\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
    // Leaves the log empty, so that the first Sent() of a test lists what tq asked for and nothing
    // from the setup.
    server_->ClearRequests();
  }

  // Runs tq to its end without a terminal and hands back exit code, stdout and stderr. A process
  // that could not be run is recorded with EXPECT, since ASSERT cannot be used in a function that
  // returns a value; the caller then gets a default RunResult.
  RunResult Run(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.home = dir_->Path();
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Starts tq on a pseudo-terminal and returns while it is still running, so the test can answer
  // questions and then Wait for the exit code. Entries in env are added after the three defaults;
  // Import uses this for KUBECONFIG. The result is null when the process could not be started, so
  // callers check it before they dereference it.
  std::unique_ptr<PtyProcess> Start(const std::vector<std::string>& args,
                                    std::vector<std::pair<std::string, std::string>> env = {}) {
    PtyOptions o;
    o.argv = {TqBinaryPath()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.env = {{"TESSARY_CONFIG", config_}, {"HOME", dir_->Path()}, {"TERM", "xterm"}};
    o.env.insert(o.env.end(), env.begin(), env.end());
    // The delete question is well over 80 characters long; with 200 columns it fits on one row and
    // does not wrap inside the text a test waits for.
    o.rows = 50;
    o.cols = 200;
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    return p.ok() ? std::move(*p) : nullptr;
  }

  // Waits for the question before sending keys, so that input does not reach tq ahead of its
  // prompt. Empty keys make it a pure wait, used where the test must read the screen before
  // choosing. A failed ASSERT leaves Answer but not the calling test, which carries on with the
  // failure recorded.
  static void Answer(PtyProcess& p, std::string_view text, std::string_view keys) {
    ASSERT_TRUE(p.WaitForText(text)) << "waiting for " << text << " in\n" << p.Screen().Text();
    ASSERT_TRUE(p.Send(keys).ok());
  }

  // Method, path and query of each request since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      // The question mark is added only for a non-empty query: path /api/v1alpha1/clusters alone
      // gives "GET /api/v1alpha1/clusters", and with query owned=true it ends in
      // "clusters?owned=true".
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    // Makes each call a checkpoint. Tests also call Sent() and drop the result, to forget requests
    // that earlier steps may have logged.
    server_->ClearRequests();
    return out;
  }
  // Everything but GET counts as a write. It reads through Sent, so the GETs are dropped from the
  // log too: a test that needs both must call Sent once and keep the result.
  std::vector<std::string> Writes() {
    std::vector<std::string> out;
    for (const auto& s : Sent()) {
      if (!s.starts_with("GET ")) out.push_back(s);
    }
    return out;
  }

  // The stored object without what the server fills in.
  JsonDoc Stored(std::string_view resource, std::string_view name, std::string_view ws = "dev") {
    auto text = server_->Get(resource, ws, name);
    // A missing object comes back as JSON null, which is what the is_null() checks after deletes
    // and dry runs look for.
    if (!text) return JsonDoc();
    JsonDoc v = JsonDoc::parse(*text);
    // These values are set by the server and would make a comparison with a fixed expected object
    // fail. Erasing a key that is absent does nothing, so the list suits objects that lack some of
    // them.
    for (const char* f : {"resourceVersion", "uid", "creationTimestamp", "generation"}) {
      v["metadata"].erase(f);
    }
    v.erase("status");
    if (v["metadata"].contains("annotations")) {
      v["metadata"]["annotations"].erase("corvane.io/uniqueName");
      // An empty object and an absent key are not equal in JSON. If uniqueName was the one
      // annotation, the remaining {} has to go as well, or an expected object without annotations
      // would not match.
      if (v["metadata"]["annotations"].empty()) v["metadata"].erase("annotations");
    }
    return v;
  }

  // Held by pointer because it is created in SetUp. Being declared first it is destroyed last,
  // after the server.
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  // Path of the tq configuration; Run passes it as an option, Start through TESSARY_CONFIG.
  std::string config_;
};

// Follows a plan into a cluster: the template gives the spec, and flags win over it. Here -d
// replaces the description "From the plan", and -s nonprod replaces the plan's own stage label
// "from-plan". The later runs need dev1 in the store, one to be the second cluster and one to
// collide with it.
TEST_F(ClustersE2E, CreateClusterFromFlagsMatchesTheGoldenObject) {
  auto r = Run({"create", "cluster", "dev1", "-p", "gke", "-s", "nonprod", "-a", "gcp1",
                "--allocate", "a,b", "-d", "Mine"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  // Matches count and order exactly, so an added, dropped or moved lookup fails the test. The plan
  // is read three times, and the new cluster is read on both sides of the POST.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/v1alpha1/clusterplans/gke", "GET /api/v1alpha1/stages/nonprod",
                          "GET /api/v1alpha1/workspaces/dev/cloudaccessconfigs/gcp1",
                          "GET /api/v1alpha1/clusterplans/gke",
                          "GET /api/v1alpha1/workspaces/dev/cloudaccessconfigs",
                          "GET /api/v1alpha1/clusterplans/gke",
                          "GET /api/v1alpha1/workspaces/dev/clusters/dev1",
                          "POST /api/v1alpha1/workspaces/dev/clusters",
                          "GET /api/v1alpha1/workspaces/dev/clusters/dev1",
                          "GET /api/v1alpha1/workspaces/dev/clusters"));
  // The whole object is compared, so extra keys fail as well as missing ones. The plan's
  // clusterLabels and futureSetting are not listed here and must therefore not reach the cluster,
  // while its label team does.
  JsonDoc want = JsonDoc::parse(R"({
    "apiVersion": "compute.corvane.io/v2beta1", "kind": "Cluster",
    "metadata": {"name": "dev1", "namespace": "ws-dev",
      "labels": {"team": "blue", "name": "dev1", "corvane.io/name": "dev1",
                 "corvane.io/provider": "GKE", "corvane.io/stage": "nonprod"}},
    "spec": {"provider": "GKE", "region": "europe-west2", "version": "1.29",
      "description": "Mine", "nodePools": [{"name": "compute", "size": 2}],
      "plan": "gke", "stage": "nonprod",
      "allocation": {"type": "workspaces", "workspaces": ["a", "b"]},
      "cloudAccessConfigRef": {"namespace": "ws-dev", "name": "gcp1"}}
  })");
  EXPECT_EQ(Stored("clusters", "dev1"), want) << Stored("clusters", "dev1").dump(2);
  EXPECT_THAT(r.out, HasSubstr("Successfully provisioned the resource: \"dev1\"\n"));
  // The workspace's first cluster: the tips, commands in cyan.
  EXPECT_THAT(r.out, HasSubstr("\nSince this is the first cluster in the workspace, a few tips:\n"
                               "\n# You can provision a namespace to deploy into via\n"
                               "$ \x1b[36mtq create namespace <name>\x1b[0m\n\n"));
  EXPECT_THAT(r.out, HasSubstr("$ \x1b[36mtq assign accessrole --help\x1b[0m\n"));

  // The second gets the access hint instead; --allocate-all shares it.
  auto second = Run({"create", "cluster", "dev2", "-p", "gke", "-s", "prod", "-a", "gcp1",
                     "--allocate-all", "--show-time"});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_THAT(second.out, HasSubstr("Provisioning took: "));
  EXPECT_THAT(second.out,
              HasSubstr("\nYou can access the cluster using: $ tq access cluster -w dev\n"));
  EXPECT_THAT(second.out, Not(HasSubstr("a few tips")));
  // The nested braces build an object: a list whose elements are pairs starting with a string
  // turns into keys and values, so this is {"type":"all"}.
  EXPECT_EQ(Stored("clusters", "dev2")["spec"]["allocation"], JsonDoc({{"type", "all"}}));
  // Without -d the description of the plan's template stays.
  EXPECT_EQ(Stored("clusters", "dev2")["spec"]["description"], "From the plan");

  // The name dev1 is taken since the first run, and create refuses instead of updating the object.
  auto again = Run({"create", "cluster", "dev1", "-p", "gke", "-s", "nonprod", "-a", "gcp1"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("already exists, please edit instead"));
}

// A plan with provider Unmanaged describes a cluster that already exists, so create wants the name
// of a credentials Secret in place of a cloud account. Without that name it points the user to the
// import command.
TEST_F(ClustersE2E, UnmanagedPlansNeedTheServiceAccountSecret) {
  auto refused = Run({"create", "cluster", "u1", "-p", "unmanaged", "-s", "nonprod"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err, "Error: please import the cluster via the $ tq import cluster --help\n");
  EXPECT_THAT(Writes(), IsEmpty());

  auto made = Run({"create", "cluster", "u1", "-p", "unmanaged", "-s", "nonprod",
                   "--service-account", "s1", "--no-wait"});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  // The Writes() call above emptied the log, so this holds the requests of the second run alone.
  auto sent = Sent();
  EXPECT_THAT(sent, Not(::testing::Contains(HasSubstr("cloudaccessconfigs"))))
      << "no cloud access question for an unmanaged plan";
  JsonDoc spec = Stored("clusters", "u1")["spec"];
  // The flag gives just the name s1; the namespace ws-dev comes from workspace dev.
  EXPECT_EQ(spec["secretRef"], JsonDoc({{"namespace", "ws-dev"}, {"name", "s1"}}));
  EXPECT_FALSE(spec.contains("cloudAccessConfigRef"));
  // With neither --allocate nor --allocate-all the cluster is allocated to nobody.
  EXPECT_EQ(spec["allocation"], JsonDoc({{"type", "none"}}));

  // A managed plan never carries the secret reference.
  auto managed = Run({"create", "cluster", "m1", "-p", "eks", "-s", "nonprod", "-a", "aws1",
                      "--service-account", "s1", "--no-wait"});
  ASSERT_EQ(managed.exit_code, 0) << managed.err;
  EXPECT_FALSE(Stored("clusters", "m1")["spec"].contains("secretRef"));
}

// The create dry run is resolved on the client: plan, stage and account are still looked up, the
// finished object is printed as YAML, and no POST is made. Deleting differs, as its dry run does
// send the request.
TEST_F(ClustersE2E, CreateClusterDryRunReadsButSendsNothing) {
  auto r =
      Run({"create", "cluster", "d1", "-p", "gke", "-s", "nonprod", "-a", "gcp1", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("kind: Cluster\n"));
  EXPECT_THAT(r.out, HasSubstr("  name: d1\n"));
  // The four spaces before name show that the reference is nested one level below spec.
  EXPECT_THAT(r.out, HasSubstr("cloudAccessConfigRef:\n    name: gcp1\n"));
  auto sent = Sent();
  // Without this check the loop below would pass on an empty log and prove nothing about the
  // lookups.
  EXPECT_FALSE(sent.empty());
  for (const auto& s : sent) EXPECT_TRUE(s.starts_with("GET ")) << s;
  EXPECT_TRUE(Stored("clusters", "d1").is_null());
}

// One tq run per row, each of which must end with exit code 1, exactly the given stderr and no
// write. The runs have no terminal, so a missing value cannot turn into a question.
TEST_F(ClustersE2E, CreateClusterRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // An empty -w overrides the profile's workspace dev. Row "-s nope" gives neither plan nor
  // account, yet the error names the stage: a stage given by flag is looked up before the missing
  // values are dealt with. In the last row aws1 does exist in the seed, but its cloud is aws while
  // plan gke has provider GKE.
  const Case cases[] = {
      {{"create", "cluster", "x", "-w", ""},
       "Error: resource is workspace scoped and requires a workspace name\n"},
      {{"create", "cluster", "-p", "gke"}, "Error: name is missing\n"},
      {{"create", "cluster", "x", "-p", "nope"}, "Error: ClusterPlan: \"nope\" not found\n"},
      {{"create", "cluster", "x", "-s", "nope"}, "Error: stage: \"nope\" not found\n"},
      {{"create", "cluster", "x", "-p", "gke", "--allocate", "a", "--allocate-all"},
       "Error: you may only specify one of --allocate and --allocate-all\n"},
      {{"create", "cluster", "x", "-p", "gke", "-a", "nope"},
       "Error: CloudAccessConfig: \"nope\" not found\n"},
      {{"create", "cluster", "x", "-p", "odd", "-s", "nonprod"},
       "Error: unable to determine cloud provider for cluster provider Weird\n"},
      {{"create", "cluster", "x", "-p", "gke", "-s", "nonprod", "-a", "aws1"},
       "Error: cloud access aws1 does not exist or is not allocated to your workspace - run 'tq "
       "get cloudaccessconfig' to list available access\n"},
  };
  for (const auto& c : cases) {
    // The expected error doubles as the failure message, to tell which row failed. EXPECT lets the
    // remaining rows run.
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    // Also empties the log, so a row is not blamed for the requests of the one before it.
    EXPECT_THAT(Writes(), IsEmpty()) << c.err;
  }
}

// With just a name on the command line tq asks for the account, then the plan, then the stage. The
// account comes first because its cloud narrows the plans on offer.
TEST_F(ClustersE2E, CreateClusterAsksForAccountPlanAndStage) {
  auto p = Start({"create", "cluster", "asked", "--no-wait"});
  ASSERT_NE(p, nullptr);
  // Empty keys: the list must be read from the screen before the right row can be chosen.
  Answer(*p, "Which cloud access config should the cluster use?", "");
  ASSERT_TRUE(p->WaitForText("AWS: 1234 - aws one")) << p->Screen().Text();
  EXPECT_THAT(p->Screen().Text(), HasSubstr("GCP: proj-1 - gcp one"));
  // The configs come in the API's order; the GCP one is picked.
  std::string screen = p->Screen().Text();
  // The cursor starts on the first of the two rows. If AWS is listed first, one Down and Enter
  // reach the GCP account; otherwise Enter alone picks it.
  ASSERT_TRUE(
      p->Send(screen.find("AWS") < screen.find("GCP") ? std::string(kDown) + "\r" : "\r").ok());
  ASSERT_TRUE(p->WaitForText("Which cluster plan do you wish to use?")) << p->Screen().Text();
  // The question can be drawn before its choices, so wait for a row of the list before taking the
  // copy of the screen that the negative checks use.
  ASSERT_TRUE(p->WaitForText("gke-no")) << p->Screen().Text();
  screen = p->Screen().Text();
  // Plan gke-off carries the enabled annotation "false" and is hidden; gke-no carries "no" and is
  // offered, because just the exact word false switches a plan off.
  EXPECT_THAT(screen, Not(HasSubstr("gke-off"))) << "annotated as switched off";
  EXPECT_THAT(screen, Not(HasSubstr("eks"))) << "another cloud's plan";
  EXPECT_THAT(screen, Not(HasSubstr("unmanaged")));
  // The newline in the search keeps "gke" from matching the start of "gke-no".
  const bool gke_first = screen.find("gke\n") < screen.find("gke-no");
  ASSERT_TRUE(p->Send(gke_first ? "\r" : std::string(kDown) + "\r").ok());
  Answer(*p, "Which stage do you wish to use for this cluster?", "");
  ASSERT_TRUE(p->WaitForText("prod")) << p->Screen().Text();
  screen = p->Screen().Text();
  const bool nonprod_first = screen.find("nonprod") < screen.rfind("prod");
  ASSERT_TRUE(p->Send(nonprod_first ? std::string(kDown) + "\r" : "\r").ok());
  // EXPECT rather than ASSERT, so that the stored spec is still compared when the exit code is
  // wrong.
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Screen().Text();
  JsonDoc spec = Stored("clusters", "asked")["spec"];
  EXPECT_EQ(spec["plan"], "gke") << spec.dump();
  EXPECT_EQ(spec["stage"], "prod");
  EXPECT_EQ(spec["cloudAccessConfigRef"], JsonDoc({{"namespace", "ws-dev"}, {"name", "gcp1"}}));
}

// Covers the question, the run without a terminal, the dry run and the real delete, in that order:
// c1 has to survive the first three for the last one to find it.
TEST_F(ClustersE2E, DeleteClusterConfirmsAndDryRuns) {
  TQ_ASSERT_OK(server_->Seed(R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
    "metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"provider":"GKE"}})"));
  // Forget what seeding may have logged, so Writes() below sees the delete runs alone.
  Sent();

  // The default answer is no: nothing is deleted and the run succeeds.
  auto p = Start({"delete", "cluster", "c1"});
  ASSERT_NE(p, nullptr);
  // Enter without a letter takes the default answer.
  Answer(*p,
         "Are you sure you wish to delete the cluster c1. This action is irreversible? (You can "
         "skip this prompt by providing the '--confirm' flag)",
         "\r");
  EXPECT_EQ(p->Wait(), 0) << p->Screen().Text();
  EXPECT_THAT(Writes(), IsEmpty());

  // Without a terminal the question cannot be asked: nothing is deleted.
  auto piped = Run({"delete", "cluster", "c1"});
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_THAT(Writes(), IsEmpty());

  // The dry run leaves the decision to the server: the DELETE is sent with dryRun=All. The query
  // comes out in alphabetical order, not in the order of the flags, and --confirm stays on the
  // client.
  auto dry = Run({"delete", "cluster", "c1", "--dry-run", "--confirm", "--cascade", "--owner", "me",
                  "--force"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(dry.out, "");
  EXPECT_THAT(Writes(),
              ElementsAre("DELETE "
                          "/api/v1alpha1/workspaces/dev/clusters/c1?cascade=true&dryRun=All&force="
                          "true&owner=me"));
  // The server accepted the DELETE but kept the object, as dryRun=All asks.
  EXPECT_TRUE(Stored("clusters", "c1").is_object());

  // No cluster c9 was seeded; --confirm keeps a question from getting in the way, so the error is
  // about the lookup.
  auto missing = Run({"delete", "cluster", "c9", "--confirm"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: failed to get cluster: c9 does not exist in workspace dev\n");

  auto gone = Run({"delete", "cluster", "c1", "--confirm"});
  EXPECT_EQ(gone.exit_code, 0) << gone.err;
  EXPECT_THAT(gone.out, HasSubstr("Resource \"c1\" has been deleted\n"));
  EXPECT_TRUE(Stored("clusters", "c1").is_null());

  EXPECT_EQ(Run({"delete", "cluster"}).err, "Error: name is missing\n");
  EXPECT_EQ(Run({"delete", "cluster", "c1", "-w", ""}).err,
            "Error: resource is workspace scoped and requires a workspace name\n");
}

// Checks how an allocation is shown as a tenancy, which columns each form of the listing has, and
// which request each filter makes. Five clusters belong to workspace dev; "far" lives in ws-ops
// and tells a listing of one workspace from a listing of all.
TEST_F(ClustersE2E, GetClusterTenancyAndColumns) {
  TQ_ASSERT_OK(server_->Seed(R"({"items":[
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"t-all","namespace":"ws-dev","annotations":{"corvane.io/uniqueName":"t-all"}},"spec":{"provider":"GKE","plan":"gke","allocation":{"type":"all"}},"status":{"status":"Success"}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"t-ws","namespace":"ws-dev","annotations":{"corvane.io/uniqueName":"t-ws"}},"spec":{"allocation":{"type":"workspaces","workspaces":["a"]}}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"t-tenant","namespace":"ws-dev","annotations":{"corvane.io/uniqueName":"t-tenant"}},"spec":{"allocation":{"type":"tenant"}}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"t-none","namespace":"ws-dev","annotations":{"corvane.io/uniqueName":"t-none"}},"spec":{"allocation":{"type":"none"}}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"t-absent","namespace":"ws-dev","annotations":{"corvane.io/uniqueName":"t-absent"}},"spec":{}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"far","namespace":"ws-ops"},"spec":{"allocation":{"type":"all"}}}
  ]})"));
  Sent();
  auto r = Run({"get", "clusters", "--detailed"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Cuts one table row out by name. The leading newline and trailing space make the name match as
  // a whole first column. In "NAME\nfar ops\n" the name far is found at 4, and the 12 - 4 - 1 = 7
  // characters from 5 on are "far ops". A missing row gives an empty string, which then fails
  // HasSubstr.
  auto line = [&](const std::string& out, const std::string& name) {
    size_t at = out.find("\n" + name + " ");
    if (at == std::string::npos) return std::string();
    return out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  };
  // The last row is a cluster without an allocation: it must show as Unknown, not be taken for
  // type none, which is the dedicated case.
  const std::pair<std::string, std::string> rows[] = {
      {"t-all", "Global multi-tenancy"},
      {"t-ws", "Managed multi-tenancy"},
      {"t-tenant", "Tenant"},
      {"t-none", "Dedicated / single-tenancy"},
      {"t-absent", "Unknown"},
  };
  for (const auto& [name, tenancy] : rows) {
    EXPECT_THAT(line(r.out, name), HasSubstr(tenancy)) << r.out;
  }
  EXPECT_THAT(r.out, HasSubstr("NAME (UNIQUE)"));
  EXPECT_THAT(r.out, HasSubstr("TENANCY"));
  EXPECT_THAT(r.out, HasSubstr("ENDPOINT"));
  EXPECT_THAT(r.out, HasSubstr("OWNER WORKSPACE"));
  // The owner is the namespace without its prefix: ws-dev shows as dev.
  EXPECT_THAT(line(r.out, "t-all"), HasSubstr(" dev"));
  // The whole table is built from a single request; no cluster is fetched on its own.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters"));

  auto all = Run({"get", "clusters", "-A"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("NAME "));
  EXPECT_THAT(all.out, Not(HasSubstr("NAME (UNIQUE)")));
  EXPECT_THAT(all.out, HasSubstr("WORKSPACE"));
  EXPECT_THAT(line(all.out, "far"), HasSubstr("ops"));
  // With -A the path has no workspace part, so the server returns clusters of every workspace,
  // "far" among them.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/clusters"));

  // No workspace is no error: every cluster, by its plain name.
  auto anywhere = Run({"get", "clusters", "-w", ""});
  ASSERT_EQ(anywhere.exit_code, 0) << anywhere.err;
  EXPECT_THAT(anywhere.out, Not(HasSubstr("NAME (UNIQUE)")));
  EXPECT_THAT(line(anywhere.out, "far"), HasSubstr("ops"));
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/clusters"));

  EXPECT_EQ(Run({"get", "clusters", "--owned"}).exit_code, 0);
  // Ownership is filtered by the server, through the query. The --shared case below is given a
  // mixed answer instead and has to drop rows itself.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters?owned=true"));

  // A workspace's listing holds clusters shared with it; --shared keeps those.
  platform::Fault shared;
  shared.method = "GET";
  shared.path = "workspaces/dev/clusters";
  shared.status = 200;
  shared.body = R"({"kind":"ClusterList","items":[
    {"metadata":{"name":"own","namespace":"ws-dev"}},
    {"metadata":{"name":"lent","namespace":"ws-ops"},"spec":{"allocation":{"type":"all"}}}]})";
  server_->AddFault(shared);
  auto lent = Run({"get", "clusters", "--shared"});
  ASSERT_EQ(lent.exit_code, 0) << lent.err;
  // The workspace ends the row, so " dev" followed by a newline finds a cluster owned by dev,
  // whatever its name.
  EXPECT_THAT(lent.out, Not(HasSubstr(" dev\n"))) << "the workspace's own cluster";
  EXPECT_THAT(lent.out, HasSubstr("ops"));

  auto one = Run({"get", "cluster", "t-ws", "-o", "json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // With -o json and a name, stdout must parse as one object and not as a list.
  EXPECT_EQ(JsonDoc::parse(one.out)["metadata"]["name"], "t-ws");

  // The flags exclude each other, and the refusal names all three even though two were given.
  auto both = Run({"get", "clusters", "--owned", "--shared"});
  EXPECT_EQ(both.exit_code, 1);
  EXPECT_EQ(both.err,
            "Error: only one of --owned, --shared and --all-workspaces (-A) may be specified\n");
  auto missing = Run({"get", "cluster", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
}

// Adds cluster c1 to the base setup, as a target for namespaces. A namespace is stored as a
// NamespaceClaim named after cluster and namespace, so web on c1 is c1-web.
class NamespacesE2E : public ClustersE2E {
 protected:
  // The base setup has to come first, since it creates the server that is seeded here.
  void SetUp() override {
    ClustersE2E::SetUp();
    TQ_ASSERT_OK(server_->Seed(R"({"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster",
      "metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"provider":"GKE"}})"));
    Sent();
  }
};

// The client mode builds the object locally, the server mode posts it with dryRun=All, and no mode
// stores it for real. Only the last run may leave a claim behind, so the check that c1-web is
// absent has to stand before it.
TEST_F(NamespacesE2E, ThreeDryRunModes) {
  auto client = Run({"create", "namespace", "web", "-c", "c1", "--dry-run", "client", "-o", "yaml",
                     "-p", "Baseline"});
  ASSERT_EQ(client.exit_code, 0) << client.err;
  // Not even the cluster named by -c is looked up in this mode, while the server mode below reads
  // c1 first.
  EXPECT_THAT(Sent(), IsEmpty()) << "a client dry run sends nothing";
  // The exact text fixes the key order and what is filled in: the claim name, the full reference
  // to the cluster, and the enforce label that -p Baseline turns into.
  EXPECT_EQ(client.out,
            "apiVersion: compute.corvane.io/v2beta1\nkind: NamespaceClaim\nmetadata:\n"
            "  name: c1-web\n  namespace: ws-dev\nspec:\n  cluster:\n"
            "    group: compute.corvane.io\n    kind: Cluster\n    name: c1\n"
            "    namespace: ws-dev\n    version: v2beta1\n  labels:\n"
            "    pod-security.kubernetes.io/enforce: Baseline\n  name: web\n");

  // Without -o the client mode prints a message in place of the object.
  auto quiet = Run({"create", "namespace", "web", "-c", "c1", "--dry-run", "client"});
  ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_THAT(quiet.out,
              HasSubstr(" successfully provisioned the resource: \"c1-web\" (client dry run)\n"));

  auto server = Run({"create", "namespace", "web", "-c", "c1", "--dry-run", "server"});
  ASSERT_EQ(server.exit_code, 0) << server.err;
  // The cluster is checked first and the claim posted second; dryRun=All is what keeps the claim
  // out of the store.
  EXPECT_THAT(Sent(), ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters/c1",
                                  "POST /api/v1alpha1/workspaces/dev/namespaceclaims?dryRun=All"));
  EXPECT_THAT(server.out,
              HasSubstr(" successfully provisioned the resource: \"c1-web\" (server dry run)\n"));
  EXPECT_TRUE(Stored("namespaceclaims", "c1-web").is_null());

  auto real = Run({"create", "namespace", "web", "-c", "c1", "-o", "json"});
  ASSERT_EQ(real.exit_code, 0) << real.err;
  // With -o json a real run prints both the message and the object on stdout, so this output as a
  // whole is not JSON.
  EXPECT_THAT(real.out, HasSubstr("Successfully provisioned the resource: \"c1-web\"\n"));
  EXPECT_THAT(real.out, HasSubstr("{\n  \"apiVersion\": \"compute.corvane.io/v2beta1\",\n"
                                  "  \"kind\": \"NamespaceClaim\",\n"));
  JsonDoc stored = Stored("namespaceclaims", "c1-web");
  EXPECT_EQ(stored["spec"]["cluster"]["name"], "c1");
  EXPECT_EQ(stored["spec"]["name"], "web");
  // Without -p the labels key is left out altogether, not written as an empty object.
  EXPECT_FALSE(stored["spec"].contains("labels"));
}

// Same scheme as the cluster refusals: exit code 1, exact stderr and no write for each row.
TEST_F(NamespacesE2E, CreateRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The values are checked strictly: "Client" fails because of its capital letter, and "table" is
  // not accepted as an output format here. The last row is well formed and fails at the lookup of
  // the cluster.
  const Case cases[] = {
      {{"create", "namespace", "-c", "c1"}, "Error: name is missing\n"},
      // Not on a terminal the cluster cannot be chosen.
      {{"create", "namespace", "web"}, "Error: no cluster defined\n"},
      {{"create", "namespace", "web", "-c", "c1", "-p", "strict"},
       "Error: invalid pod security standard level\n"},
      {{"create", "namespace", "web", "-c", "c1", "--dry-run", "Client"},
       "Error: invalid dry-run value, must be 'none' (default), 'client' or 'server'\n"},
      {{"create", "namespace", "web", "-c", "c1", "-o", "table"},
       "Error: output format (--output) must be either json or yaml\n"},
      {{"create", "namespace", "web", "-c", "nope"},
       "Error: failed to get cluster: nope does not exist in workspace dev\n"},
  };
  // Each row is a separate process, so a refusal cannot affect the next one except through the
  // log, which Writes() empties.
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_THAT(Writes(), IsEmpty()) << c.err;
  }
}

// The same command without -c is refused when there is no terminal; here it becomes a question.
TEST_F(NamespacesE2E, ChooseTheClusterOnATerminal) {
  auto p = Start({"create", "namespace", "api", "--no-wait"});
  ASSERT_NE(p, nullptr);
  // c1 is the one cluster seeded, so Enter picks it, and the claim name c1-api proves that the
  // choice was used.
  Answer(*p, "Choose a cluster to place the namespace", "\r");
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Screen().Text();
  EXPECT_EQ(Stored("namespaceclaims", "c1-api")["spec"]["name"], "api");
}

// Two claims share the namespace name web, on c1 and on c2. They show that -c selects the right
// one for reading and that deleting one leaves the other alone.
TEST_F(NamespacesE2E, DeleteAndGet) {
  TQ_ASSERT_OK(server_->Seed(R"({"items":[
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"c1-web","namespace":"ws-dev"},
     "spec":{"name":"web","cluster":{"group":"compute.corvane.io","version":"v2beta1","kind":"Cluster","namespace":"ws-dev","name":"c1"}},"status":{"status":"Success"}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"c2-web","namespace":"ws-dev"},
     "spec":{"name":"web","cluster":{"group":"compute.corvane.io","version":"v2beta1","kind":"Cluster","namespace":"ws-dev","name":"c2"}}}
  ]})"));
  Sent();
  auto one = Run({"get", "namespace", "web", "-c", "c1"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // The cluster is checked, the claims are listed, and then the claim is fetched by its full name
  // c1-web, put together from -c and the argument.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters/c1",
                          "GET /api/v1alpha1/workspaces/dev/namespaceclaims",
                          "GET /api/v1alpha1/workspaces/dev/namespaceclaims/c1-web?cluster=c1"));
  EXPECT_THAT(one.out, HasSubstr("c1-web"));
  EXPECT_THAT(one.out, HasSubstr("CLAIM"));

  auto all = Run({"get", "namespaces", "-A", "-c", "c1"});
  ASSERT_EQ(all.exit_code, 0) << all.err;
  EXPECT_THAT(all.out, HasSubstr("WORKSPACE"));
  // Listing across workspaces still passes dev on, as owningWorkspace, because the cluster named
  // by -c belongs to that workspace.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/v1alpha1/workspaces/dev/clusters/c1",
                          "GET /api/v1alpha1/namespaceclaims?cluster=c1&owningWorkspace=dev"));

  // The namespace name alone is ambiguous, as web exists on two clusters.
  EXPECT_EQ(Run({"get", "namespace", "web"}).err,
            "Error: the -c|--cluster parameter must be set\n");
  EXPECT_EQ(Run({"get", "namespace", "api", "-c", "c1"}).err,
            "Error: namespace api does not exist\n");
  // Here ns is accepted as a short form of namespace; the delete below uses it as well.
  EXPECT_EQ(Run({"get", "ns", "-w", ""}).err,
            "Error: resource is workspace scoped and requires a workspace name\n");

  // Not on a terminal, deleting needs --confirm.
  auto refused = Run({"delete", "namespace", "web", "-c", "c1"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "Error: if running as --non-interactive the --confirm flag must be provided\n");
  auto gone = Run({"delete", "ns", "web", "-c", "c1", "--confirm", "--cascade"});
  ASSERT_EQ(gone.exit_code, 0) << gone.err;
  // Writes() leaves out the lookups that may come before the DELETE and shows that one claim, and
  // no second, was addressed.
  EXPECT_THAT(
      Writes(),
      ElementsAre("DELETE /api/v1alpha1/workspaces/dev/namespaceclaims/c1-web?cascade=true"));
  EXPECT_TRUE(Stored("namespaceclaims", "c1-web").is_null());
  EXPECT_TRUE(Stored("namespaceclaims", "c2-web").is_object());
  // The claim is gone by now. The error names the claim c1-web, not the namespace web that was
  // typed.
  auto missing = Run({"delete", "namespace", "web", "-c", "c1", "--confirm"});
  EXPECT_EQ(missing.err, "Error: namespace c1-web does not exist in workspace dev\n");
  auto no_cluster = Run({"delete", "namespace", "web", "--confirm"});
  EXPECT_EQ(no_cluster.exit_code, 1);
  EXPECT_THAT(no_cluster.err, HasSubstr("cluster"));

  // On a terminal the default answer keeps the claim.
  Sent();
  // No cluster c2 was seeded, there is just a claim that refers to it; the question must come up
  // all the same.
  auto p = Start({"delete", "namespace", "web", "-c", "c2"});
  ASSERT_NE(p, nullptr);
  Answer(*p, "Are you sure you wish to delete it?", "\r");
  EXPECT_EQ(p->Wait(), 0) << p->Screen().Text();
  EXPECT_THAT(Writes(), IsEmpty());
}

// The import against a fake API server over TLS, reached through the
// kubeconfig's current context.
class ImportE2E : public ClustersE2E {
 protected:
  // Starts the fake API server and writes a kubeconfig for it; a test calls it before Import. It
  // is not part of SetUp because tests differ in legacy_tokens, which decides whether a new
  // service account gets a token Secret listed in its secrets by itself.
  void StartApi(bool legacy_tokens) {
    kube::FakeApiServer::Options o;
    o.legacy_tokens = legacy_tokens;
    TQ_ASSERT_OK_AND_ASSIGN(api_, kube::FakeApiServer::Start(o));
    // Must be the same token as in the kubeconfig below, as tq authenticates with what it finds
    // there.
    api_->AddToken("admin-token", "admin");
    kubeconfig_ = dir_->Path() + "/kubeconfig";
    // The temporary stream is destroyed at the end of the statement, so the file is complete
    // before tq is started.
    std::ofstream(kubeconfig_) << api_->KubeConfigYaml({{"token", "admin-token"}});
    api_->Http().ClearRequests();
  }

  // Runs "import cluster" with the given arguments on a pseudo-terminal, since the import asks how
  // to proceed. KUBECONFIG points tq at the fake server's file. As with Start, the result may be
  // null.
  std::unique_ptr<PtyProcess> Import(std::vector<std::string> args) {
    std::vector<std::string> argv = {"import", "cluster"};
    argv.insert(argv.end(), args.begin(), args.end());
    return Start(argv, {{"KUBECONFIG", kubeconfig_}});
  }

  // Answers the mode, the confirmation and the stage question.
  void Configure(PtyProcess& p, bool stage_question = true) {
    // Enter takes the first choice, which configures the cluster; the second one, reached with
    // Down, just shows the manifests.
    Answer(p, "How would you like to import the cluster?", "\r");
    // The confirmation needs a typed y; a test that declines sends n instead.
    Answer(p, "Are you sure you want to import the cluster (details above)?", "y\r");
    // Enter takes the first stage listed; the tests that look at the result expect nonprod.
    if (stage_question) Answer(p, "Which stage do you wish to use for this cluster?", "\r");
  }

  // Returns everything the process wrote, colour sequences included, unlike the rendered screen.
  // The terminal turns each newline into carriage return and newline, so the carriage returns are
  // removed to let expected texts use a plain newline.
  static std::string Text(const PtyProcess& p) {
    std::string out;
    for (char c : p.Output()) {
      if (c != '\r') out += c;
    }
    return out;
  }

  // Looks an object up in the fake API server. As with Stored, a missing one is JSON null. An
  // empty group means the core API group, and an empty ns is passed for cluster-scoped kinds such
  // as namespaces.
  JsonDoc ApiObject(const std::string& resource, const std::string& ns, const std::string& name,
                    const std::string& group = "") {
    auto o = api_->Object(group, resource, ns, name);
    return o ? *o : JsonDoc();
  }

  // Decodes one entry of a Secret's data. The two marker strings keep a missing key and
  // undecodable base64 apart in a failure message: data {"k":"dg=="} gives "v" for k and
  // "<absent>" for token.
  static std::string Data(const JsonDoc& secret, const char* key) {
    if (!secret.contains("data") || !secret["data"].contains(key)) return "<absent>";
    auto d = encoding::Base64Decode(secret["data"][key].get<std::string>());
    return d ? *d : "<bad>";
  }

  // The cluster-access Secret, as the platform's readers use it, reaches
  // the cluster.
  void ExpectUsable(const JsonDoc& secret) {
    // Building a client from the Secret and making a real request tests endpoint, certificate
    // authority and token together. Comparing the fields one by one would not show that they work
    // as a set.
    auto client =
        ::tq::utils::kubernetes::NewRuntimeClientFromConfigSecret(::tq::kube::Unstructured(secret));
    ASSERT_TRUE(client.ok()) << client.error().Text();
    // This namespace is one of the objects the import applies, so it must exist once an import has
    // succeeded.
    auto ns = (*client)->Get({"", "v1", "Namespace"}, "", "tq-manager");
    EXPECT_TRUE(ns.ok()) << ns.error().Text();
  }

  // Null until StartApi has run.
  std::unique_ptr<kube::FakeApiServer> api_;
  std::string kubeconfig_;
};

// The show mode is for users who apply the manifests themselves, so it has to work without
// contacting either server.
TEST_F(ImportE2E, ShowPrintsTheManifestsAndTouchesNothing) {
  StartApi(false);
  auto p = Import({"imp1"});
  ASSERT_NE(p, nullptr);
  Answer(*p, "How would you like to import the cluster?", std::string(kDown) + "\r");
  EXPECT_EQ(p->Wait(), 0) << p->Screen().Text();
  // The expected text comes from the same generator, linked into the test; the line count below
  // pins its size independently.
  auto manifests = cmd::cluster::GenerateAgentManifests(cmd::cluster::AgentManifestsTemplate());
  ASSERT_TRUE(manifests.ok());
  std::string out = Text(*p);
  size_t at = out.find("---\napiVersion: v1\nkind: ServiceAccount\n");
  ASSERT_NE(at, std::string::npos) << out;
  // Takes everything from the first manifest to the end, so the comparison also fails if something
  // is printed after the manifests.
  std::string printed = out.substr(at);
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 30) << printed;
  EXPECT_EQ(printed, *manifests);
  // The kubeconfig is valid and its server is up, so an empty log means that tq chose not to
  // connect.
  EXPECT_THAT(api_->Http().Requests(), IsEmpty());
  EXPECT_THAT(Sent(), IsEmpty());
}

// The API server does not hand out a token by itself here, so the import has to create a token
// Secret and read the token back. The test then follows that token into the platform's Secret and
// on to the cluster.
TEST_F(ImportE2E, ConfigureWithoutLegacyTokensAsksForOne) {
  StartApi(false);
  auto p = Import({"imp1"});
  ASSERT_NE(p, nullptr);
  Configure(*p);
  EXPECT_EQ(p->Wait(std::chrono::seconds(60)), 0) << p->Screen().Text();
  std::string out = Text(*p);
  EXPECT_THAT(out, HasSubstr(" Using the current kube context: \x1b[33mfake\x1b[0m\n"));
  EXPECT_THAT(out, HasSubstr(" Kubernetes endpoint: " + api_->Url() + "\n"));
  EXPECT_THAT(out,
              HasSubstr(" Applying core/v1/serviceaccount/tessary-admin resource to cluster\n"));
  EXPECT_THAT(out, HasSubstr(" Applying rbac.authorization.k8s.io/v1/clusterrolebinding/"
                             "tessary:provision resource to cluster\n"));
  EXPECT_THAT(out, HasSubstr(" Applying core/v1/namespace/tq-manager resource to cluster\n"));
  EXPECT_THAT(out, HasSubstr(" Successfully provisioned the service account for cluster\n"));

  // The three objects, and a token Secret for the account.
  EXPECT_TRUE(ApiObject("serviceaccounts", "kube-system", "tessary-admin").is_object());
  JsonDoc crb =
      ApiObject("clusterrolebindings", "", "tessary:provision", "rbac.authorization.k8s.io");
  EXPECT_EQ(crb["roleRef"]["name"], "cluster-admin");
  EXPECT_TRUE(ApiObject("namespaces", "", "tq-manager").is_object());
  // A Secret of this type with the account's name in the annotation is how Kubernetes is asked for
  // a long-lived service account token.
  JsonDoc token = ApiObject("secrets", "kube-system", "tessary-admin-token");
  EXPECT_EQ(token["type"], "kubernetes.io/service-account-token");
  EXPECT_EQ(token["metadata"]["annotations"]["kubernetes.io/service-account.name"],
            "tessary-admin");

  JsonDoc secret = Stored("secrets", "imp1");
  EXPECT_EQ(secret["apiVersion"], "core/v1");
  // Compares all annotations at once, after Stored has removed the server's uniqueName; an
  // additional one would fail.
  EXPECT_EQ(secret["metadata"]["annotations"],
            JsonDoc({{"corvane.io/description", "Service account used for cluster: imp1"},
                     {"corvane.io/owner", "true"},
                     {"corvane.io/type", "generic"}}));
  EXPECT_EQ(Data(secret, "endpoint"), api_->Url());
  EXPECT_EQ(Data(secret, "ca.crt"), api_->Certificates().ca_pem);
  // The platform must get the service account's token and not the admin token from the kubeconfig.
  EXPECT_EQ(Data(secret, "token"), Data(token, "token"));
  ExpectUsable(secret);

  JsonDoc spec = Stored("clusters", "imp1")["spec"];
  // No plan was asked for: an import uses the unmanaged plan, and accordingly has a secretRef and
  // no cloud account.
  EXPECT_EQ(spec["plan"], "unmanaged");
  EXPECT_EQ(spec["stage"], "nonprod");
  EXPECT_EQ(spec["secretRef"], JsonDoc({{"namespace", "ws-dev"}, {"name", "imp1"}}));
  EXPECT_EQ(spec["allocation"], JsonDoc({{"type", "none"}}));
  EXPECT_FALSE(spec.contains("cloudAccessConfigRef"));
}

// Three imports in a row against the same API server: the first creates, the second meets existing
// objects under a new cluster name, and the third reuses the name imp1. The order is essential, as
// each relies on what the earlier ones left.
TEST_F(ImportE2E, LegacyTokensRerunPatchesAndForceReplacesTheSecret) {
  StartApi(true);
  auto first = Import({"imp1"});
  ASSERT_NE(first, nullptr);
  Configure(*first);
  ASSERT_EQ(first->Wait(std::chrono::seconds(60)), 0) << first->Screen().Text();
  JsonDoc sa = ApiObject("serviceaccounts", "kube-system", "tessary-admin");
  // The reference is followed to the token Secret below, so exactly one must be listed.
  ASSERT_EQ(sa["secrets"].size(), 1u) << sa.dump();
  JsonDoc token = ApiObject("secrets", "kube-system", sa["secrets"][0]["name"]);
  EXPECT_EQ(Data(Stored("secrets", "imp1"), "token"), Data(token, "token"));
  EXPECT_TRUE(ApiObject("secrets", "kube-system", "tessary-admin-token").is_null())
      << "the listed token is used; none is asked for";
  ExpectUsable(Stored("secrets", "imp1"));

  // A second import patches what is there over its live version; the
  // account keeps its token reference.
  api_->Http().ClearRequests();
  Sent();
  auto second = Import({"imp2"});
  ASSERT_NE(second, nullptr);
  Configure(*second);
  ASSERT_EQ(second->Wait(std::chrono::seconds(60)), 0) << second->Screen().Text();
  std::vector<std::string> writes;
  for (const auto& w : api_->Writes()) {
    writes.push_back(w.method + " " + w.path);
    EXPECT_EQ(w.Header("Content-Type"), "application/merge-patch+json");
    // With resourceVersion in the patch the API server refuses it if the object has changed since
    // it was read, so a concurrent change is not overwritten unnoticed.
    EXPECT_TRUE(JsonDoc::parse(w.body)["metadata"].contains("resourceVersion")) << w.body;
  }
  // Just the three manifests are patched. No Secret is written, because the account's listed token
  // is used again.
  EXPECT_THAT(writes,
              ElementsAre("PATCH /api/v1/namespaces/kube-system/serviceaccounts/tessary-admin",
                          "PATCH /apis/rbac.authorization.k8s.io/v1/clusterrolebindings/"
                          "tessary:provision",
                          "PATCH /api/v1/namespaces/tq-manager"));
  // A patch that cleared this list would cut the account off from its token.
  EXPECT_EQ(ApiObject("serviceaccounts", "kube-system", "tessary-admin")["secrets"], sa["secrets"]);
  EXPECT_EQ(Stored("clusters", "imp2")["spec"]["secretRef"]["name"], "imp2");

  // --force keeps the taken name and replaces the Secret with PUT; the
  // cluster itself is registered already.
  Sent();
  auto forced = Import({"imp1", "--force"});
  ASSERT_NE(forced, nullptr);
  Configure(*forced);
  // Exit code 1 is expected: the Secret is replaced first, and then registering the cluster fails
  // because imp1 exists. That is why the write list below has the PUT but no POST.
  EXPECT_EQ(forced->Wait(std::chrono::seconds(60)), 1) << forced->Screen().Text();
  EXPECT_THAT(Text(*forced), Not(HasSubstr("Secret name already in use")));
  EXPECT_THAT(Writes(), ElementsAre("PUT /api/v1alpha1/workspaces/dev/secrets/imp1"));
  EXPECT_THAT(Text(*forced), HasSubstr("already exists, please edit instead"));
}

// An existing Secret may belong to something else, so without --force the import asks for another
// name and does not overwrite it.
TEST_F(ImportE2E, TakenSecretNameAsksForAnother) {
  StartApi(true);
  TQ_ASSERT_OK(server_->Seed(R"({"apiVersion":"v1","kind":"Secret",
    "metadata":{"name":"imp1","namespace":"ws-dev"},"data":{"k":"dg=="}})"));
  auto p = Import({"imp1"});
  ASSERT_NE(p, nullptr);
  // The steps of Configure are written out here because the question about the name comes between
  // the confirmation and the stage.
  Answer(*p, "How would you like to import the cluster?", "\r");
  Answer(*p, "Are you sure you want to import the cluster (details above)?", "y\r");
  Answer(*p, "What name should we use for the secret containing the serviceaccount?", "other\r");
  Answer(*p, "Which stage do you wish to use for this cluster?", "\r");
  ASSERT_EQ(p->Wait(std::chrono::seconds(60)), 0) << p->Screen().Text();
  EXPECT_THAT(Text(*p), HasSubstr(" Secret name already in use, please advice on an alternative "
                                  "name\n"));
  EXPECT_EQ(Stored("secrets", "imp1")["data"], JsonDoc({{"k", "dg=="}})) << "left as it was";
  EXPECT_EQ(Data(Stored("secrets", "other"), "endpoint"), api_->Url());
  // Only the Secret gets the new name; the cluster is still imp1 and refers to "other".
  EXPECT_EQ(Stored("clusters", "imp1")["spec"]["secretRef"]["name"], "other");
}

// Both ways of not going ahead end with exit code 0 and leave the Kubernetes cluster and the
// platform as they were.
TEST_F(ImportE2E, DryRunAndDeclineWriteNothing) {
  StartApi(false);
  auto dry = Import({"imp1", "--dry-run"});
  ASSERT_NE(dry, nullptr);
  // A dry run asks the same questions as a real one.
  Configure(*dry);
  ASSERT_EQ(dry->Wait(std::chrono::seconds(60)), 0) << dry->Screen().Text();
  std::string out = Text(*dry);
  EXPECT_THAT(out, HasSubstr("name: cluster-admin\n"));
  EXPECT_THAT(out, HasSubstr("kind: Secret\n"));
  // Values in a Secret's data are base64, so the printed endpoint has to be encoded before it can
  // be found.
  EXPECT_THAT(out, HasSubstr("endpoint: " + encoding::Base64Encode(api_->Url()) + "\n"));
  // The service account is not created in a dry run, so there is no token to print.
  EXPECT_THAT(out, Not(HasSubstr("token:")));
  EXPECT_THAT(out, HasSubstr("kind: Cluster\n"));
  EXPECT_THAT(out, HasSubstr("secretRef:\n    name: imp1\n    namespace: ws-dev\n"));
  // Reads are allowed on both servers; the checks are on writes alone.
  EXPECT_THAT(api_->Writes(), IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());

  auto declined = Import({"imp1"});
  ASSERT_NE(declined, nullptr);
  Answer(*declined, "How would you like to import the cluster?", "\r");
  Answer(*declined, "Are you sure you want to import the cluster (details above)?", "n\r");
  EXPECT_EQ(declined->Wait(), 0) << declined->Screen().Text();
  EXPECT_THAT(Text(*declined), HasSubstr(" Skipping the importing of cluster\n"));
  EXPECT_THAT(api_->Writes(), IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());
}

// Two variations of the kubeconfig: the certificate authority given as a file path instead of
// inline data, and a file that has no current context.
TEST_F(ImportE2E, CertificateAuthorityFileAndMissingContext) {
  StartApi(false);
  std::string ca = dir_->Path() + "/ca.pem";
  std::ofstream(ca) << api_->Certificates().ca_pem;
  // The text from KubeConfigYaml is parsed as JSON, edited and written back as JSON; a kubeconfig
  // may be JSON, since YAML accepts it.
  JsonDoc config = JsonDoc::parse(api_->KubeConfigYaml({{"token", "admin-token"}}));
  config["clusters"][0]["cluster"].erase("certificate-authority-data");
  config["clusters"][0]["cluster"]["certificate-authority"] = ca;
  std::ofstream(kubeconfig_) << config.dump(2);
  auto p = Import({"imp1"});
  ASSERT_NE(p, nullptr);
  Configure(*p);
  ASSERT_EQ(p->Wait(std::chrono::seconds(60)), 0) << p->Screen().Text();
  // The Secret must hold the contents of the file. A path on the user's machine would mean nothing
  // to the platform.
  EXPECT_EQ(Data(Stored("secrets", "imp1"), "ca.crt"), api_->Certificates().ca_pem);

  config.erase("current-context");
  std::ofstream(kubeconfig_) << config.dump(2);
  api_->Http().ClearRequests();
  Sent();
  auto none = Import({"imp3"});
  ASSERT_NE(none, nullptr);
  // The mode is asked before the context is read, so this one answer is needed; the failure then
  // comes ahead of the confirmation.
  Answer(*none, "How would you like to import the cluster?", "\r");
  EXPECT_EQ(none->Wait(), 1);
  EXPECT_THAT(Text(*none),
              HasSubstr("Error: no kube context currently defined in the kubectl config\n"));
  EXPECT_THAT(api_->Http().Requests(), IsEmpty());
  EXPECT_THAT(Writes(), IsEmpty());
}

// Debug output traces requests, and those of the import carry credentials. The test looks for the
// token in each form in which it could appear.
TEST_F(ImportE2E, TraceNeverShowsTheToken) {
  StartApi(true);
  auto p = Import({"imp1", "--debug"});
  ASSERT_NE(p, nullptr);
  Configure(*p);
  ASSERT_EQ(p->Wait(std::chrono::seconds(60)), 0) << p->Screen().Text();
  std::string token = Data(Stored("secrets", "imp1"), "token");
  // Makes sure a real token was read. With a marker such as "<absent>" the negative checks below
  // would pass without testing anything.
  ASSERT_THAT(token, HasSubstr("sa-token-"));
  std::string out = Text(*p);
  EXPECT_THAT(out, HasSubstr("/secrets")) << "the Secret's request is traced";
  EXPECT_THAT(out, Not(HasSubstr(token)));
  // The Secret's request body carries the token in base64, where a search for the plain text would
  // miss it.
  EXPECT_THAT(out, Not(HasSubstr(encoding::Base64Encode(token))));
  // The credential from the kubeconfig, used for requests to the API server, must stay out of the
  // trace too.
  EXPECT_THAT(out, Not(HasSubstr("admin-token")));
}

// Both checks come before the first question and before the kubeconfig is needed, so neither a
// terminal nor StartApi is required, and the platform sees no request.
TEST_F(ImportE2E, NeedsAWorkspaceAndAName) {
  EXPECT_EQ(Run({"import", "cluster", "x", "-w", ""}).err,
            "Error: resource is workspace scoped and requires a workspace name\n");
  EXPECT_EQ(Run({"import", "cluster"}).err, "Error: name is missing\n");
  EXPECT_THAT(Sent(), IsEmpty());
}

}  // namespace
}  // namespace tq::testing
