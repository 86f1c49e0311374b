/*
 * Picks the source of Azure tokens for the operator. shouldAuthFromEnvironment looks only at which
 * variables are set, and both constructors branch on it: true leads to the environment sign-in,
 * false to the command-line login. The choice is made once per call, so a failed environment
 * sign-in is returned as an error and the login is not tried.
 */
#include "pkg/utils/cloud/azure/auth/auth.h"

#include <fmt/format.h>

namespace tq::utils::cloud::azure::auth {
namespace {

bool Present(const os::EnvLookup& env, std::string_view name) {
  auto v = env(name);
  return v && !v->empty();
}

// The command-line login's tokens are for the environment's Resource
// Manager endpoint unless a resource is named.
Result<Authorizer> FromCLI(std::string resource, const os::EnvLookup& env) {
  // An explicit resource wins over AZURE_AD_RESOURCE, which wins over the endpoint; the
  // environment's settings are read only when both are empty.
  if (resource.empty()) resource = env("AZURE_AD_RESOURCE").value_or("");
  if (resource.empty()) {
    TQ_ASSIGN_OR_RETURN(auto cloud, ::tq::azure::EnvironmentFromSettings(env));
    resource = cloud.resource_manager_endpoint;
  }
  return ::tq::azure::NewAuthorizerFromCLI(resource);
}

}  // namespace

bool shouldAuthFromEnvironment(const os::EnvLookup& env) {
  if (!Present(env, "AZURE_CLIENT_ID")) return false;
  bool tenant = Present(env, "AZURE_TENANT_ID");
  if (tenant && (Present(env, "AZURE_CLIENT_SECRET") || Present(env, "AZURE_CERTIFICATE_PATH"))) {
    return true;
  }
  if (tenant && Present(env, "AZURE_USERNAME") && Present(env, "AZURE_PASSWORD")) return true;
  // A client ID with AZURE_AD_RESOURCE is enough without a secret; a client ID and tenant alone
  // give false.
  return Present(env, "AZURE_AD_RESOURCE");
}

Result<Authorizer> NewAuthorizer(const os::EnvLookup& env) {
  if (shouldAuthFromEnvironment(env)) {
    auto a = ::tq::azure::NewAuthorizerFromEnvironment("", env);
    if (!a) return a.error().Wrap("failed to create authorizer from environment");
    return a;
  }
  auto a = FromCLI("", env);
  if (!a) return a.error().Wrap("failed to create authorizer from CLI");
  return a;
}

Result<Authorizer> NewAuthorizerWithResource(std::string_view resource, const os::EnvLookup& env) {
  if (shouldAuthFromEnvironment(env)) {
    auto a = ::tq::azure::NewAuthorizerFromEnvironment(std::string(resource), env);
    if (!a) {
      return a.error().Wrap(
          fmt::format("failed to create authorizer from environment with resource {:?}", resource));
    }
    return a;
  }
  auto a = FromCLI(std::string(resource), env);
  if (!a) {
    return a.error().Wrap(
        fmt::format("failed to create authorizer from CLI with resource {:?}", resource));
  }
  return a;
}

}  // namespace tq::utils::cloud::azure::auth
