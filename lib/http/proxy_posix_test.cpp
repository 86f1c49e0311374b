// HTTPS through a proxy named by the environment, against the test
// proxy that takes a made-up host name to a loopback server: the shape
// of the installer's host checks.
#include <gtest/gtest.h>

#include "lib/http/client.h"
#include "testing/certs.h"
#include "testing/connect_proxy.h"
#include "testing/fake_server.h"
#include "testing/scoped_env.h"
#include "testing/status_matchers.h"

namespace tq::http {
namespace {

TEST(ProxyTest, HttpsGoesThroughTheEnvironmentsProxy) {
  auto certs = testing::TestCertificates::Generate({"api.tessary.example"});
  ASSERT_TRUE(certs.ok());
  testing::FakeServer::Options o;
  o.tls = true;
  o.certificates = *certs;
  TQ_ASSERT_OK_AND_ASSIGN(auto server, testing::FakeServer::Start(o));
  server->Handle("GET", "/healthz", [](const testing::RecordedRequest&) {
    return testing::Answer::Json(200, R"({"ok":true})");
  });
  TQ_ASSERT_OK_AND_ASSIGN(auto proxy,
                          testing::ConnectProxy::Start({{"api.tessary.example", server->Port()}}));
  testing::ScopedEnv https("HTTPS_PROXY", proxy->Url());
  testing::ScopedEnv lower("https_proxy", proxy->Url());
  testing::ScopedEnv no("NO_PROXY", std::nullopt);
  testing::ScopedEnv no_lower("no_proxy", std::nullopt);
  ClientOptions co;
  co.extra_ca_pem = certs->ca_pem;
  Client client(co);
  Request req;
  req.url = "https://api.tessary.example/healthz";
  TQ_ASSERT_OK_AND_ASSIGN(Response r, client.Do(req));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true})");
  // A name the proxy was not given is refused.
  req.url = "https://other.example/healthz";
  EXPECT_FALSE(client.Do(req).ok());
  EXPECT_EQ(proxy->Targets(),
            (std::vector<std::string>{"api.tessary.example:443", "other.example:443"}));
}

}  // namespace
}  // namespace tq::http
