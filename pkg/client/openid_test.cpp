// Discovery and refresh grant of the identity-provider client, against a
// loopback provider (kept here, where the fake servers are linked).
#include "pkg/utils/openid/openid.h"

#include <gtest/gtest.h>

#include "testing/fake_server.h"

namespace tq::utils::openid {
namespace {

using testing::Answer;

// The failure cases each use their own path prefix, so a queued answer cannot be taken by another
// case or by the lasting handler under /idp.
TEST(OpenID, ResolveIssuerURL) {
  auto s = testing::FakeServer::Start();
  ASSERT_TRUE(s.ok());
  auto& server = **s;
  // The issuer in the document differs from the requested URL, which shows that the result is read
  // from the answer and not echoed from the input.
  server.Handle(
      "GET", "/idp/.well-known/openid-configuration", [](const testing::RecordedRequest&) {
        return Answer::Json(200, R"({"issuer":"https://issuer.example","token_endpoint":"t"})");
      });
  // A base with a trailing slash must lead to the same path; plain joining would ask for
  // /idp//.well-known and miss the handler.
  for (std::string base : {server.Url() + "/idp", server.Url() + "/idp/"}) {
    auto r = ResolveIssuerURL(Background(), base);
    ASSERT_TRUE(r.ok()) << r.error().Text();
    EXPECT_EQ(*r, "https://issuer.example");
  }

  // For a failed status the error is the status line followed by the body.
  server.Enqueue("GET", "/bad/.well-known/openid-configuration", Answer::Json(404, "no such"));
  EXPECT_EQ(ResolveIssuerURL(Background(), server.Url() + "/bad").error().Text(),
            "404 Not Found: no such");

  // With another content type the error names the type received. Just the prefix is compared,
  // because the parser's own detail follows it.
  Answer html = Answer::Json(200, "<html>");
  html.content_type = "text/html";
  server.Enqueue("GET", "/html/.well-known/openid-configuration", html);
  auto r = ResolveIssuerURL(Background(), server.Url() + "/html");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Text().starts_with(
      "oidc: failed to decode provider discovery object: expected Content-Type = "
      "application/json, got \"text/html\": "))
      << r.error().Text();

  // "[1]" is valid JSON with the right content type but not an object, so it reaches the second
  // decode error.
  server.Enqueue("GET", "/json/.well-known/openid-configuration", Answer::Json(200, "[1]"));
  r = ResolveIssuerURL(Background(), server.Url() + "/json");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Text().starts_with(
      "oidc: failed to decode provider discovery object: got Content-Type = application/json, "
      "but could not unmarshal as JSON: "))
      << r.error().Text();
}

TEST(OpenID, RefreshGrant) {
  auto s = testing::FakeServer::Start();
  ASSERT_TRUE(s.ok());
  auto& server = **s;
  // The extra member "x" must not upset decoding.
  server.Enqueue("POST", "/token",
                 Answer::Json(200, R"({"access_token":"a","id_token":"i","x":1})"));
  TokenRefresher refresher;
  // The space and the ampersand test the form encoding: "r t" is sent as r+t and "c&s" as c%26s. A
  // bare ampersand would end the secret early and begin another field.
  auto r = refresher.RefreshToken(Background(), "r t", server.Url() + "/token", "cid", "c&s");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->access_token, "a");
  EXPECT_EQ(r->id_token, "i");
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(reqs[0].body,
            "client_id=cid&client_secret=c%26s&grant_type=refresh_token&refresh_token=r+t");

  // Unlike discovery, the token endpoint's error gives the status code without the body.
  server.Enqueue("POST", "/token", Answer::Json(401, "{}"));
  EXPECT_EQ(
      refresher.RefreshToken(Background(), "r", server.Url() + "/token", "c", "s").error().Text(),
      "unexpected response from the token endpoint: 401");
  // A 200 whose body is not JSON must fail instead of yielding empty tokens.
  server.Enqueue("POST", "/token", Answer::Json(200, "nope"));
  EXPECT_FALSE(refresher.RefreshToken(Background(), "r", server.Url() + "/token", "c", "s").ok());
}

}  // namespace
}  // namespace tq::utils::openid
