// OpenID Connect: discovery of a provider's issuer and the refresh-token
// grant at its token endpoint.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/client.h"
#include "lib/json/record.h"

namespace tq::utils::openid {

// The answer of a provider's token endpoint.
struct RefreshResponse {
  std::string access_token;
  std::string id_token;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("access_token", &RefreshResponse::access_token),
                   json::Req("id_token", &RefreshResponse::id_token)};
};

// The provider's discovery document at "/.well-known/openid-configuration"
// gives the issuer. Sent with the default time limits.
Result<std::string> ResolveIssuerURL(const Context& ctx, std::string_view provider_url);
Result<std::string> ResolveIssuerURL(const Context& ctx, std::string_view provider_url,
                                     const http::Client& client);

class TokenRefresher {
 public:
  // Uses the shared default client when none is given.
  explicit TokenRefresher(const http::Client* client = nullptr) : client_(client) {}
  virtual ~TokenRefresher() = default;
  // Posts the refresh-token grant as a form to `token_url`.
  virtual Result<RefreshResponse> RefreshToken(const Context& ctx, std::string_view refresh_token,
                                               std::string_view token_url,
                                               std::string_view client_id,
                                               std::string_view client_secret) const;

 private:
  const http::Client* client_;
};

// Go's http.Response.Status for an answer: "404 Not Found".
std::string StatusText(const http::Response& response);

}  // namespace tq::utils::openid
