// OAuth 2.0 access tokens for Azure and the authorizer that puts them on
// requests. Sources: a client secret, a client certificate (PKCS#12, an
// RS256 assertion with the certificate's x5t), a user name and password,
// the managed identity of the machine, and the Azure command-line tool.
//
//   auto auth = azure::NewAuthorizerFromEnvironment();   // or FromCLI
//   http::Request r{...};
//   TQ_TRY((*auth)->Authorize(ctx, r));
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "lib/azure/environment.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/http/client.h"
#include "lib/os/env.h"

namespace tq::azure {

struct Token {
  std::string access_token;
  std::string token_type = "Bearer";
  TimePoint expires_on{};
  std::string resource;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<Token> Fetch(const Context& ctx) = 0;
};

// Where a service principal signs in: the authority (with a trailing
// slash) and the tenant; tokens come from "<authority><tenant>/oauth2/token".
struct OAuthConfig {
  std::string authority;
  std::string tenant_id;
  std::shared_ptr<const http::Client> transport;  // DefaultTransport() when empty
  std::string TokenEndpoint() const;
};

std::unique_ptr<TokenSource> NewClientSecretSource(OAuthConfig config, std::string client_id,
                                                   std::string secret, std::string resource);
// A PKCS#12 file's certificate and key; a file that does not open with the
// password, or holds no certificate or key, is an error here.
Result<std::unique_ptr<TokenSource>> NewClientCertificateSource(OAuthConfig config,
                                                                std::string client_id,
                                                                std::string_view pkcs12,
                                                                std::string_view password,
                                                                std::string resource);
std::unique_ptr<TokenSource> NewUsernamePasswordSource(OAuthConfig config, std::string client_id,
                                                       std::string username, std::string password,
                                                       std::string resource);
// The machine's identity: IDENTITY_ENDPOINT with IDENTITY_HEADER (App
// Service 2019-08-01), else MSI_ENDPOINT with MSI_SECRET (2017-09-01), else
// the instance metadata service. `client_id` picks a user-assigned identity.
std::unique_ptr<TokenSource> NewManagedIdentitySource(
    std::string resource, std::string client_id, const os::EnvLookup& env = os::ProcessEnv(),
    std::shared_ptr<const http::Client> transport = {});
// `az account get-access-token --resource R -o json`, run by argv (never
// a shell); `az` is looked up in PATH unless `az_path` names it.
std::unique_ptr<TokenSource> NewCLISource(std::string resource, std::string az_path = "");

// Parses the CLI's answer: "accessToken", "tokenType", and "expiresOn" in
// local time ("2006-01-02 15:04:05.999999"), else "expires_on" (seconds).
Result<Token> ParseCLIToken(std::string_view json_text);

// The form of an RS256 client assertion: header with x5t, claims aud, iss,
// sub, jti, nbf, exp. Exposed for tests that verify it.
Result<std::string> MakeClientAssertion(std::string_view cert_der, std::string_view key_pem,
                                        std::string_view client_id, std::string_view audience,
                                        TimePoint now);

// Adds "Authorization: Bearer <token>", refreshing the token five minutes
// before it expires. Thread-safe.
class Authorizer {
 public:
  explicit Authorizer(std::shared_ptr<TokenSource> source) : source_(std::move(source)) {}
  Result<void> Authorize(const Context& ctx, http::Request& request);
  Result<Token> GetToken(const Context& ctx);

 private:
  std::shared_ptr<TokenSource> source_;
  std::mutex mu_;
  std::optional<Token> token_;
};
using AuthorizerPtr = std::shared_ptr<Authorizer>;

// A fixed token (tests, callers holding one).
AuthorizerPtr NewBearerAuthorizer(std::string token);

// The SDK's environment settings: AZURE_TENANT_ID, AZURE_CLIENT_ID,
// AZURE_CLIENT_SECRET, AZURE_CERTIFICATE_PATH, AZURE_CERTIFICATE_PASSWORD,
// AZURE_USERNAME, AZURE_PASSWORD, AZURE_ENVIRONMENT, AZURE_AD_RESOURCE.
// Tokens are for `resource` when given, else AZURE_AD_RESOURCE, else the
// cloud's Resource Manager audience. Tries client secret, certificate, user
// name and password, then the managed identity.
Result<AuthorizerPtr> NewAuthorizerFromEnvironment(std::string resource = "",
                                                   const os::EnvLookup& env = os::ProcessEnv());
// The command-line tool's login, for `resource` (the Resource Manager
// endpoint when empty).
Result<AuthorizerPtr> NewAuthorizerFromCLI(std::string resource = "");

}  // namespace tq::azure
