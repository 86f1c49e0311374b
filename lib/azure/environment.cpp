/*
 * Resolves an Azure cloud name or setting to a set of endpoints and keeps the HTTP transport that
 * clients fall back to. Settings lead to a name, and a name leads either to a built-in table entry
 * or, for Azure Stack, to a JSON file. The transport sits in one process-wide slot behind a mutex,
 * is created on first use and can be replaced at any time.
 */
#include "lib/azure/environment.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

namespace tq::azure {
namespace {

// The parameter is unsigned char because std::toupper is undefined for negative values, which a
// plain char can hold.
std::string Upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

std::mutex& TransportMu() {
  static std::mutex mu;
  return mu;
}

// Hands out a reference to the slot itself, so callers must hold TransportMu() for as long as they
// use it.
std::shared_ptr<const http::Client>& TransportSlot() {
  static std::shared_ptr<const http::Client> slot;
  return slot;
}

Result<Environment> FromFile(const std::string& path) {
  if (path.empty()) return Error("AZURE_ENVIRONMENT_FILEPATH is not set");
  std::ifstream in(path);
  if (!in) return Errorf("cannot read environment file {}", path);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions turned off, malformed text gives a discarded value, which is not an object, so
  // the next check catches it too.
  auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (!doc.is_object()) return Errorf("environment file {} is not a JSON object", path);
  // A missing key and a value that is not a string both become empty text, leaving the
  // required-field check below to decide.
  auto str = [&](const char* key) {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Environment e{str("name"), str("resourceManagerEndpoint"), str("activeDirectoryEndpoint"),
                str("graphEndpoint"), str("tokenAudience")};
  if (e.resource_manager_endpoint.empty() || e.active_directory_endpoint.empty()) {
    return Errorf("environment file {} lacks resourceManagerEndpoint or activeDirectoryEndpoint",
                  path);
  }
  // Tokens for Resource Manager are then requested for its own endpoint. The name and the graph
  // endpoint have no such fallback and may stay empty.
  if (e.token_audience.empty()) e.token_audience = e.resource_manager_endpoint;
  return e;
}

}  // namespace

const Environment& PublicCloud() {
  static const Environment e{"AzurePublicCloud", "https://management.azure.com/",
                             "https://login.microsoftonline.com/", "https://graph.windows.net/",
                             "https://management.azure.com/"};
  return e;
}

Result<Environment> EnvironmentFromName(std::string_view name, const os::EnvLookup& env) {
  std::string n = Upper(name);
  if (n == "AZUREPUBLICCLOUD") return PublicCloud();
  if (n == "AZURECHINACLOUD") {
    return Environment{"AzureChinaCloud", "https://management.chinacloudapi.cn/",
                       "https://login.chinacloudapi.cn/", "https://graph.chinacloudapi.cn/",
                       "https://management.chinacloudapi.cn/"};
  }
  if (n == "AZUREUSGOVERNMENTCLOUD") {
    return Environment{"AzureUSGovernmentCloud", "https://management.usgovcloudapi.net/",
                       "https://login.microsoftonline.us/", "https://graph.windows.net/",
                       "https://management.usgovcloudapi.net/"};
  }
  if (n == "AZUREGERMANCLOUD") {
    return Environment{"AzureGermanCloud", "https://management.microsoftazure.de/",
                       "https://login.microsoftonline.de/", "https://graph.cloudapi.de/",
                       "https://management.microsoftazure.de/"};
  }
  if (n == "AZURESTACKCLOUD") return FromFile(env("AZURE_ENVIRONMENT_FILEPATH").value_or(""));
  // The message shows the upper-cased name, not the spelling that was passed in.
  return Errorf("autorest/azure: There is no cloud environment matching the name \"{}\"", n);
}

Result<Environment> EnvironmentFromSettings(const os::EnvLookup& env) {
  auto name = env("AZURE_ENVIRONMENT");
  // A variable that is set but empty counts as unset.
  if (!name || name->empty()) return PublicCloud();
  return EnvironmentFromName(*name, env);
}

std::shared_ptr<const http::Client> DefaultTransport() {
  std::lock_guard lock(TransportMu());
  auto& slot = TransportSlot();
  if (!slot) {
    http::ClientOptions o;
    o.timeout = std::chrono::seconds(60);
    // A redirect comes back to the caller as an ordinary answer instead of being followed to
    // another address.
    o.follow_redirects = false;
    slot = std::make_shared<const http::Client>(o);
  }
  return slot;
}

// Affects later DefaultTransport() calls only; whoever already holds the old client keeps it
// alive. Passing null empties the slot, and the next use builds a fresh default.
void SetDefaultTransport(std::shared_ptr<const http::Client> transport) {
  std::lock_guard lock(TransportMu());
  TransportSlot() = std::move(transport);
}

std::string UserAgent(std::string_view service, std::string_view api_version) {
  // Service "authorization" with version "2018-09-01-preview" gives "tq-azure/1.0
  // authorization/2018-09-01-preview".
  return fmt::format("tq-azure/1.0 {}/{}", service, api_version);
}

}  // namespace tq::azure
