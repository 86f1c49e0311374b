// The Resource Manager and AD Graph request core: one call with its
// api-version, the bearer token, retries (3 attempts 30 s apart on 408,
// 429 and 5xx, on the context's clock), registration of a missing resource
// provider on 409 MissingSubscriptionRegistration, typed service errors,
// next-link paging and long-running operations.
//
//   azure::BaseClient c = azure::NewBaseClient(base, auth, "authorization", "2018-09-01-preview");
//   azure::Call call = azure::NewCall("authorization.RoleAssignmentsClient", "Get", "GET",
//                                     "/subscriptions/s/...");
//   TQ_ASSIGN_OR_RETURN(http::Response r, azure::Send(ctx, c, call));
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/azure/token.h"
#include "lib/base/context.h"
#include "lib/base/retry.h"
#include "lib/http/client.h"
#include "lib/http/url.h"

namespace tq::azure {

// A failed answer of an Azure service, as a payload of the error.
struct ServiceError {
  int status = 0;  // 0: no answer
  std::string code;
  std::string message;
  std::string client;  // "authorization.RoleAssignmentsClient"
  std::string op;      // "Create"
  std::string step;    // "Failure responding to request"
};

// "<client>#<op>: <step>: StatusCode=<n> -- Original Error: <cause>"
Error DetailedError(std::string client, std::string op, std::string step, int status,
                    const Error& cause);
// The service error of an answer: Resource Manager's
// {"error":{"code","message"}}, AD Graph's {"odata.error":{"code",
// "message":{"value"}}}, else the body itself.
Error ErrorFromAnswer(const http::Response& r, std::string client, std::string op,
                      std::string step = "Failure responding to request");
// The first ServiceError along the chain, or nullptr.
const ServiceError* FindServiceError(const Error& err);
// The status of the answer a failed call had (0: none).
int StatusOf(const Error& err);

struct BaseClient {
  std::string base_uri;  // with or without a trailing slash
  AuthorizerPtr authorizer;
  std::string api_version;
  std::string user_agent;
  // The subscription whose providers are registered on demand (taken from
  // the request path when empty).
  std::string subscription_id;
  // How a failed send is repeated: transport failures and answers with one
  // of `retry_statuses`, 3 attempts 30 s apart unless set otherwise.
  RetryPolicy retry{.attempts = 3, .backoff = BackoffPolicy::Constant(std::chrono::seconds(30))};
  std::vector<int> retry_statuses{408, 429, 500, 502, 503, 504};
  Duration polling_delay = std::chrono::seconds(30);
  Duration polling_duration = std::chrono::minutes(15);
  bool register_providers = true;
  std::shared_ptr<const http::Client> transport;  // DefaultTransport() when empty
};

BaseClient NewBaseClient(std::string base_uri, AuthorizerPtr authorizer, std::string_view service,
                         std::string api_version);

struct Call {
  std::string client;
  std::string op;
  std::string method = "GET";
  // The path below the base URI, each value already escaped; or, with
  // `absolute`, a complete address on the base URI's host.
  std::string path;
  bool absolute = false;
  http::QueryValues query;  // api-version is added unless `no_api_version`
  bool no_api_version = false;
  std::optional<std::string> body;
  std::string content_type = "application/json; charset=utf-8";
  bool content_type_without_body = false;  // some next-page requests name one
  std::vector<int> accepted{200};
};

// A call without designated initializers (which warn on the fields left out).
Call NewCall(std::string client, std::string op, std::string method, std::string path,
             std::vector<int> accepted = {200});
// A call to a complete address (a next link, a polling address).
Call AbsoluteCall(std::string client, std::string op, std::string url,
                  std::vector<int> accepted = {200});

// "/a/{x}/b" with each value path-escaped.
std::string PathJoin(std::initializer_list<std::string_view> segments);
// The URL a call goes to (for tests and the oracle).
std::string CallUrl(const BaseClient& c, const Call& call);

// Sends the call: an accepted status is the answer, any other an error
// carrying a ServiceError.
Result<http::Response> Send(const Context& ctx, const BaseClient& c, const Call& call);
Result<nlohmann::json> SendJson(const Context& ctx, const BaseClient& c, const Call& call);

// True when `url` is on the base URI's scheme, host and port: the bearer
// token goes nowhere else.
bool SameHost(std::string_view base_uri, std::string_view url);

// Every record of a paged list, following `next_key` ("nextLink") from
// page to page; empty pages with a next link are passed over. A next link
// on another host is an error.
Result<std::vector<nlohmann::json>> ListAll(const Context& ctx, const BaseClient& c,
                                            const Call& first,
                                            std::string_view next_key = "nextLink",
                                            std::string_view value_key = "value");

// A started long-running operation.
struct Future {
  std::string method;
  std::string resource_url;  // the request's address
  int status = 0;
  http::Headers headers;
  std::string body;
};
// Starts the operation (202, 201 and 200 accepted unless the call says).
Result<Future> Start(const Context& ctx, const BaseClient& c, const Call& call);
// Waits for the operation: Azure-AsyncOperation, else Location, else the
// resource's provisioningState; between polls the Retry-After the service
// names, else the client's polling delay; bounded by the polling duration
// when the context has no deadline. The final resource for PUT and PATCH
// (empty otherwise).
Result<nlohmann::json> WaitForCompletion(const Context& ctx, const BaseClient& c, const Future& f);

}  // namespace tq::azure
