/*
 * Feeds hand-built tokens to the classifiers with a fixed clock, covering both sides of the expiry
 * time, the shapes of the scopes claim and unreadable text.
 */
#include "server/org/services/authentication/token.h"

#include <gtest/gtest.h>

namespace tq::org::services::authentication {
namespace {

using utils::jwt::Base64URLEncode;

// The third part is a constant: tokens are read without checking a signature.
std::string Token(std::string_view header, std::string_view claims) {
  return Base64URLEncode(header) + "." + Base64URLEncode(claims) + ".c2ln";
}

TEST(TokenClassification, ExpiryAndExchangeScope) {
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(5000));
  EXPECT_TRUE(*IsTokenExpired("", now));
  // Expiry at 4999 lies one second before now, 5001 one second after; a token without one does not
  // expire.
  EXPECT_TRUE(*IsTokenExpired(Token(R"({"alg":"RS256"})", R"({"exp":4999})"), now));
  EXPECT_FALSE(*IsTokenExpired(Token(R"({"alg":"RS256"})", R"({"exp":5001})"), now));
  EXPECT_FALSE(*IsTokenExpired(Token(R"({"alg":"RS256"})", R"({})"), now));
  EXPECT_FALSE(IsTokenExpired("garbage", now).ok());

  EXPECT_TRUE(
      *IsExchangeToken(Token(R"({"alg":"RS256"})", R"({"scopes":["a","tessary:auth:exchange"]})")));
  EXPECT_FALSE(
      *IsExchangeToken(Token(R"({"alg":"RS256"})", R"({"scopes":"tessary:auth:exchange"})")));
  // The scope must match whole, so a longer one sharing the prefix fails.
  EXPECT_FALSE(
      *IsExchangeToken(Token(R"({"alg":"RS256"})", R"({"scopes":["tessary:auth:exchange:x"]})")));
  EXPECT_FALSE(IsExchangeToken("x.y").ok());
}

}  // namespace
}  // namespace tq::org::services::authentication
