/*
 * Runs EnsureTokenWorkspace for workspace "dev" against a fake server, one fresh harness per case.
 * Each case sets the stored token and, where a refresh is expected, the server's answer to it; the
 * test then compares both the result and the number of refresh requests.
 */
#include "cli/pkg/cmd/utils/token_workspace.h"

#include <gtest/gtest.h>

#include <optional>

#include "lib/json/json.h"
#include "pkg/utils/jwt/jwt.h"
#include "testing/command_harness.h"
#include "testing/fake_server.h"

namespace tq::cmd::utils {
namespace {

using tq::testing::Answer;
using tq::testing::FakeServer;

// Builds a token that expires an hour from now (3600 seconds). A null value leaves the workspace
// claim out altogether, which differs from an empty list. The last part is a constant, not a
// signature computed over the claims.
std::string Jwt(const json::Value& workspaces) {
  int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  json::Value claims{{"sub", "ann"}, {"exp", now + 3600}};
  if (!workspaces.is_null()) claims["tq_workspaces"] = workspaces;
  return ::tq::utils::jwt::Base64URLEncode(R"({"alg":"RS256","typ":"JWT"})") + "." +
         ::tq::utils::jwt::Base64URLEncode(*json::Marshal(claims)) + ".c2ln";
}

TEST(EnsureTokenWorkspace, ChecksTheClaimAndRefreshesOnce) {
  struct Case {
    const char* name;
    std::string refresh_token;  // empty: a token that cannot be renewed
    std::string token;
    std::optional<Answer> refresh;  // the answer to the one refresh, if asked
    // Empty means success, and "*" accepts any error text.
    std::string err;
  };
  const json::Value kDev = json::Value::array({"other", "dev"});
  const json::Value kOther = json::Value::array({"other"});
  const Case cases[] = {
      {"listed", "r1", Jwt(kDev), std::nullopt, ""},
      {"no refresh token: nothing to check", "", Jwt(kOther), std::nullopt, ""},
      {"listed after the refresh", "r1", Jwt(kOther),
       Answer::Json(200, json::Value{{"token", Jwt(kDev)}}.dump()), ""},
      {"no claim, and none after the refresh", "r1", Jwt(nullptr),
       Answer::Json(200, json::Value{{"token", Jwt(kOther)}}.dump()),
       "you are not present in the requested workspace: dev"},
      {"refresh refused", "r1", Jwt(kOther),
       Answer::Json(401, R"({"code":401,"message":"invalid refresh token"})"),
       "invalid refresh token"},
      {"token that does not parse", "r1", "not-a-jwt", std::nullopt, "*"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    client::config::AuthInfo auth;
    auth.identity = client::config::Identity{c.refresh_token, c.token};
    tq::testing::CommandPlatform h;
    ASSERT_NO_FATAL_FAILURE(h.StartHarness({.fake = FakeServer::Options{}, .auth = auth}));
    // Only cases that expect a refresh get an answer queued.
    if (c.refresh) h.fake_->Enqueue("POST", "/api/v1alpha1/login/token", *c.refresh);

    auto r = EnsureTokenWorkspace(*h.factory_, WorkspaceKey("dev"));
    if (c.err.empty()) {
      EXPECT_TRUE(r.ok()) << r.error().Text();
    } else {
      ASSERT_FALSE(r.ok());
      if (c.err != "*") {
        EXPECT_EQ(r.error().Text(), c.err);
      }
    }
    size_t refreshes = 0;
    // Each comparison adds 0 or 1. The exact count catches a needless refresh of a listed token as
    // well as a second attempt after a refused one.
    for (const auto& q : h.fake_->Requests()) refreshes += q.path == "/api/v1alpha1/login/token";
    EXPECT_EQ(refreshes, c.refresh ? 1u : 0u);
  }
}

}  // namespace
}  // namespace tq::cmd::utils
