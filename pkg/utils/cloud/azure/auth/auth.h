// The operator's Azure authorizer: from the environment's credentials when
// they are enough, else from the Azure command-line tool's login.
#pragma once

#include <string>
#include <string_view>

#include "lib/azure/token.h"
#include "lib/os/env.h"

namespace tq::utils::cloud::azure::auth {

using Authorizer = ::tq::azure::AuthorizerPtr;

// The Azure AD Graph endpoint of the public cloud, with a trailing slash.
inline constexpr std::string_view kGraphEndpoint = "https://graph.windows.net/";

// Tokens for Resource Manager (or AZURE_AD_RESOURCE when set).
Result<Authorizer> NewAuthorizer(const os::EnvLookup& env = os::ProcessEnv());
// Tokens for `resource`.
Result<Authorizer> NewAuthorizerWithResource(std::string_view resource,
                                             const os::EnvLookup& env = os::ProcessEnv());

// Whether the environment holds enough for an environment sign-in.
bool shouldAuthFromEnvironment(const os::EnvLookup& env = os::ProcessEnv());

}  // namespace tq::utils::cloud::azure::auth
