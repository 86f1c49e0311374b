// Time-limited access through the tq binary against the local platform
// server: the binding sent, kubectl's view of the configuration written, the
// questions on a terminal, and sessions listed and revoked.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <re2/re2.h>

#include <fstream>
#include <sstream>

#include "lib/base/time.h"
#include "lib/json/value.h"
#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;

// Compared with the whole request path, so a binding sent to another workspace's path is not
// counted.
constexpr const char* kBindings = "/api/v1alpha1/workspaces/team1/accessrolebindings";
// A terminal sends a carriage return for the Enter key, not a newline.
constexpr const char* kEnter = "\r";

// Returns the 32 raw digest bytes, not hex. That is enough here, where digests are only compared
// with each other to show that a file did not change.
std::string Sha256(const std::string& text) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d);
  return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

// Holds one workspace, one ready cluster, one role and one namespace claim. Tests lean on these
// counts: the import summary expects 1 cluster, and the terminal tests press Enter without
// choosing between entries. Objects of workspace "team1" sit in namespace "ws-team1".
constexpr std::string_view kAccessSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"team1"},"spec":{"key":"team1"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"dev","namespace":"ws-team1"},
   "spec":{"provider":"EKS"},
   "status":{"status":"Success","authProxyEndpoint":"127.0.0.1:6443",
     "conditions":[{"type":"AuthProxyReady","status":"True","lastTransitionTime":"2024-01-01T00:00:00Z","reason":"","name":""}]}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRole","metadata":{"name":"namespace.admin","namespace":"ws-team1"},
   "spec":{"description":"Administers one namespace","rules":[]}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"web","namespace":"ws-team1"},
   "spec":{"name":"web","cluster":{"name":"dev","kind":"Cluster","namespace":"ws-team1"}}}
]})";

// Gives each test its own server, home directory, tq configuration and kubeconfig path. Tests act
// through Run, then check the effect from two sides: Posts shows what reached the server, and
// Kubectl shows how kubectl itself reads the file that tq wrote.
class AccessE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-access"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    config_ = dir_->Path() + "/tessary";
    // Only the path is set here. The file does not exist until WriteKubeconfig or a program under
    // test creates it, which lets a test check that no kubeconfig was written.
    kube_ = dir_->Path() + "/kubeconfig";
    platform::Options opts;
    opts.users = {{"Dev_User1", "secret", {"team1"}}};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kAccessSeed));
    // The platform puts a new binding in force at once.
    server_->AddProgression({"accessrolebindings", "team1", "*", "status.status", {"Success"}, 1});
  }

  // Signs in through the binary itself, so later runs find the sign-in under config_. The recorded
  // requests are cleared afterwards so that tests see none of the login's traffic.
  void SignIn() {
    auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "Dev_User1", "-p", "secret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    server_->ClearRequests();
  }

  // The zone is a full POSIX rule, so it needs no zone database: five hours behind UTC, with
  // daylight time from the second Sunday in March to the first Sunday in November. Printed times
  // therefore end in EST or EDT on any build machine.
  std::vector<std::pair<std::string, std::string>> Env() const {
    return {{"KUBECONFIG", kube_}, {"TZ", "EST5EDT,M3.2.0,M11.1.0"}};
  }

  // A program that could not be run fails the test here and yields a default result. A non-zero
  // exit is not a failure at this level; callers check exit_code themselves, since they know what
  // to expect.
  RunResult Run(std::vector<std::string> args) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.home = dir_->Path();
    o.env = Env();
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Runs the installed kubectl on the same kubeconfig that tq is given, so the file is judged by
  // its real reader. The fixed path means the tests need kubectl at that place.
  RunResult Kubectl(std::vector<std::string> args) {
    RunOptions o;
    o.binary = "/usr/bin/kubectl";
    o.args = std::move(args);
    o.home = dir_->Path();
    o.config = config_;
    o.env = {{"KUBECONFIG", kube_}};
    auto r = RunProcess(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // The output keeps kubectl's trailing newline, so expected values are written as "team1.dev\n".
  std::string CurrentContext() { return Kubectl({"config", "current-context"}).out; }

  // Binding creations in the order the server recorded them, counted since the last ClearRequests.
  std::vector<RecordedRequest> Posts() const {
    std::vector<RecordedRequest> out;
    for (auto& r : server_->Requests()) {
      if (r.method == "POST" && r.path == kBindings) out.push_back(r);
    }
    return out;
  }

  // Replaces the kubeconfig with one holding a single unrelated context that is also current. A
  // test can then tell an added entry from a switched context, and see that foreign entries
  // survive.
  void WriteKubeconfig() {
    std::ofstream(kube_) << "apiVersion: v1\nkind: Config\nclusters:\n- name: other\n  cluster:\n"
                            "    server: https://other.example\ncontexts:\n- name: other\n"
                            "  context: {cluster: other, user: someone}\nusers:\n- name: someone\n"
                            "  user: {token: x}\ncurrent-context: other\n";
  }

  std::unique_ptr<TempDir> dir_;
  std::string config_, kube_;
  std::unique_ptr<PlatformServer> server_;
};

// Follows one grant from end to end: the binding posted, the messages printed, and the context and
// namespace kubectl ends up with.
TEST_F(AccessE2E, ClusterAccessSendsOneBindingAndSwitchesKubectl) {
  SignIn();
  // Taken before the run, so the expiry computed inside it cannot be based on an earlier time.
  const auto before = std::chrono::system_clock::now();
  auto r = Run({"access", "cluster", "dev", "web", "--role", "namespace.admin", "-w", "team1"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;

  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  auto body = json::Value::parse(posts[0].body, nullptr, false);
  ASSERT_TRUE(body.is_object()) << posts[0].body;
  const std::string name = body["metadata"]["name"];
  // The name joins role, cluster, namespace and user, then a random-looking suffix of five
  // characters. The user part must fit an object name, so "Dev_User1" appears as "dev-user1". The
  // suffix alphabet has no vowels and no 0, 1 or 3.
  EXPECT_TRUE(RE2::FullMatch(
      name, R"(namespace\.admin\.dev\.web\.dev-user1-[bcdfghjklmnpqrstvwxz2456789]{5})"))
      << name;
  auto expiry = ParseRFC3339(body["spec"]["expiration"].get<std::string>());
  ASSERT_TRUE(expiry.ok());
  // No duration is passed, so this checks the default of eight hours. With a start at 12:00:00.7
  // the base is floored to 12:00:00, and expiries from 19:59:59 to 20:01:00 pass: one second of
  // slack below, a minute above for a slow run.
  const auto eight_hours = std::chrono::floor<std::chrono::seconds>(before) + std::chrono::hours(8);
  EXPECT_GE(*expiry, eight_hours - std::chrono::seconds(1));
  EXPECT_LE(*expiry, eight_hours + std::chrono::seconds(60));
  auto golden = json::Value::parse(
      ReadFile(TQ_SOURCE_DIR "/testing/e2e/testdata/access_binding.json"), nullptr, false);
  ASSERT_TRUE(golden.is_object());
  // Name and expiry differ from run to run and were checked above, so they are copied into the
  // expected body. The comparison then covers the rest exactly, and a missing or additional field
  // fails it.
  golden["metadata"]["name"] = name;
  golden["spec"]["expiration"] = body["spec"]["expiration"];
  EXPECT_EQ(body, golden) << body.dump(2);

  // Expiry in local time with the zone's abbreviation.
  EXPECT_TRUE(
      RE2::PartialMatch(r.out, R"(Access to cluster dev with role namespace\.admin granted until: )"
                               R"(\d\d [A-Z][a-z]{2} \d\d \d\d:\d\d E[SD]T\n)"))
      << r.out;
  EXPECT_NE(r.out.find("Current kubectl context set to team1.dev and namespace set to web\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Imported"), std::string::npos) << "kubeconfig's lines are not shown";

  EXPECT_EQ(CurrentContext(), "team1.dev\n");
  // --minify cuts the view down to the current context, so the namespace found is the one kubectl
  // would use. The jsonpath output has no trailing newline, unlike that of current-context.
  EXPECT_EQ(Kubectl({"config", "view", "--minify", "-o", "jsonpath={..namespace}"}).out, "web");
}

// Here the cluster lives in workspace "other" while the claim stays in "team1". The claim's object
// name, "shared-web", differs from its namespace, "web", so the test can tell which of the two the
// binding refers to.
TEST_F(AccessE2E, ClusterOfAnotherWorkspaceUsesThatWorkspacesContext) {
  TQ_ASSERT_OK(server_->Seed(R"({"items":[
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"shared","namespace":"ws-other"},
     "spec":{"provider":"EKS"},
     "status":{"status":"Success","authProxyEndpoint":"127.0.0.1:6443",
       "conditions":[{"type":"AuthProxyReady","status":"True","lastTransitionTime":"2024-01-01T00:00:00Z","reason":"","name":""}]}},
    {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"shared-web","namespace":"ws-team1"},
     "spec":{"name":"web","cluster":{"name":"shared","kind":"Cluster","namespace":"ws-other"}}}]})"));
  SignIn();
  // "other.shared" names workspace and cluster together, while -w still decides where the binding
  // is posted.
  auto r =
      Run({"access", "cluster", "other.shared", "web", "--role", "namespace.admin", "-w", "team1"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  auto posts = Posts();
  ASSERT_EQ(posts.size(), 1u);
  auto body = json::Value::parse(posts[0].body, nullptr, false);
  EXPECT_EQ(body["spec"]["clusterRef"]["namespace"], "ws-other");
  EXPECT_EQ(body["spec"]["clusterRef"]["name"], "shared");
  // The command line said "web"; the binding must carry the name of the claim that stands for that
  // namespace on this cluster.
  EXPECT_EQ(body["spec"]["namespaceClaimRef"], "shared-web");
  EXPECT_NE(r.out.find("Current kubectl context set to other.shared and namespace set to web\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CurrentContext(), "other.shared\n");
}

TEST_F(AccessE2E, DryRunSendsNothingAndLeavesKubeconfig) {
  SignIn();
  WriteKubeconfig();
  // Hashed before the run, so even a rewrite with the same meaning but other bytes would show.
  const std::string hash = Sha256(ReadFile(kube_));
  auto r = Run(
      {"access", "cluster", "dev", "web", "--role", "namespace.admin", "-w", "team1", "--dry-run"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Posts().empty());
  EXPECT_EQ(Sha256(ReadFile(kube_)), hash);
  EXPECT_NE(r.out.find("kind: AccessRoleBinding\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  accessRoleRef: namespace.admin\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  namespaceClaimRef: web\n"), std::string::npos) << r.out;
  // Keys sorted, as the YAML printer writes them.
  EXPECT_LT(r.out.find("apiVersion:"), r.out.find("kind:"));
  EXPECT_LT(r.out.find("metadata:"), r.out.find("spec:"));
}

// The binding is still sent and the context still written; what the flag holds back is the switch,
// so "other" stays current beside the new entry.
TEST_F(AccessE2E, NoContextChangeKeepsTheCurrentContext) {
  SignIn();
  WriteKubeconfig();
  auto r = Run({"access", "cluster", "dev", "web", "--role", "namespace.admin", "-w", "team1",
                "--no-context-change"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(
                "Context configured, to access cluster use kubectl --context team1.dev [commands]"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(CurrentContext(), "other\n");
  EXPECT_EQ(Kubectl({"config", "get-contexts", "-o", "name"}).out, "other\nteam1.dev\n");
  EXPECT_EQ(Posts().size(), 1u);
}

// Covers a profile whose stored token is an access token, run without a role: kubeconfig entries
// are written, but no binding is posted and no role is looked up.
TEST_F(AccessE2E, AccessTokenProfileWithoutRoleWritesEntriesOnly) {
  const std::string access_token =
      server_->IssueToken("Dev_User1", std::chrono::hours(1), /*exchange=*/true);
  // Writes the configuration by hand in place of SignIn. The profile carries workspace "team1",
  // which is why the commands below pass no -w.
  std::ofstream(config_)
      << "users:\n  at:\n    identity:\n      refresh-token: " << access_token
      << "\ncurrent-profile: at\nprofiles:\n  at:\n    user: at\n    server: at\n"
      << "    workspace: team1\nservers:\n  at:\n    server: " << server_->Url() << "\n";
  WriteKubeconfig();
  struct Case {
    std::vector<std::string> args;
    std::string out;  // a line the run prints
    std::string context;
  };
  // The order matters, because the cases share one kubeconfig: the first must find and leave
  // "other" current, and the second then switches it. Reversed, the import would start from
  // "team1.dev" and its check would fail.
  const Case cases[] = {
      // No cluster: every ready cluster is written, the context stays, and
      // kubeconfig's summary is the closing word.
      {{"access", "cluster"}, "Imported 1 clusters into your kubeconfig", "other\n"},
      {{"access", "cluster", "dev"}, "Current kubectl context set to team1.dev\n", "team1.dev\n"},
  };
  // A dry run without a binding to show changes nothing.
  const std::string hash = Sha256(ReadFile(kube_));
  auto dry = Run({"access", "cluster", "dev", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_EQ(Sha256(ReadFile(kube_)), hash);
  for (const auto& c : cases) {
    auto r = Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // Both searches must hit the same place: the first "team1." has to be the start of
    // "team1.dev". A stray "team1." earlier in the output would give the first search a smaller
    // index. Output with neither passes too, as both return npos.
    EXPECT_EQ(r.out.find("team1."), r.out.find("team1.dev")) << "never a lone workspace: " << r.out;
    EXPECT_EQ(CurrentContext(), c.context);
    // Holds after both cases: the second run reuses the entry the first one wrote and adds no
    // duplicate.
    EXPECT_EQ(Kubectl({"config", "get-contexts", "-o", "name"}).out, "other\nteam1.dev\n");
  }
  EXPECT_TRUE(Posts().empty());
  // Nothing was cleared in this test, so this looks at the requests of the dry run and both cases
  // together. "/accessroles" does not match the path of the bindings, "/accessrolebindings".
  for (const auto& q : server_->Requests()) {
    EXPECT_EQ(q.path.find("/accessroles"), std::string::npos) << "no role was looked up";
  }
}

// Gives no cluster, role or namespace, so the command has to ask for the three in turn. It runs on
// a pseudo-terminal because Run offers no way to answer.
TEST_F(AccessE2E, QuestionsOnATerminalInOrder) {
  SignIn();
  PtyOptions o;
  o.argv = {TQ_BINARY_DIR "/tq", "access", "cluster", "-w", "team1"};
  o.env = {{"HOME", dir_->Path()}, {"TESSARY_CONFIG", config_}, {"TERM", "xterm"}};
  for (auto& kv : Env()) o.env.push_back(kv);
  // A wide screen leaves room for long lines such as the closing message, 65 characters, which is
  // searched for in one piece.
  o.cols = 120;
  TQ_ASSERT_OK_AND_ASSIGN(auto p, PtyProcess::Start(std::move(o)));
  const char* questions[] = {"Cluster to assume access to", "Which role would you like to use",
                             "Which namespace would you like to use"};
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(p->WaitForText(questions[i])) << p->Output();
    if (i == 1) {
      // The role's details come from its JSON through the field names.
      EXPECT_TRUE(p->WaitForText("$ tq get role namespace.admin -o yaml")) << p->Output();
      EXPECT_TRUE(p->WaitForText("Administers one namespace")) << p->Output();
      EXPECT_TRUE(p->WaitForText("ws-team1")) << p->Output();
    }
    // The program is waiting for an answer at this point, so a later question in the output would
    // mean that it asked ahead. After the first question two are checked, after the last none.
    for (size_t later = i + 1; later < 3; ++later) {
      EXPECT_EQ(p->Output().find(questions[later]), std::string::npos) << questions[later];
    }
    TQ_ASSERT_OK(p->Send(kEnter));
  }
  ASSERT_TRUE(p->WaitForText("namespace set to web")) << p->Output();
  // Waiting for the exit first means the output, the requests and the kubeconfig checked below are
  // final.
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(p->Output().find("Current kubectl context set to team1.dev and namespace set to web"),
            std::string::npos);
  EXPECT_EQ(Posts().size(), 1u);
  EXPECT_EQ(CurrentContext(), "team1.dev\n");
}

// Cluster and namespace are given as flags, leaving the role as the one question. The second half
// repeats the request with the role named and --dry-run, and counts what is read from the server.
TEST_F(AccessE2E, AssumeAsksTheRoleAndDryRunWaitsForNothing) {
  SignIn();
  PtyOptions o;
  o.argv = {TQ_BINARY_DIR "/tq", "assume", "--cluster", "dev", "--namespace", "web", "-w", "team1"};
  o.env = {{"HOME", dir_->Path()}, {"TESSARY_CONFIG", config_}, {"TERM", "xterm"}};
  for (auto& kv : Env()) o.env.push_back(kv);
  o.cols = 120;
  TQ_ASSERT_OK_AND_ASSIGN(auto p, PtyProcess::Start(std::move(o)));
  ASSERT_TRUE(p->WaitForText("Which role would you like to use")) << p->Output();
  TQ_ASSERT_OK(p->Send(kEnter));
  ASSERT_TRUE(p->WaitForText("(expiration")) << p->Output();
  EXPECT_EQ(p->Wait(), 0);
  EXPECT_NE(
      p->Output().find("Successfully assumed access to cluster dev with role namespace.admin"),
      std::string::npos);
  ASSERT_EQ(Posts().size(), 1u);

  // Drops the first run's binding and reads, so the counts below belong to the dry run.
  server_->ClearRequests();
  auto dry = Run({"assume", "namespace.admin", "--cluster", "dev", "--namespace", "web", "-w",
                  "team1", "--dry-run"});
  ASSERT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_NE(dry.out.find("kind: AccessRoleBinding\n"), std::string::npos) << dry.out;
  EXPECT_TRUE(Posts().empty());
  int cluster_reads = 0;
  for (const auto& q : server_->Requests()) {
    // Adds 1 for a read of exactly this cluster; a listing of clusters has a shorter path and adds
    // 0.
    cluster_reads += q.path == "/api/v1alpha1/workspaces/team1/clusters/dev";
  }
  EXPECT_EQ(cluster_reads, 1) << "the lookup, and no proxy wait";
}

TEST_F(AccessE2E, SessionsQueriesAndTable) {
  SignIn();
  struct Case {
    std::vector<std::string> flags;
    std::vector<std::pair<std::string, std::string>> want;  // decoded, in order
  };
  // The first two cases show that a comma list and a repeated flag give the same query. The last
  // shows that --all-mine wins when both are given: the subject is the signed-in user, not "*".
  const Case cases[] = {
      {{"--role", "a,b"},
       {{"role", "a"}, {"role", "b"}, {"subject", "Dev_User1"}, {"subjectkind", "User"}}},
      {{"--role", "a", "--role", "b"},
       {{"role", "a"}, {"role", "b"}, {"subject", "Dev_User1"}, {"subjectkind", "User"}}},
      {{"--all"}, {{"subject", "*"}, {"subjectkind", "User"}}},
      {{"--all", "--all-mine"}, {{"subject", "Dev_User1"}, {"subjectkind", "User"}}},
  };
  for (const auto& c : cases) {
    server_->ClearRequests();
    std::vector<std::string> args{"sessions", "-w", "team1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& q : server_->Requests()) {
      if (q.method != "GET" || q.path != kBindings) continue;
      // Pairs from each matching request go into one list, so a second query would double it and
      // fail the comparison, and no query at all would leave it empty.
      for (const auto& [k, v] : q.params) got.emplace_back(k, v);
      // Checks the raw text as well as the decoded pairs: it must open with the first expected
      // key, "role=" or "subject=".
      EXPECT_TRUE(q.query.starts_with(c.want.front().first + "=")) << q.query;
    }
    EXPECT_EQ(got, c.want);
  }
  // The raw query of the first case, keys sorted and "role" repeated.
  server_->ClearRequests();
  ASSERT_EQ(Run({"sessions", "-w", "team1", "--role", "a,b"}).exit_code, 0);
  for (const auto& q : server_->Requests()) {
    if (q.path == kBindings) {
      EXPECT_EQ(q.query, "role=a&role=b&subject=Dev_User1&subjectkind=User");
    }
  }

  // A session without a claim shows "-" for its namespace.
  TQ_ASSERT_OK(server_->Seed(R"({"items":[
    {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRoleBinding",
     "metadata":{"name":"s1","namespace":"ws-team1"},
     "spec":{"accessRoleRef":"cluster.view","clusterRef":{"name":"dev"},
             "subject":{"kind":"User","name":"Dev_User1"},"expiration":"2030-01-01T00:00:00Z"}}]})"));
  auto table = Run({"sessions", "-w", "team1"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_TRUE(RE2::PartialMatch(table.out,
                                R"(NAME\s+ROLE\s+CLUSTER\s+NAMESPACE\s+USER\s+EXPIRES AT\s+AGE)"))
      << table.out;
  // The expiry is printed in UTC as stored, although the run's zone is Eastern; the message after
  // a grant uses local time instead. The age depends on when the test runs, so any text without
  // blanks is accepted.
  EXPECT_TRUE(RE2::PartialMatch(
      table.out, R"(s1\s+cluster\.view\s+dev\s+-\s+Dev_User1\s+2030-01-01T00:00:00Z\s+\S+)"))
      << table.out;
}

// Unlike access cluster, assume leaves kubectl alone: the kubeconfig path was never written, so
// kubectl lists no contexts.
TEST_F(AccessE2E, AssumeThenRevokeEverything) {
  SignIn();
  auto a =
      Run({"assume", "namespace.admin", "--cluster", "dev", "--namespace", "web", "-w", "team1"});
  ASSERT_EQ(a.exit_code, 0) << a.err;
  EXPECT_NE(a.out.find("Successfully assumed access to cluster dev with role namespace.admin "
                       "(expiration "),
            std::string::npos)
      << a.out;
  EXPECT_TRUE(Kubectl({"config", "get-contexts", "-o", "name"}).out.empty()) << "no kubeconfig";
  ASSERT_EQ(Posts().size(), 1u);

  auto revoke = Run({"sessions", "--revoke", "-w", "team1"});
  ASSERT_EQ(revoke.exit_code, 0) << revoke.err;
  // Stops after the namespace part of the name, because the end of it changes with each run.
  EXPECT_TRUE(RE2::PartialMatch(revoke.out, R"(Deleted the session: namespace\.admin\.dev\.web\.)"))
      << revoke.out;
  // A second revoke shows that the session is really gone from the server, and that having nothing
  // to revoke still counts as success.
  auto again = Run({"sessions", "--revoke", "-w", "team1"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.out, "No sessions to revoke\n");
}

}  // namespace
}  // namespace tq::testing
