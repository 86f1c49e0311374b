/*
 * Supplies the catalogue of identity providers, each with a starting configuration, the parameters
 * of its server URL, an admin path and a set-up guide. Defaults() fills in what the providers
 * share, and IdentityProviders() combines that with the specific parts in one list built once for
 * the process. Client ID and secret stay empty in the catalogue.
 */
#include "pkg/apiserver/types/idp.h"

namespace tq::apiserver::types {
namespace {

// Raw literals keep the line breaks and indentation that Markdown needs. Each guide must mention
// the callback path, which the tests look for.
constexpr std::string_view kAuth0Guide = R"(# Auth0

You need: the Auth0 **tenant**, its **region**, a **client ID** and a **client secret**.

1. In the Auth0 dashboard open *Applications* and create a *Regular Web Application*.
2. Under *Settings* add the platform API's `/oauth/callback` address to *Allowed Callback URLs*.
3. Under *Advanced Settings* > *OAuth* set the JSON Web Token signature algorithm to `RS256`
   and switch *OIDC Conformant* on.
4. Copy the client ID and client secret into the configuration.
)";

constexpr std::string_view kGoogleGuide = R"(# Google

You need: a **client ID** and a **client secret**.

1. In the Google Cloud console configure the OAuth consent screen with user type *Internal*.
2. Under *APIs & Services* > *Credentials* create an *OAuth client ID* for a web application.
3. Add the platform API's `/oauth/callback` address as an authorised redirect URI.
4. Copy the client ID and client secret into the configuration.
)";

constexpr std::string_view kAzureGuide = R"(# Azure AD

You need: the **tenant ID**, a **client ID** and a **client secret**.

1. In the Azure portal open *Azure Active Directory* > *App registrations* and register a new
   application.
2. Add a *Web* platform with the platform API's `/oauth/callback` address as redirect URI and
   enable the issuing of access tokens.
3. Under *API permissions* grant the delegated permissions `email`, `offline_access` and
   `profile`.
4. Under *Certificates & secrets* create a client secret.
5. Make sure every user has an e-mail address set.
6. Copy the tenant ID, client ID and client secret into the configuration.
)";

constexpr std::string_view kGenericGuide = R"(# Generic OIDC provider

You need: the provider's **server URL** (its issuer), a **client ID** and a **client secret**.

1. In your provider's administration console create a confidential OIDC client.
2. Register the platform API's `/oauth/callback` address as its redirect URI.
3. Copy the issuer address, client ID and client secret into the configuration.
)";

// Scopes and claims are the same for each provider; only the type and the server URL differ.
Config Defaults(std::string provider, std::string server_url) {
  Config c;
  c.provider = std::move(provider);
  c.client_scopes = {"email", "profile"};
  c.user_claims = {"preferred_username", "email", "name", "username"};
  c.server_url = std::move(server_url);
  return c;
}

}  // namespace

// Provider type and parameters are ignored, so a configuration with just "auth0" and a tenant is
// still empty. One made by Defaults() is not, even for "generic" with its empty URL, because
// scopes and claims are set.
bool Config::Empty() const {
  return client_id.empty() && client_scopes.empty() && client_secret.empty() &&
         server_url.empty() && user_claims.empty();
}

// The list is built on the first call, which C++ makes safe across threads. It is never deleted,
// so references to it stay valid even while other statics are destroyed at exit.
const std::vector<IdentityProviderDetails>& IdentityProviders() {
  // Each placeholder in a server URL, such as {tenant}, needs an entry of the same name in the
  // parameter map. The Auth0 tenant pattern needs at least three characters with a letter or digit
  // at both ends: "a-b" matches, "ab" does not. The Azure pattern takes hexadecimal groups of 8,
  // 4, 4, 4 and 12. "generic" has no URL or parameters, since its guide asks for the issuer
  // address. Tests address the entries by position, so their order matters.
  static const auto* providers = new std::vector<IdentityProviderDetails>{
      {"auth0",
       "Auth0",
       Defaults("auth0", "https://{tenant}.{region}.auth0.com/"),
       {{"tenant", {"Tenant", "^[a-z0-9][a-z0-9-]+[a-z0-9]$", "The Auth0 tenant to use"}},
        {"region",
         {"Region", "^[a-z]+$", "The region in which your Auth0 tenant is configured, e.g. 'eu'"}}},
       "/tessary/admin/auth/auth0",
       kAuth0Guide},
      {"google",
       "Google",
       Defaults("google", "https://accounts.google.com"),
       {},
       "/tessary/admin/auth/google",
       kGoogleGuide},
      {"azure",
       "Azure AD",
       Defaults("azure", "https://login.microsoftonline.com/{tenant}/v2.0"),
       {{"tenant",
         {"Tenant ID", "^[0-9a-fA-F]{8}-([0-9a-fA-F]{4}-){3}[0-9a-fA-F]{12}$",
          "Azure Active Directory Tenant ID"}}},
       "/tessary/admin/auth/azure",
       kAzureGuide},
      {"generic",
       "Generic OIDC Provider",
       Defaults("generic", ""),
       {},
       "/tessary/admin/auth",
       kGenericGuide},
  };
  return *providers;
}

}  // namespace tq::apiserver::types
