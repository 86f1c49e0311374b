#include "testing/fake_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

namespace tq::testing {
namespace {

std::unique_ptr<FakeServer> Start(FakeServer::Options o = {}) {
  auto s = FakeServer::Start(o);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
  return std::move(s).value();
}

TEST(FakeServerTest, QueuesThenHandlersThenFallback) {
  auto server = Start();
  server->Enqueue("GET", "/a", Answer::Json(429, "first"), 2);
  server->Enqueue("*", "/a", Answer::Json(500, "any method"));
  server->Handle("GET", "/a", [](const RecordedRequest&) { return Answer::Json(200, "handler"); });
  server->Handle("*", "/pre/*", [](const RecordedRequest& r) { return Answer::Json(200, r.path); });

  httplib::Client c("127.0.0.1", server->Port());
  struct Step {
    std::string method, path;
    int status;
    std::string body;
  };
  const Step steps[] = {
      {"GET", "/a", 429, "first"},
      {"GET", "/a", 429, "first"},
      {"POST", "/a", 500, "any method"},
      {"GET", "/a", 200, "handler"},
      {"DELETE", "/pre/x/y", 200, "/pre/x/y"},
      {"GET", "/nothing", 404, ""},
  };
  for (const auto& s : steps) {
    auto res = s.method == "GET"    ? c.Get(s.path.c_str())
               : s.method == "POST" ? c.Post(s.path.c_str(), "b", "text/plain")
                                    : c.Delete(s.path.c_str());
    ASSERT_TRUE(res) << s.method << " " << s.path;
    EXPECT_EQ(res->status, s.status) << s.method << " " << s.path;
    if (!s.body.empty()) {
      EXPECT_EQ(res->body, s.body);
    }
  }
  auto log = server->Requests();
  ASSERT_EQ(log.size(), std::size(steps));
  EXPECT_EQ(log[2].method, "POST");
  EXPECT_EQ(log[2].body, "b");
  EXPECT_EQ(log[2].Header("content-type"), "text/plain");
  server->ClearRequests();
  EXPECT_TRUE(server->Requests().empty());
}

TEST(FakeServerTest, LogsQueryAndSkipsUnloggedPrefix) {
  FakeServer::Options o;
  o.unlogged_prefix = "/_admin/";
  auto server = Start(o);
  server->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "{}"); });
  httplib::Client c("127.0.0.1", server->Port());
  ASSERT_TRUE(c.Get("/x?b=2&a=1&a=x%20y"));
  ASSERT_TRUE(c.Get("/_admin/requests"));
  auto log = server->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].query, "b=2&a=1&a=x%20y");
  EXPECT_EQ(log[0].params.count("a"), 2u);
  EXPECT_EQ(log[0].Param("b"), "2");
  EXPECT_FALSE(log[0].HasParam("c"));
}

TEST(FakeServerTest, StopEndsStalledAnswers) {
  auto server = Start();
  Answer slow = Answer::Json(200, "late");
  slow.delay = std::chrono::seconds(60);
  server->Enqueue("GET", "/slow", slow);
  std::thread client([port = server->Port()] {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(30, 0);
    (void)c.Get("/slow");
  });
  ASSERT_TRUE(server->WaitForRequests(1, std::chrono::seconds(10)));
  auto start = std::chrono::steady_clock::now();
  server->Stop();
  client.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(FakeServerTest, TlsWithGeneratedCa) {
  FakeServer::Options o;
  o.tls = true;
  auto server = Start(o);
  server->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "secure"); });
  EXPECT_TRUE(server->Url().starts_with("https://127.0.0.1:"));
  auto ca = server->CaFile();
  ASSERT_TRUE(ca.ok());

  httplib::SSLClient trusted("127.0.0.1", server->Port());
  trusted.set_ca_cert_path(ca->c_str());
  trusted.enable_server_certificate_verification(true);
  auto res = trusted.Get("/");
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  EXPECT_EQ(res->body, "secure");

  httplib::SSLClient untrusted("127.0.0.1", server->Port());
  untrusted.enable_server_certificate_verification(true);
  untrusted.set_ca_cert_path("/nonexistent");
  EXPECT_FALSE(untrusted.Get("/"));
}

}  // namespace
}  // namespace tq::testing
