/*
 * Checks how profile names are derived from endpoints and how the browser sign-in ends when nobody
 * completes it. The sign-in test replaces what surrounds RunOAuth: a stub opener on PATH, a
 * configuration path inside a temporary directory, a harness factory and an injected clock. The
 * environment is overridden before the harness starts, and RunOAuth is called directly, so
 * Validate and Run take no part.
 */
#include "cli/pkg/cmd/tq/login/login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/os/env.h"
#include "testing/command_harness.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::cmd::login {
namespace {

TEST(ProfileNameFromEndpoint, Rules) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://127.0.0.1:10080", "127.0.0.110080"},
      {"HTTPS://10.1.2.3", "10.1.2.3"},
      {"https://api-tessary.example.com/", "tessary.example.com"},
      {"http://api-x", "x"},
      {"api-x.io", "api-x.io"},  // "api-" only right behind a scheme
      {"https://Team_1.example:443/path", "eam_1.example443path"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(ProfileNameFromEndpoint(in), want) << in;
}

using ::tq::testing::ScopedEnv;

// The browser sign-in with no callback: the limit runs out on the injected
// clock at once, and the configuration file is never written.
TEST(LoginOptions, BrowserSignInTimesOutWritingNothing) {
  TQ_ASSERT_OK_AND_ASSIGN(auto dir, testing::TempDir::Create("login"));
  const std::string bin = dir.Path() + "/bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin + "/xdg-open") << "#!/bin/sh\nexit 0\n";
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  // The stub's directory comes first, so a search of PATH for xdg-open finds the script that just
  // exits 0.
  ScopedEnv path("PATH", bin + ":/usr/bin:/bin");
  const std::string file = dir.Path() + "/config";
  ScopedEnv config("TESSARY_CONFIG", file);

  ::tq::testing::CommandPlatform h;
  // A fatal assertion inside a helper only leaves that helper; the wrapper ends the test as well.
  ASSERT_NO_FATAL_FAILURE(
      h.StartHarness({.endpoint = "http://127.0.0.1:9", .auth = client::config::AuthInfo{}}));
  const std::stringstream& out = h.out_;

  LoginOptions o;
  o.factory = h.factory_.get();
  FakeClock clock;
  o.clock = &clock;
  auto r = o.RunOAuth();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "authorization request timed out waiting to complete");
  EXPECT_NE(out.str().find("Attempting to authenticate to Tessary: http://127.0.0.1:9 [p]"),
            std::string::npos)
      << out.str();
  EXPECT_FALSE(std::filesystem::exists(file));
}

}  // namespace
}  // namespace tq::cmd::login
