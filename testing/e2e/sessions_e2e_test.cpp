// Signing in, profiles and the kubectl credential plug-in, run as a user
// runs them against the local platform server.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "lib/base/encoding.h"
#include "lib/json/value.h"
#include "lib/yaml/yaml.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

using platform::PlatformServer;

// Runs the tq binary against a local platform server and checks exit statuses, messages, the
// configuration file and the requests received. A test calls StartServer before anything that
// needs the server's address, then Run, and reads the file back through ReadConfig. The
// configuration file carries the state from one Run to the next, and the helpers that write it
// replace it whole. Browser logins put a scripted xdg-open first on PATH; the credential plug-in
// tests begin from a signed-in profile whose token they choose.
void WriteFile(const std::string& path, const std::string& text, int mode = 0600) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// Text that doesn't parse records a failure and gives a null value, so the test goes on to its own
// checks.
json::Value ReadConfig(const std::string& path) {
  auto v = yaml::ToValue(ReadFile(path));
  EXPECT_TRUE(v.ok()) << path;
  return v.ok() ? *v : json::Value();
}

// Members are destroyed in reverse order: the server stops before the temporary directory goes.
// server_ stays null until a test calls StartServer.
class SessionsE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-sessions"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    // Only the path is set. No file exists until a test or tq writes one, so a first login starts
    // from nothing.
    config_ = dir_->Path() + "/config";
  }

  // The defaults give one user with one workspace, which lets a login settle on dev without
  // asking.
  void StartServer(std::vector<std::string> methods = {"local"},
                   std::vector<std::string> alice_workspaces = {"dev"}) {
    platform::Options opts;
    opts.users = {{"alice", "secret", alice_workspaces}};
    opts.login_methods = std::move(methods);
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(opts));
  }

  // One profile `name` on the server with `auth` (YAML lines of a users
  // entry, indented by four blanks).
  void WriteProfile(const std::string& name, const std::string& auth,
                    const std::string& workspace = "dev") {
    // The user, profile and server entries share one name. auth must end with a line end, because
    // the next key follows it directly. An empty workspace leaves the key without a value, which
    // YAML reads as null.
    WriteFile(config_, "users:\n  " + name + ":\n" + auth + "current-profile: " + name +
                           "\nprofiles:\n  " + name + ":\n    user: " + name + "\n    server: " +
                           name + "\n    workspace: " + workspace + "\nservers:\n  " + name +
                           ":\n    server: " + server_->Url() + "\nversion: v2.3.2\n");
  }

  // Runs the binary to its end with this fixture's configuration and home directory. It only reads
  // the fixture's members, so several threads may call it at once. A failed start is recorded and
  // gives an empty result.
  RunResult Run(std::vector<std::string> args, std::string stdin_text = "",
                std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config_;
    o.home = dir_->Path();
    o.stdin_text = std::move(stdin_text);
    o.env = std::move(env);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  int CountRequests(std::string_view method, std::string_view path) const {
    int n = 0;
    // Each comparison adds 0 or 1. Paths must match in full, so counting /api/v1alpha1/login
    // leaves out /api/v1alpha1/login/token.
    for (const auto& r : server_->Requests()) n += r.method == method && r.path == path;
    return n;
  }

  std::unique_ptr<TempDir> dir_;
  std::string config_;
  std::unique_ptr<PlatformServer> server_;
};

TEST_F(SessionsE2E, PasswordLoginCreatesProfileFromAddress) {
  StartServer();
  auto r = Run({"login", "-a", server_->Url(), "-u", "alice", "-p", "secret"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The profile name is the address without its colon: port 8080 would give 127.0.0.18080.
  const std::string name = "127.0.0.1" + std::to_string(server_->Port());
  EXPECT_NE(r.out.find("Using profile name " + name), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Welcome to Tessary"), std::string::npos) << r.out;
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["current-profile"], name);
  EXPECT_EQ(cfg["profiles"][name]["workspace"], "dev") << "the single workspace";
  EXPECT_EQ(cfg["servers"][name]["server"], server_->Url());
  EXPECT_TRUE(cfg["users"][name]["identity"]["token"].is_string());
  EXPECT_TRUE(cfg["users"][name]["identity"]["refresh-token"].is_string());
  // The list of methods is needed only to choose one, and the flags have already done that.
  EXPECT_EQ(CountRequests("GET", "/api/v1alpha1/login/methods"), 0) << "user and password given";
  EXPECT_EQ(CountRequests("POST", "/api/v1alpha1/login"), 1);
  struct stat st;
  ASSERT_EQ(::stat(config_.c_str(), &st), 0);
  // The file now holds tokens, so nobody but its owner may read it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The stored credentials work for the next command.
  auto who = Run({"whoami"});
  // whoami gets no credentials on its command line; it can only succeed with what the login
  // stored.
  EXPECT_EQ(who.exit_code, 0) << who.err;
  EXPECT_NE(who.out.find("alice"), std::string::npos);
}

TEST_F(SessionsE2E, FailedLoginLeavesFileAlone) {
  StartServer();
  // The file exists beforehand, so the comparison would show an added p1 entry as well as a mere
  // rewrite.
  WriteFile(config_, "version: v2.3.2\n");
  const std::string before = ReadFile(config_);
  auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "alice", "-p", "wrong"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "Error: authentication denied, please recheck your credentials\n");
  EXPECT_EQ(ReadFile(config_), before);
}

TEST_F(SessionsE2E, PipedPasswordLosesItsLineEnd) {
  StartServer();
  for (std::string piped : {"secret\n", "secret\r\n", "secret"}) {
    // Without the removal, the second and third logins would meet the p1 profile left by the one
    // before.
    std::filesystem::remove(config_);
    // A password of "-" means that it is read from standard input.
    auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "alice", "-p", "-"}, piped);
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
  // Only one line end is the pipe's.
  auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "alice", "-p", "-"}, "secret\n\n");
  // Taking one line end off "secret\n\n" leaves "secret\n", which is not alice's password, so the
  // login is refused.
  EXPECT_EQ(r.exit_code, 1);
}

TEST_F(SessionsE2E, StaticTokenSendsNoSignInRequest) {
  StartServer();
  // The server has to know the token, since it may still be asked about the user although no
  // sign-in takes place.
  server_->AddToken("static-tok", "alice");
  auto r = Run({"login", "p1", "-a", server_->Url(), "--token", "static-tok"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["users"]["p1"]["token"], "static-tok");
  // A static token is stored twice, on the user entry itself and under identity.
  EXPECT_EQ(cfg["users"]["p1"]["identity"]["token"], "static-tok");
  for (const auto& req : server_->Requests()) {
    // Plain reads from the server are allowed; a POST or a path containing /login would be an
    // attempt to sign in.
    EXPECT_NE(req.method, "POST") << req.path;
    EXPECT_EQ(req.path.find("/login"), std::string::npos) << req.path;
  }
}

TEST_F(SessionsE2E, NonInteractiveWithoutProfileOrAddress) {
  StartServer();
  auto r = Run({"login", "p1", "--non-interactive"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Error: must set API with -a for non-interactive login without an existing profile\n");
  // The server runs only to show that the command fails before sending anything.
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(SessionsE2E, LogoutRemovesEveryCredential) {
  StartServer();
  // All three kinds of credentials are filled in, so one that logout forgot would still be there
  // afterwards.
  WriteProfile("p1",
               "    identity:\n      token: a\n      refresh-token: b\n    token: c\n"
               "    oidc:\n      id-token: d\n");
  // Without a name, logout works on the current profile, p1.
  auto r = Run({"logout"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "Logout successful\n");
  auto cfg = ReadConfig(config_);
  EXPECT_TRUE(cfg["profiles"].contains("p1"));
  const auto& user = cfg["users"]["p1"];
  // The profile itself stays. Its user entry may be gone or empty, as either holds no credential.
  EXPECT_TRUE(user.is_null() || user.empty()) << user.dump();

  auto missing = Run({"logout", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: profile does not exist\n");
}

// The scripted opener stands in for the browser: it asks for the site icon
// first, then calls the callback with the prepared query.
class BrowserLoginE2E : public SessionsE2E {
 protected:
  // payload_cmd is a shell command whose output becomes the token parameter. The script cuts the
  // callback port out of redirect_url in its first argument, and saves the opened address and the
  // icon's status for the test to read. Mode 0755 makes it executable.
  void WriteOpener(const std::string& payload_cmd) {
    bin_ = dir_->Path() + "/bin";
    std::filesystem::create_directories(bin_);
    WriteFile(
        bin_ + "/xdg-open",
        "#!/bin/sh\n"
        "port=$(printf '%s' \"$1\" | sed -n "
        "'s/.*redirect_url=http:\\/\\/localhost:\\([0-9]*\\).*/\\1/p')\n"
        "echo \"$1\" > " +
            dir_->Path() +
            "/opened\n"
            "curl -s -o /dev/null -w '%{http_code}\\n' \"http://127.0.0.1:$port/favicon.ico\" > " +
            dir_->Path() +
            "/favicon\n"
            "token=$(" +
            payload_cmd +
            ")\n"
            "curl -s -o /dev/null \"http://127.0.0.1:$port/?token=$token\"\n",
        0755);
  }
  RunResult Login(const std::string& profile) {
    // bin_ goes first so that the script is found before a real xdg-open, while sh, sed and curl
    // still come from the usual places.
    std::string path = bin_ + ":" + std::string(std::getenv("PATH"));
    return Run({"login", profile, "-a", server_->Url()}, "", {{"PATH", path}});
  }
  std::string bin_;
};

TEST_F(BrowserLoginE2E, IssuedTokenPayload) {
  StartServer({"openid"});
  std::string token = server_->IssueToken("alice", std::chrono::hours(1));
  // The payload carries a token the server has issued, so requests made after the login are
  // accepted.
  WriteFile(dir_->Path() + "/payload.json",
            R"({"token":")" + token + R"(","refresh-token":"r1","expires":1})");
  // -w0 turns off line wrapping; the text has to fit in a URL query as one piece.
  WriteOpener("base64 -w0 < " + dir_->Path() + "/payload.json");
  auto r = Login("b1");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The listener must answer this request and keep waiting, because the real callback comes after
  // it.
  EXPECT_EQ(ReadFile(dir_->Path() + "/favicon"), "404\n") << "the icon decides nothing";
  std::string opened = ReadFile(dir_->Path() + "/opened");
  // rfind with position 0 matches only at the start, so this is a prefix check. The port that
  // follows is different in each run.
  EXPECT_EQ(opened.rfind(server_->Url() + "/oauth/authorize?redirect_url=http://localhost:", 0), 0u)
      << opened;
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["users"]["b1"]["identity"]["token"], token);
  EXPECT_EQ(cfg["users"]["b1"]["identity"]["refresh-token"], "r1");
  EXPECT_FALSE(cfg["users"]["b1"].contains("oidc"));
  EXPECT_EQ(cfg["profiles"]["b1"]["workspace"], "dev");
  EXPECT_EQ(cfg["current-profile"], "b1");
}

TEST_F(BrowserLoginE2E, GzipOIDCPayload) {
  // Both methods are offered, and with no user on the command line the login goes through the
  // browser.
  StartServer({"local", "openid"});
  // The ID token is made known to the server so that it is accepted as alice's once it is stored.
  server_->AddToken("idp-id-token", "alice");
  WriteFile(dir_->Path() + "/payload.json",
            R"({"authorization-url":"https://idp.example","client-id":"cid","client-secret":"cs",)"
            R"("access-token":"at","refresh-token":"rt","id-token":"idp-id-token",)"
            R"("token-endpoint-url":"https://idp.example/token"})");
  // The same kind of payload, compressed before the encoding: the callback has to recognise both
  // forms.
  WriteOpener("gzip -c < " + dir_->Path() + "/payload.json | base64 -w0");
  auto r = Login("b2");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto oidc = ReadConfig(config_)["users"]["b2"]["oidc"];
  // Two names change on the way to the file: authorization-url becomes authorize-url, and
  // token-endpoint-url becomes token-url. The rest keep theirs.
  EXPECT_EQ(oidc["authorize-url"], "https://idp.example");
  EXPECT_EQ(oidc["client-id"], "cid");
  EXPECT_EQ(oidc["client-secret"], "cs");
  EXPECT_EQ(oidc["access-token"], "at");
  EXPECT_EQ(oidc["refresh-token"], "rt");
  EXPECT_EQ(oidc["id-token"], "idp-id-token");
  EXPECT_EQ(oidc["token-url"], "https://idp.example/token");
}

TEST_F(BrowserLoginE2E, BadPayloadWritesNothing) {
  StartServer({"openid"});
  // printf turns %% into one %. In the query, %ba then stands for a single byte, which is outside
  // the base64 alphabet.
  WriteOpener("printf 'not%%base64'");
  auto r = Login("b3");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("Error: trying to authorize the client: illegal base64 data", 0), 0u)
      << r.err;
  // Passes when there is no file or when it lacks b3. The existence test comes first so that a
  // missing file is not parsed.
  EXPECT_FALSE(std::filesystem::exists(config_) && ReadConfig(config_)["users"].contains("b3"));
}

// The opener floods the listener with idle connections and sends a token
// from a page reached through a rebound name before the real callback;
// with a quarter of the usual descriptors the real one still gets in, and
// the planted token is never taken.
TEST_F(BrowserLoginE2E, FloodAndForeignHostKeepNoOneOut) {
  StartServer({"openid"});
  std::string token = server_->IssueToken("alice", std::chrono::hours(1));
  WriteFile(dir_->Path() + "/payload.json",
            R"({"token":")" + token + R"(","refresh-token":"r1","expires":1})");
  bin_ = dir_->Path() + "/bin";
  std::filesystem::create_directories(bin_);
  // The script inherits the low descriptor limit set below, so it raises its own before opening
  // 400 sockets. Each sends an unfinished header and stays open in the list. The planted token
  // then goes out under a foreign Host, and the real callback last, while all 400 are still held.
  WriteFile(dir_->Path() + "/flood.py", R"(import base64, resource, socket, sys, urllib.request
port, out, payload = int(sys.argv[1]), sys.argv[2], sys.argv[3]
soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
idle = []
for _ in range(400):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET / HTTP/1.1\r\nX-Endless: ")
    idle.append(s)
planted = base64.b64encode(b'{"token":"PLANTED-foreign","refresh-token":"PLANTED-r"}').decode()
s = socket.create_connection(("127.0.0.1", port))
s.sendall(("GET /?token=%s HTTP/1.1\r\nHost: evil.example:%d\r\n\r\n" % (planted, port)).encode())
status = s.recv(64).decode(errors="replace").split("\r\n")[0]
real = base64.b64encode(open(payload, "rb").read()).decode()
with urllib.request.urlopen("http://127.0.0.1:%d/?token=%s" % (port, real), timeout=10) as r:
    open(out, "w").write(status + "\n" + str(r.status) + "\n")
)");
  WriteFile(bin_ + "/xdg-open",
            "#!/bin/sh\nport=$(printf '%s' \"$1\" | sed -n "
            "'s/.*redirect_url=http:\\/\\/localhost:\\([0-9]*\\).*/\\1/p')\n"
            "exec python3 " +
                dir_->Path() + "/flood.py \"$port\" " + dir_->Path() + "/statuses " + dir_->Path() +
                "/payload.json\n",
            0755);
  // Run always starts tq itself; here a shell has to lower the limit first, so the options are
  // built by hand.
  RunOptions o;
  o.binary = "/bin/sh";
  // With sh -c, the first argument after the script is $0, here the binary, and the next is $1,
  // the server's address. -S lowers only the soft limit, which leaves the script free to raise it.
  // 256 descriptors are fewer than the 400 connections, so idle ones have to give way.
  o.args = {"-c", "ulimit -Sn 256 && exec \"$0\" login b4 -a \"$1\"", TqBinaryPath(),
            server_->Url()};
  o.config = config_;
  o.home = dir_->Path();
  o.env = {{"PATH", bin_ + ":" + std::string(std::getenv("PATH"))}};
  auto started = std::chrono::steady_clock::now();
  auto r = RunTq(std::move(o));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(r->exit_code, 0) << r->err;
  // The bound shows that the real callback does not have to wait for the idle connections to end
  // by themselves.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The first line is the reply to the foreign Host, the second the status of the real callback.
  EXPECT_EQ(ReadFile(dir_->Path() + "/statuses"), "HTTP/1.1 421 Misdirected Request\n200\n");
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["users"]["b4"]["identity"]["token"], token);
  // The raw text is searched, so the planted values are found under whatever key they might be
  // stored.
  EXPECT_EQ(ReadFile(config_).find("PLANTED"), std::string::npos);
}

TEST_F(SessionsE2E, ProfilesSetGetOnDottedName) {
  StartServer();
  // The name holds a dot, the separator of parameter paths, and the workspace is empty, so reading
  // it must report it as not set.
  WriteProfile("my.team", "    token: t\n", "");
  auto missing = Run({"profiles", "get", "current.workspace"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Error: path \"current.workspace\" not set\n");

  auto set = Run({"profiles", "set", "current.workspace", "ops"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_EQ(set.out, "Successfully updated the parameter \"current.workspace\" in configuration\n");
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["profiles"]["my.team"]["workspace"], "ops");
  // Splitting the name at its dot would have created a profile "my" with a "team" inside it.
  EXPECT_FALSE(cfg["profiles"].contains("my")) << cfg.dump();

  // A value that looks like a format or a number stays text.
  ASSERT_EQ(Run({"profiles", "set", "current.workspace", "%s%d{}"}).exit_code, 0);
  // The exact output shows the value is printed as it is and not used as a format. The singular
  // "profile" works as well.
  EXPECT_EQ(Run({"profile", "get", "current.workspace"}).out, "%s%d{}\n");
  // The process receives my\.team; the backslash keeps the dot within the key instead of starting
  // a new step.
  ASSERT_EQ(Run({"profiles", "set", "profiles.my\\.team.workspace", "12"}).exit_code, 0);
  // The comparison is with text, so a 12 stored as a YAML number would fail.
  EXPECT_EQ(ReadConfig(config_)["profiles"]["my.team"]["workspace"], "12");

  // A text where a true/false belongs fails before any success line.
  const std::string before = ReadFile(config_);
  auto gate = Run({"profiles", "set", "feature-gates.quillon", "true"});
  EXPECT_EQ(gate.exit_code, 1);
  EXPECT_EQ(gate.out, "");
  // The setting is refused before anything is written, so the file is the same byte for byte.
  EXPECT_EQ(ReadFile(config_), before);
}

TEST_F(SessionsE2E, ProfilesListUseShowDelete) {
  StartServer();
  WriteProfile("p1", "    token: t\n");
  auto empty_json = Run({"profiles", "list", "-o", "json"}, "", {});
  ASSERT_EQ(empty_json.exit_code, 0) << empty_json.err;
  EXPECT_NE(empty_json.out.find("\"name\":\"p1\""), std::string::npos) << empty_json.out;

  const std::string tok2 = server_->IssueToken("alice", std::chrono::hours(1));
  // The two slashes after the address must be dropped before it is stored, as the check on the
  // server entry shows.
  auto conf = Run({"profiles", "configure", "p2", "-a", server_->Url() + "//", "--token", tok2});
  ASSERT_EQ(conf.exit_code, 0) << conf.err;
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["servers"]["p2"]["server"], server_->Url());
  EXPECT_EQ(cfg["users"]["p2"]["token"], tok2);
  // Configuring a profile also makes it the current one, so p1 has to be chosen again below.
  EXPECT_EQ(cfg["current-profile"], "p2");

  auto list = Run({"profiles", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  EXPECT_NE(list.out.find("PROFILE"), std::string::npos) << list.out;
  EXPECT_NE(list.out.find("None"), std::string::npos) << "p2 has no default workspace";

  auto use = Run({"use", "profile", "p1"});
  ASSERT_EQ(use.exit_code, 0) << use.err;
  EXPECT_EQ(use.out, "Successfully switched the profile to: p1\n");
  EXPECT_EQ(ReadConfig(config_)["current-profile"], "p1");
  EXPECT_EQ(Run({"profiles", "use", "nope"}).err, "Error: the profile does not exist\n");

  auto del = Run({"profiles", "delete", "p2"});
  ASSERT_EQ(del.exit_code, 0) << del.err;
  cfg = ReadConfig(config_);
  // Profile, server and user are three entries under one name, and deleting has to take all of
  // them.
  EXPECT_FALSE(cfg["profiles"].contains("p2"));
  EXPECT_FALSE(cfg["servers"].contains("p2"));
  EXPECT_FALSE(cfg["users"].contains("p2"));
  EXPECT_EQ(Run({"profiles", "delete", "p2"}).err, "Error: profile does not exist\n");
  // With --force an absent profile counts as removed: same message, status 0.
  auto forced = Run({"profiles", "delete", "p2", "--force"});
  EXPECT_EQ(forced.exit_code, 0);
  EXPECT_EQ(forced.out, "Successfully removed the profile: p2\n");

  WriteFile(config_, "version: v2.3.2\n");
  auto none = Run({"profiles", "list", "-o", "json"});
  // A file without profiles gives JSON null, not an empty list.
  EXPECT_EQ(none.out, "null\n");
}

// ---- The kubectl credential plug-in ----

class AuthorizeE2E : public SessionsE2E {
 protected:
  // A signed-in profile whose API token is `token` and whose refresh token
  // came from a real password login.
  void SignIn(const std::string& token) {
    // The real login is there for its refresh token, which the server will accept later. The file
    // is then rewritten with that token and the caller's API token, often an expired one.
    auto r = Run({"login", "p1", "-a", server_->Url(), "-u", "alice", "-p", "secret"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto cfg = ReadConfig(config_);
    refresh_ = cfg["users"]["p1"]["identity"]["refresh-token"];
    WriteProfile(
        "p1", "    identity:\n      token: " + token + "\n      refresh-token: " + refresh_ + "\n");
    // Cleared so that the counts in a test cover only what the plug-in sends, not this login.
    server_->ClearRequests();
  }
  std::string refresh_;
};

// Accepts exactly one line holding one JSON object, since kubectl parses the whole output. The
// token is handed back through the pointer when one is given.
bool IsCredentialLine(const std::string& out, std::string* token = nullptr) {
  if (out.empty() || out.back() != '\n' || std::count(out.begin(), out.end(), '\n') != 1) {
    return false;
  }
  // With exceptions turned off, bad input gives a discarded value, which the next line tests for.
  auto v = json::Value::parse(out, nullptr, false);
  if (v.is_discarded()) return false;
  if (token) *token = v["status"]["token"];
  return v["apiVersion"] == "client.authentication.k8s.io/v1beta1" &&
         v["kind"] == "ExecCredential" && v["status"]["expirationTimestamp"].is_string();
}

TEST_F(AuthorizeE2E, ValidTokenIsServedFromTheFile) {
  StartServer();
  std::string token = server_->IssueToken("alice", std::chrono::hours(2));
  SignIn(token);
  const std::string before = ReadFile(config_);
  // A valid token needs no lock: a plug-in holding it for a refresh elsewhere
  // holds up nothing here.
  int held = ::open((config_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  // The lock belongs to this open file, so another process opening the same path can't take it
  // until it is closed. O_CLOEXEC keeps the descriptor out of the child.
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto r = Run({"--profile=p1", "alpha", "authorize"});
  ::close(held);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string got;
  EXPECT_TRUE(IsCredentialLine(r.out, &got)) << r.out;
  EXPECT_EQ(got, token);
  EXPECT_NE(r.out.find(R"("expirationTimestamp":")"), std::string::npos);
  EXPECT_NE(r.out.find(R"(Z","token":)"), std::string::npos) << "UTC, whole seconds";
  // The expiry is judged without asking the server, so a usable token costs no request.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_EQ(ReadFile(config_), before);
}

TEST_F(AuthorizeE2E, ExpiredTokenIsRefreshedOnce) {
  StartServer();
  // A negative lifetime gives a token that ran out a minute ago.
  SignIn(server_->IssueToken("alice", std::chrono::seconds(-60)));
  auto r = Run({"--profile=p1", "alpha", "authorize"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string got;
  ASSERT_TRUE(IsCredentialLine(r.out, &got)) << r.out;
  EXPECT_EQ(CountRequests("POST", "/api/v1alpha1/login/token"), 1);
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["users"]["p1"]["identity"]["token"], got);
  // A refresh replaces only the API token; the refresh token stays for the next time.
  EXPECT_EQ(cfg["users"]["p1"]["identity"]["refresh-token"], refresh_);
}

TEST_F(AuthorizeE2E, ParallelPluginsRefreshOnce) {
  StartServer();
  SignIn(server_->IssueToken("alice", std::chrono::seconds(-60)));
  // Sized before the threads start, so each writes to its own element and nothing moves or needs a
  // lock.
  std::vector<RunResult> results(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value, because the loop changes it while the threads run.
    threads.emplace_back([&, i] { results[i] = Run({"--profile=p1", "alpha", "authorize"}); });
  }
  for (auto& t : threads) t.join();
  std::string first;
  for (const auto& r : results) {
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string got;
    EXPECT_TRUE(IsCredentialLine(r.out, &got)) << r.out;
    if (first.empty()) first = got;
    EXPECT_EQ(got, first) << "all serve the one refreshed token";
  }
  // Eight processes find the same expired token. One request is possible only if the others wait
  // and then use the token that the first one stored.
  EXPECT_EQ(CountRequests("POST", "/api/v1alpha1/login/token"), 1);
  auto cfg = ReadConfig(config_);
  EXPECT_EQ(cfg["users"]["p1"]["identity"]["token"], first);
  // Every write ends with its temporary file gone, even when several processes share the
  // directory.
  for (const auto& e : std::filesystem::directory_iterator(dir_->Path())) {
    EXPECT_EQ(e.path().filename().string().find(".config.tmp"), std::string::npos);
  }
}

TEST_F(AuthorizeE2E, ExchangeScopedTokenUsesExchange) {
  StartServer();
  std::string access = server_->IssueToken("bot", std::chrono::hours(1), /*exchange=*/true);
  // The access token is stored in the refresh token's place and no API token is given, so the
  // plug-in has to obtain one.
  WriteProfile("p1", "    identity:\n      refresh-token: " + access + "\n");
  auto r = Run({"--profile=p1", "alpha", "authorize"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(IsCredentialLine(r.out)) << r.out;
  bool seen = false;
  for (const auto& req : server_->Requests()) {
    if (req.path == "/api/v1alpha1/exchange") {
      seen = true;
      // 5m0s is five minutes in the notation of Go durations.
      EXPECT_EQ(req.Param("ttl"), "5m0s");
    }
  }
  // Without this, the loop above would pass with no exchange request at all.
  EXPECT_TRUE(seen);
}

TEST_F(AuthorizeE2E, UnusableProfiles) {
  StartServer();
  struct Case {
    std::string auth;
    std::string err;
  };
  const Case cases[] = {
      {"    token: static\n",
       "Error: invalid: \"p1\" token authentication cannot be used to authorize\n"},
      {"    oidc:\n      id-token: x\n", "Error: invalid: \"p1\" unsupported authorization mode\n"},
      {"    identity:\n      token: \"\"\n", "Error: no token available to refresh\n"},
  };
  for (const auto& c : cases) {
    // Rewrites the whole file, so nothing from the previous case is left in it.
    WriteProfile("p1", c.auth);
    auto r = Run({"--profile=p1", "alpha", "authorize"});
    EXPECT_EQ(r.exit_code, 1) << c.auth;
    EXPECT_EQ(r.err, c.err);
    // Standard output is what kubectl parses, so a failure must leave it empty.
    EXPECT_EQ(r.out, "");
  }
}

// ---- The configuration file as other tools and killed runs leave it ----

TEST_F(SessionsE2E, WritesThroughSymlinkAndKeepsIt) {
  StartServer();
  std::filesystem::create_directories(dir_->Path() + "/real");
  const std::string target = dir_->Path() + "/real/config";
  config_ = dir_->Path() + "/link";
  std::string saved = config_;
  // WriteProfile writes to config_, so it is pointed at the real file for that call and then back
  // at the link.
  config_ = target;
  WriteProfile("p1", "    token: t\n");
  config_ = saved;
  // The link's text is relative and is resolved from the directory that holds the link, not from
  // the working directory.
  std::filesystem::create_symlink("real/config", config_);
  auto r = Run({"profiles", "set", "current.workspace", "ops"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // Replacing the file by renaming onto config_ would put a plain file where the link was; the
  // write has to go to the target.
  EXPECT_TRUE(std::filesystem::is_symlink(config_));
  EXPECT_EQ(ReadConfig(target)["profiles"]["p1"]["workspace"], "ops");
}

TEST_F(SessionsE2E, ConfigurationThatIsNotARegularFileOrTooLarge) {
  StartServer();
  // Nothing ever writes to this pipe, so a plain open for reading would block forever.
  const std::string fifo = dir_->Path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string want;
  };
  const std::string big = dir_->Path() + "/big";
  {
    // The inner block closes the stream, so the whole file is on disk before tq looks at it.
    std::ofstream out(big);
    out << "version: \"";
    // 9 << 20 is 9,437,184 characters, in a value that would otherwise be valid YAML.
    out << std::string(9 << 20, 'x') << "\"\n";
  }
  const Case cases[] = {{fifo, "not a regular file"},
                        {"/dev/zero", "not a regular file"},
                        {dir_->Path(), "not a regular file"},
                        {big, "larger than the limit"}};
  for (const auto& c : cases) {
    RunOptions o;
    // Even a command as small as this one reads the configuration, so the bad file stops it.
    o.args = {"version"};
    o.config = c.path;
    o.home = dir_->Path();
    // /dev/zero never ends and the pipe never begins; the limit turns either kind of hang into a
    // failed check.
    o.timeout = std::chrono::seconds(20);
    TQ_ASSERT_OK_AND_ASSIGN(auto r, RunTq(o));
    EXPECT_FALSE(r.timed_out) << c.path;
    EXPECT_EQ(r.exit_code, 1) << c.path;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << c.path << ": " << r.err;
  }
}

TEST_F(SessionsE2E, OversizedServerTokenIsNotStored) {
  StartServer();
  WriteProfile("p1", "    token: t\n");
  const std::string before = ReadFile(config_);
  // A JWT of more than 1 MiB, stored as the static token.
  using encoding::Base64;
  // Three parts joined by dots, encoded without padding as in a JWT. The 1,048,576 letters grow by
  // a third in base64, to about 1.4 million characters.
  std::string huge =
      encoding::Base64Encode(R"({"alg":"RS256","typ":"JWT"})", Base64::kRawURL) + "." +
      encoding::Base64Encode(R"({"pad":")" + std::string(1 << 20, 'x') + R"("})", Base64::kRawURL) +
      ".c2ln";
  // The token goes through standard input because Linux does not accept a single argument of this
  // size. --force is given since p1 already exists.
  auto r =
      Run({"profiles", "configure", "p1", "--force", "-a", server_->Url(), "--token", "-"}, huge);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("exceed the limit"), std::string::npos) << r.err.substr(0, 200);
  // The refusal has to come before the write, leaving the old token in place.
  EXPECT_EQ(ReadFile(config_), before);
}

TEST_F(SessionsE2E, LeftoverTemporaryFilesAreRemoved) {
  StartServer();
  WriteProfile("p1", "    token: t\n");
  const std::string dir = dir_->Path();
  // The three names differ in one respect each: the first is old with digits, the second new with
  // digits, the third old without them.
  const std::string old_tmp = dir + "/.config.tmp0123456789";
  const std::string fresh_tmp = dir + "/.config.tmp0000000001";
  const std::string other = dir + "/.config.tmpnotdigits";
  for (const auto& f : {old_tmp, fresh_tmp, other}) WriteFile(f, "refresh-token: secret\n");
  auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  std::filesystem::last_write_time(old_tmp, old_time);
  // Made old as well, so that only its name can be what spares it.
  std::filesystem::last_write_time(other, old_time);
  // An ordinary write of the configuration is what triggers the clearing.
  auto r = Run({"profiles", "set", "current.workspace", "ops"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(old_tmp));
  EXPECT_TRUE(std::filesystem::exists(fresh_tmp)) << "may belong to a run in progress";
  EXPECT_TRUE(std::filesystem::exists(other)) << "not a name our writes use";
}

}  // namespace
}  // namespace tq::testing
