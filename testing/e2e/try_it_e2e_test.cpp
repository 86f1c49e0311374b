// The README's "try it" commands (testing/demo/try-it) as written, and the
// demo objects (testing/demo/seed.yaml) read back and applied, against the
// local platform server program as scripts/run starts it.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>

#include "lib/json/value.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

const std::string kDemo = TQ_SOURCE_DIR "/testing/demo";

struct Step {
  std::string command;
  std::vector<std::string> expect;  // the "#>" lines below it
};

std::vector<Step> ReadSteps() {
  std::ifstream in(kDemo + "/try-it");
  std::vector<Step> steps;
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("#> ") && !steps.empty()) {
      steps.back().expect.push_back(line.substr(3));
    } else if (!line.empty() && !line.starts_with("#")) {
      steps.push_back({line, {}});
    }
  }
  return steps;
}

// tq-platform-server with the demo objects and user, as scripts/run starts it.
class DemoServer {
 public:
  Result<std::string> Start() {
    TQ_ASSIGN_OR_RETURN(
        process_, ServerProcess::Start(
                      TQ_BINARY_DIR "/tq-platform-server",
                      {"--port", "0", "--seed", kDemo + "/seed.yaml", "--user", "demo:demo"}));
    return process_->Url();
  }

  // Every stored object, as the admin endpoint lists them.
  json::Value Objects() const {
    httplib::Client client(process_->Url());
    auto res = client.Get("/_admin/objects");
    if (!res || res->status != 200) return json::Value();
    return json::Value::parse(res->body, nullptr, false);
  }

 private:
  std::unique_ptr<ServerProcess> process_;
};

class TryItE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-try-it"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    TQ_ASSERT_OK_AND_ASSIGN(url_, server_.Start());
    // The README's login by hand; scripts/run --keep leaves the same profile.
    auto login = Shell("tq login local -a " + url_ + " -u demo -p demo");
    ASSERT_EQ(login.exit_code, 0) << login.out << login.err;
  }

  // A command line as a user types it, in bash, with tq and kubectl on PATH.
  RunResult Shell(const std::string& command) {
    RunOptions o;
    o.binary = "/bin/bash";
    o.args = {"-c", command};
    o.home = dir_->Path();
    o.config = dir_->Path() + "/tessary/config";
    o.cwd = dir_->Path();
    o.env = {{"PATH", TQ_BINARY_DIR ":/usr/local/bin:/usr/bin:/bin"},
             {"KUBECONFIG", dir_->Path() + "/kubeconfig"}};
    // Nothing here waits long: a create that never settles fails the test.
    o.timeout = std::chrono::seconds(30);
    auto r = RunProcess(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  DemoServer server_;
  std::unique_ptr<TempDir> dir_;
  std::string url_;
};

TEST_F(TryItE2E, CommandsWorkAsWritten) {
  std::vector<Step> steps = ReadSteps();
  ASSERT_FALSE(steps.empty()) << "no commands in " << kDemo << "/try-it";
  const bool kubectl = access("/usr/bin/kubectl", X_OK) == 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    if (!kubectl && step.command.find("kubectl") != std::string::npos) {
      GTEST_SKIP() << "kubectl is not installed";
    }
    auto r = Shell(step.command);
    // Each step builds on the ones before it.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_FALSE(r.timed_out);
    for (const auto& want : step.expect) {
      EXPECT_NE((r.out + r.err).find(want), std::string::npos) << "wanted " << want << " in:\n"
                                                               << r.out << r.err;
    }
  }
}

// Every tq or kubectl command the README shows is a step of try-it, so the
// test above runs it; its other commands are the scripts.
TEST(TryItReadme, EveryCommandIsAStep) {
  std::set<std::string> steps;
  for (const Step& s : ReadSteps()) steps.insert(s.command);
  const std::set<std::string> scripts = {"scripts/run", "scripts/test", "scripts/run --keep",
                                         ". build/demo/env", "scripts/run --install"};
  std::istringstream in(ReadFile(TQ_SOURCE_DIR "/README.md"));
  bool code = false;
  int commands = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("```")) {
      code = !code;
      continue;
    }
    if (!code || line.empty()) continue;
    // A comment after the command is the README's, not the shell's.
    std::string command = line.substr(0, line.find("  #"));
    while (command.ends_with(' ')) command.pop_back();
    ++commands;
    if (command.starts_with("tq ") || command.starts_with("kubectl ")) {
      EXPECT_TRUE(steps.contains(command)) << command << " is not a step of testing/demo/try-it";
    } else {
      EXPECT_TRUE(scripts.contains(command)) << command << " is run by no test";
    }
  }
  EXPECT_GT(commands, 0);
}

// The number of objects in seed.yaml: one top-level kind each.
size_t SeedObjects() {
  std::istringstream in(ReadFile(kDemo + "/seed.yaml"));
  size_t n = 0;
  for (std::string line; std::getline(in, line);) n += line.starts_with("kind: ");
  return n;
}

TEST_F(TryItE2E, DemoObjectsComeBackUnchanged) {
  const size_t objects = SeedObjects();
  const json::Value before = server_.Objects();
  ASSERT_EQ(before.size(), objects);

  // Each object as `get -o yaml` shows it; a namespace claim is shown by
  // its namespace on the cluster.
  const std::string gets[] = {"workspace demo",
                              "stage dev",
                              "stage prod",
                              "cluster dev-eks",
                              "cluster prod-aks",
                              "namespace apps -c dev-eks",
                              "stage nonprod",
                              "channel regular",
                              "clusterplan eks-dev",
                              "clusterplan aks-prod",
                              "clusterplan gke",
                              "cloudaccessconfig aws-dev",
                              "cloudaccessconfig azure-prod",
                              "cloudaccessconfig gcp-nonprod",
                              "accessrole namespace.admin",
                              "accessrole namespace.edit",
                              "accessrole cluster.view",
                              "application myapp",
                              "appenv myapp-dev"};
  ASSERT_EQ(std::size(gets), objects) << "a demo object without a case here";
  for (const std::string& get : gets) {
    SCOPED_TRACE(get);
    auto r = Shell("tq get " + get + " -o yaml > object.yaml && tq apply -f object.yaml");
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" no changes"), std::string::npos) << r.out;
  }

  auto r = Shell("tq export --scope all -p all && tq apply -f all");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  size_t unchanged = 0;
  for (size_t at = r.out.find(" no changes"); at != std::string::npos;
       at = r.out.find(" no changes", at + 1)) {
    ++unchanged;
  }
  EXPECT_EQ(unchanged, objects) << r.out;
  // Status, versions and all: nothing was written.
  EXPECT_EQ(server_.Objects(), before);
}

TEST_F(TryItE2E, KubeconfigGivesKubectlTheReadyCluster) {
  if (access("/usr/bin/kubectl", X_OK) != 0) GTEST_SKIP() << "kubectl is not installed";
  auto r = Shell("tq kubeconfig --non-interactive");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Cluster: prod-aks is still pending"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Imported 1 clusters"), std::string::npos) << r.out;
  auto names = Shell("kubectl config get-contexts -o name");
  ASSERT_EQ(names.exit_code, 0) << names.err;
  EXPECT_EQ(names.out, "demo.dev-eks\n");
  auto server = Shell(
      "kubectl config view -o jsonpath='{.clusters[?(@.name==\"demo.dev-eks\")].cluster.server}'");
  ASSERT_EQ(server.exit_code, 0) << server.err;
  EXPECT_EQ(server.out, "https://dev-eks.demo.invalid");
}

// Access as the platform grants it: a binding of the role for the caller,
// in force, and kubectl switched to the cluster and namespace.
TEST_F(TryItE2E, AccessLeavesABindingInForceAndTheKubectlContext) {
  auto r = Shell("tq access cluster dev-eks apps --role namespace.admin");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  int bindings = 0;
  for (const auto& o : server_.Objects()) {
    if (o.value("resource", "") != "accessrolebindings") continue;
    ++bindings;
    const json::Value& b = o["object"];
    EXPECT_EQ(b["spec"]["accessRoleRef"], "namespace.admin");
    EXPECT_EQ(b["spec"]["subject"]["name"], "demo");
    EXPECT_EQ(b["spec"]["clusterRef"]["name"], "dev-eks");
    EXPECT_EQ(b["spec"]["namespaceClaimRef"], "dev-eks-apps");
    EXPECT_EQ(b["status"]["status"], "Success");
  }
  EXPECT_EQ(bindings, 1);
  auto sessions = Shell("tq sessions");
  ASSERT_EQ(sessions.exit_code, 0) << sessions.err;
  EXPECT_NE(sessions.out.find("namespace.admin.dev-eks.apps.demo-"), std::string::npos)
      << sessions.out;
  if (access("/usr/bin/kubectl", X_OK) != 0) GTEST_SKIP() << "kubectl is not installed";
  auto context = Shell(
      "kubectl config current-context && kubectl config view --minify -o "
      "jsonpath='{.contexts[0].context.namespace}'");
  ASSERT_EQ(context.exit_code, 0) << context.err;
  EXPECT_EQ(context.out, "demo.dev-eks\napps");
}

// The README's access without a namespace: on a terminal tq asks for it
// among the cluster's claims, and Enter takes the demo's one.
TEST_F(TryItE2E, AccessAsksForTheNamespaceOnATerminal) {
  PtyOptions o;
  o.argv = {TQ_BINARY_DIR "/tq", "access", "cluster", "dev-eks", "--role", "namespace.admin"};
  o.env = {{"HOME", dir_->Path()},
           {"TESSARY_CONFIG", dir_->Path() + "/tessary/config"},
           {"KUBECONFIG", dir_->Path() + "/kubeconfig"},
           {"TERM", "xterm"}};
  TQ_ASSERT_OK_AND_ASSIGN(auto p, PtyProcess::Start(std::move(o)));
  ASSERT_TRUE(p->WaitForText("Which namespace would you like to use")) << p->Screen().Text();
  ASSERT_TRUE(p->Send("\r").ok());
  EXPECT_EQ(p->Wait(std::chrono::seconds(30)), 0) << p->Output();
  EXPECT_NE(
      p->Output().find("Current kubectl context set to demo.dev-eks and namespace set to apps"),
      std::string::npos)
      << p->Output();
}

// The examples of the help of create cluster, access, assume and sessions,
// with the demo workspace for <workspace>, work on the demo as written, in
// this order (the help's cluster "dev" and namespace "web" made first by
// its own examples).
TEST_F(TryItE2E, HelpExamplesWorkOnTheDemo) {
  const struct {
    std::string command, expect;
  } cases[] = {
      {"tq get clusterplans gke -o yaml", "provider: GKE"},
      {"tq get cloudaccessconfig -w demo", "gcp-nonprod"},
      {"tq create cluster dev --plan gke --stage nonprod --cloud-access gcp-nonprod -w demo",
       "Successfully provisioned the resource: \"dev\""},
      {"tq get cluster dev -o yaml -w demo", "status: Success"},
      {"tq create namespace web --cluster dev", "Successfully provisioned"},
      {"tq access cluster dev web --role namespace.admin",
       "Current kubectl context set to demo.dev and namespace set to web"},
      {"tq access env myapp dev --role namespace.edit",
       "Current kubectl context set to demo.dev-eks and namespace set to apps"},
      {"tq access cluster dev web --role namespace.admin --no-context-change",
       "use kubectl --context demo.dev [commands]"},
      {"tq assume namespace.admin --cluster dev --namespace web",
       "Successfully assumed access to cluster dev with role namespace.admin"},
      {"tq kubeconfig --cluster dev --namespace web", "Current kubectl context set to demo.dev"},
      {"tq sessions --all", "namespace.edit.dev-eks.apps.demo-"},
      {"tq sessions --revoke --role namespace.admin", "Deleted the session: namespace.admin.dev."},
      {"tq sessions --revoke --all-mine", "Deleted the session: namespace.edit.dev-eks.apps.demo-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    auto r = Shell(c.command);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.expect), std::string::npos) << r.out << r.err;
  }
  // Every session revoked.
  auto left = Shell("tq sessions -o json");
  ASSERT_EQ(left.exit_code, 0) << left.err;
  EXPECT_EQ(left.out.find("accessRoleRef"), std::string::npos) << left.out;
}

// A cluster from a demo plan is made as the platform makes one: stored
// "Pending", then "Success", in the workspace's cloud account for the
// plan's cloud.
TEST_F(TryItE2E, CreateClusterFromADemoPlan) {
  auto r = Shell("tq create cluster mine --plan eks-dev --stage dev");
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("to provision"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Successfully provisioned the resource: \"mine\""), std::string::npos)
      << r.out;
  bool found = false;
  for (const auto& o : server_.Objects()) {
    if (o.value("resource", "") != "clusters" || o["object"]["metadata"]["name"] != "mine") {
      continue;
    }
    found = true;
    EXPECT_EQ(o["object"]["spec"]["cloudAccessConfigRef"]["name"], "aws-dev");
    EXPECT_EQ(o["object"]["spec"]["provider"], "EKS");
    EXPECT_EQ(o["object"]["status"]["status"], "Success");
  }
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace tq::testing
