// What every Azure service wrapper shares: the service client built from a
// subscription (or tenant) and an authorizer, and OData quoting.
#pragma once

#include <string>
#include <string_view>

#include "lib/azure/client.h"

namespace tq::utils::azureclient {

using Json = nlohmann::json;
using ::tq::azure::AuthorizerPtr;

// A Resource Manager client of `service` at `api_version` (the endpoint of
// AZURE_ENVIRONMENT's cloud, the public cloud by default).
::tq::azure::BaseClient NewArmClient(std::string_view subscription_id, AuthorizerPtr authorizer,
                                     std::string_view service, std::string api_version);
// An AD Graph client for the tenant at api-version 1.6.
::tq::azure::BaseClient NewGraphClient(AuthorizerPtr authorizer, std::string_view service);

// A value inside an OData filter's single quotes: each quote doubled.
std::string ODataQuote(std::string_view value);

// A scope ("/subscriptions/..."), checked and without its leading slash,
// for "/{scope}/providers/..." paths; scopes are sent unescaped as the
// service expects, so query and fragment marks and ".." segments are refused.
Result<std::string> ScopePath(std::string_view scope);

// The text of a string member, empty when absent or not a string.
std::string Str(const Json& doc, std::string_view key);
// The text at doc[a][b].
std::string Str(const Json& doc, std::string_view a, std::string_view b);

}  // namespace tq::utils::azureclient
