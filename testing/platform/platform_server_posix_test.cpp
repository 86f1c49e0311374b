// The platform server as a program of its own, started and stopped as a
// child process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/platform/platform_server.h"
#include "testing/run_tq.h"
#include "testing/temp_dir.h"

namespace tq::testing::platform {
namespace {

using JsonDoc = nlohmann::json;

TEST(PlatformServerProgramTest, PrintsItsAddressAndServes) {
  const std::string program = TQ_BINARY_DIR "/tq-platform-server";
  // Builds without the program skip the test rather than fail it.
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << program;
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir.ok());
  auto seed = dir->Write("seed.json", R"([{"kind":"Workspace","metadata":{"name":"dev"}}])");
  ASSERT_TRUE(seed.ok());
  const std::string ca = dir->Path() + "/ca.pem";
  // Port 0 lets the system pick a free port, so parallel runs do not collide; the real one is read
  // from the printed address below.
  auto server = ServerProcess::Start(
      program, {"--port", "0", "--tls", "--ca-file", ca, "--seed", *seed, "--token", "t1"});
  ASSERT_TRUE(server.ok()) << server.error().Text();
  const std::string prefix = "https://127.0.0.1:";
  const std::string& url = (*server)->Url();
  ASSERT_TRUE(url.starts_with(prefix)) << url;
  int port = std::stoi(url.substr(prefix.size()));

  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(ca.c_str());
  // With verification on, the request succeeds only if the file written for --ca-file belongs to
  // the certificate being served.
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/api/v1alpha1/workspaces/dev", {{"Authorization", "Bearer t1"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  // The seeded workspace comes back, which shows that --seed and --token both took effect.
  EXPECT_EQ(JsonDoc::parse(res->body)["metadata"]["name"], "dev");

  EXPECT_EQ((*server)->Stop(), 0);
}

}  // namespace
}  // namespace tq::testing::platform
