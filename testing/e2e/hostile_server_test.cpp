// The built tq against servers that misbehave on purpose: deep nesting,
// secrets in odd shapes, decompression bombs, redirects that would carry a
// refresh token away, cut-off answers and hostile error text. Each must end
// in a clear error with status 1, or success with nothing leaked.
#include <gtest/gtest.h>

#include <fstream>

#include "testing/fake_server.h"
#include "testing/raw_server.h"
#include "testing/run_tq.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::testing {
namespace {

// Each test scripts a local server's answers, runs tq against it through a temporary configuration
// and judges the run by signal, exit status, stdout and stderr. The fixture supplies the
// configuration, the server and the run; the answers must be in place before tq starts. Leaks are
// found by planting one marker string in bodies, URLs and refresh tokens and then searching the
// output for it. RawServer takes the place of FakeServer where the answer has to be given byte for
// byte, as with gzip data or cut-off headers.
constexpr std::string_view kPlanted = "PLANTED-s3cr3t-Zq9";
// A token whose "exp" (1) lies in the past: the client refreshes it first.
constexpr std::string_view kExpiredToken = "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjF9.c2ln";

class HostileServerE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_ASSERT_OK_AND_ASSIGN(auto dir, TempDir::Create("tq-hostile"));
    dir_ = std::make_unique<TempDir>(std::move(dir));
  }

  // A configuration with one profile against `server`; `auth` is the YAML of
  // the users entry, indented by four blanks.
  std::string WriteConfig(const std::string& server,
                          const std::string& auth = "    token: good-token\n") {
    // The path is the same for the whole test, so a second call replaces the earlier
    // configuration; tests that loop write it anew before each run.
    std::string path = dir_->Path() + "/config";
    std::ofstream out(path);
    // `auth` is pasted in as it stands and must end in a newline, or current-profile would
    // continue its last line.
    out << "users:\n  local:\n"
        << auth << "current-profile: local\nprofiles:\n  local:\n"
        << "    user: local\n    server: local\n    workspace: dev\n"
        << "servers:\n  local:\n    server: " << server << "\nversion: v2.3.2\n";
    return path;
  }

  // Pairs the expired token with a refresh token that holds the marker, so a run has to send the
  // marker to the token endpoint before it can list anything.
  std::string RefreshConfig(const std::string& server) {
    return WriteConfig(server, "    identity:\n      refresh-token: refresh-" +
                                   std::string(kPlanted) +
                                   "\n      token: " + std::string(kExpiredToken) + "\n");
  }

  RunResult Run(std::vector<std::string> args, const std::string& config) {
    RunOptions o;
    o.args = std::move(args);
    o.config = config;
    // Well above the client's own 10 s limit, so a slow answer ends in tq's error and not in a
    // killed process.
    o.timeout = std::chrono::seconds(90);
    auto r = RunTq(std::move(o));
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error().Text());
    // A run that could not be started is recorded as a failure and yields an empty result, so the
    // caller's later checks still execute.
    return r.ok() ? *r : RunResult{};
  }

  std::unique_ptr<FakeServer> Server() {
    auto s = FakeServer::Start();
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
  }

  // Created in SetUp and kept until the test object is destroyed, so the configuration path stays
  // valid for every run of the test.
  std::unique_ptr<TempDir> dir_;
};

// `head` must end in CRLF because Content-Length follows it directly. The length counts the bytes
// as sent, which for a gzip body is the compressed size.
std::string RawAnswer(std::string_view head, std::string_view body) {
  return std::string(head) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST_F(HostileServerE2E, DeepNestingNeverCrashesTheTrace) {
  const size_t depth = 50000;
  std::string deep;
  // Builds valid JSON: a depth of 2 would give {"a":{"a":1}}. At 50000 levels it is 250000 + 1 +
  // 50000 = 300001 bytes, so the nesting is extreme while the size is modest.
  for (size_t i = 0; i < depth; ++i) deep += "{\"a\":";
  deep += "1" + std::string(depth, '}');
  auto server = Server();
  server->SetFallback([&](const RecordedRequest&) { return Answer::Json(200, deep); });
  std::string cfg = WriteConfig(server->Url());
  // Tracing changes nothing but the log: same status, same output.
  auto plain = Run({"get", "accesspolicies", "-w", "dev", "-o", "json"}, cfg);
  // A signal of 0 means the process ended by itself; a stack overflow would show up here. Which
  // exit status it chose is left open and only compared between the runs.
  EXPECT_EQ(plain.signal, 0);
  for (const char* flag : {"--verbose", "--debug"}) {
    auto r = Run({"get", "accesspolicies", "-w", "dev", "-o", "json", flag}, cfg);
    EXPECT_EQ(r.signal, 0) << flag;
    EXPECT_EQ(r.exit_code, plain.exit_code) << flag << r.err.substr(0, 2000);
    EXPECT_EQ(r.out, plain.out) << flag;
    if (std::string_view(flag) == "--debug") {
      EXPECT_NE(r.err.find("bytes not shown: JSON nested too deep"), std::string::npos)
          << r.err.substr(0, 2000);
    }
  }
}

TEST_F(HostileServerE2E, PlantedSecretsNeverReachTheLog) {
  const std::string p(kPlanted);
  struct Case {
    const char* name;
    std::string body;
    // JSON by default, so only the form and XML cases name a type.
    std::string content_type = "application/json";
  };
  const Case cases[] = {
      {"named fields", R"({"kind":"AccessPolicyList","items":[{"spec":{"kubeconfig":")" + p +
                           R"(","credentials":{"id":")" + p + R"("},"passphrase":")" + p +
                           R"(","key":")" + p + R"(","auth":")" + p + R"(","bearer":")" + p +
                           R"(","dsn":"postgres://app:)" + p + R"(@db/x","conn":"Password=)" + p +
                           R"(;Host=h"}}]})"},
      {"secret list",
       R"({"kind":"SecretList","items":[{"metadata":{"name":"s"},"data":{"k":")" + p + R"("}}]})"},
      {"invalid utf-8", "{\"items\":[],\"token\":\"" + p + "\xff\xfe\"}"},
      {"truncated", R"({"items":[{"token":")" + p},
      {"two values", R"({"items":[]}{"token":")" + p + R"("})"},
      {"form", "a=1&session_token=" + p, "application/x-www-form-urlencoded"},
      {"xml",
       "<R><Credentials><SecretAccessKey>" + p + "</SecretAccessKey><SessionToken>" + p +
           "</SessionToken></Credentials></R>",
       "text/xml"},
  };
  for (const auto& c : cases) {
    // A new server for each case: its handler refers to `c`, and both end with the iteration.
    auto server = Server();
    server->SetFallback([&](const RecordedRequest&) {
      Answer a = Answer::Json(200, c.body);
      a.content_type = c.content_type;
      return a;
    });
    std::string cfg = WriteConfig(server->Url());
    for (const char* flag : {"--verbose", "--debug"}) {
      auto r = Run({"get", "accesspolicies", "-w", "dev", "-o", "json", flag}, cfg);
      EXPECT_EQ(r.signal, 0) << c.name;
      // Only stderr is searched, as stdout may carry the object that -o json asks for. The marker
      // is looked up whole, so the check covers each shape of body in the same way.
      EXPECT_EQ(r.err.find(kPlanted), std::string::npos) << c.name << " " << flag << ":\n" << r.err;
    }
  }
}

TEST_F(HostileServerE2E, TokenEndpointSecretsAndEndpointPasswordStayHidden) {
  // The refresh answers a bare JSON string (the new token), and the server
  // URL carries a password.
  auto server = Server();
  // Queued for one request to this path; the fallback below answers the listing that follows the
  // refresh.
  server->Enqueue("POST", "/api/v1alpha1/login/token",
                  Answer::Json(200, "\"new-" + std::string(kPlanted) + "\""));
  server->SetFallback([](const RecordedRequest&) { return Answer::Json(200, R"({"items":[]})"); });
  std::string url = server->Url();
  url.insert(url.find("://") + 3, "ann:pw-" + std::string(kPlanted) + "@");
  std::string cfg = RefreshConfig(url);
  auto r = Run({"get", "accesspolicies", "-w", "dev", "--debug"}, cfg);
  EXPECT_EQ(r.signal, 0);
  // Shows that the endpoint was logged at all; otherwise the missing marker would prove nothing.
  EXPECT_NE(r.err.find("endpoint="), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(kPlanted), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find(kPlanted), std::string::npos) << r.out;
}

TEST_F(HostileServerE2E, GzipBombIsCutAtTheLimit) {
  // 300 MiB of blanks inside a list, in about 300 KiB of gzip.
  std::string bomb = GzipRepeated(std::string(1 << 20, ' '), 300);
  // 300 times 1 MiB is 314572800 bytes, 44 MiB over the limit of 256 MiB, while Content-Length
  // announces only the small compressed size. The limit therefore has to be applied to the
  // decompressed bytes.
  std::string answer = RawAnswer(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\n", bomb);
  TQ_ASSERT_OK_AND_ASSIGN(auto server, RawServer::Start(answer));
  auto r = Run({"get", "accesspolicies", "-w", "dev"}, WriteConfig(server->Url()));
  EXPECT_EQ(r.exit_code, 1) << r.err;
  // On a loaded machine the 10 s limit, which holds while decompressing, may
  // come first; either way nothing past the bound is read.
  EXPECT_TRUE(r.err.find("exceeds the limit of 256 MiB") != std::string::npos ||
              r.err.find("timed out") != std::string::npos)
      << r.err;
}

TEST_F(HostileServerE2E, RefreshTokenIsNeverRedirectedAway) {
  // One thief serves both rounds, so its request list has to stay empty throughout.
  auto thief = Server();
  thief->SetFallback([](const RecordedRequest&) { return Answer::Json(200, R"({"token":"x"})"); });
  // These two statuses keep the method and body of a redirected POST, so a client that followed
  // them would send the refresh token to the new host.
  for (int status : {307, 308}) {
    auto server = Server();
    Answer moved;
    moved.status = status;
    moved.headers = {{"Location", thief->Url() + "/steal"}};
    server->Enqueue("POST", "/api/v1alpha1/login/token", moved);
    auto r = Run({"get", "accesspolicies", "-w", "dev"}, RefreshConfig(server->Url()));
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // The error has to name the refused target, so the user can see where the server pointed.
    EXPECT_NE(r.err.find(thief->Url() + "/steal"), std::string::npos) << r.err;
    EXPECT_TRUE(thief->Requests().empty()) << status;
  }
}

TEST_F(HostileServerE2E, AnswerCutInItsHeadersIsATransportError) {
  // The cuts fall inside a header name, after the status line and before its CRLF. None of them
  // reaches the blank line that ends the headers, so the 200 must not count as success.
  for (std::string answer :
       {"HTTP/1.1 200 OK\r\nContent-Ty", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK"}) {
    TQ_ASSERT_OK_AND_ASSIGN(auto server, RawServer::Start(answer));
    auto r = Run({"whoami"}, WriteConfig(server->Url()));
    EXPECT_EQ(r.exit_code, 1) << answer << ": " << r.out << r.err;
    EXPECT_EQ(r.out, "") << answer;
    EXPECT_NE(r.err.find("Error: "), std::string::npos) << answer << ": " << r.err;
  }
}

TEST_F(HostileServerE2E, ServerErrorTextIsEscapedAndCut) {
  auto server = Server();
  // Both answers wait on the same path and are taken in order, one for each run below. A run that
  // asked twice would use up the answer meant for the next.
  server->Enqueue("GET", "/api/v1alpha1/workspaces/dev/accesspolicies",
                  Answer::Json(500, R"({"code":500,"message":"\u001b]0;pwned\u0007 boom\r\n"})"));
  std::string huge(10 << 20, 'x');
  server->Enqueue("GET", "/api/v1alpha1/workspaces/dev/accesspolicies",
                  Answer::Json(500, R"({"code":500,"message":")" + huge + "\"}"));
  std::string cfg = WriteConfig(server->Url());

  auto escaped = Run({"get", "accesspolicies", "-w", "dev"}, cfg);
  EXPECT_EQ(escaped.exit_code, 1);
  EXPECT_EQ(escaped.err.find('\x1b'), std::string::npos) << escaped.err;
  EXPECT_EQ(escaped.err.find('\a'), std::string::npos) << escaped.err;
  EXPECT_NE(escaped.err.find(R"(\x1b]0;pwned\x07 boom\x0d)"), std::string::npos) << escaped.err;

  auto cut = Run({"get", "accesspolicies", "-w", "dev"}, cfg);
  EXPECT_EQ(cut.exit_code, 1);
  // Leaves room for the 4096 bytes shown and the text around them, yet is far below the 10 MiB
  // message.
  EXPECT_LT(cut.err.size(), 16u << 10);
  // The message has 10485760 bytes, so after the first 4096 the note must say 10481664.
  EXPECT_NE(cut.err.find("(" + std::to_string(huge.size() - 4096) + " more bytes not shown)"),
            std::string::npos)
      << cut.err.substr(0, 200);
}

}  // namespace
}  // namespace tq::testing
