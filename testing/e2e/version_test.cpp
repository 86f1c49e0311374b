// The client's release is one value: what `tq version` prints is what a new
// configuration file records and what every request announces.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"

namespace tq::testing {
namespace {

TEST(VersionE2E, PrintedReleaseIsTheConfigurationsAndTheHeaders) {
  platform::Options opts;
  opts.require_auth = false;
  TQ_ASSERT_OK_AND_ASSIGN(auto server, platform::PlatformServer::Start(opts));

  RunOptions first;
  first.args = {"version"};
  TQ_ASSERT_OK_AND_ASSIGN(auto version, RunTq(first));
  ASSERT_EQ(version.exit_code, 0) << version.err;
  std::smatch m;
  ASSERT_TRUE(
      std::regex_search(version.out, m, std::regex(R"(^Client: (v[0-9]+\.[0-9]+\.[0-9]+\S*) )")))
      << version.out;
  const std::string release = m[1];

  std::ifstream in(version.config);
  std::stringstream cfg;
  cfg << in.rdbuf();
  EXPECT_NE(cfg.str().find("version: " + release + "\n"), std::string::npos) << cfg.str();

  // A request from the same build, with a configuration pointing at the
  // local server.
  RunOptions call;
  call.home = version.home;
  call.config = version.config;
  {
    std::ofstream out(version.config);
    out << "users:\n  local:\n    token: any\ncurrent-profile: local\nprofiles:\n  local:\n"
        << "    user: local\n    server: local\n    workspace: dev\nservers:\n  local:\n"
        << "    server: " << server->Url() << "\nversion: " << release << "\n";
  }
  call.args = {"version", "--server"};
  TQ_ASSERT_OK_AND_ASSIGN(auto both, RunTq(call));
  ASSERT_EQ(both.exit_code, 0) << both.err;
  auto requests = server->Requests();
  ASSERT_FALSE(requests.empty());
  for (const auto& req : requests) {
    EXPECT_EQ(req.Header("X-Client-Version"), release) << req.method << " " << req.path;
  }
}

}  // namespace
}  // namespace tq::testing
