// The identity-provider configuration and the catalogue of provider types.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/record.h"

namespace tq::apiserver::types {

struct Config {
  std::string provider;  // "auth0", "google", "azure" or "generic"
  std::map<std::string, std::string> provider_parameters;
  std::string client_id;
  std::vector<std::string> client_scopes;
  std::string client_secret;
  std::string server_url;
  std::vector<std::string> user_claims;
  std::vector<std::string> allowed_tessary_redirect_url_hosts;
  std::vector<std::string> required_idp_groups;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("provider", &Config::provider),
      json::Opt("providerParameters", &Config::provider_parameters),
      json::Opt("clientID", &Config::client_id),
      json::Opt("clientScopes", &Config::client_scopes),
      json::Opt("clientSecret", &Config::client_secret),
      json::Opt("serverURL", &Config::server_url),
      json::Opt("userClaims", &Config::user_claims),
      json::Opt("allowedRedirectURLHosts", &Config::allowed_tessary_redirect_url_hosts),
      json::Opt("requiredIDPGroups", &Config::required_idp_groups)};
  bool operator==(const Config&) const = default;

  // No client, scopes, secret, server or claims (the provider type and
  // the other lists do not count).
  bool Empty() const;
};

struct ServerURLParameter {
  std::string name;
  std::string pattern;
  std::string description;
  static constexpr auto kJsonFields =
      json::Fields{json::Req("name", &ServerURLParameter::name),
                   json::Opt("pattern", &ServerURLParameter::pattern),
                   json::Req("description", &ServerURLParameter::description)};
  bool operator==(const ServerURLParameter&) const = default;
};

struct IdentityProviderDetails {
  std::string type;
  std::string name;
  Config default_config;
  std::map<std::string, ServerURLParameter> server_url_parameters;
  std::string admin_path;
  std::string_view guide;  // Markdown set-up guide
};

// The provider types, in the order "auth0", "google", "azure", "generic".
const std::vector<IdentityProviderDetails>& IdentityProviders();

}  // namespace tq::apiserver::types
