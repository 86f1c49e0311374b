// The Windows build's tq.exe, run under wine on the build machine against
// the local platform server of this process: commands and output forms, the
// Windows home-directory rule for the configuration file, and a token
// refresh saved back. tq.exe starts through tq-win-env.exe, a Windows
// parent that sets the home variables wine would otherwise set itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/json/value.h"
#include "lib/yaml/yaml.h"
#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

namespace fs = std::filesystem;
using platform::PlatformServer;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kSeed = R"({"items":[
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Workspace","metadata":{"name":"dev"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"dev"},"spec":{"description":"Development stage"}},
  {"apiVersion":"org.corvane.io/v2beta1","kind":"Stage","metadata":{"name":"prod"},"spec":{"description":"Production stage"}}
]})";

// Wine shows the build machine's root as drive Z:.
std::string WindowsPath(std::string unix_path) {
  std::replace(unix_path.begin(), unix_path.end(), '/', '\\');
  return "Z:" + unix_path;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The entries of a directory, by name.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class WineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-wine"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
    profile_ = fs::path(dir_->Path()) / "profile";
    fs::create_directories(profile_);
  }

  void StartServer(platform::Options opts = {}) {
    TQ_ASSERT_OK_AND_ASSIGN(server_, PlatformServer::Start(std::move(opts)));
    TQ_ASSERT_OK(server_->Seed(kSeed));
  }

  // tq.exe with `args`; `windows_env` (NAME=value) is what the Windows side
  // sees on top of the inherited environment. By default the home is
  // USERPROFILE alone.
  RunResult RunWin(std::vector<std::string> args, std::vector<std::string> windows_env = {}) {
    RunOptions o;
    o.binary = TQ_WINE64;
    o.args = {TQ_WINDOWS_BINARY_DIR "/tq-win-env.exe", "USERPROFILE=" + WindowsPath(profile_),
              "HOMEDRIVE=", "HOMEPATH="};
    o.args.insert(o.args.end(), windows_env.begin(), windows_env.end());
    o.args.push_back("--");
    o.args.push_back(WindowsPath(TQ_WINDOWS_BINARY_DIR "/tq.exe"));
    o.args.insert(o.args.end(), args.begin(), args.end());
    // Wine's own home and prefix; tq.exe finds its configuration by the
    // Windows rule, not through TESSARY_CONFIG.
    o.home = dir_->Path();
    o.env = {{"WINEPREFIX", TQ_WINEPREFIX}, {"WINEDEBUG", "-all"}};
    // Nor is any trust store of the build machine handed on.
    o.unset_env = {"TESSARY_CONFIG", "SSL_CERT_FILE", "SSL_CERT_DIR", "CURL_CA_BUNDLE"};
    o.timeout = std::chrono::seconds(120);
    auto r = RunProcess(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    return r.ok() ? *r : RunResult{};
  }

  fs::path ConfigUnder(const fs::path& home) const { return home / ".tessary" / "config"; }

  void WriteConfig(const std::string& credentials, const std::string& url) {
    fs::create_directories(ConfigUnder(profile_).parent_path());
    std::ofstream(ConfigUnder(profile_), std::ios::binary)
        << "users:\n  local:\n    " << credentials << "\ncurrent-profile: local\nprofiles:\n"
        << "  local:\n    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << url << "\nversion: v2.3.2\n";
  }

  int Count(std::string_view method, std::string_view path) const {
    int n = 0;
    for (const auto& r : server_->Requests()) n += r.method == method && r.path == path;
    return n;
  }

  std::unique_ptr<TempDir> dir_;
  fs::path profile_;
  std::unique_ptr<PlatformServer> server_;
};

TEST_F(WineE2E, VersionWritesTheConfigurationUnderTheWindowsHome) {
  struct Case {
    const char* name;
    bool drive_and_path;  // HOMEDRIVE and HOMEPATH name a home of their own
  };
  for (const Case& c : {Case{"USERPROFILE alone", false}, Case{"HOMEDRIVE+HOMEPATH", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path base = fs::path(dir_->Path()) / (c.drive_and_path ? "drive" : "profile-only");
    profile_ = base / "profile";
    fs::create_directories(profile_);
    const fs::path drive_home = base / "drive home";
    std::vector<std::string> env;
    if (c.drive_and_path) {
      fs::create_directories(drive_home);
      env = {"HOMEDRIVE=Z:", "HOMEPATH=" + WindowsPath(drive_home.string()).substr(2)};
    }
    auto r = RunWin({"version"}, env);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_THAT(r.out, ::testing::StartsWith("Client: v"));
    EXPECT_THAT(r.out, ::testing::EndsWith(")\n"));
    EXPECT_THAT(r.out, Not(HasSubstr("\r"))) << "lines end as on other systems";

    const fs::path home = c.drive_and_path ? drive_home : profile_;
    const std::string written = ReadFile(ConfigUnder(home));
    EXPECT_THAT(written, HasSubstr("version: v")) << ConfigUnder(home);
    EXPECT_THAT(written, Not(HasSubstr("\r")));
    // Private to its owner: wine turns the owner-only ACL into a mode
    // without bits for others.
    EXPECT_EQ(fs::status(ConfigUnder(home)).permissions() & fs::perms::others_all, fs::perms::none);
    // Written whole: nothing but the file and its lock is left in its folder.
    EXPECT_EQ(Entries(ConfigUnder(home).parent_path()),
              (std::vector<std::string>{"config", "config.lock"}));
    if (c.drive_and_path) {
      EXPECT_FALSE(fs::exists(profile_ / ".tessary")) << "HOMEDRIVE+HOMEPATH comes first";
    }
  }
}

TEST_F(WineE2E, GetInEachOutputForm) {
  platform::Options opts;
  opts.tokens = {"good-token"};
  StartServer(opts);
  WriteConfig("token: good-token", server_->Url());

  auto table = RunWin({"get", "stages"});
  ASSERT_EQ(table.exit_code, 0) << table.err;
  EXPECT_THAT(table.out, HasSubstr("DESCRIPTION"));
  EXPECT_THAT(table.out, HasSubstr("Development stage"));
  EXPECT_THAT(table.out, HasSubstr("Production stage"));
  EXPECT_THAT(table.out, Not(HasSubstr("\r")));

  auto as_json = RunWin({"get", "stage", "dev", "-o", "json"});
  ASSERT_EQ(as_json.exit_code, 0) << as_json.err;
  auto doc = nlohmann::json::parse(as_json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << as_json.out;
  EXPECT_EQ(doc["spec"]["description"], "Development stage");
  EXPECT_EQ(doc["metadata"]["name"], "dev");

  auto as_yaml = RunWin({"get", "stage", "prod", "-o", "yaml"});
  ASSERT_EQ(as_yaml.exit_code, 0) << as_yaml.err;
  auto value = yaml::ToValue(as_yaml.out);
  ASSERT_TRUE(value.ok()) << as_yaml.out;
  EXPECT_EQ((*value)["spec"]["description"], "Production stage");
  EXPECT_THAT(as_yaml.out, Not(HasSubstr("\r")));

  auto missing = RunWin({"get", "stage", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_THAT(missing.err, HasSubstr("Error: "));
  for (const auto& req : server_->Requests()) {
    EXPECT_EQ(req.Header("Authorization"), "Bearer good-token") << req.path;
  }
}

// TLS under wine works by name, so the address is "localhost"; the
// server's CA is trusted through SSL_CERT_FILE, which the self-contained
// build reads as OpenSSL does.
TEST_F(WineE2E, ExpiredTokenIsRefreshedAndSavedOverTls) {
  platform::Options opts;
  opts.tls = true;
  opts.users = {{"alice", "secret", {"dev"}}};
  StartServer(opts);
  const std::string url = "https://localhost:" + std::to_string(server_->Port());
  TQ_ASSERT_OK_AND_ASSIGN(std::string ca_file, server_->CaFile());
  const std::vector<std::string> trust = {"SSL_CERT_FILE=" + WindowsPath(ca_file)};

  // A profile without the CA does not trust the server, and sends it
  // nothing.
  WriteConfig("token: any", url);
  auto untrusted = RunWin({"get", "stages"});
  EXPECT_EQ(untrusted.exit_code, 1);
  EXPECT_THAT(untrusted.err, HasSubstr("certificate"));
  EXPECT_TRUE(server_->Requests().empty());

  // Signing in to "localhost" keeps the server's CA in the new profile.
  auto login = RunWin({"login", "p1", "-a", url, "-u", "alice", "-p", "secret"}, trust);
  ASSERT_EQ(login.exit_code, 0) << login.err << login.out;
  auto cfg = yaml::ToValue(ReadFile(ConfigUnder(profile_)));
  ASSERT_TRUE(cfg.ok());
  ASSERT_TRUE((*cfg)["users"]["p1"]["identity"]["refresh-token"].is_string());

  // The stored token runs out; the next command renews it first.
  std::string text = ReadFile(ConfigUnder(profile_));
  const std::string old_token = (*cfg)["users"]["p1"]["identity"]["token"];
  const std::string expired = server_->IssueToken("alice", std::chrono::seconds(-30));
  text.replace(text.find(old_token), old_token.size(), expired);
  std::ofstream(ConfigUnder(profile_), std::ios::binary) << text;
  server_->ClearRequests();

  auto got = RunWin({"get", "stage", "dev", "-o", "json"}, trust);
  ASSERT_EQ(got.exit_code, 0) << got.err;
  EXPECT_EQ(nlohmann::json::parse(got.out, nullptr, false)["spec"]["description"],
            "Development stage");
  EXPECT_EQ(Count("POST", "/api/v1alpha1/login/token"), 1);

  auto after = yaml::ToValue(ReadFile(ConfigUnder(profile_)));
  ASSERT_TRUE(after.ok());
  const std::string fresh = (*after)["users"]["p1"]["identity"]["token"];
  EXPECT_NE(fresh, expired);
  EXPECT_NE(fresh, old_token);
  bool sent = false;
  for (const auto& req : server_->Requests())
    sent |= req.Header("Authorization") == "Bearer " + fresh;
  EXPECT_TRUE(sent) << "the request after the refresh carries the saved token";
  EXPECT_EQ(Entries(ConfigUnder(profile_).parent_path()),
            (std::vector<std::string>{"config", "config.lock"}));

  // The saved token serves the next command without a refresh, and the
  // profile's CA without SSL_CERT_FILE.
  server_->ClearRequests();
  auto again = RunWin({"get", "stages"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(Count("POST", "/api/v1alpha1/login/token"), 0);
}

}  // namespace
}  // namespace tq::testing
