// The built tq against the local platform server, as a user runs it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;

// One cluster per workspace, c1 in dev and c2 in ops, lets a test tell from the names alone which
// workspace a listing covered. The namespace is the workspace name with "ws-" in front.
constexpr std::string_view kTqSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"},"spec":{"summary":"Development"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"ops"},"spec":{"summary":"Operations"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"kind":"EKS"},"status":{"status":"Success"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c2","namespace":"ws-ops"},"spec":{"kind":"AKS"},"status":{"status":"Pending"}}
]})";

// Tests go through Run, which starts tq with a configuration pointing at server_, then check exit
// status, output and often the server's request log. GoogleTest builds a new fixture for each
// test, so seeded objects, faults and logged requests do not carry over from one test to the next.
class TqE2E : public ::testing::Test {
 protected:
  // Sets up two kinds of credentials: the fixed good-token that Run uses by default, and the user
  // alice, for whom tests log in or issue tokens.
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-e2e"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tokens = {"good-token"};
    opts.users = {{"alice", "secret", {"dev"}}};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kTqSeed));
  }

  // A configuration file with one profile "local" using `auth` (YAML of a
  // users entry, indented by four blanks).
  std::string WriteConfig(const std::string& auth, const std::string& workspace = "dev") {
    // The path is the same on every call, so a later call replaces the earlier configuration
    // within a test.
    std::string path = dir_->Path() + "/config";
    std::ofstream out(path);
    // `auth` is followed directly by the next top-level key, so it must end in a newline or the
    // YAML breaks.
    out << "users:\n  local:\n"
        << auth << "current-profile: local\nprofiles:\n  local:\n"
        << "    user: local\n    server: local\n    workspace: " << workspace << "\n"
        << "servers:\n  local:\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
    return path;
  }

  // An empty `config` stands for the default one with good-token, and that default is written anew
  // on each such call. If tq cannot be run, the failure is recorded and an empty result comes
  // back, so callers can go on without a check.
  RunResult Run(std::vector<std::string> args, std::string config = "",
                std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config.empty() ? WriteConfig("    token: good-token\n") : std::move(config);
    o.env = std::move(env);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
};

TEST_F(TqE2E, AloneHelpsUnknownFails) {
  auto help = Run({});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("tq provides a cli for Tessary"), std::string::npos);
  EXPECT_NE(help.out.find("api-resources"), std::string::npos);
  EXPECT_EQ(help.out.find("beaver"), std::string::npos) << "hidden commands are not listed";

  auto unknown = Run({"nosuchcommand"});
  EXPECT_EQ(unknown.exit_code, 1);
  // rfind with position 0 matches at the start alone, so this is a "starts with" test. The error
  // must be the first thing on standard error, with no usage text after it.
  EXPECT_EQ(unknown.err.rfind("Error: ", 0), 0u) << unknown.err;
  EXPECT_EQ(unknown.err.find("Usage:"), std::string::npos);
  EXPECT_EQ(unknown.out, "");
}

TEST_F(TqE2E, GroupsAloneHelpWithStatusZero) {
  // A group without a subcommand is a request for help, not an error, unlike the unknown command
  // above.
  for (std::string group : {"set", "setup", "use", "completion"}) {
    auto r = Run({group});
    EXPECT_EQ(r.exit_code, 0) << group;
    EXPECT_NE(r.out.find("Usage:"), std::string::npos) << group;
  }
}

TEST_F(TqE2E, FirstRunWritesDefaultConfiguration) {
  // Calls RunTq directly because Run would supply a ready configuration, and this test needs tq to
  // create one. The result tells which path was used.
  RunOptions o;
  o.args = {"version"};
  TQ_ASSERT_OK_AND_ASSIGN(auto r, RunTq(o));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.rfind("Client: ", 0), 0u);
  EXPECT_NE(r.out.find("(git+sha: "), std::string::npos);
  // A single newline means the client line stands alone; without --server no server line is
  // printed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1);
  std::string cfg = ReadFile(r.config);
  EXPECT_NE(cfg.find("version: "), std::string::npos) << cfg;
  EXPECT_NE(cfg.find("permission_learning: true"), std::string::npos) << cfg;
  // The file can hold tokens, so the read bit for other users must be off.
  EXPECT_EQ(std::filesystem::status(r.config).permissions() & std::filesystem::perms::others_read,
            std::filesystem::perms::none);
}

TEST_F(TqE2E, GetListsTableAndJsonAsServed) {
  auto table = Run({"get", "clusters", "-w", "dev"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_NE(table.out.find("c1"), std::string::npos);
  EXPECT_EQ(table.out.find("c2"), std::string::npos) << "other workspace";
  // The owner's column only; the workspace column is the -A listing's.
  EXPECT_NE(table.out.find("OWNER WORKSPACE"), std::string::npos);
  // Two blanks before the word mark the start of a column. "OWNER WORKSPACE" has a single blank
  // and so does not match.
  EXPECT_EQ(table.out.find("  WORKSPACE"), std::string::npos);

  auto one = Run({"get", "cluster", "c1", "-w", "dev", "-o", "json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  // The expected text comes from the server's own copy, so reordered keys or changed spacing in
  // tq's JSON would fail. Trailing newlines are stripped from both sides before comparing.
  auto stored = server_->Get("clusters", "dev", "c1");
  ASSERT_TRUE(stored.has_value());
  std::string got = one.out;
  while (!got.empty() && got.back() == '\n') got.pop_back();
  std::string want = *stored;
  while (!want.empty() && want.back() == '\n') want.pop_back();
  EXPECT_EQ(got, want);

  auto yaml = Run({"get", "cluster", "c1", "-w", "dev", "-o", "yaml"});
  ASSERT_EQ(yaml.exit_code, 0) << yaml.err;
  EXPECT_NE(yaml.out.find("name: c1"), std::string::npos) << yaml.out;

  auto headless = Run({"get", "clusters", "-w", "dev", "--show-headers=false"});
  // The c1 check that follows matters as well: empty output would also have no NAME.
  EXPECT_EQ(headless.out.find("NAME"), std::string::npos);
  EXPECT_NE(headless.out.find("c1"), std::string::npos);
}

TEST_F(TqE2E, GetAllWorkspacesAddsWorkspaceColumn) {
  auto r = Run({"get", "clusters", "-A"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("WORKSPACE"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("c1"), std::string::npos);
  EXPECT_NE(r.out.find("c2"), std::string::npos);
  EXPECT_NE(r.out.find("ops"), std::string::npos);
  // c2 is stored under ws-ops, but the user must see ops.
  EXPECT_EQ(r.out.find("ws-ops"), std::string::npos) << "namespace shown as its workspace";
  bool listed_everywhere = false;
  // The request log shows that -A asks for the path without a workspace in it.
  for (const auto& req : server_->Requests()) {
    if (req.method == "GET" && req.path == "/api/v1alpha1/clusters") listed_everywhere = true;
  }
  EXPECT_TRUE(listed_everywhere);
}

TEST_F(TqE2E, GetErrors) {
  // An empty `err` means the exact wording is left open and just the "Error: " prefix is checked.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // The default configuration names the workspace dev, so the case with an empty -w also shows
  // that an empty value given on the command line is not replaced by the profile's.
  const Case cases[] = {
      {{"get"}, "Error: resource is missing\n"},
      {{"get", "secrets", "-w", ""},
       "Error: resource is workspace scoped and requires a workspace name\n"},
      {{"get", "secrets", "-A", "s1"},
       "Error: when --all-workspaces is set, no name can be used\n"},
      {{"get", "nosuchkind", "x"}, "Error: unknown resource type\n"},
      // A kind word that names no child must not print nothing and succeed.
      {{"get", "Clusters", "-w", "dev"}, "Error: unknown command \"Clusters\" for \"tq get\"\n"},
      {{"get", "cluster", "missing", "-w", "dev"}, ""},
  };
  for (const auto& c : cases) {
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.args.back();
    if (!c.err.empty())
      EXPECT_EQ(r.err, c.err);
    else
      EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    // Failures must leave standard output empty, so a script reading it never takes an error for
    // data.
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(TqE2E, GetRaw) {
  // The path is given without the /api/v1alpha1 prefix, which tq adds. The repeated key x checks
  // that the query reaches the server unchanged, with both values in order.
  auto r = Run({"get", "--raw", "/workspaces/dev/clusters?x=1&x=2", "-o", "table"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out.front(), '{') << "table still prints JSON";
  bool seen = false;
  for (const auto& req : server_->Requests()) {
    if (req.path == "/api/v1alpha1/workspaces/dev/clusters") {
      seen = true;
      EXPECT_EQ(req.query, "x=1&x=2");
    }
  }
  EXPECT_TRUE(seen);
  // --raw already names what to fetch, so a resource word beside it is refused.
  auto conflict = Run({"get", "--raw", "/workspaces", "cluster"});
  EXPECT_EQ(conflict.exit_code, 1);
}

TEST_F(TqE2E, UnauthorizedIsReworded) {
  // The server accepts good-token but not this one, so the request is refused and tq prints its
  // own advice in place of the server's words.
  auto r = Run({"get", "clusters", "-w", "dev"}, WriteConfig("    token: wrong-token\n"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: authorization required, ensure you have logged in\n");

  // Behind the serverinfo wrapping the 401 keeps its own words.
  auto v = Run({"version", "--server"}, WriteConfig("    token: wrong-token\n"));
  EXPECT_EQ(v.exit_code, 1);
  EXPECT_NE(v.err.find("trying to retrieve serverinfo from api: "), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("try `tq login` first"), std::string::npos) << v.err;
}

TEST_F(TqE2E, TooManyRequestsGivesUp) {
  // The fault covers three requests, the same number as the attempts expected below, so each
  // attempt is answered with 429. Its path leaves out the /api/v1alpha1 prefix that the request
  // log includes.
  platform::Fault f;
  f.method = "GET";
  f.path = "workspaces/dev/clusters";
  f.status = 429;
  f.count = 3;
  server_->AddFault(f);
  auto r = Run({"get", "clusters", "-w", "dev"});
  EXPECT_EQ(r.exit_code, 1);
  // The client logs each back-off before the final error line.
  const std::string last = "Error: too many requests, please try again\n";
  // Guards the subtraction below: with shorter output the unsigned difference would wrap around
  // and substr would throw.
  ASSERT_GE(r.err.size(), last.size());
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
  int attempts = 0;
  for (const auto& req : server_->Requests()) {
    if (req.path == "/api/v1alpha1/workspaces/dev/clusters") ++attempts;
  }
  EXPECT_EQ(attempts, 3);
}

TEST_F(TqE2E, ExpiredTokenIsRefreshedOnceAndSaved) {
  // Logs in over plain HTTP, without tq, to get a refresh token the server will honour.
  httplib::Client http(server_->Url());
  auto login = http.Post("/api/v1alpha1/login", R"({"username":"alice","password":"secret"})",
                         "application/json");
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status, 200) << login->body;
  auto pos = login->body.find("\"refresh-token\":\"");
  ASSERT_NE(pos, std::string::npos);
  // 17 is the length of the searched text "refresh-token":" with its three quotes and the colon,
  // so pos now stands on the token's first character.
  pos += 17;
  std::string refresh = login->body.substr(pos, login->body.find('"', pos) - pos);
  // A negative lifetime gives a token that ran out a minute ago, which forces the refresh.
  std::string expired = server_->IssueToken("alice", std::chrono::seconds(-60));

  std::string cfg = WriteConfig("    identity:\n      refresh-token: " + refresh +
                                "\n      token: " + expired + "\n");
  // Drops the login made above, so the log holds what tq itself sends.
  server_->ClearRequests();
  auto r = Run({"get", "clusters", "-w", "dev"}, cfg);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  int refreshes = 0;
  for (const auto& req : server_->Requests()) {
    if (req.path == "/api/v1alpha1/login/token") ++refreshes;
  }
  EXPECT_EQ(refreshes, 1);
  std::string saved = ReadFile(cfg);
  // The access token in the file must have changed while the refresh token stays, or the next run
  // would have to refresh again or log in anew.
  EXPECT_EQ(saved.find(expired), std::string::npos) << "the new token replaces the old";
  EXPECT_NE(saved.find(refresh), std::string::npos);
}

TEST_F(TqE2E, InMemoryModeNeverWritesAFile) {
  // Bypasses Run, which would write a configuration; this path is handed to tq but must still not
  // exist afterwards.
  std::string cfg = dir_->Path() + "/never-written";
  RunOptions o;
  o.args = {"get", "clusters", "-w", "dev"};
  o.config = cfg;
  // An exchangeable access token: the client trades it for an API token
  // first, and that renewal must not write a file either.
  for (bool exchange : {false, true}) {
    std::string token = server_->IssueToken("alice", std::chrono::hours(1), exchange);
    o.env = {{"TESSARY_SERVER", server_->Url()}, {"TESSARY_TOKEN", token}};
    // Without this, the exchange check in one pass could see requests left from the pass before.
    server_->ClearRequests();
    TQ_ASSERT_OK_AND_ASSIGN(auto r, RunTq(o));
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("c1"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(cfg));
    // Checks the default place under the home directory too, in case tq saved there instead of at
    // the given path.
    EXPECT_FALSE(std::filesystem::exists(r.home + "/.tessary/config"));
    bool exchanged = false;
    for (const auto& req : server_->Requests()) {
      if (req.path == "/api/v1alpha1/exchange") exchanged = true;
    }
    // Works in both directions: an exchangeable token must be traded, and an ordinary one must not
    // cause an exchange request.
    EXPECT_EQ(exchanged, exchange);
  }
}

TEST_F(TqE2E, ProfileFlagSwitchesServerCredentialsAndWorkspace) {
  std::string path = dir_->Path() + "/two-profiles";
  {
    // The current profile has a wrong token and a server address that is not the test server's. A
    // successful run therefore needs both the server and the credentials of "other". The inner
    // block closes the stream, so the text is on disk before tq reads it.
    std::ofstream out(path);
    out << "users:\n  local:\n    token: wrong-token\n  other:\n    token: good-token\n"
        << "current-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "  other:\n    user: other\n    server: other\n    workspace: ops\n"
        << "servers:\n  local:\n    server: http://127.0.0.1:1\n"
        << "  other:\n    server: " << server_->Url() << "\n";
  }
  auto other = Run({"--profile", "other", "get", "clusters"}, path);
  ASSERT_EQ(other.exit_code, 0) << other.err;
  EXPECT_NE(other.out.find("c2"), std::string::npos) << "the profile's workspace: " << other.out;
  EXPECT_EQ(other.out.find("c1"), std::string::npos);

  // -w outranks the workspace of the chosen profile: "other" says ops, yet dev and its c1 are
  // listed.
  auto kept = Run({"--profile", "other", "-w", "dev", "get", "clusters"}, path);
  ASSERT_EQ(kept.exit_code, 0) << kept.err;
  EXPECT_NE(kept.out.find("c1"), std::string::npos) << "-w given wins: " << kept.out;

  // A profile that does not exist is an error; tq must not fall back to the current one.
  auto missing = Run({"--profile", "nobody", "get", "clusters", "-w", "dev"}, path);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("Error: ", 0), 0u);
}

TEST_F(TqE2E, DebugTracesWithoutSecrets) {
  // Uses a token issued for this test, so its text can be searched for in the trace.
  std::string token = server_->IssueToken("alice", std::chrono::hours(1));
  auto r =
      Run({"--debug", "get", "clusters", "-w", "dev"}, WriteConfig("    token: " + token + "\n"));
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("level=trace"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("making request to tessary api"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(token), std::string::npos) << "token leaked: " << r.err;
  EXPECT_NE(r.out.find("c1"), std::string::npos);

  // The same command without --debug writes nothing to standard error, so the trace above comes
  // from the flag.
  auto quiet = Run({"get", "clusters", "-w", "dev"});
  EXPECT_EQ(quiet.err, "");
}

TEST_F(TqE2E, SessionCommands) {
  // The -o json is accepted but has no effect on whoami.
  auto who = Run({"whoami", "-o", "json"});
  ASSERT_EQ(who.exit_code, 0) << who.err;
  EXPECT_NE(who.out.find("USERNAME"), std::string::npos) << "always a table: " << who.out;
  EXPECT_NE(who.out.find("None"), std::string::npos) << "no email: " << who.out;

  auto info = Run({"serverinfo"});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("IDENTIFIER"), std::string::npos);
  EXPECT_NE(info.out.find("v0.0.0-local"), std::string::npos) << info.out;
  auto info_yaml = Run({"serverinfo", "-o", "yaml"});
  EXPECT_NE(info_yaml.out.find("instanceIdentifier: local"), std::string::npos) << info_yaml.out;

  auto v = Run({"version", "--server"});
  ASSERT_EQ(v.exit_code, 0) << v.err;
  EXPECT_NE(v.out.find("Server: v0.0.0-local (git+sha: 00000000)"), std::string::npos) << v.out;

  // Surplus words are ignored instead of being rejected.
  auto api = Run({"api-resources", "extra", "words"});
  ASSERT_EQ(api.exit_code, 0) << api.err;
  EXPECT_EQ(api.out.rfind("NAME", 0), 0u);
  // The first line is the header, so 54 lines mean 53 resources; adding or removing a resource
  // kind changes this number.
  EXPECT_EQ(std::count(api.out.begin(), api.out.end(), '\n'), 54);
  // The blank after the name keeps a longer name with the same beginning from matching.
  EXPECT_NE(api.out.find("accessrole "), std::string::npos);

  auto bev = Run({"bev"});
  ASSERT_EQ(bev.exit_code, 0);
  EXPECT_EQ(bev.out.rfind(std::string(80, '-') + "\n", 0), 0u);

  // Without --email the command stops with a message naming the flag it needs.
  auto tls = Run({"set", "tls-config"});
  EXPECT_EQ(tls.exit_code, 1);
  EXPECT_EQ(tls.err, "Error: specify the email to use using --email\n");
}

TEST_F(TqE2E, CompletionScriptsAndCandidates) {
  for (std::string shell : {"bash", "fish", "zsh"}) {
    auto r = Run({"completion", shell});
    EXPECT_EQ(r.exit_code, 0) << shell;
    // The generated scripts call back into tq through the hidden __complete command, which the
    // checks below run directly.
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
  }
  // The last argument is the word being completed; left empty, it filters nothing out.
  auto outputs = Run({"__complete", "get", "-o", ""});
  EXPECT_NE(outputs.out.find("yaml"), std::string::npos) << outputs.out;
  // c1 exists in the seeded data alone, so finding it shows that name candidates come from the
  // server.
  auto names = Run({"__complete", "get", "cluster", "-w", "dev", ""});
  EXPECT_NE(names.out.find("c1"), std::string::npos) << names.out;
}

}  // namespace
}  // namespace tq::testing
