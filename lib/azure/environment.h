// Azure clouds and their endpoints, and the transport every Azure client
// shares.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/result.h"
#include "lib/http/client.h"
#include "lib/os/env.h"

namespace tq::azure {

struct Environment {
  std::string name;
  // Azure Resource Manager, with a trailing slash.
  std::string resource_manager_endpoint;
  // The sign-in authority (tokens are issued below "<tenant>/oauth2/").
  std::string active_directory_endpoint;
  // Azure AD Graph, with a trailing slash.
  std::string graph_endpoint;
  // The resource that Resource Manager tokens are issued for.
  std::string token_audience;
};

const Environment& PublicCloud();

// The cloud named (any case): AZUREPUBLICCLOUD, AZURECHINACLOUD,
// AZUREUSGOVERNMENTCLOUD, AZUREGERMANCLOUD; AZURESTACKCLOUD reads the JSON
// file named by AZURE_ENVIRONMENT_FILEPATH (keys "name",
// "resourceManagerEndpoint", "activeDirectoryEndpoint", "graphEndpoint",
// "tokenAudience").
Result<Environment> EnvironmentFromName(std::string_view name,
                                        const os::EnvLookup& env = os::ProcessEnv());

// AZURE_ENVIRONMENT's cloud, the public cloud when unset.
Result<Environment> EnvironmentFromSettings(const os::EnvLookup& env = os::ProcessEnv());

// The transport of every Azure client: one shared HTTP client with a
// 60 s limit per request. Tests put one that trusts their CA in its place.
std::shared_ptr<const http::Client> DefaultTransport();
void SetDefaultTransport(std::shared_ptr<const http::Client> transport);

// The user agent the clients send.
std::string UserAgent(std::string_view service, std::string_view api_version);

}  // namespace tq::azure
