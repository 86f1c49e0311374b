// Organisation administration, access tokens, exchange, role assignment,
// capabilities, feature gates and the default workspace of the built tq
// against the local platform server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/base/encoding.h"
#include "testing/platform/platform_server.h"
#include "testing/pty.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using JsonDoc = nlohmann::json;

// The entries are chosen for the tests below. Claim c2-team stands before c1-team, so a lookup by
// namespace "team" that ignored the cluster would take the wrong one. Role creator has platform
// scope, which bars it from workspace bindings. user-x belongs to another workspace, so it must
// not count as a member of dev. The "planted" fields show whether an update sends back fields that
// tq does not model.
constexpr std::string_view kOrgSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"},
   "spec":{"key":"dev","summary":"Dev","owners":[{"kind":"User","name":"owner-a"}]},"planted":"keep-me"},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"app2"},"spec":{"key":"app2"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"WorkspaceGroup","metadata":{"name":"devs","namespace":"ws-dev"},
   "spec":{"description":"developers","planted":"keep-me-too","members":[
     {"kind":"User","name":"user-a"},{"kind":"User","name":"user-b"},{"kind":"User","name":"user-c"},
     {"kind":"User","name":"user-x","workspace":"other"}]}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"TessaryGroup","metadata":{"name":"admin"},
   "spec":{"description":"admins","members":[{"kind":"User","name":"root"}]}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"TessaryGroup","metadata":{"name":"ops"},
   "spec":{"description":"ops","members":[{"kind":"User","name":"user-a"},{"kind":"User","name":"user-b"},{"kind":"User","name":"user-c"}]}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"User","metadata":{"name":"Dev_One"},"spec":{"username":"Dev_One"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"User","metadata":{"name":"taken"},"spec":{"username":"taken"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Identity","metadata":{"name":"admin-local"},
   "spec":{"subject":{"kind":"User","name":"admin"},"accountType":"basicauth","username":"admin"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Identity","metadata":{"name":"bob-sso"},
   "spec":{"subject":{"kind":"User","name":"bob"},"accountType":"sso","username":"bob@idp"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"PlatformAccessToken","metadata":{"name":"old"},"spec":{"description":"existing"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"WorkspaceAccessToken","metadata":{"name":"ci","namespace":"ws-dev"},"spec":{}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c1","namespace":"ws-dev"},"spec":{"provider":"EKS"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"Cluster","metadata":{"name":"c2","namespace":"ws-dev"},"spec":{"provider":"EKS"}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"c2-team","namespace":"ws-dev"},
   "spec":{"name":"team","cluster":{"name":"c2"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"c1-team","namespace":"ws-dev"},
   "spec":{"name":"team","cluster":{"name":"c1"}}},
  {"apiVersion":"compute.corvane.io/v2beta1","kind":"NamespaceClaim","metadata":{"name":"c2-only","namespace":"ws-dev"},
   "spec":{"name":"only","cluster":{"name":"c2"}}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRole","metadata":{"name":"cluster.reader","namespace":"ws-dev"},
   "spec":{"clusterScope":true,"description":"read"}},
  {"apiVersion":"policydelivery.corvane.io/v1alpha1","kind":"AccessRole","metadata":{"name":"ns.deploy","namespace":"ws-dev"},
   "spec":{"clusterScope":false}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"TessaryRole","metadata":{"name":"viewer"},"spec":{"description":"view"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"TessaryRole","metadata":{"name":"creator","annotations":{"corvane.io/scope":"platform"}},"spec":{}},
  {"resource":"clustercapabilities","workspace":"dev","object":{"metadata":{"name":"c1"},"items":[
    {"name":"metrics","spec":{"enabled":false,"readOnly":false}},
    {"name":"logging","spec":{"description":"Log shipping","enabled":true,"readOnly":false},"status":{"status":"Success"}}]}}
]})";

// Each test gets its own platform server, filled from kOrgSeed, and a configuration for workspace
// dev. Tests run the built tq through Run(), then compare three things: its output, the requests
// it sent through Sent(), and the objects the server holds through Stored(). State on the server
// carries over between the runs within one test, so the order of a test's cases matters.
class OrgE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-org"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    platform::Options opts;
    opts.tokens = {"good-token"};
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
    TQ_ASSERT_OK(server_->Seed(kOrgSeed));
    config_ = WriteConfig("config", "local", "good-token", "dev");
    // The log starts empty, so the exact request lists compared below hold just what the test's
    // own commands sent.
    server_->ClearRequests();
  }

  // A configuration of one profile with a static token.
  std::string WriteConfig(const std::string& file, const std::string& profile,
                          const std::string& token, const std::string& workspace) {
    std::string path = dir_->Path() + "/" + file;
    std::ofstream out(path);
    // User, profile and server share the one name, so a single argument gives a complete
    // configuration. An empty workspace leaves its line out altogether, which is how the tests get
    // a profile without a default workspace.
    out << "users:\n  " << profile << ":\n    token: " << token << "\ncurrent-profile: " << profile
        << "\nprofiles:\n  " << profile << ":\n    user: " << profile << "\n    server: " << profile
        << "\n"
        << (workspace.empty() ? "" : "    workspace: " + workspace + "\n") << "servers:\n  "
        << profile << ":\n    server: " << server_->Url() << "\nversion: v2.3.2\n";
    return path;
  }

  RunResult Run(std::vector<std::string> args, std::string stdin_text = "",
                std::string config = "") {
    RunOptions o;
    o.args = std::move(args);
    // An empty argument selects the fixture's config_ at the time of the call, so a test may
    // replace config_ and go on using Run().
    o.config = config.empty() ? config_ : config;
    o.stdin_text = std::move(stdin_text);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  // Requests as "METHOD path[?query]", then forgotten.
  std::vector<std::string> Sent() {
    std::vector<std::string> out;
    // A request with a query reads like "POST /api/v1alpha1/workspaces?dryRun=All"; without one
    // the question mark is left off too.
    for (const auto& r : server_->Requests()) {
      out.push_back(r.method + " " + r.path + (r.query.empty() ? "" : "?" + r.query));
    }
    // Reading empties the log, so each call covers the commands run since the last one. A second
    // call straight afterwards returns an empty list.
    server_->ClearRequests();
    return out;
  }

  // Whether any request changed something.
  static bool AnyWrite(const std::vector<std::string>& sent) {
    for (const auto& s : sent) {
      // Whatever is not a GET counts as a write, so a POST that issues a token does too. An empty
      // list gives false, which means that a command that sent nothing passes as having written
      // nothing.
      if (!s.starts_with("GET ")) return true;
    }
    return false;
  }

  JsonDoc Stored(std::string_view resource, std::string_view name, std::string_view ws = "") {
    // The server takes the workspace before the name, the reverse of this helper's order. A
    // platform-wide object is looked up with an empty workspace.
    auto text = server_->Get(resource, ws, name);
    // An absent object becomes a JSON null. Indexing it yields null again, so a comparison on a
    // missing object fails as an ordinary check instead of throwing.
    return text ? JsonDoc::parse(*text) : JsonDoc();
  }

  static std::vector<std::string> MemberNames(const JsonDoc& list) {
    std::vector<std::string> out;
    for (const auto& m : list) {
      // A member of another workspace is written as name@workspace, so
      // {"name":"user-x","workspace":"other"} gives "user-x@other" and stays distinct from a plain
      // "user-x". The order of the list is kept, because the tests compare it.
      out.push_back(m.value("name", "") +
                    (m.value("workspace", "").empty() ? "" : "@" + m.value("workspace", "")));
    }
    return out;
  }

  std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    // A file that cannot be opened gives an empty string, not an error, so a check for expected
    // text fails on it.
    ss << in.rdbuf();
    return ss.str();
  }

  // Text without a newline is returned whole, because find() then gives npos.
  static std::string FirstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<PlatformServer> server_;
  std::string config_;
};

// ---- Access tokens -------------------------------------------------------

TEST_F(OrgE2E, AccessTokenOutputs) {
  struct Case {
    std::vector<std::string> args;
    std::string token_path;  // where the secret is asked for
    std::vector<std::string> prefixes;
  };
  const std::string url = server_->Url();
  // The prefixes are the lines of the output in order. A workspace token adds TESSARY_WORKSPACE
  // between server and token, and --show-token cuts the output down to the bare secret. A JWT
  // starts with "ey", the base64url form of the opening brace and quote of its header.
  const std::vector<Case> cases = {
      {{"create", "pat", "build", "-d", "ci"},
       "/api/v1alpha1/platformaccesstokens/build/token",
       {"TESSARY_SERVER=" + url, "TESSARY_TOKEN=ey"}},
      {{"create", "wat", "build", "-w", "dev"},
       "/api/v1alpha1/workspaces/dev/workspaceaccesstokens/build/token",
       {"TESSARY_SERVER=" + url, "TESSARY_WORKSPACE=dev", "TESSARY_TOKEN=ey"}},
      {{"create", "platformaccesstoken", "bare", "--show-token"},
       "/api/v1alpha1/platformaccesstokens/bare/token",
       {"ey"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[2]);
    auto r = Run(c.args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // This has to stop the test on a mismatch: the loop below indexes prefixes by the line number
    // and would run past the end if tq printed more lines than expected.
    ASSERT_EQ(lines.size(), c.prefixes.size()) << r.out;
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_TRUE(lines[i].starts_with(c.prefixes[i]));
    auto sent = Sent();
    // Creating the token and issuing its secret are separate calls: the second request posts the
    // object, the third asks for the secret at the object's /token path. The content of the first
    // request is not checked here.
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_THAT(sent[1], ::testing::StartsWith("POST "));
    EXPECT_EQ(sent[2], "POST " + c.token_path);
  }
  // The name "build" was used for a platform token and for a workspace token. They are different
  // resources, so both exist, and the workspace one is stored under namespace ws-dev.
  JsonDoc stored = Stored("workspaceaccesstokens", "build", "dev");
  EXPECT_EQ(stored["metadata"]["namespace"], "ws-dev");
  EXPECT_EQ(Stored("platformaccesstokens", "build")["spec"]["description"], "ci");
}

TEST_F(OrgE2E, AccessTokenExistingAndDryRun) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_has;
    std::string err_has;
    std::vector<std::string> sent;
  };
  const std::string pats = "/api/v1alpha1/platformaccesstokens";
  // An empty out_has or err_has matches whatever was printed, so such a field checks nothing. A
  // reset of "old" sends no POST to the collection, just the one for the new secret. The cases
  // with no name or two names are refused before a request is made. The dry run of "fresh" stores
  // nothing, and "old" is there throughout from the seed.
  const std::vector<Case> cases = {
      {{"create", "pat", "old"},
       1,
       "",
       "access token already exists with specified name - if you need to reset the token, "
       "re-run with --reset-token",
       {"GET " + pats + "/old"}},
      {{"create", "pat", "old", "--reset-token", "--show-token"},
       0,
       "ey",
       "",
       {"GET " + pats + "/old", "POST " + pats + "/old/token"}},
      {{"create", "pat", "fresh", "--dry-run", "-d", "x"},
       0,
       "kind: PlatformAccessToken",
       "",
       {"GET " + pats + "/fresh"}},
      // A dry run must not issue a secret: that would invalidate the live one.
      {{"create", "pat", "old", "--dry-run", "--reset-token"},
       0,
       "description: existing",
       "",
       {"GET " + pats + "/old", "GET " + pats + "/old"}},
      {{"create", "pat"}, 1, "", "name is missing", {}},
      {{"create", "pat", "a", "b"}, 1, "", "name is missing", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    // The full list in order is compared, so an additional or a misplaced request fails the case
    // as well.
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
  }
}

TEST_F(OrgE2E, WorkspaceTokenNeedsAWorkspace) {
  // This profile has no default workspace and the command gives no -w, so there is nowhere to take
  // one from. The refusal must come before a request is made.
  std::string cfg = WriteConfig("nows", "local", "good-token", "");
  auto r = Run({"create", "wat", "build"}, "", cfg);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("resource is workspace scoped and requires a workspace name"));
  EXPECT_THAT(Sent(), IsEmpty());
}

TEST_F(OrgE2E, ShowConfigIsAWorkingConfiguration) {
  auto r = Run({"create", "wat", "build", "-w", "dev", "--show-config", "--show-token"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("current-profile: default"));
  EXPECT_THAT(r.out, HasSubstr("permission_learning: true"));
  EXPECT_THAT(r.out, HasSubstr("quillon: false"));
  EXPECT_THAT(r.out, HasSubstr("workspace: dev"));
  EXPECT_THAT(r.out, HasSubstr("refresh-token: ey"));
  EXPECT_THAT(r.out, HasSubstr("server: " + server_->Url()));
  // The configuration replaces the environment lines; mixed in, they would make the output
  // unusable as a YAML file.
  EXPECT_THAT(r.out, Not(HasSubstr("TESSARY_")));
  std::string cfg = dir_->Path() + "/cfg";
  // The temporary stream is destroyed at the end of the statement, so the file is complete before
  // whoami reads it.
  std::ofstream(cfg) << r.out;
  auto who = Run({"whoami"}, "", cfg);
  EXPECT_EQ(who.exit_code, 0) << who.err;
  // The printed text is fed back as a configuration, and the platform's answer names the new token
  // and its workspace. That proves that server, profile and secret fit together, which the
  // substring checks above cannot.
  EXPECT_THAT(who.out, HasSubstr("token:dev:build"));
}

// ---- Exchange ----------------------------------------------------------------

TEST_F(OrgE2E, ExchangeSendsTheAccessTokenAndTtl) {
  // The last argument makes this a token that may be exchanged; ExchangeRefusesOtherIdentities
  // passes false there and is refused. It is stored below as a refresh token under an identity,
  // not as a static token.
  std::string access = server_->IssueToken("ci", std::chrono::hours(1), true);
  std::string cfg = dir_->Path() + "/access";
  std::ofstream(cfg) << "users:\n  ci:\n    identity:\n      refresh-token: " << access
                     << "\ncurrent-profile: ci\nprofiles:\n  ci:\n    user: ci\n    server: ci\n"
                     << "servers:\n  ci:\n    server: " << server_->Url() << "\n";
  struct Case {
    std::vector<std::string> args;
    std::string ttl;
  };
  // The lifetime is sent in a normalised form with its smaller units written out: 24h becomes
  // 24h0m0s and 90s becomes 1m30s. Without --expires it is 30m0s.
  for (const Case& c :
       {Case{{"exchange"}, "30m0s"}, Case{{"exchange", "--expires", "24h"}, "24h0m0s"},
        Case{{"exchange", "--expires", "90s"}, "1m30s"}}) {
    SCOPED_TRACE(c.ttl);
    auto r = Run(c.args, "", cfg);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with("ey"));
    // The first newline must be the last character, so the output is one line that a script can
    // capture. Empty output would pass this line, since npos equals size() - 1 for size 0, but the
    // check above fails on it.
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
    auto reqs = server_->Requests();
    server_->ClearRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/v1alpha1/exchange");
    EXPECT_EQ(reqs[0].Param("ttl"), c.ttl);
    // The exchange has to be authorised by the access token itself, exactly as it stands in the
    // configuration.
    EXPECT_EQ(reqs[0].Header("Authorization"), "Bearer " + access);
  }
  auto env = Run({"exchange", "--env-file", "-w", "dev", "ignored-file"}, "", cfg);
  ASSERT_EQ(env.exit_code, 0) << env.err;
  // The offset 14 is the length of "TESSARY_TOKEN=". The token is new on each run, so it is cut
  // out of the output and put back into the expected text, which lets the rest be compared
  // exactly, blank lines included.
  std::string token = env.out.substr(env.out.find("TESSARY_TOKEN=") + 14);
  token = token.substr(0, token.find('\n'));
  EXPECT_EQ(env.out, "\nexport TESSARY_SERVER=" + server_->Url() +
                         "\nexport TESSARY_WORKSPACE=dev\nexport TESSARY_TOKEN=" + token + "\n\n");
  // The extra argument is not taken as the name of a file to write; the export lines go to stdout.
  EXPECT_FALSE(std::filesystem::exists(dir_->Path() + "/ignored-file"));
  // Neither the flag nor this profile gives a workspace, so the line is left out instead of being
  // exported empty.
  auto nows = Run({"exchange", "--env-file"}, "", cfg);
  EXPECT_THAT(nows.out, Not(HasSubstr("TESSARY_WORKSPACE")));
}

// A token made by hand: the client reads its scope without checking the
// signature; the platform, which did not issue it, refuses the exchange.
TEST_F(OrgE2E, ExchangeOfAHandMadeToken) {
  // JWT segments use the URL alphabet without padding, hence the raw form; padded segments would
  // not be well formed.
  auto b64 = [](const std::string& s) {
    return encoding::Base64Encode(s, encoding::Base64::kRawURL);
  };
  struct Case {
    std::string claims;
    std::string err_has;
    size_t requests;
  };
  // The three tokens differ in their scopes alone, and exp lies far in the future, so expiry plays
  // no part. With the exchange scope the client sends its one request and the platform refuses;
  // with another scope or none it stops by itself and sends nothing.
  const std::vector<Case> cases = {
      {R"({"sub":"ci","scopes":["tessary:auth:exchange"],"exp":4102444800})",
       "failed to exchange access token for API token - please check the access token is valid", 1},
      {R"({"sub":"ci","scopes":["other"],"exp":4102444800})",
       "current identity is not an access token, cannot exchange", 0},
      {R"({"sub":"ci","exp":4102444800})",
       "current identity is not an access token, cannot exchange", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claims);
    std::string token =
        b64(R"({"alg":"RS256","typ":"JWT"})") + "." + b64(c.claims) + "." + b64("sig");
    std::string cfg = dir_->Path() + "/hand";
    // Opening the stream truncates the file, so each pass replaces the token of the pass before.
    std::ofstream(cfg) << "users:\n  p:\n    identity:\n      refresh-token: " << token
                       << "\ncurrent-profile: p\nprofiles:\n  p:\n    user: p\n    server: p\n"
                       << "servers:\n  p:\n    server: " << server_->Url() << "\n";
    auto r = Run({"exchange"}, "", cfg);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    EXPECT_EQ(Sent().size(), c.requests);
  }
}

TEST_F(OrgE2E, ExchangeRefusesOtherIdentities) {
  std::string user_token = server_->IssueToken("alice", std::chrono::hours(1), false);
  // Three ways of not being an access token: a genuine token issued without the exchange right, a
  // refresh token that cannot be parsed as a JWT, and a static token with no identity at all. They
  // share one message, and none may lead to a request.
  const std::vector<std::string> users = {
      "users:\n  p:\n    identity:\n      refresh-token: " + user_token + "\n",
      "users:\n  p:\n    identity:\n      refresh-token: not-a-jwt\n",
      "users:\n  p:\n    token: good-token\n",
  };
  for (const auto& entry : users) {
    std::string cfg = dir_->Path() + "/p";
    std::ofstream(cfg) << entry
                       << "current-profile: p\nprofiles:\n  p:\n    user: p\n    server: p\n"
                       << "servers:\n  p:\n    server: " << server_->Url() << "\n";
    auto r = Run({"exchange"}, "", cfg);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr("current identity is not an access token, cannot exchange"));
    EXPECT_THAT(Sent(), IsEmpty());
  }
}

// ---- Secrets stay out of the trace ----------------------------------------

TEST_F(OrgE2E, DebugTraceHidesSecrets) {
  auto pat = Run({"create", "pat", "traced", "--show-token", "--debug"});
  ASSERT_EQ(pat.exit_code, 0) << pat.err;
  // With --show-token the secret is the first line of stdout, so it can be taken from there and
  // searched for in the trace on stderr.
  std::string secret = FirstLine(pat.out);
  // An empty secret would be found in every text, and the search below could not tell a leak from
  // a clean trace.
  ASSERT_FALSE(secret.empty());
  EXPECT_THAT(pat.err, HasSubstr("/token"));  // the trace ran
  EXPECT_THAT(pat.err, Not(HasSubstr(secret)));

  // Here -p takes no value: the password is the line given on stdin, and --debug is a flag of its
  // own.
  auto pw =
      Run({"create", "identity", "basicauth", "-u", "bob", "-p", "--debug"}, "Planted-Pa55word\n");
  ASSERT_EQ(pw.exit_code, 0) << pw.err;
  // The request must show up in the trace, or the missing password would prove nothing.
  EXPECT_THAT(pw.err, HasSubstr("basicauth"));
  EXPECT_THAT(pw.err, Not(HasSubstr("Planted-Pa55word")));

  std::string cfg = dir_->Path() + "/access";
  std::ofstream(cfg) << "users:\n  ci:\n    identity:\n      refresh-token: " << secret
                     << "\ncurrent-profile: ci\nprofiles:\n  ci:\n    user: ci\n    server: ci\n"
                     << "servers:\n  ci:\n    server: " << server_->Url() << "\n";
  auto ex = Run({"exchange", "--debug"}, "", cfg);
  ASSERT_EQ(ex.exit_code, 0) << ex.err;
  EXPECT_THAT(ex.err, HasSubstr("exchange"));
  EXPECT_THAT(ex.err, Not(HasSubstr(secret)));
  // Two secrets pass through an exchange: the access token that is sent and the API token that
  // comes back. Each is looked for in the trace.
  EXPECT_THAT(ex.err, Not(HasSubstr(FirstLine(ex.out))));
}

// ---- Workspaces ------------------------------------------------------------

TEST_F(OrgE2E, WorkspaceKeys) {
  const std::string rule = "^[a-z][a-z0-9]{2,4}$";
  struct Case {
    std::string key;
    std::string error;  // empty: valid
  };
  // The pattern allows one lower-case letter and then two to four letters or digits, so three to
  // five characters. Length is reported before the pattern: "ab" fails on length alone, while
  // "1abc", "Abc" and "ab-c" have four characters and get as far as the pattern. "abc" and "a1234"
  // are the shortest and the longest valid lengths.
  const std::vector<Case> cases = {
      {"ab", "invalid workspace key - length must be a minimum of 3 characters"},
      {"abcdef", "invalid workspace key - length must be a maximum of 5 characters"},
      {"1abc", "invalid workspace key - must match " + rule},
      {"Abc", "invalid workspace key - must match " + rule},
      {"ab-c", "invalid workspace key - must match " + rule},
      {"abc", ""},
      {"a1234", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = Run({"create", "workspace", c.key, "-s", "x", "--dry-run", "client"});
    if (c.error.empty()) {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_THAT(r.out, HasSubstr("successfully provisioned the resource: \"" + c.key +
                                   "\" (client dry run)"));
    } else {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.err, HasSubstr(c.error));
    }
    // This holds for valid and invalid keys alike: a bad key is refused locally, and a client dry
    // run does not contact the server.
    EXPECT_THAT(Sent(), IsEmpty());
  }
}

TEST_F(OrgE2E, CreateWorkspaceModes) {
  const std::string ws = "/api/v1alpha1/workspaces";
  struct Case {
    std::vector<std::string> extra;
    int exit_code;
    std::string out_has;
    std::string err_has;
    std::vector<std::string> sent;
  };
  // The cases use the same key "abc" in turn, so the last one, which really creates it, must stay
  // last. Its success also shows that the server dry run stored nothing, for otherwise the key
  // would be taken. The value of --dry-run is case-sensitive: "Client" is refused.
  const std::vector<Case> cases = {
      {{"--dry-run", "client", "-o", "yaml"}, 0, "kind: Workspace", "", {}},
      {{"--dry-run", "server"},
       0,
       "successfully provisioned the resource: \"abc\" (server dry run)",
       "",
       {"GET " + ws + "/abc", "POST " + ws + "?dryRun=All"}},
      {{"--dry-run=Client"},
       1,
       "",
       "invalid dry-run value, must be 'none' (default), 'client' or 'server'",
       {}},
      // Refused before anything is created.
      {{"-o", "table"}, 1, "", "invalid output format (must be json or yaml): table", {}},
      {{"--no-wait", "-o", "json"},
       0,
       "\"kind\": \"Workspace\"",
       "",
       {"GET " + ws + "/abc", "GET " + ws + "/abc", "POST " + ws}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = {"create", "workspace", "abc", "-s", "Summary"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    // A refused flag value must leave the list empty; the server dry run must carry dryRun=All on
    // its POST, as that is what keeps the server from storing the object.
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
  }
  EXPECT_EQ(Stored("workspaces", "abc")["spec"]["summary"], "Summary");
  auto again = Run({"create", "workspace", "abc", "-s", "x"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_THAT(again.err, HasSubstr("\"abc\" already exists, please edit instead"));
  // The existing workspace is found by the GET, and no POST follows it.
  EXPECT_THAT(Sent(), ElementsAre("GET " + ws + "/abc"));
}

TEST_F(OrgE2E, CreateWorkspaceGroup) {
  // The flag stands here without a value and still sends nothing. The group's workspace is shown
  // as namespace ws-dev, taken from the profile's default.
  auto dry = Run({"create", "workspacegroup", "qa", "-d", "testers", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("namespace: ws-dev"));
  EXPECT_THAT(Sent(), IsEmpty());
  // The real run uses the same name as the dry run, so its success confirms that the first one
  // left nothing behind.
  auto r = Run({"create", "workspacegroup", "qa", "-d", "testers"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Stored("workspacegroups", "qa", "dev")["spec"]["description"], "testers");
}

// ---- Membership ------------------------------------------------------------

TEST_F(OrgE2E, GroupMembership) {
  struct Case {
    std::string verb;
    std::string group;
    std::vector<std::string> users;
    std::vector<std::string> after;  // empty: unchanged, nothing sent but the GET
    std::string message;
  };
  // The cases build on each other. devs starts as user-a, user-b, user-c and user-x@other. Adding
  // user-x puts in a second entry, because the one of another workspace is a different member, and
  // the repeated user-d goes in once. The next case removes user-b and ignores the unknown
  // user-zz. For owner, owner-b is added, owner-a is then removed, and removing owner-a again
  // changes nothing. "user-a,user-b" in one flag counts as two users.
  const std::vector<Case> cases = {
      {"create",
       "devs",
       {"user-a,user-b"},
       {},
       "All specified users were already members of the group, no changes required"},
      {"create",
       "devs",
       {"user-x", "user-d", "user-d"},
       {"user-a", "user-b", "user-c", "user-x@other", "user-x", "user-d"},
       "Group updated"},
      {"delete",
       "devs",
       {"user-b", "user-zz"},
       {"user-a", "user-c", "user-x@other", "user-x", "user-d"},
       "Group updated"},
      {"delete",
       "devs",
       {"nobody"},
       {},
       "All specified users were not members of the group, no changes required"},
      {"create",
       "owner",
       {"owner-b", "owner-b"},
       {"owner-a", "owner-b"},
       "Workspace owners updated"},
      {"create",
       "owner",
       {"owner-a"},
       {},
       "Workspace owners already include all specified users, nothing to do"},
      {"delete", "owner", {"owner-a"}, {"owner-b"}, "Workspace owners updated"},
      {"delete",
       "owner",
       {"owner-a"},
       {},
       "Workspace owners does not include any of the specified users, nothing to do"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.verb + " " + c.group + " " + ::testing::PrintToString(c.users));
    std::vector<std::string> args = {c.verb, "workspacegroupmember", c.group};
    for (const auto& u : c.users) {
      args.push_back("-u");
      args.push_back(u);
    }
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.message));
    auto sent = Sent();
    // The write and the change go together: an update that alters nothing must not be sent at all,
    // and one that does must be.
    EXPECT_EQ(AnyWrite(sent), !c.after.empty()) << ::testing::PrintToString(sent);
    if (c.after.empty()) continue;
    // "owner" is no stored group. It stands for the owners list in the spec of the workspace
    // itself, so that object is read back instead of a workspacegroup.
    JsonDoc stored =
        c.group == "owner" ? Stored("workspaces", "dev") : Stored("workspacegroups", "devs", "dev");
    JsonDoc list = c.group == "owner" ? stored["spec"]["owners"] : stored["spec"]["members"];
    EXPECT_THAT(MemberNames(list), ElementsAreArray(c.after));
    // Fields this client does not model travel back untouched.
    if (c.group == "owner") {
      // The planted field sits at the top level of the workspace but inside spec of the group, so
      // the two branches cover unknown fields at both depths.
      EXPECT_EQ(stored["planted"], "keep-me");
    } else {
      EXPECT_EQ(stored["spec"]["planted"], "keep-me-too");
    }
  }
}

TEST_F(OrgE2E, GroupMembershipDryRunAndErrors) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    std::string out_has;
    std::string err_has;
  };
  // The dry runs print the changed object: new-one is shown as added, and user-c is shown as still
  // there once user-a is taken out. "Owner" with a capital is looked up as an ordinary group and
  // not found, unlike the special name "owner".
  const std::vector<Case> cases = {
      {{"create", "workspacegroupmember", "devs", "-u", "new-one", "--dry-run"},
       0,
       "name: new-one",
       ""},
      {{"delete", "workspacegroupmember", "devs", "-u", "user-a", "--dry-run"},
       0,
       "name: user-c",
       ""},
      {{"create", "workspacegroupmember", "Owner", "-u", "x"},
       1,
       "",
       "workspace group Owner not found in workspace dev"},
      {{"create", "workspacegroupmember", "devs"}, 1, "", "no users to allocate role to"},
      {{"delete", "workspacegroupmember", "devs"}, 1, "", "no users to remove group from"},
      {{"create", "workspacegroupmember", "-u", "x"}, 1, "", "name is missing"},
      {{"get", "workspacegroupmember"}, 1, "", "name is missing"},
      {{"create", "tessarygroupmember", "ops", "-u", "new-one", "--dry-run"},
       0,
       "name: new-one",
       ""},
      {{"create", "tessarygroupmember", "nope", "-u", "x"}, 1, "", "tessary group nope not found"},
      {{"create", "admin", "-u", "user-a", "--dry-run"}, 0, "dry run, nothing sent", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    // No case here may write, whether it is a dry run that succeeds or a command that fails.
    EXPECT_FALSE(AnyWrite(Sent()));
  }
  std::string cfg = WriteConfig("nows", "local", "good-token", "");
  auto nows = Run({"get", "workspacegroupmember", "devs"}, "", cfg);
  EXPECT_THAT(nows.err, HasSubstr("resource is workspace scoped and requires a workspace name"));
}

// The members of the workspace: its owners and the users its groups name,
// each with the groups naming them; only reads are sent.
TEST_F(OrgE2E, GetMemberListsTheWorkspacesMembers) {
  auto r = Run({"get", "members", "-o", "json"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // With exceptions turned off, bad JSON gives a discarded value, so the next line can fail with
  // the output shown instead of the test ending in an exception.
  JsonDoc doc = JsonDoc::parse(r.out, nullptr, false);
  ASSERT_FALSE(doc.is_discarded()) << r.out;
  // The array comparison fixes the order too: the owner comes first, then the group's members as
  // the group lists them. user-x is missing because its entry names workspace other.
  EXPECT_EQ(doc["items"], JsonDoc::parse(R"([{"groups":["owner"],"name":"owner-a"},
    {"groups":["devs"],"name":"user-a"},{"groups":["devs"],"name":"user-b"},
    {"groups":["devs"],"name":"user-c"}])"));
  EXPECT_FALSE(AnyWrite(Sent()));
  auto table = Run({"get", "member"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("owner-a"));
  EXPECT_THAT(table.out, HasSubstr("devs"));
  EXPECT_THAT(table.out, Not(HasSubstr("user-x")));  // a user of another workspace
  auto gone = Run({"get", "member", "-w", "nope"});
  EXPECT_EQ(gone.exit_code, 1);
  EXPECT_THAT(gone.err, HasSubstr("workspace nope not found"));
  std::string cfg = WriteConfig("nows", "local", "good-token", "");
  auto nows = Run({"get", "member"}, "", cfg);
  EXPECT_EQ(nows.exit_code, 1);
  EXPECT_THAT(nows.err, HasSubstr("resource is workspace scoped and requires a workspace name"));
}

TEST_F(OrgE2E, GroupUpdateRetriesAConflict) {
  // The fault makes the PUT of the group fail with a 409 that says the object was modified, as
  // when someone else saved it in between. It hits the first PUT, and the second goes through.
  platform::Fault fault;
  fault.method = "PUT";
  fault.path = "tessarygroups/ops";
  fault.status = 409;
  fault.object_modified = true;
  server_->AddFault(fault);
  auto r = Run({"create", "tessarygroupmember", "ops", "-u", "user-d"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Group members updated"));
  const std::string path = "/api/v1alpha1/tessarygroups/ops";
  // The retry must read the group again before it writes. Sending the first body once more would
  // carry the stale version and could undo the other change.
  EXPECT_THAT(Sent(), ElementsAre("GET " + path, "PUT " + path, "GET " + path, "PUT " + path));
  EXPECT_THAT(MemberNames(Stored("tessarygroups", "ops")["spec"]["members"]),
              ElementsAre("user-a", "user-b", "user-c", "user-d"));

  // Both users are removed by one command, starting from the list that the retried update left:
  // user-d is still there afterwards.
  auto rm = Run({"delete", "tessarygroupmember", "ops", "-u", "user-a", "-u", "user-b"});
  EXPECT_EQ(rm.exit_code, 0) << rm.err;
  EXPECT_THAT(MemberNames(Stored("tessarygroups", "ops")["spec"]["members"]),
              ElementsAre("user-c", "user-d"));
}

TEST_F(OrgE2E, AdminsAndMembers) {
  struct Case {
    std::vector<std::string> args;
    std::string out_has;
    std::vector<std::string> sent;
  };
  const std::string api = "/api/v1alpha1";
  // Order matters here too: user-a is made an admin and removed again before the list is read.
  // Admins and members are changed by a PUT or DELETE on the single member, without reading the
  // group first. Adding a member looks the user up first, unless -i=false skips the lookup. An
  // unknown user would be offered an invitation, and without a terminal that ends with exit code 0
  // and no write.
  const std::vector<Case> cases = {
      {{"create", "admin", "-u", "user-a"},
       "User \"user-a\" has been added as a admin",
       {"PUT " + api + "/tessarygroups/admin/members/user-a"}},
      {{"delete", "admin", "-u", "user-a"},
       "User \"user-a\" has been removed as an admin",
       {"DELETE " + api + "/tessarygroups/admin/members/user-a"}},
      {{"get", "admin"}, "USERNAME\nroot", {"GET " + api + "/tessarygroups/admin"}},
      {{"create", "member", "-u", "Dev_One"},
       "User \"Dev_One\" has been added to the workspace: dev",
       {"GET " + api + "/users/Dev_One", "PUT " + api + "/workspaces/dev/members/Dev_One"}},
      {{"create", "member", "-u", "ghost", "-i=false"},
       "has been added to the workspace",
       {"PUT " + api + "/workspaces/dev/members/ghost"}},
      // No terminal to confirm the invitation on: nothing is sent.
      {{"create", "member", "-u", "ghost"}, "", {"GET " + api + "/users/ghost"}},
      {{"delete", "member", "ghost"},
       "User \"ghost\" has been removed from workspace dev",
       {"DELETE " + api + "/workspaces/dev/members/ghost"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Run(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    // The exact list shows that no read-modify-write takes place for these commands, so two of
    // them at once cannot overwrite each other's list.
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
  }
  auto json_out = Run({"get", "admin", "-o", "json"});
  EXPECT_EQ(JsonDoc::parse(json_out.out)["metadata"]["name"], "admin");
  auto missing = Run({"delete", "member"});
  EXPECT_THAT(missing.err, HasSubstr("name is missing"));
}

// ---- Users and identities --------------------------------------------------

TEST_F(OrgE2E, CreateUser) {
  const std::string users = "/api/v1alpha1/users";
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    int exit_code;
    std::string out_has;
    std::string err_has;
    std::vector<std::string> sent;
  };
  // The resource name is derived from the username: "Dev_Two" is lowered and its underscore
  // becomes a dash, giving dev-two. The dry runs come first and store nothing, so the last case
  // can still create the user. An existing user is no error by itself, but it is one together with
  // --set-password. In the server dry run --set-password sends no password.
  const std::vector<Case> cases = {
      {{"create", "user", "Dev_Two", "--dry-run", "client"},
       "",
       0,
       "User dev-two created (client dry run)",
       "",
       {}},
      {{"create", "user", "Dev_Two", "--dry-run", "client", "-o", "yaml"},
       "",
       0,
       "username: Dev_Two",
       "",
       {}},
      {{"create", "user", "Dev_Two", "--dry-run", "server", "--set-password"},
       "",
       0,
       "User dev-two created (server dry run)",
       "",
       {"GET " + users + "/dev-two", "POST " + users + "?dryRun=All"}},
      {{"create", "user", "taken"},
       "",
       0,
       "User taken already exists",
       "",
       {"GET " + users + "/taken"}},
      {{"create", "user", "taken", "--set-password"},
       "",
       1,
       "User taken already exists",
       "cannot use --set-password for an existing user",
       {"GET " + users + "/taken"}},
      {{"create", "user", "x", "--set-password", "--no-wait"},
       "",
       1,
       "",
       "cannot use no-wait and local user together",
       {}},
      {{"create", "user", "x", "-o", "table"},
       "",
       1,
       "",
       "output format (--output) must be either json or yaml",
       {}},
      {{"create", "user", "Dev_Two", "-p"},
       "  s3cret\r\n",
       0,
       "Successfully set password for user",
       "",
       {"GET " + users + "/dev-two", "POST " + users,
        "PUT /api/v1alpha1/identities/dev-two/basicauth"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    auto r = Run(c.args, c.stdin_text);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_THAT(r.out, HasSubstr(c.out_has));
    EXPECT_THAT(r.err, HasSubstr(c.err_has));
    // For the last case the order is lookup, creation, password: the identity request names a user
    // that has to exist by then.
    EXPECT_THAT(Sent(), ElementsAreArray(c.sent));
  }
  // The username keeps its original spelling; just the resource name is normalised.
  EXPECT_EQ(Stored("users", "dev-two")["spec"]["username"], "Dev_Two");
}

TEST_F(OrgE2E, PasswordFromStdin) {
  struct Case {
    std::string stdin_text;
    std::string sent_password;  // empty: refused, nothing sent
  };
  // White space and line ends are stripped at both ends, while a blank inside the password stays:
  // "  pa ss  " is sent as "pa ss". Input that is empty, or empty after stripping, counts as no
  // password.
  const std::vector<Case> cases = {
      {"  pa ss  \n", "pa ss"},
      {"secret\r\n", "secret"},
      {"", ""},
      {" \t\r\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stdin_text));
    auto r = Run({"create", "identity", "basicauth", "-u", "Dev@Example.com", "-p"}, c.stdin_text);
    auto reqs = server_->Requests();
    server_->ClearRequests();
    if (c.sent_password.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.err, HasSubstr("Invalid password"));
      // A refused password must stop the command before a request, so that an empty one never
      // reaches the platform.
      EXPECT_THAT(reqs, IsEmpty());
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("Successfully set password for user"));
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "PUT");
    // The path uses the normalised name, in which "@" becomes "-at-" and capitals are lowered. The
    // username in the body below keeps the spelling that was typed.
    EXPECT_EQ(reqs[0].path, "/api/v1alpha1/identities/dev-at-example.com/basicauth");
    // The whole body is compared. An oldPassword is sent even though none was asked for, as an
    // empty string.
    EXPECT_EQ(JsonDoc::parse(reqs[0].body), (JsonDoc{{"oldPassword", ""},
                                                     {"password", c.sent_password},
                                                     {"username", "Dev@Example.com"}}));
  }
}

TEST_F(OrgE2E, IdentityDeleteAndList) {
  const std::string api = "/api/v1alpha1";
  auto sso = Run({"delete", "identity", "sso", "Bob@X"});
  EXPECT_EQ(sso.exit_code, 0) << sso.err;
  EXPECT_THAT(sso.out, HasSubstr("Successfully removed the sso identity for Bob@X"));
  // The name goes into the path as typed, without the lowering and "-at-" that setting a password
  // applies.
  EXPECT_THAT(Sent(), ElementsAre("DELETE " + api + "/identities/Bob@X/sso"));
  // With no name given, the command asks the platform who the caller is and acts on that user,
  // hence the extra whoami request.
  auto basic = Run({"delete", "identity", "basicauth"});
  EXPECT_THAT(basic.out, HasSubstr("Successfully removed the basicauth identity for admin"));
  EXPECT_THAT(Sent(), ElementsAre("GET " + api + "/whoami",
                                  "DELETE " + api + "/identities/admin/basicauth"));

  auto mine = Run({"get", "identities"});
  EXPECT_EQ(mine.exit_code, 0) << mine.err;
  EXPECT_THAT(mine.out, HasSubstr("admin"));
  EXPECT_THAT(mine.out, HasSubstr("basicauth"));
  EXPECT_THAT(mine.out, Not(HasSubstr("bob")));
  // Listing one's own identities takes the user name from whoami and puts it in the path. With
  // --all, below, the path has no user and the query says all=true, but whoami is still asked.
  EXPECT_THAT(Sent(),
              ElementsAre("GET " + api + "/whoami", "GET " + api + "/identities/admin?all=false"));
  auto all = Run({"get", "identity", "--all"});
  EXPECT_THAT(all.out, HasSubstr("bob"));
  EXPECT_THAT(all.out, HasSubstr("sso"));
  EXPECT_THAT(Sent(), ElementsAre("GET " + api + "/whoami", "GET " + api + "/identities?all=true"));
}

// ---- Stages, gates and the default workspace --------------------------------

TEST_F(OrgE2E, CreateStage) {
  // The dry run prints the object and sends nothing, so the same name is still free for the real
  // run after it.
  auto dry = Run({"create", "stage", "prod", "-d", "Production", "--dry-run"});
  EXPECT_THAT(dry.out, HasSubstr("description: Production"));
  EXPECT_THAT(Sent(), IsEmpty());
  auto r = Run({"create", "stage", "prod", "-d", "Production"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Successfully requested the resource"));
  EXPECT_THAT(r.out, HasSubstr("Successfully created the stage"));
  EXPECT_EQ(Stored("stages", "prod")["spec"]["description"], "Production");
}

TEST_F(OrgE2E, UseWorkspaceEscapesTheProfileName) {
  // The dot in the profile name is the point: if the name were put unescaped into a dotted key
  // path, the value would land under a "profile" key nested in "my", not in this profile.
  std::string cfg = WriteConfig("dotted", "my.profile", "good-token", "");
  auto r = Run({"use", "workspace", "app2"}, "", cfg);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Switched your default workspace to: app2"));
  // Setting the value goes through the same path as a parameter update, whose own message must not
  // show up beside the one about the workspace.
  EXPECT_THAT(r.out, Not(HasSubstr("Successfully updated the parameter")));
  EXPECT_THAT(ReadFile(cfg), HasSubstr("profiles:\n  my.profile:\n    user: my.profile\n    "
                                       "server: my.profile\n    workspace: app2\n"));

  // The file is compared whole before and after: a workspace that does not exist must be rejected
  // before the configuration is touched.
  std::string before = ReadFile(cfg);
  auto missing = Run({"use", "workspace", "abc"}, "", cfg);
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("workspace: abc does not exist"));
  EXPECT_EQ(ReadFile(cfg), before);

  // Server and token from the environment: nothing outlives the process.
  RunOptions o;
  // Run() has no way to set variables, so the options are built here. The configuration path names
  // a file that does not exist, and the check at the end shows that the command did not create it.
  o.args = {"use", "workspace", "dev"};
  o.config = dir_->Path() + "/never-written";
  o.env = {{"TESSARY_SERVER", server_->Url()},
           {"TESSARY_TOKEN", server_->IssueToken("admin", std::chrono::hours(1))}};
  auto r2 = RunTq(std::move(o));
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(r2->exit_code, 0) << r2->err;
  EXPECT_THAT(r2->out, HasSubstr("Switched your default workspace to: dev"));
  EXPECT_FALSE(std::filesystem::exists(dir_->Path() + "/never-written"));
}

TEST_F(OrgE2E, FeatureGates) {
  // The gate's name is matched without regard to case, and the lower-case form is what gets
  // printed and stored.
  auto on = Run({"alpha", "feature-gates", "enable", "QUILLON"});
  EXPECT_EQ(on.exit_code, 0) << on.err;
  EXPECT_THAT(on.out, HasSubstr("\"quillon\" feature gate has been enabled"));
  EXPECT_THAT(ReadFile(config_), HasSubstr("quillon: true"));
  auto list = Run({"alpha", "feature-gates", "-o", "json"});
  // permission_learning is listed as enabled although the configuration does not mention it, so
  // that is its default. quillon is on because of the command above, which shows that the setting
  // was read back from the file.
  EXPECT_EQ(
      JsonDoc::parse(list.out),
      (JsonDoc::parse(
          R"([{"name":"permission_learning","enabled":true},{"name":"quillon","enabled":true}])")));
  auto bad = Run({"alpha", "feature-gates", "disable", "foo"});
  EXPECT_THAT(bad.err, HasSubstr("feature gate \"foo\" is invalid"));
  auto none = Run({"alpha", "feature-gates", "enable"});
  EXPECT_THAT(none.err, HasSubstr("feature gate name is required"));
}

// ---- Role assignment ---------------------------------------------------------

TEST_F(OrgE2E, AssignAccessRole) {
  // Role cluster.reader applies to a whole cluster, so the namespace flags are accepted and
  // ignored. For a namespaced role, giving both of them is an error, as the cases below show.
  auto cluster_scoped =
      Run({"assign", "accessrole", "--workspace-access-token", "ci", "-w", "dev", "--role",
           "cluster.reader", "--cluster", "c1", "--namespace", "x", "--namespaceclaim", "y"});
  EXPECT_EQ(cluster_scoped.exit_code, 0) << cluster_scoped.err;
  EXPECT_EQ(cluster_scoped.out, "");
  // The binding's name is the token's name, a dash and the role's name: ci and cluster.reader give
  // ci-cluster.reader.
  JsonDoc b = Stored("accessrolebindings", "ci-cluster.reader", "dev");
  EXPECT_EQ(b["spec"]["subject"],
            (JsonDoc{{"kind", "AccessToken"}, {"name", "ci"}, {"workspace", "dev"}}));
  EXPECT_EQ(b["spec"]["clusterRef"]["name"], "c1");
  EXPECT_EQ(b["spec"]["clusterRef"]["kind"], "Cluster");
  EXPECT_EQ(b["spec"]["clusterRef"]["group"], "compute.corvane.io");
  EXPECT_FALSE(b["spec"].contains("namespaceClaimRef"));
  // The owner reference ties the binding to the token it was made for, with the kind and API
  // version needed to find that token.
  EXPECT_EQ(b["metadata"]["ownerReferences"][0]["kind"], "WorkspaceAccessToken");
  EXPECT_EQ(b["metadata"]["ownerReferences"][0]["apiVersion"], "org.corvane.io/v2beta1");
  // The result is not needed; the call empties the log, so the binding's POST does not count as a
  // write of the first case below.
  Sent();

  struct Case {
    std::vector<std::string> extra;
    std::string claim;  // the claim bound; empty: the command fails
    std::string err_has;
  };
  // A namespace is resolved to a claim on the given cluster, while a claim is named directly.
  // "only" exists on c2 but not on c1, so it is reported as missing. The two flags are
  // alternatives, and ns.deploy needs one of them.
  const std::vector<Case> cases = {
      // The claim of "team" on c1, not the one of c2 listed first.
      {{"--namespace", "team"}, "c1-team", ""},
      {{"--namespace", "only"}, "", "namespace only does not exist"},
      {{"--namespaceclaim", "c1-team"}, "c1-team", ""},
      {{"--namespaceclaim", "nope"}, "", "namespaceclaim nope does not exist"},
      {{"--namespace", "team", "--namespaceclaim", "c1-team"},
       "",
       "cannot specify both --namespace and --namespaceclaim"},
      {{}, "", "--namespace or --namespaceclaim not specified"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.extra));
    std::vector<std::string> args = {"assign", "accessrole", "--workspace-access-token",
                                     "ci",     "-w",         "dev",
                                     "--role", "ns.deploy",  "--cluster",
                                     "c1",     "--dry-run"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    auto r = Run(args);
    if (c.claim.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.err, HasSubstr(c.err_has));
    } else {
      EXPECT_EQ(r.exit_code, 0) << r.err;
      // The dry run prints the binding with the claim's name, so for "team" this tells c1-team
      // from c2-team.
      EXPECT_THAT(r.out, HasSubstr("namespaceClaimRef: " + c.claim));
    }
    EXPECT_FALSE(AnyWrite(Sent()));
  }
  struct Failure {
    std::vector<std::string> args;
    std::string err_has;
  };
  // Each entry adds one more correct flag than the last, which walks through the checks in order:
  // token, role given, role known, cluster given, cluster known.
  for (const auto& f : std::vector<Failure>{
           {{"assign", "accessrole", "-w", "dev"},
            "--workspace-access-token or --platform-access-token not specified"},
           {{"assign", "accessrole", "-w", "dev", "--workspace-access-token", "ci"},
            "--role not specified"},
           {{"assign", "accessrole", "-w", "dev", "--workspace-access-token", "ci", "--role",
             "nope"},
            "role nope does not exist or is not available for access tokens"},
           {{"assign", "accessrole", "-w", "dev", "--workspace-access-token", "ci", "--role",
             "cluster.reader"},
            "--cluster not specified"},
           {{"assign", "accessrole", "-w", "dev", "--workspace-access-token", "ci", "--role",
             "cluster.reader", "--cluster", "c9"},
            "cluster c9 does not exist"},
       }) {
    SCOPED_TRACE(::testing::PrintToString(f.args));
    auto r = Run(f.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(f.err_has));
    EXPECT_FALSE(AnyWrite(Sent()));
  }
}

TEST_F(OrgE2E, AssignTessaryRole) {
  struct Case {
    std::vector<std::string> args;
    // The three together are the key under which the binding is looked up. An empty workspace with
    // a resource set means a platform-wide binding.
    std::string resource, workspace, name;  // the binding made; empty: fails
    std::string subject_kind, subject_ws;
    std::string err_has;
  };
  // A platform-wide binding of a workspace token has the workspace in its name, dev-ci-viewer,
  // since ci might exist in several workspaces; inside a workspace it is ci-viewer. With
  // --in-workspace app2 the binding lives in app2 while its subject still says dev. Without either
  // flag it goes into the token's own workspace. Role creator is refused there because its scope
  // is the platform.
  const std::vector<Case> cases = {
      {{"--platform-access-token", "old", "--role", "viewer"},
       "tessaryrolebindings",
       "",
       "old-viewer",
       "PlatformAccessToken",
       "",
       ""},
      {{"-w", "dev", "--workspace-access-token", "ci", "--role", "viewer", "--platform-wide"},
       "tessaryrolebindings",
       "",
       "dev-ci-viewer",
       "WorkspaceAccessToken",
       "dev",
       ""},
      {{"-w", "dev", "--workspace-access-token", "ci", "--role", "viewer", "--in-workspace",
        "app2"},
       "workspacerolebindings",
       "app2",
       "ci-viewer",
       "WorkspaceAccessToken",
       "dev",
       ""},
      {{"-w", "dev", "--workspace-access-token", "ci", "--role", "viewer"},
       "workspacerolebindings",
       "dev",
       "ci-viewer",
       "WorkspaceAccessToken",
       "dev",
       ""},
      {{"-w", "dev", "--workspace-access-token", "ci", "--role", "creator"},
       "",
       "",
       "",
       "",
       "",
       "invalid role for workspace binding"},
      {{"--platform-wide", "--in-workspace", "x", "--platform-access-token", "old"},
       "",
       "",
       "",
       "",
       "",
       "specify at most one of --platform-wide or --in-workspace"},
      {{"-w", "dev", "--platform-access-token", "old", "--workspace-access-token", "ci"},
       "",
       "",
       "",
       "",
       "",
       "specify only one of --platform-access-token or --workspace-access-token"},
      {{"--role", "nope", "--platform-access-token", "old"},
       "",
       "",
       "",
       "",
       "",
       "role nope does not exist"},
  };
  // This profile has no default workspace, so a workspace can come from the flags alone and the
  // platform token cases are not drawn into dev.
  std::string nows = WriteConfig("nows", "local", "good-token", "");
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    std::vector<std::string> args = {"assign", "tessaryrole"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args, "", nows);
    if (c.resource.empty()) {
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_THAT(r.err, HasSubstr(c.err_has));
      EXPECT_FALSE(AnyWrite(Sent()));
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("created"));
    JsonDoc b = Stored(c.resource, c.name, c.workspace);
    // Stored() gives null for an absent binding, so the test stops here instead of comparing
    // fields of nothing.
    ASSERT_TRUE(b.is_object()) << c.name;
    JsonDoc subject = b["spec"]["subjects"][0];
    EXPECT_EQ(subject["kind"], c.subject_kind);
    // A platform token's subject carries no workspace; the default "" makes the missing field
    // equal to the empty expectation.
    EXPECT_EQ(subject.value("workspace", ""), c.subject_ws);
    EXPECT_EQ(b["spec"]["roleRef"], (JsonDoc{{"kind", "TessaryRole"}, {"name", "viewer"}}));
    // The binding's requests are dropped here, so the AnyWrite() check of a later failing case
    // sees just its own.
    Sent();
  }
  // Both role kinds are named on the command line; the printed object is a TessaryRoleBinding.
  auto dry = Run({"assign", "accessrole", "tessaryrole", "--platform-access-token", "old", "--role",
                  "viewer", "--dry-run"},
                 "", nows);
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  EXPECT_THAT(dry.out, HasSubstr("kind: TessaryRoleBinding"));
  EXPECT_FALSE(AnyWrite(Sent()));
}

// ---- Capabilities ------------------------------------------------------------

TEST_F(OrgE2E, Capabilities) {
  struct Case {
    std::vector<std::string> flags;
    bool enabled;
  };
  // Leaving out both flags means enable, the same as -e. Enabling comes before and after -d, so
  // each pass has to send its own value.
  for (const Case& c : {Case{{"-e"}, true}, Case{{"-d"}, false}, Case{{}, true}}) {
    SCOPED_TRACE(::testing::PrintToString(c.flags));
    std::vector<std::string> args = {"enable", "capabilities", "c1", "-c", "metrics"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, HasSubstr("name: metrics"));
    auto reqs = server_->Requests();
    server_->ClearRequests();
    // The change is one request to the cluster's capabilities, with no read before it. The body is
    // an item list, so items[0] is the metrics entry.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, "/api/v1alpha1/workspaces/dev/clusters/c1/capabilities");
    JsonDoc body = JsonDoc::parse(reqs[0].body);
    EXPECT_EQ(body["items"][0]["spec"]["enabled"], c.enabled);
  }
  // Each pair is a command and its error. They fail on the arguments alone, which is why no
  // request may be sent, not even for the get.
  for (const auto& [args, err] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"enable", "capabilities", "c1", "-c", "metrics", "-e", "-d"},
            "cannot use enable and disable at the same time"},
           {{"enable", "capabilities", "c1"}, "capability name is missing"},
           {{"enable", "capabilities", "-c", "metrics"}, "name is missing"},
           {{"get", "capabilities"}, "name is missing"},
       }) {
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_THAT(r.err, HasSubstr(err));
    EXPECT_THAT(Sent(), IsEmpty());
  }
  auto table = Run({"get", "capabilities", "c1"});
  EXPECT_EQ(table.exit_code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("CAPABILITY"));
  EXPECT_THAT(table.out, HasSubstr("READONLY"));
  EXPECT_THAT(table.out, HasSubstr("Log shipping"));
  // The header switch takes a value in the same word. The table is asked for by name, so the
  // missing header is due to the switch and not to another format.
  auto bare = Run({"get", "capabilities", "c1", "--show-headers=false", "-o", "table"});
  EXPECT_THAT(bare.out, Not(HasSubstr("CAPABILITY")));
}

// ---- Questions on a terminal ---------------------------------------------

class OrgPtyE2E : public OrgE2E {
 protected:
  std::unique_ptr<PtyProcess> Start(std::vector<std::string> args) {
    PtyOptions o;
    o.argv = {TqBinaryPath()};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    // config_ is read when the process starts, so a test can point it at another file between two
    // calls.
    o.env = {{"HOME", dir_->Path()}, {"TESSARY_CONFIG", config_}, {"TERM", "xterm"}};
    auto p = PtyProcess::Start(std::move(o));
    EXPECT_TRUE(p.ok()) << (p.ok() ? "" : p.error().Text());
    // A failed start gives a null pointer. Callers assert on it before use, because the failure
    // recorded above does not stop the test.
    return p.ok() ? std::move(*p) : nullptr;
  }

  static size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    // The search moves on by one character after a match, so overlapping matches count: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

TEST_F(OrgPtyE2E, InviteForAnUnknownUser) {
  struct Case {
    std::string answer;
    bool invited;
  };
  // A bare Enter accepts the default, which is yes; "n" declines. Either way the command ends with
  // exit code 0.
  for (const Case& c : {Case{"\r", true}, Case{"n\r", false}, Case{"y\r", true}}) {
    SCOPED_TRACE(c.answer);
    auto p = Start({"create", "member", "-u", "ghost", "--debug"});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->WaitForText("Do you want to create an invite link?")) << p->Output();
    TQ_ASSERT_OK(p->Send(c.answer));
    EXPECT_EQ(p->Wait(), 0) << p->Output();
    std::vector<std::string> paths;
    for (const auto& r : server_->Requests()) paths.push_back(r.method + " " + r.path);
    server_->ClearRequests();
    const std::string invite = "GET /api/v1alpha1/workspaces/dev/invites/generate/ghost";
    EXPECT_EQ(std::count(paths.begin(), paths.end(), invite), c.invited ? 1 : 0);
    // An invitation does not make the user a member, so the member request must be missing in all
    // three cases, the accepted ones included.
    EXPECT_EQ(
        std::count(paths.begin(), paths.end(), "PUT /api/v1alpha1/workspaces/dev/members/ghost"),
        0);
    const std::string& out = p->Output();
    auto at = out.find("Invite URL: ");
    EXPECT_EQ(at != std::string::npos, c.invited);
    if (at == std::string::npos) continue;
    // The offset 12 is the length of "Invite URL: ". A terminal ends lines with a carriage return
    // and a line feed, so the URL is cut at whichever comes first.
    std::string url = out.substr(at + 12, out.find_first_of("\r\n", at) - at - 12);
    // The count below searches for the text from "code=" on. Without it find() would give npos and
    // substr() would throw.
    ASSERT_THAT(url, HasSubstr("code="));
    // Printed once for the user; the trace of the answer hides it.
    EXPECT_EQ(Count(out, url.substr(url.find("code="))), 1u) << out;
  }
}

TEST_F(OrgPtyE2E, AccessTokenAsksForADescription) {
  // Run() starts tq without a terminal, and there the description is not asked for. Here there is
  // one and -d is missing, so the question appears.
  auto p = Start({"create", "pat", "asked"});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->WaitForText("Access token description (optional):")) << p->Output();
  // The carriage return is what the Enter key sends on a terminal.
  TQ_ASSERT_OK(p->Send("from the terminal\r"));
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  // On a terminal the variables come with an explanation. AccessTokenOutputs counts the lines of
  // the same command without a terminal and finds the variables alone.
  EXPECT_THAT(p->Output(), HasSubstr("The following secrets can be used within your chosen CI"));
  EXPECT_THAT(p->Output(), HasSubstr("TESSARY_TOKEN=ey"));
  EXPECT_EQ(Stored("platformaccesstokens", "asked")["spec"]["description"], "from the terminal");
}

TEST_F(OrgPtyE2E, PasswordPrompts) {
  struct Case {
    std::string first, second;
    int exit_code;
    std::string shown;
  };
  // The first pair differs in the last letter, so the command must fail and send no password; the
  // second pair matches and is sent.
  for (const Case& c : {Case{"abc\r", "abd\r", 1, "passwords do not match"},
                        Case{"pw1\r", "pw1\r", 0, "Successfully set password for user"}}) {
    auto p = Start({"create", "identity", "basicauth"});
    ASSERT_NE(p, nullptr);
    ASSERT_TRUE(p->WaitForText("Please set the password for admin")) << p->Output();
    // A blank answer is refused and asked again.
    TQ_ASSERT_OK(p->Send("   \r"));
    ASSERT_TRUE(p->WaitForText("Invalid password")) << p->Output();
    TQ_ASSERT_OK(p->Send(c.first));
    // Each prompt is awaited before the next answer is typed, so that no answer is sent ahead of
    // the question it belongs to.
    ASSERT_TRUE(p->WaitForText("Please confirm password for admin")) << p->Output();
    TQ_ASSERT_OK(p->Send(c.second));
    EXPECT_EQ(p->Wait(), c.exit_code) << p->Output();
    EXPECT_THAT(p->Output(), HasSubstr(c.shown));
    std::vector<std::string> writes;
    for (const auto& r : server_->Requests()) {
      // Other requests may come before the password, so just the PUTs are collected. Their bodies
      // show that the blank first answer was not sent.
      if (r.method == "PUT") writes.push_back(JsonDoc::parse(r.body).value("password", ""));
    }
    server_->ClearRequests();
    EXPECT_THAT(writes,
                c.exit_code == 0 ? std::vector<std::string>{"pw1"} : std::vector<std::string>{});
  }
}

TEST_F(OrgPtyE2E, AssignPicksTokenAndRole) {
  // In a workspace scope the platform-scoped role is not offered.
  auto p = Start({"assign", "tessaryrole", "-w", "dev", "--workspace-access-token", "ci"});
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->WaitForText("viewer")) << p->Output();
  EXPECT_THAT(p->Screen().Text(), HasSubstr("Which role do you wish to assign?"));
  EXPECT_THAT(p->Screen().Text(), Not(HasSubstr("creator")));
  // Enter takes the entry that is marked when the list opens. With creator filtered out this is
  // viewer, as the binding's name confirms.
  TQ_ASSERT_OK(p->Send("\r"));
  EXPECT_EQ(p->Wait(), 0) << p->Output();
  EXPECT_TRUE(Stored("workspacerolebindings", "ci-viewer", "dev").is_object());

  // Without a workspace no token type is asked: the platform tokens come at once.
  config_ = WriteConfig("nows", "local", "good-token", "");
  auto q = Start({"assign", "tessaryrole"});
  ASSERT_NE(q, nullptr);
  ASSERT_TRUE(q->WaitForText("Which platform access token do you wish to assign a role to?"))
      << q->Output();
  EXPECT_THAT(q->Output(), Not(HasSubstr("Which type of access token")));
  TQ_ASSERT_OK(q->Send("\r"));
  ASSERT_TRUE(q->WaitForText("Which role do you wish to assign?")) << q->Output();
  // The question can be drawn before its list, so the entry itself is awaited before Enter is
  // sent.
  ASSERT_TRUE(q->WaitForText("creator")) << q->Output();
  TQ_ASSERT_OK(q->Send("\r"));
  EXPECT_EQ(q->Wait(), 0) << q->Output();
  // At platform level creator is offered and is the marked entry, so a plain Enter binds it to
  // old, the one platform token in the seed.
  EXPECT_TRUE(Stored("tessaryrolebindings", "old-creator").is_object());
}

}  // namespace
}  // namespace tq::testing
