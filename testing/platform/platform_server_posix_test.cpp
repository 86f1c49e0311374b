// The platform server as a program of its own, started and stopped as a
// child process.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "testing/platform/platform_server.h"
#include "testing/temp_dir.h"

namespace tq::testing::platform {
namespace {

using JsonDoc = nlohmann::json;

TEST(PlatformServerProgramTest, PrintsItsAddressAndServes) {
  const std::string program = TQ_BINARY_DIR "/tq-platform-server";
  if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "not built: " << program;
  auto dir = TempDir::Create();
  ASSERT_TRUE(dir.ok());
  auto seed = dir->Write("seed.json", R"([{"kind":"Workspace","metadata":{"name":"dev"}}])");
  ASSERT_TRUE(seed.ok());
  const std::string ca = dir->Path() + "/ca.pem";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    execl(program.c_str(), program.c_str(), "--port", "0", "--tls", "--ca-file", ca.c_str(),
          "--seed", seed->c_str(), "--token", "t1", nullptr);
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const std::string prefix = "listening on https://127.0.0.1:";
  ASSERT_TRUE(line.starts_with(prefix)) << line;
  int port = std::stoi(line.substr(prefix.size()));

  httplib::SSLClient client("127.0.0.1", port);
  client.set_ca_cert_path(ca.c_str());
  client.enable_server_certificate_verification(true);
  auto res = client.Get("/api/v1alpha1/workspaces/dev", {{"Authorization", "Bearer t1"}});
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(JsonDoc::parse(res->body)["metadata"]["name"], "dev");

  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace tq::testing::platform
