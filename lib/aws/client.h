// The AWS client core: a session (configuration, credentials, handlers),
// one request pipeline with signing and retries, and the wire protocols
// (query, EC2 query, JSON 1.1 and REST-JSON).
//
//   aws::Session s = aws::Session::New({.region = "eu-west-2"});
//   auto vpcs = aws::CallQuery(s, ctx, aws::kEC2, "DescribeVpcs",
//                              {{"Filter.1.Name", "tag:Name"}, {"Filter.1.Value.1", "net1"}});
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/aws/error.h"
#include "lib/aws/service.h"
#include "lib/aws/signer.h"
#include "lib/base/clock.h"
#include "lib/base/context.h"
#include "lib/base/retry.h"
#include "lib/http/client.h"
#include "lib/os/env.h"

namespace tq::aws {

class CredentialsProvider;
struct Request;

// The retry policy of requests: throttling, 5xx and 429 answers and
// transport failures are sent again, at most `max_retries` times, after an
// exponential back-off with jitter: from 30 ms (500 ms when throttled),
// doubling per attempt, at most 300 s. Its `permanent` and `delay` read the
// AWS error of the failed attempt.
RetryPolicy DefaultRetryPolicy(int max_retries = 3);

bool IsThrottleError(const Request& r);

enum class LogLevel {
  kOff,
  kDebug,          // one line per attempt and retry
  kDebugWithBody,  // also requests and answers, secrets redacted
};

struct Config {
  // Absent: AWS_REGION, AWS_DEFAULT_REGION, then the profile's region.
  std::optional<std::string> region;
  // Absent: the credential chain (environment, shared files, container,
  // instance metadata).
  std::shared_ptr<CredentialsProvider> credentials;
  // How failed requests are sent again; absent: DefaultRetryPolicy with
  // `max_retries` (3 when absent).
  std::optional<RetryPolicy> retry;
  std::optional<int> max_retries;
  // Called before each wait between attempts, with the failed request and
  // the wait.
  std::function<void(const Request& r, Duration delay)> on_retry;
  // Receives the client's log lines (each ends with a line feed).
  std::function<void(std::string_view)> logger;
  LogLevel log_level = LogLevel::kOff;
  // The shared-file profile; empty: AWS_PROFILE, else "default".
  std::string profile;
  // Signing time and waits between retries; null: the request context's.
  Clock* clock = nullptr;
  // The transport; null: one made for the session.
  std::shared_ptr<const http::Client> http;
  // The environment read; null: the process environment.
  os::EnvLookup env;
  // The source of MFA codes for profiles whose role names an mfa_serial.
  std::function<Result<std::string>()> mfa_token_provider;
};

// One operation in flight; what handlers and `on_retry` see.
struct Request {
  const Service* service = nullptr;
  std::string operation;
  Context ctx;
  http::Request http;  // url holds the path and query until sent
  Endpoint endpoint;
  bool anonymous = false;  // sent unsigned
  int retry_count = 0;
  std::optional<Error> error;
  std::optional<http::Response> response;
};

// Appends a product token to the request's User-Agent.
void AddToUserAgent(Request& r, std::string_view token);

using Handler = std::function<void(Request&)>;

// Named handlers run in order; a handler that sets the request's error
// stops the list.
class HandlerList {
 public:
  void PushBack(std::string name, Handler h);
  void PushFront(std::string name, Handler h);
  bool Remove(std::string_view name);
  void Run(Request& r) const;
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    std::string name;
    Handler fn;
  };
  std::vector<Entry> list_;
};

struct Handlers {
  HandlerList build;     // once per operation, before the first attempt
  HandlerList complete;  // once per operation, after the last attempt
};

// A client session: every service call is made from one. Sessions are
// values; copies share the credentials provider (and its cache) and the
// transport, but have their own configuration and handlers.
class Session {
 public:
  Session() = default;
  // Fills what the configuration leaves open from the environment and the
  // shared files. A failure (a malformed shared file, an unknown profile)
  // is kept: BuildError() gives it and every call returns it.
  static Session New(Config config);

  const Config& GetConfig() const { return config_; }
  Config& MutableConfig() { return config_; }
  // The region, empty when none.
  std::string Region() const { return config_.region.value_or(""); }
  void SetRegion(std::string region) { config_.region = std::move(region); }
  const std::optional<Error>& BuildError() const { return error_; }
  void SetCredentials(std::shared_ptr<CredentialsProvider> p) {
    config_.credentials = std::move(p);
  }

  Handlers handlers;

  // Sends the operation (url relative to the endpoint) with signing and
  // retries; any status of 300 or more is an AWS error.
  Result<http::Response> Send(Request& r) const;

  // The operation's URL (url relative to the endpoint) with the signature
  // in its query, for someone else to send: the session's endpoint,
  // credentials and clock, every header of `r` signed. Nothing is sent and
  // the build handlers do not run.
  Result<std::string> Presign(Request& r, std::chrono::seconds expires) const;

 private:
  Config config_;
  std::optional<Error> error_;
};

// Query and EC2 parameters in the order they are sent.
using Params = std::vector<std::pair<std::string, std::string>>;

// A parsed XML answer: the <Op>Result element (query) or the
// <Op>Response element (EC2, and query answers without a result).
struct XmlAnswer {
  std::shared_ptr<pugi::xml_document> doc;
  pugi::xml_node result;
};

// "Action=Op&Version=V&..." with AWS percent-encoding.
std::string EncodeQueryBody(const Service& service, std::string_view op, const Params& params);

Result<XmlAnswer> CallQuery(const Session& s, const Context& ctx, const Service& service,
                            std::string_view op, const Params& params);
Result<nlohmann::json> CallJson(const Session& s, const Context& ctx, const Service& service,
                                std::string_view op, const nlohmann::json& body);
// `path` is already escaped; `body` may be null (no body).
Result<nlohmann::json> CallRest(const Session& s, const Context& ctx, const Service& service,
                                std::string_view op, std::string_view method, std::string path,
                                const nlohmann::json* body);

// The outcome of a call whose answer is not needed.
template <class T>
Result<void> Done(Result<T> r) {
  if (!r) return std::move(r).error();
  return Ok();
}

// XML reading helpers.
std::string Text(pugi::xml_node node, const char* child);
// The text of node/child, or nothing when there is no such element.
std::optional<std::string> OptText(pugi::xml_node node, const char* child);
// The <member> (query) or <item> (EC2) elements below node/child.
std::vector<pugi::xml_node> Members(pugi::xml_node node, const char* child);

}  // namespace tq::aws

namespace tq::aws {
// A fresh random UUID (version 4) for an operation's idempotency token;
// made once per call, so that retries of the call carry the same one.
std::string NewIdempotencyToken();
}  // namespace tq::aws
