// OAuth 2.0 access tokens for Google APIs: token sources (fixed, cached,
// service-account JWT bearer grant, refresh token, metadata server) and the
// application-default credentials: GOOGLE_APPLICATION_CREDENTIALS, the
// well-known file of the gcloud login, then the metadata server (host from
// GCE_METADATA_HOST).
//
//   auto creds = gcp::FindDefaultCredentials(ctx, {.scopes = {gcp::kCloudPlatformScope}});
//   auto token = creds->token_source->GetToken(ctx);
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/client.h"
#include "lib/os/env.h"

namespace tq::gcp {

inline constexpr std::string_view kCloudPlatformScope =
    "https://www.googleapis.com/auth/cloud-platform";
inline constexpr std::string_view kDefaultTokenURI = "https://oauth2.googleapis.com/token";
inline constexpr Sentinel ErrNoDefaultCredentials("google: could not find default credentials");

struct Token {
  std::string access_token;
  std::string token_type;           // "Bearer" when empty
  std::optional<TimePoint> expiry;  // absent: never expires
  // Set, and not expiring within the next 10 seconds.
  bool Valid(TimePoint now) const;
  // "Bearer <token>" (or the token's own type).
  std::string AuthorizationValue() const;
};

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<Token> GetToken(const Context& ctx) = 0;
};
using TokenSourcePtr = std::shared_ptr<TokenSource>;

// Always the same token.
TokenSourcePtr StaticTokenSource(Token token);
// Asks `source` only when the last token is no longer valid; safe to share
// between threads.
TokenSourcePtr ReuseTokenSource(TokenSourcePtr source);

// How token sources reach their endpoints.
struct AuthTransport {
  std::shared_ptr<const http::Client> http;  // null: a client of their own
  os::EnvLookup env;                         // null: the process environment
};

// The fields of a Google JSON credentials file that sign-in uses.
struct CredentialsFile {
  // "service_account", "authorized_user", "external_account",
  // "impersonated_service_account"
  std::string type;
  std::string project_id;
  std::string private_key_id;
  std::string private_key;  // PEM
  std::string client_email;
  std::string client_id;
  std::string client_secret;
  std::string refresh_token;
  std::string token_uri;  // kDefaultTokenURI when the file has none
  std::string quota_project_id;
  // external_account: the pool provider, the subject token's type and
  // source ({"file": PATH} or {"url": URL, "headers": {...}}, each with an
  // optional "format" {"type": "text"|"json", "subject_token_field_name"}),
  // the STS endpoint.
  std::string audience;
  std::string subject_token_type;
  std::string token_url;
  std::string credential_source;  // JSON text
  std::string workforce_pool_user_project;
  // external_account and impersonated_service_account: the account whose
  // tokens are wanted (IAM Credentials generateAccessToken URL).
  std::string service_account_impersonation_url;
  int64_t token_lifetime_seconds = 3600;
  // impersonated_service_account: the credentials that ask, and the chain
  // of accounts between.
  std::string source_credentials;  // JSON text
  std::vector<std::string> delegates;
};
// Fails on text that is not a JSON object; a missing field stays empty.
Result<CredentialsFile> ParseCredentialsFile(std::string_view json);

// The signed JWT (RS256) of the bearer grant: iss and sub the client
// e-mail, aud the token URI, the scopes space-separated, one hour of life.
Result<std::string> MakeJWTAssertion(const CredentialsFile& key,
                                     const std::vector<std::string>& scopes, TimePoint now);

// A service-account key: each token is a JWT bearer grant to the key's
// token_uri. Tokens are reused until they expire.
Result<TokenSourcePtr> JWTTokenSource(CredentialsFile key, std::vector<std::string> scopes,
                                      AuthTransport transport = {});
// A user's refresh token (gcloud's application-default login).
TokenSourcePtr RefreshTokenSource(CredentialsFile user, AuthTransport transport = {});
// An external account (workload or workforce identity federation): the
// subject token from its file or URL exchanged at the STS endpoint, then,
// when the file names one, a token of the impersonated service account.
Result<TokenSourcePtr> ExternalAccountTokenSource(CredentialsFile file,
                                                  std::vector<std::string> scopes,
                                                  AuthTransport transport = {});
// A token of another service account, asked for with the source
// credentials' token (gcloud's login with --impersonate-service-account).
Result<TokenSourcePtr> ImpersonatedTokenSource(CredentialsFile file,
                                               std::vector<std::string> scopes,
                                               AuthTransport transport = {});
// The metadata server's token of the instance's default service account.
TokenSourcePtr MetadataTokenSource(std::vector<std::string> scopes, AuthTransport transport = {});

// "host[:port]" of the metadata server: GCE_METADATA_HOST, else the
// link-local address.
std::string MetadataHost(const os::EnvLookup& env);
// A metadata value ("project/project-id"), with Metadata-Flavor: Google.
Result<std::string> MetadataGet(const Context& ctx, std::string_view suffix,
                                const AuthTransport& transport);

struct Credentials {
  std::string project_id;  // from the file or the metadata server; may be empty
  TokenSourcePtr token_source;
  std::string json;  // the credentials file, when there was one
};

// A token source for a JSON credentials file's text.
Result<Credentials> CredentialsFromJSON(std::string_view json, std::vector<std::string> scopes,
                                        AuthTransport transport = {});

// Where gcloud keeps the application-default login: the directory
// CLOUDSDK_CONFIG, else %APPDATA%\gcloud on Windows, else ~/.config/gcloud.
// `os_name` is "windows" or anything else.
std::string WellKnownFile(std::string_view os_name, const os::EnvLookup& env);

struct FindOptions {
  std::vector<std::string> scopes;
  AuthTransport transport{};
  // Without GCE_METADATA_HOST, ask the link-local metadata address whether
  // it is there (off: only the variable counts).
  bool probe_metadata = true;
};

// Application-default credentials, in order: the file named by
// GOOGLE_APPLICATION_CREDENTIALS (an error when it cannot be read), the
// well-known file, the metadata server. None: ErrNoDefaultCredentials.
Result<Credentials> FindDefaultCredentials(const Context& ctx, const FindOptions& options);

}  // namespace tq::gcp
