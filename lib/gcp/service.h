// The Google REST core: client options in the manner of Google's Go
// clients, one service value per API (base URL, credentials, transport),
// JSON calls whose failures are GoogleError payloads, and page walking.
//
//   auto svc = gcp::Service::New(ctx, gcp::kCompute, {gcp::WithTokenSource(ts)});
//   auto net = svc->Call(ctx, "GET", "projects/p1/global/networks/net1");
//
// The base URL of each API can be replaced: WithEndpoint, else the
// variable CLOUDSDK_API_ENDPOINT_OVERRIDES_<API> (gcloud's), else Google's.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/auth.h"
#include "lib/http/client.h"
#include "lib/os/env.h"

namespace tq::gcp {

// One Google API: its name (for the endpoint variable) and base URL.
struct Api {
  std::string_view name;
  std::string_view base_url;
};
inline constexpr Api kCloudResourceManager{"cloudresourcemanager",
                                           "https://cloudresourcemanager.googleapis.com/"};
inline constexpr Api kIAM{"iam", "https://iam.googleapis.com/"};
inline constexpr Api kIAMCredentials{"iamcredentials", "https://iamcredentials.googleapis.com/"};
inline constexpr Api kCompute{"compute", "https://compute.googleapis.com/compute/v1/"};
inline constexpr Api kContainer{"container", "https://container.googleapis.com/"};

// What the options settle.
struct Settings {
  TokenSourcePtr token_source;
  std::optional<std::string> credentials_json;
  std::optional<std::string> credentials_file;
  std::vector<std::string> scopes;  // empty: cloud-platform
  std::string endpoint;             // base URL; empty: the API's own
  std::shared_ptr<const http::Client> http;
  os::EnvLookup env;
  bool without_authentication = false;
  std::string user_agent;
};

// One option; later options win over earlier ones.
struct ClientOption {
  std::function<void(Settings&)> apply;
};
using ClientOptions = std::vector<ClientOption>;

ClientOption WithTokenSource(TokenSourcePtr source);
ClientOption WithCredentialsJSON(std::string json);
ClientOption WithCredentialsFile(std::string path);
ClientOption WithScopes(std::vector<std::string> scopes);
ClientOption WithEndpoint(std::string base_url);
ClientOption WithHTTPClient(std::shared_ptr<const http::Client> client);
ClientOption WithEnv(os::EnvLookup env);
ClientOption WithoutAuthentication();
ClientOption WithUserAgent(std::string user_agent);

Settings ApplyOptions(const ClientOptions& options);

// The base URL of `api` under the settings (ends with "/").
std::string BaseURL(const Api& api, const Settings& settings);

using Query = std::vector<std::pair<std::string, std::string>>;

class Service {
 public:
  // Applies the options. Without a token source, credentials from
  // WithCredentialsJSON/File, else the application-default credentials.
  static Result<Service> New(const Context& ctx, const Api& api, const ClientOptions& options);

  const std::string& BaseUrl() const { return base_url_; }
  const Settings& GetSettings() const { return settings_; }

  // `path` is relative to the base URL and already escaped; `body` may be
  // null (no body). An answer of 300 or more is a GoogleError; an empty
  // answer body gives an empty object.
  Result<nlohmann::json> Call(const Context& ctx, std::string_view method, std::string_view path,
                              const Query& query = {}, const nlohmann::json* body = nullptr) const;

 private:
  Settings settings_;
  std::string base_url_;
  std::shared_ptr<const http::Client> http_;
};

// One path segment, percent-encoded ("/" too).
std::string PathSegment(std::string_view text);
// A resource name placed whole ("{+name}"): each segment encoded, "/" kept.
std::string ResourcePath(std::string_view name);

// Fetches pages until one comes without "nextPageToken": `fetch` gets ""
// first, then each token. A token that repeats the previous one is an
// error rather than an endless walk.
Result<void> ForEachPage(const std::function<Result<nlohmann::json>(const std::string&)>& fetch,
                         const std::function<Result<void>(const nlohmann::json&)>& page);

// The items of every page under `key` (an array), in order.
Result<std::vector<nlohmann::json>> ListAll(const Service& svc, const Context& ctx,
                                            std::string_view path, Query query,
                                            std::string_view key);

}  // namespace tq::gcp
