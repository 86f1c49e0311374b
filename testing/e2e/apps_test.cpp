// Applications, environments, components and deployment: the built tq
// against the local platform server, and kubectl building an ejected tree.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::Fault;
using platform::PlatformServer;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// Application full has a component and shop has none, which decides whether a delete asks. The
// plans differ in one rule each: fixed has a region policy that is not editable, listed allows two
// regions, open allows any, elsewhere is allocated to another workspace, and mine includes dev.
// Cluster c1 is referenced but not seeded.
constexpr std::string_view kAppsSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"nonprod"}},
  {"apiVersion":"app.corvane.io/v2beta1","kind":"Application","metadata":{"name":"shop","namespace":"ws-dev"},
   "spec":{"name":"shop","cloud":"gcp"},"status":{"status":"Success"}},
  {"apiVersion":"app.corvane.io/v2beta1","kind":"Application","metadata":{"name":"full","namespace":"ws-dev"},
   "spec":{"name":"full","cloud":"aws","components":[{"name":"ui","type":"Container"}]},"status":{"status":"Success"}},
  {"apiVersion":"app.corvane.io/v2beta1","kind":"AppEnv","metadata":{"name":"shop-dev","namespace":"ws-dev"},
   "spec":{"name":"dev","application":"shop","cloud":"gcp","stage":"nonprod","namespace":"",
           "clusterRef":{"group":"compute.corvane.io","version":"v2beta1","kind":"Cluster","namespace":"ws-dev","name":"c1"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"fixed"},
   "spec":{"allocation":{"type":"all"},"summary":"s","template":{"region":"eu-west-2"},
           "policies":[{"path":"spec.region"}]}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"listed"},
   "spec":{"allocation":{"type":"all"},"summary":"s","template":{"region":"eu-west-2"},
           "policies":[{"path":"spec.nodePools","editable":true},
                       {"path":"spec.region","editable":true,"enum":["eu-west-1","eu-west-2"]}]}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"open"},
   "spec":{"allocation":{"type":"all"},"summary":"s","template":{"region":"eu-west-2"},
           "policies":[{"path":"spec.region","editable":true}]}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"elsewhere"},
   "spec":{"allocation":{"type":"workspaces","workspaces":["other"]},"summary":"s","template":{}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"ClusterPlan","metadata":{"name":"mine"},
   "spec":{"allocation":{"type":"workspaces","workspaces":["other","dev"]},"summary":"s","template":{}}}
]})";

// Returns -1 when stat fails, so a missing file cannot match an expected mode. The mask 07777
// keeps the setuid, setgid and sticky bits, so an unexpected one of those fails the comparison
// too.
int Mode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Builds one entry of the eject or prepare list. The keys are capitalised, and the name is the
// file path relative to the output directory.
JsonDoc Manifest(std::string name, std::string data) {
  return JsonDoc{{"Name", std::move(name)}, {"Data", std::move(data)}};
}

// Runs tq as a user whose profile already selects workspace dev, so commands need -w only to
// change or clear it. Tests seed extra objects, run a command, then compare the recorded requests
// and the stored objects with what they expect.
class AppsE2E : public ::testing::Test {
 protected:
  // Some tests call this again for each case to get a fresh directory and server, so it has to
  // replace all state by itself. The server starts before the config is written because the config
  // holds its URL. The log is cleared last, so tests can assert that nothing was sent.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-apps"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kAppsSeed));
    // New objects report success at once, so the creation waits end.
    for (std::string res : {"applications", "appenvs", "appcomponents", "accessrolebindings"}) {
      server_->AddProgression({res, "dev", "*", "status.status", {"Success"}, 1});
    }
    config_ = dir_->Path() + "/config";
    WriteConfig("token: good-token");
    server_->ClearRequests();
  }

  // The text lands after four spaces under the user entry, so credentials of several lines must
  // bring their own indentation for each further line. Calling it again replaces the whole file
  // while the server stays the same.
  void WriteConfig(const std::string& credentials) {
    std::ofstream out(config_);
    out << "users:\n  local:\n    " << credentials << "\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
  }

  // Runs without a terminal and with the temporary directory as working directory, so relative
  // paths such as out/ or saved end up there. As in the apply tests, a nonzero exit code is a
  // result and not a failure of this helper.
  RunResult Run(std::vector<std::string> args, std::string stdin_text = "") {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.cwd = dir_->Path();
    o.stdin_text = std::move(stdin_text);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // An empty method selects every request, reads included. The query is appended when there is
  // one, for example "DELETE /api/v1alpha1/workspaces/dev/applications/full?force=true".
  std::vector<std::string> Sent(std::string_view method = "") {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      if (method.empty() || r.method == method) {
        out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
      }
    }
    return out;
  }

  // Matches the end of the path, so "/applications/shop/deploy" finds the deploy request but not
  // the later one ending in "/deploystatus".
  std::vector<std::string> Bodies(std::string_view method, std::string_view path_end) {
    std::vector<std::string> out;
    for (const auto& r : server_->Requests()) {
      if (r.method == method && r.path.ends_with(path_end)) out.push_back(r.body);
    }
    return out;
  }

  // Stores both lists in one object under the application's name: eject is what --eject gets, and
  // prepare is what a deploy dry run gets. Tests leave the list they do not use empty.
  void SeedManifests(const std::string& app, const JsonDoc& eject, const JsonDoc& prepare) {
    JsonDoc obj = {{"resource", "appmanifests"},
                   {"workspace", "dev"},
                   {"object",
                    {{"kind", "AppManifests"},
                     {"metadata", {{"name", app}}},
                     {"eject", {{"items", eject}}},
                     {"prepare", {{"items", prepare}}}}}};
    TQ_ASSERT_OK(server_->Seed(obj.dump()));
  }

  void SeedDeployStatus(const std::string& env, const JsonDoc& answers) {
    JsonDoc obj = {
        {"resource", "appdeploystatus"},
        {"workspace", "dev"},
        {"object",
         {{"kind", "AppDeployStatus"}, {"metadata", {{"name", env}}}, {"answers", answers}}}};
    TQ_ASSERT_OK(server_->Seed(obj.dump()));
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

// ---- create application ----------------------------------------------------

TEST_F(AppsE2E, CreateApplicationSendsOnlyTheListedFieldsAndWaitsDespiteNoWait) {
  auto r = Run({"create", "application", "myapp", "-c", "aws", "-d", "my shop", "--no-wait"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto bodies = Bodies("POST", "/workspaces/dev/applications");
  ASSERT_EQ(bodies.size(), 1u);
  JsonDoc sent = JsonDoc::parse(bodies[0]);
  // Go's object metadata writes an unset creation time as null.
  EXPECT_TRUE(sent["metadata"].contains("creationTimestamp"));
  EXPECT_TRUE(sent["metadata"]["creationTimestamp"].is_null());
  sent["metadata"].erase("creationTimestamp");
  // A status may be absent or hold only an empty string; anything more would mean the client sent
  // a result that belongs to the server. It is removed so that the next comparison can cover the
  // whole object.
  if (sent.contains("status")) {
    EXPECT_EQ(sent["status"], JsonDoc::parse(R"({"status":""})")) << "no status values";
    sent.erase("status");
  }
  // Comparing the whole object makes any additional field fail, and not only a wrong value in a
  // known one.
  EXPECT_EQ(sent, JsonDoc::parse(R"({"apiVersion":"app.corvane.io/v2beta1","kind":"Application",
    "metadata":{"name":"myapp","namespace":"ws-dev"},
    "spec":{"name":"myapp","description":"my shop","cloud":"aws"}})"));
  // --no-wait was passed, yet the message has to be the one for a finished resource and not the
  // one for a mere request.
  EXPECT_THAT(r.out, HasSubstr("Successfully provisioned the resource"));
  EXPECT_THAT(r.out, Not(HasSubstr("Successfully requested")));
}

TEST_F(AppsE2E, CreateApplicationRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The first case lacks both workspace and name, which shows that the workspace is checked first.
  // An explicit empty -w overrides the profile's dev. The third case names an application that is
  // already seeded.
  const Case cases[] = {
      {{"create", "application", "-w", "", "-c", "aws"},
       "resource is workspace scoped and requires a workspace name"},
      {{"create", "application", "-c", "aws"}, "name is missing"},
      {{"create", "application", "shop", "-c", "aws"}, "failed to request application - "},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    EXPECT_THAT(r.err, HasSubstr("Error: " + c.err)) << c.args.back();
  }
  auto no_cloud = Run({"create", "application", "x"});
  EXPECT_EQ(no_cloud.exit_code, 1);
  EXPECT_THAT(no_cloud.err, HasSubstr("cloud"));
  // This covers the duplicate name too: shop is refused without a POST ever being sent.
  EXPECT_THAT(Sent("POST"), IsEmpty());
}

TEST_F(AppsE2E, CreateApplicationDryRunPrintsYamlAndSendsNothing) {
  auto r = Run({"create", "application", "myapp", "-c", "aws", "-w", "ws1", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("---\n")) << r.out;
  // The workspace name gets the prefix ws- to form its namespace, so workspace ws1 gives ws-ws1.
  EXPECT_THAT(r.out, HasSubstr("namespace: ws-ws1"));
  EXPECT_THAT(r.out, HasSubstr("name: myapp"));
  EXPECT_THAT(r.out, HasSubstr("cloud: aws"));
  // Without a method this includes reads, so the dry run has to work without contacting the server
  // at all.
  EXPECT_THAT(Sent(), IsEmpty());
}

// ---- delete application ----------------------------------------------------

TEST_F(AppsE2E, DeleteApplicationAsksOnlyWhenItHasComponents) {
  struct Case {
    std::string name;
    std::vector<std::string> flags;
    std::string answer;  // typed at the question; empty: no question
    bool deleted;
  };
  // Only full has components and leads to a question, and just y deletes. A dry run still asks,
  // while --confirm and --force skip the question. Application shop goes without one.
  const Case cases[] = {
      {"full", {}, "n\r", false},
      {"full", {}, "no\r", false},
      {"full", {}, "\r", false},  // the default is no
      {"full", {}, "y\r", true},
      {"full", {"--dry-run"}, "n\r", false},
      {"full", {"--confirm"}, "", true},
      {"full", {"--force"}, "", true},
      {"shop", {}, "", true},
  };
  for (const auto& c : cases) {
    // Earlier cases may have deleted the application, so the seed is stored again. The log is
    // cleared afterwards to count only this case's DELETE requests.
    TQ_ASSERT_OK(server_->Seed(kAppsSeed));
    server_->ClearRequests();
    std::vector<std::string> args = {"delete", "application", c.name};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    const std::string label = c.name + " " + c.answer;
    // Without an expected question the command runs without a terminal. With one it needs a pseudo
    // terminal, because tq does not accept an answer from a pipe.
    if (c.answer.empty()) {
      auto r = Run(args);
      EXPECT_EQ(r.exit_code, 0) << label << r.err;
      EXPECT_THAT(r.out, Not(HasSubstr("Are you sure"))) << label;
    } else {
      PtyOptions o;
      o.argv = {TqBinaryPath()};
      o.argv.insert(o.argv.end(), args.begin(), args.end());
      o.env = {{"HOME", dir_->Path()}, {"TESSARY_CONFIG", config_}, {"TERM", "xterm"}};
      auto p = PtyProcess::Start(std::move(o));
      ASSERT_TRUE(p.ok()) << p.error().Text();
      ASSERT_TRUE((*p)->WaitForText("Are you sure you wish to delete the application full"))
          << (*p)->Output();
      ASSERT_TRUE((*p)->Send(c.answer).ok());
      // Declining is a normal outcome, so the exit code is 0 for every answer.
      EXPECT_EQ((*p)->Wait(), 0) << label << (*p)->Output();
    }
    EXPECT_EQ(Sent("DELETE").size(), c.deleted ? 1u : 0u) << label;
    EXPECT_EQ(server_->Get("applications", "dev", c.name).has_value(), !c.deleted) << label;
    if (c.flags.size() == 1 && c.flags[0] == "--force") {
      EXPECT_THAT(Sent("DELETE"),
                  ElementsAre("DELETE /api/v1alpha1/workspaces/dev/applications/full?force=true"));
    }
  }
  // A question that cannot be asked deletes nothing.
  server_->ClearRequests();
  // The piped y must not count as consent: the command fails and sends no DELETE.
  auto piped = Run({"delete", "application", "full"}, "y\n");
  EXPECT_EQ(piped.exit_code, 1);
  EXPECT_THAT(Sent("DELETE"), IsEmpty());
}

TEST_F(AppsE2E, DeleteApplicationDryRunReadsAndSendsOneDelete) {
  auto r = Run({"delete", "application", "full", "--dry-run", "--cascade", "--confirm"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The exact list shows one read, which finds out about components, and one DELETE carrying both
  // flags as query parameters. The server validates the deletion and keeps the object.
  EXPECT_THAT(Sent(),
              ElementsAre("GET /api/v1alpha1/workspaces/dev/applications/full",
                          "DELETE /api/v1alpha1/workspaces/dev/applications/full?cascade=true&"
                          "dryRun=All"));
  // The body of the DELETE is the application's name as a JSON string, followed by a newline.
  EXPECT_THAT(Bodies("DELETE", "/full"), ElementsAre("\"full\"\n"));
  EXPECT_THAT(r.out, HasSubstr("Resource \"full\" deletion validated (dry run)"));
  EXPECT_TRUE(server_->Get("applications", "dev", "full").has_value());
}

TEST_F(AppsE2E, DeleteApplicationRefusals) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Here a missing name is reported before a missing workspace, the reverse of the order in create
  // application. Cases that leave out both depend on this.
  const Case cases[] = {
      {{"delete", "application", "-w", ""}, "name is missing"},
      {{"delete", "application", "x", "-w", ""},
       "resource is workspace scoped and requires a workspace name"},
      {{"delete", "application", "gone"},
       "failed to get application: gone does not exist in workspace dev"},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Error: " + c.err + "\n");
  }
  EXPECT_THAT(Sent("DELETE"), IsEmpty());
}

// ---- create appenv -----------------------------------------------------------

TEST_F(AppsE2E, CreateAppEnvNames) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: created under `name`
    std::string name;
    std::string app;
    std::string env;
  };
  // A name is split at its dash: shop-dev2 gives application shop and environment dev2. More than
  // one dash is refused even when -a and -e would settle it, but without a name the environment
  // may contain a dash, so shop and qa-1 become shop-qa-1. Fields left out of a case are empty
  // strings.
  const Case cases[] = {
      {{"shop-dev2"}, "", "shop-dev2", "shop", "dev2"},
      {{"my-shop-dev"}, "name (if supplied) must be of the format app-env"},
      {{"my-shop-dev", "-a", "my-shop", "-e", "dev"},
       "name (if supplied) must be of the format app-env"},
      {{"shop-dev3", "-a", "other", "-e", "dev3"},
       "name prefix and suffix must match --app (-a) and --env (-e)"},
      {{"-a", "shop"}, "specify either name or --app (-a) and --env (-e)"},
      {{"-a", "shop", "-e", "qa-1"}, "", "shop-qa-1", "shop", "qa-1"},
  };
  for (const auto& c : cases) {
    // Cleared for each case, so that the check for no requests covers this command alone.
    server_->ClearRequests();
    std::vector<std::string> args = {"create", "appenv", "-s", "nonprod", "-c", "c1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, "Error: " + c.err + "\n") << c.args[0];
      EXPECT_THAT(Sent(), IsEmpty()) << "checked before any request";
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto stored = server_->Get("appenvs", "dev", c.name);
    ASSERT_TRUE(stored.has_value()) << c.name;
    JsonDoc env = JsonDoc::parse(*stored);
    EXPECT_EQ(env["spec"]["application"], c.app);
    EXPECT_EQ(env["spec"]["name"], c.env);
    EXPECT_EQ(env["spec"]["cloud"], "gcp") << "copied from the application";
    // A cluster given without a workspace part belongs to the current workspace, so c1 resolves to
    // namespace ws-dev.
    EXPECT_EQ(env["spec"]["clusterRef"]["namespace"], "ws-dev");
    EXPECT_EQ(env["spec"]["clusterRef"]["name"], "c1");
  }
}

TEST_F(AppsE2E, CreateAppEnvPlansRegionsStagesAndClusters) {
  struct Case {
    std::vector<std::string> args;
    std::string err;  // empty: accepted
  };
  // The region is compared with the plan's policy. Plan fixed accepts only its template value
  // eu-west-2, listed accepts its two enum values, and open accepts even anywhere-1. An allocation
  // to named workspaces has to contain dev. Plan and existing cluster are alternatives, and a
  // region makes sense only with a plan.
  const Case cases[] = {
      {{"-p", "fixed", "--region", "eu-west-2"}, ""},
      {{"-p", "fixed", "--region", "us-east-1"},
       "the specified plan does not allow the region to be changed - only eu-west-2 allowed"},
      {{"-p", "listed", "--region", "eu-west-1"}, ""},
      {{"-p", "listed", "--region", "us-east-1"},
       "the specified plan does not allow the specified region - allowed values: [eu-west-1 "
       "eu-west-2]"},
      {{"-p", "open", "--region", "anywhere-1"}, ""},
      {{"-p", "elsewhere"},
       "the requested plan is not allocated to the current workspace, please choose another plan"},
      {{"-p", "mine"}, ""},
      {{"-p", "nosuch"}, "ClusterPlan: \"nosuch\" not found"},
      {{"-c", "c1", "--region", "eu-west-2"},
       "region can only be specified when specifying a plan, not with an existing cluster"},
      {{}, "specify either --cluster (-c) or --plan (-p)"},
      {{"-c", "c1", "-s", "gone"}, "Stage: \"gone\" not found"},
  };
  for (const auto& c : cases) {
    // The common arguments already contain -s nonprod. The last case adds a second -s, and the
    // expected error about stage gone shows that the later value wins.
    std::vector<std::string> args = {"create", "appenv", "shop-x", "-s", "nonprod", "--dry-run"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    // The label reads the first two arguments, so a case that is not empty needs at least two.
    std::string label = c.args.empty() ? "none" : c.args[0] + " " + c.args[1];
    if (c.err.empty()) {
      EXPECT_EQ(r.exit_code, 0) << label << r.err;
      EXPECT_THAT(r.out, HasSubstr("name: shop-x")) << label;
    } else {
      EXPECT_EQ(r.exit_code, 1) << label;
      EXPECT_EQ(r.err, "Error: " + c.err + "\n") << label;
    }
  }
  // The log is not cleared between cases, so this covers all of them.
  EXPECT_THAT(Sent("POST"), IsEmpty()) << "dry runs send nothing";
}

// The form other.c9 means cluster c9 in workspace other, which becomes namespace ws-other. No such
// cluster is seeded and the command still succeeds, so the reference is stored without checking
// that the cluster exists.
TEST_F(AppsE2E, CreateAppEnvClusterOfAnotherWorkspaceAndWildcardCerts) {
  auto r =
      Run({"create", "appenv", "shop-prod", "-s", "nonprod", "-c", "other.c9", "--wildcard-certs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // If the object was not stored, the empty document makes the comparisons below fail with a
  // readable message instead of a parse exception.
  JsonDoc env = JsonDoc::parse(server_->Get("appenvs", "dev", "shop-prod").value_or("{}"));
  EXPECT_EQ(env["spec"]["clusterRef"]["namespace"], "ws-other");
  EXPECT_EQ(env["spec"]["clusterRef"]["name"], "c9");
  EXPECT_EQ(env["metadata"]["annotations"]["corvane.io/wildcardCert"], "true");

  // The dry run still has to read the application, so an unknown one is an error here as well.
  auto missing_app =
      Run({"create", "appenv", "nope-dev", "-s", "nonprod", "-c", "c1", "--dry-run"});
  EXPECT_EQ(missing_app.exit_code, 1);
  EXPECT_THAT(missing_app.err, HasSubstr("Error: unable to get application nope - "));
  auto no_ws = Run({"create", "appenv", "shop-dev", "-s", "nonprod", "-c", "c1", "-w", ""});
  EXPECT_EQ(no_ws.err, "Error: resource is workspace scoped and requires a workspace name\n");
}

// ---- create appcomponent -------------------------------------------------------

TEST_F(AppsE2E, CreateAppComponentTypes) {
  struct Case {
    std::vector<std::string> args;
    std::string err;   // empty: created
    std::string spec;  // the expected spec
  };
  // The type is matched without regard to case and sent in its canonical spelling, so
  // CLOUDRESOURCE becomes CloudResource. The error cases also fix the order of checks: a cloud
  // resource without a plan reports that before the unwanted image, and own manifests with both
  // flags report the image first.
  const Case cases[] = {
      {{"--type", "container", "--image", "nginx:1"},
       "",
       R"({"name":"web","application":"shop","type":"Container",
           "container":{"containers":[{"name":"container-0","image":"nginx:1"}]}})"},
      {{"--type", "CLOUDRESOURCE", "--plan", "bucket"},
       "",
       R"({"name":"web","application":"shop","type":"CloudResource",
           "cloudResource":{"plan":"bucket","variables":null}})"},
      {{"--type", "OwnManifests"},
       "",
       R"({"name":"web","application":"shop","type":"OwnManifests"})"},
      {{"--type", "container"}, "must provide --image to create a container component"},
      {{"--type", "container", "--image", "x", "--plan", "p"},
       "--plan cannot be provided for a container component"},
      {{"--type", "cloudresource", "--image", "x"},
       "must provide --plan to create a cloudresource component"},
      {{"--type", "cloudresource", "--plan", "p", "--image", "x"},
       "--image cannot be provided for a cloudresource component"},
      {{"--type", "ownmanifests", "--image", "x", "--plan", "p"},
       "--image cannot be provided for an ownmanifests component"},
      {{"--type", "ownmanifests", "--plan", "p"},
       "--plan cannot be provided for an ownmanifests component"},
      {{"--type", "helm"},
       "component type must be one of: CloudResource, Container, or OwnManifests"},
      {{"--type", ""},
       "specify the component type, must be one of: CloudResource, Container, or OwnManifests"},
  };
  for (const auto& c : cases) {
    // Each successful case creates the same component, shop-web, so every case needs a fresh
    // server. It also empties the log before the POST checks.
    SetUp();
    std::vector<std::string> args = {"create", "appcomponent", "web", "-a", "shop"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    const std::string label = c.args[1];
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, "Error: " + c.err + "\n") << label;
      EXPECT_THAT(Sent("POST"), IsEmpty()) << label;
      continue;
    }
    ASSERT_EQ(r.exit_code, 0) << label << r.err;
    auto bodies = Bodies("POST", "/workspaces/dev/appcomponents");
    ASSERT_EQ(bodies.size(), 1u) << label;
    JsonDoc sent = JsonDoc::parse(bodies[0]);
    // The object name joins application and component, while spec.name keeps only web.
    EXPECT_EQ(sent["metadata"]["name"], "shop-web");
    // The container block's settings record is always written, empty.
    if (sent["spec"].contains("container")) sent["spec"]["container"].erase("securityContext");
    EXPECT_EQ(sent["spec"], JsonDoc::parse(c.spec)) << label;
  }
  // No image is given either, so this shows that the application is looked up before the container
  // flags are checked.
  auto no_app = Run({"create", "appcomponent", "web", "-a", "nope", "--type", "container"});
  EXPECT_EQ(no_app.err, "Error: Application: \"nope\" not found\n");
  auto no_name = Run({"create", "appcomponent", "-a", "shop", "--type", "ownmanifests"});
  EXPECT_EQ(no_name.err, "Error: name is missing\n");
}

// ---- deploy ------------------------------------------------------------------

const char* kDeployment =
    "apiVersion: apps/v1\nkind: Deployment\nmetadata:\n  name: ui\nspec:\n  replicas: 1\n"
    "  selector:\n    matchLabels:\n      app: ui\n  template:\n    metadata:\n      labels:\n"
    "        app: ui\n    spec:\n      containers:\n      - name: ui\n        image: nginx:1\n";

// A small but buildable tree: dev is an overlay that refers to ../base and adds a name prefix.
// That reference sits inside the file's content; the manifest names themselves stay within the
// output directory.
JsonDoc EjectTree() {
  return JsonDoc::array(
      {Manifest("base/kustomization.yaml",
                "apiVersion: kustomize.config.k8s.io/v1beta1\nkind: Kustomization\nresources:\n"
                "- ui-deployment.yaml\n"),
       Manifest("base/ui-deployment.yaml", kDeployment),
       Manifest("dev/kustomization.yaml",
                "apiVersion: kustomize.config.k8s.io/v1beta1\nkind: Kustomization\n"
                "namePrefix: dev-\nresources:\n- ../base\n")});
}

TEST_F(AppsE2E, EjectToPathBuildsWithKustomizeWithTheGivenModes) {
  SeedManifests("shop", EjectTree(), JsonDoc::array());
  ::umask(0);  // what the program asks for is what the files get
  // tq inherits the umask of the test process. The umask applies to the whole process, so it is
  // put back right after the run, before an ASSERT can leave the test early.
  auto r = Run({"deploy", "application", "shop", "shop-dev", "--eject", "--path", "out/"});
  ::umask(022);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Kustomize manifests ejected to \"out\"\n"));
  EXPECT_THAT(r.out, HasSubstr("Apply your ejected manifests using kubectl apply -k out/dev\n"));
  const std::string out = dir_->Path() + "/out";
  // The empty string checks the output directory itself, which has to get the same mode as the
  // directories below it.
  for (std::string d : {"", "/base", "/dev"}) EXPECT_EQ(Mode(out + d), 0750) << d;
  for (std::string f :
       {"/base/kustomization.yaml", "/base/ui-deployment.yaml", "/dev/kustomization.yaml"}) {
    EXPECT_EQ(Mode(out + f), 0644) << f;
  }
  EXPECT_EQ(ReadFile(out + "/base/ui-deployment.yaml"), kDeployment);
  EXPECT_THAT(Sent("POST"),
              ElementsAre("POST /api/v1alpha1/workspaces/dev/applications/shop/eject"))
      << "no role, no deployment";

  // Building the overlay with kubectl proves that the written tree resolves its references. The
  // name dev-ui can appear only when the overlay's prefix was applied to the base deployment.
  RunOptions k;
  k.binary = "/usr/bin/kubectl";
  k.args = {"kustomize", out + "/dev"};
  auto built = RunProcess(k);
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built->exit_code, 0) << built->err;
  EXPECT_THAT(built->out, HasSubstr("name: dev-ui"));
  EXPECT_THAT(built->out, HasSubstr("image: nginx:1"));
}

TEST_F(AppsE2E, EjectWithoutPathPrintsTheTree) {
  SeedManifests("shop",
                JsonDoc::array({Manifest("base/a.yaml", "kind: A\n\n\n"),
                                Manifest("dev/b.yaml", "kind: B\n")}),
                JsonDoc::array());
  auto r = Run({"deploy", "app", "shop", "dev", "--eject"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Each manifest is followed by one extra newline and its own trailing newlines are kept: the
  // three after kind: A plus the separator make four before the next header.
  EXPECT_THAT(r.out, HasSubstr("Kustomize manifests generated for application \"shop\":\n"
                               "\n# base/a.yaml\nkind: A\n\n\n\n# dev/b.yaml\nkind: B\n\n"));
}

TEST_F(AppsE2E, DryRunPrintsManifestsByteForByte) {
  // The percent signs, %s and braces would change or break the output if the content were ever
  // used as a format string.
  SeedManifests("shop", JsonDoc::array(),
                JsonDoc::array({Manifest("ui-config.yaml",
                                         "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: ui\n"
                                         "data:\n  ratio: 100%\n  fmt: \"%s %d {}\"\n"),
                                Manifest("ui.yaml", std::string(kDeployment) + "\n\n")}));
  auto r = Run({"deploy", "application", "shop", "dev", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The second manifest was seeded with two extra newlines at its end, but the expected text has
  // none of them: printing trims trailing blank lines. The comparison covers the full output, so
  // no other message may appear in a dry run that prints manifests.
  EXPECT_EQ(r.out,
            "---\n# ui-config.yaml\n\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: ui\n"
            "data:\n  ratio: 100%\n  fmt: \"%s %d {}\"\n---\n# ui.yaml\n\n" +
                std::string(kDeployment));
  EXPECT_THAT(Bodies("POST", "/applications/shop/prepare"),
              ElementsAre("{\"appEnv\":\"dev\",\"components\":[]}\n"));

  auto saved = Run({"deploy", "application", "shop", "dev", "--dry-run", "-p", "saved"});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_THAT(saved.out, HasSubstr("Component manifests saved to \"saved\""));
  // In contrast to printing, saving keeps the content as it came, including the extra newlines at
  // the end.
  EXPECT_EQ(ReadFile(dir_->Path() + "/saved/ui.yaml"), std::string(kDeployment) + "\n\n");
  EXPECT_FALSE(std::filesystem::exists(dir_->Path() + "/saved/base")) << "only eject makes these";
}

TEST_F(AppsE2E, HostileManifestNamesWriteNothing) {
  // The names cover a parent path, an absolute path, a drive path, a network path, a path that
  // climbs out after entering base, and an empty name.
  const std::string names[] = {"../x", "/etc/x", "C:\\x", "\\\\h\\s\\x", "base/../../x", ""};
  for (const auto& name : names) {
    // In the eject list a valid manifest comes before the bad one. Since nothing at all may be
    // written, every name has to be checked before the first file is created.
    SeedManifests("shop",
                  JsonDoc::array({Manifest("base/kustomization.yaml", "kind: Kustomization\n"),
                                  Manifest(name, "kind: ConfigMap\n")}),
                  JsonDoc::array({Manifest(name, "kind: ConfigMap\n")}));
    for (std::string mode : {"--eject", "--dry-run"}) {
      // The output lies two levels deep so that an escape is caught: from out/deep, both ../x and
      // base/../../x would end up as out/x, and out must not exist afterwards.
      auto r = Run({"deploy", "application", "shop", "dev", mode, "--path", "out/deep"});
      EXPECT_EQ(r.exit_code, 1) << name << mode;
      EXPECT_THAT(r.err, HasSubstr("refusing manifest name")) << name;
      EXPECT_FALSE(std::filesystem::exists(dir_->Path() + "/out")) << name << mode;
      EXPECT_FALSE(std::filesystem::exists(dir_->Path() + "/x")) << name;
    }
  }
}

TEST_F(AppsE2E, DeployArgumentsOverridesAndBodies) {
  struct Case {
    std::vector<std::string> args;
    std::string err;   // empty: deployed
    std::string body;  // the deploy request, byte for byte
  };
  // Positional arguments and flags do not mix freely: with -a shop, a single dev still leaves the
  // environment unset. Repeated overrides merge by component, so a=b=img1 and a=d=img2 become
  // {"a":{"b":"img1","d":"img2"}}. A component image with a second equals sign, such as
  // ui=reg/x=y, is refused.
  const Case cases[] = {
      {{"shop", "dev"}, "", R"({"appEnv":"dev","components":[]})"},
      {{"shop", "shop-dev", "--only", "a,b", "--component-tag", "a=v1", "--image-tag", "v2",
        "--force", "--remove"},
       "",
       R"({"appEnv":"dev","components":["a","b"],"imageTag":"v2","componentImageTags":{"a":"v1"},"force":true,"remove":true})"},
      {{"-a", "shop", "dev", "--component-container-image", "a=b=img1",
        "--component-container-image", "a=d=img2", "--component-image", "x=img:1",
        "--component-container-tag", "a=b=t"},
       "must set an argument for application environment"},
      {{"--application", "shop", "--env", "dev", "--component-container-image", "a=b=img1",
        "--component-container-image", "a=d=img2", "--component-image", "x=img:1",
        "--component-container-tag", "a=b=t"},
       "",
       R"({"appEnv":"dev","components":[],"images":{"x":"img:1"},"componentContainerImages":{"a":{"b":"img1","d":"img2"}},"componentContainerTags":{"a":{"b":"t"}}})"},
      {{}, "must set an argument for application name"},
      {{"shop", "dev", "--eject", "--dry-run"}, "cannot use `--eject` and `--dry-run`"},
      {{"shop", "dev", "--component-tag", "ui"},
       "invalid image tag - must be in format COMPONENT=TAG, e.g. ui=v1.2.4"},
      {{"shop", "dev", "--component-image", "ui=reg/x=y"},
       "invalid image - must be in format COMPONENT=IMAGE, e.g. "
       "ui=registry.example.com/team/ui or ui=registry.example.com/team/ui:v1.2.4"},
      {{"shop", "dev", "--component-container-tag", "ui=v1"},
       "invalid image - must be in format COMPONENT=CONTAINER=IMAGE, e.g. ui=container=v1.2.4 or "
       "ui=container=v1.2.4"},
      {{"shop", "dev", "-w", ""}, "resource is workspace scoped and requires a workspace name"},
  };
  for (const auto& c : cases) {
    server_->ClearRequests();
    // --no-role keeps role bindings out of these runs, so the expected requests are those of the
    // deployment itself.
    std::vector<std::string> args = {"deploy", "application", "--no-role"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    const std::string label = c.args.empty() ? "none" : c.args[0] + " " + c.args.back();
    if (!c.err.empty()) {
      EXPECT_EQ(r.err, "Error: " + c.err + "\n") << label;
      // Arguments are checked completely before the first request, reads included.
      EXPECT_THAT(Sent(), IsEmpty()) << label;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << label << r.err;
    // Comparing text instead of parsed JSON also fixes the key order and shows that unset options
    // are left out, while components is written even when it is empty.
    EXPECT_THAT(Bodies("POST", "/applications/shop/deploy"), ElementsAre(c.body + "\n")) << label;
    // The short name dev and the full name shop-dev lead to the same requests: the body carries
    // dev, while the status path uses the full environment name.
    EXPECT_THAT(Sent("POST"),
                ElementsAre("POST /api/v1alpha1/workspaces/dev/applications/shop/deploy",
                            "POST /api/v1alpha1/workspaces/dev/appenvs/shop-dev/"
                            "deploystatus"))
        << label;
  }
}

TEST_F(AppsE2E, DeployComponentAddsItsPrefixBeforeParsing) {
  // The component from --component is put in front of each value: img:2 is treated as ui=img:2 and
  // c=v1 as ui=c=v1. It also replaces --only, so x does not appear in the request.
  auto r = Run({"deploy", "appcomponent", "shop", "dev", "--no-role", "--component", "ui", "--only",
                "x", "--image", "img:2", "--container-tag", "c=v1", "--image-tag", "v3"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(
      Bodies("POST", "/applications/shop/deploy"),
      ElementsAre(
          R"({"appEnv":"dev","components":["ui"],"imageTag":"v3","images":{"ui":"img:2"},"componentContainerTags":{"ui":{"c":"v1"}}})"
          "\n"));
  EXPECT_THAT(r.out, HasSubstr("Deploying application shop to environment dev (component ui) "
                               "using image tag v3..."));

  // With the prefix, v1 becomes ui=v1, which lacks the container part. That is why the message
  // shows the three-part format although the user typed only one part.
  auto bad =
      Run({"deploy", "component", "shop", "dev", "--component", "ui", "--container-tag", "v1"});
  EXPECT_EQ(bad.err,
            "Error: invalid image - must be in format COMPONENT=CONTAINER=IMAGE, e.g. "
            "ui=container=v1.2.4 or ui=container=v1.2.4\n");
  auto none = Run({"deploy", "component", "shop", "dev"});
  EXPECT_EQ(none.err, "Error: specify which component to deploy using --component\n");
}

TEST_F(AppsE2E, EmptyManifestListFails) {
  // No manifests are seeded for shop here. The hint goes to standard output and the error itself
  // to standard error.
  auto r = Run({"deploy", "application", "shop", "dev", "--dry-run"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.out, HasSubstr("No manifests generated - check that this application has "
                               "components defined"));
  EXPECT_EQ(r.err, "Error: no manifests available\n");
}

// ---- deployment role ---------------------------------------------------------

constexpr std::string_view kClusterRef =
    R"({"group":"compute.corvane.io","version":"v2beta1","kind":"Cluster","namespace":"ws-dev","name":"c1"})";

// Builds a binding with the defaults that make it match: user admin, role namespace.edit and
// cluster c1. The values are joined into the JSON without escaping, so they must not contain
// quotes. The cluster reference is inserted as an object and not as a string.
std::string Binding(std::string name, std::string claim, std::string expiration,
                    std::string_view cluster_ref = kClusterRef, std::string kind = "User",
                    std::string role = "namespace.edit") {
  return R"({"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRoleBinding",
    "metadata":{"name":")" +
         name + R"(","namespace":"ws-dev"},"spec":{"accessRoleRef":")" + role +
         R"(","clusterRef":)" + std::string(cluster_ref) + R"(,"namespaceClaimRef":")" + claim +
         R"(","expiration":")" + expiration + R"(","subject":{"kind":")" + kind +
         R"(","name":"admin"}},"status":{"status":"Success"}})";
}

TEST_F(AppsE2E, DeploymentRoleReusedOrCreated) {
  constexpr std::string_view kOther =
      R"({"group":"compute.corvane.io","version":"v2beta1","kind":"Cluster","namespace":"ws-dev","name":"c2"})";
  struct Case {
    std::string label;
    std::vector<std::string> bindings;
    bool reused;
  };
  // The first case matches in everything; the next four each change one property, namely
  // expiration, claim, cluster or role. One difference is enough for the held binding to be passed
  // over and a new one requested.
  const Case cases[] = {
      {"held", {Binding("b1", "shop-dev", "2999-01-01T00:00:00Z")}, true},
      {"expired", {Binding("b1", "shop-dev", "2001-01-01T00:00:00Z")}, false},
      {"other claim", {Binding("b1", "shop-qa", "2999-01-01T00:00:00Z")}, false},
      {"other cluster", {Binding("b1", "shop-dev", "2999-01-01T00:00:00Z", kOther)}, false},
      {"other role",
       {Binding("b1", "shop-dev", "2999-01-01T00:00:00Z", kClusterRef, "User", "namespace.view")},
       false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    // A binding created by the previous case would match in the next one, so each case starts with
    // a fresh server.
    SetUp();
    for (const auto& b : c.bindings) TQ_ASSERT_OK(server_->Seed(b));
    server_->ClearRequests();
    auto r = Run({"deploy", "application", "shop", "dev"});
    ASSERT_EQ(r.exit_code, 0) << c.label << r.err;
    EXPECT_THAT(Sent("GET"),
                ::testing::Contains("GET /api/v1alpha1/workspaces/dev/accessrolebindings?role="
                                    "namespace.edit&subject=admin&subjectkind=User"))
        << c.label;
    auto created = Bodies("POST", "/workspaces/dev/accessrolebindings");
    if (c.reused) {
      EXPECT_THAT(r.out, HasSubstr("Deployment role available")) << c.label;
      EXPECT_THAT(created, IsEmpty()) << c.label;
      continue;
    }
    ASSERT_EQ(created.size(), 1u) << c.label;
    JsonDoc b = JsonDoc::parse(created[0]);
    std::string name = b["metadata"]["name"];
    EXPECT_TRUE(name.starts_with("namespace.edit.shop-dev-deploy.admin-")) << name;
    // The generated name ends in five more characters that cannot be predicted, so only the prefix
    // and the total length are checked.
    EXPECT_EQ(name.size(), std::string("namespace.edit.shop-dev-deploy.admin-").size() + 5);
    EXPECT_EQ(b["metadata"]["namespace"], "ws-dev");
    EXPECT_EQ(b["spec"]["accessRoleRef"], "namespace.edit");
    EXPECT_EQ(b["spec"]["namespaceClaimRef"], "shop-dev");
    EXPECT_EQ(b["spec"]["clusterRef"], JsonDoc::parse(kClusterRef));
    // The subject is sent empty, although the lookup before it filtered by admin and User.
    EXPECT_EQ(b["spec"]["subject"], JsonDoc::parse(R"({"kind":"","name":""})"));
    // The expiration depends on the time of the run, so only its presence is checked.
    EXPECT_TRUE(b["spec"].contains("expiration"));
    EXPECT_THAT(r.out, HasSubstr("No active deployment role, requesting temporary role binding "
                                 "for the default deployment role namespace.edit\n"))
        << c.label;
    EXPECT_THAT(r.out, HasSubstr("Deployment role ready")) << c.label;
    EXPECT_THAT(r.out, HasSubstr("Deployment applied")) << c.label;
  }
}

TEST_F(AppsE2E, DeploymentRoleRefusedSkippedOrNotAsked) {
  Fault denied;
  denied.method = "POST";
  denied.path = "workspaces/dev/accessrolebindings";
  denied.status = 403;
  denied.message = "admission webhook \"policy\" denied the request: not allowed";
  // Makes the server answer the creation of a binding with 403, so the run reaches the refusal of
  // the role.
  server_->AddFault(denied);
  auto r = Run({"deploy", "application", "shop", "dev", "--deploy-role", "ns.deployer"});
  EXPECT_EQ(r.exit_code, 1);
  // The exact text shows that the server's own reason is replaced by advice that names the
  // requested role.
  EXPECT_EQ(
      r.err,
      "Error: you do not have permission to assume the role: ns.deployer\n\nSelect another "
      "role using --deploy-role or ask a workspace owner or administrator to grant you access "
      "to the ns.deployer role\n");
  EXPECT_THAT(r.out, HasSubstr("requesting temporary role binding for role ns.deployer\n"));
  // The role comes before the deployment: when it is refused, no deploy request may follow.
  EXPECT_THAT(Bodies("POST", "/deploy"), IsEmpty());

  server_->ClearRequests();
  auto no_role = Run({"deploy", "application", "shop", "dev", "--no-role"});
  EXPECT_EQ(no_role.exit_code, 0) << no_role.err;
  // Without a role there is no need to know the user, so the identity lookup has to be absent too.
  for (const auto& s : Sent()) {
    EXPECT_THAT(s, Not(HasSubstr("whoami")));
    EXPECT_THAT(s, Not(HasSubstr("accessrolebindings")));
  }

  // A token profile skips the role unless one is named.
  std::string token = server_->IssueToken("robot", std::chrono::hours(1));
  std::string access = server_->IssueToken("robot", std::chrono::hours(1), true);
  // The second and third lines carry six spaces of their own, so that they nest under identity in
  // the config.
  WriteConfig("identity:\n      token: " + token + "\n      refresh-token: " + access);
  server_->ClearRequests();
  auto skipped = Run({"deploy", "application", "shop", "dev"});
  EXPECT_EQ(skipped.exit_code, 0) << skipped.err;
  for (const auto& s : Sent()) EXPECT_THAT(s, Not(HasSubstr("accessrolebindings")));

  server_->ClearRequests();
  auto named = Run({"deploy", "application", "shop", "dev", "--deploy-role", "x"});
  EXPECT_EQ(named.exit_code, 0) << named.err;
  // A named role brings the lookup back for a token profile, with the token's name as subject and
  // AccessToken instead of User as its kind.
  EXPECT_THAT(Sent("GET"),
              ::testing::Contains("GET /api/v1alpha1/workspaces/dev/accessrolebindings?"
                                  "role=x&subject=robot&subjectkind=AccessToken"));
}

}  // namespace
}  // namespace tq::testing
