// One HTTP(S) client for the whole program, over libcurl. Requests and
// answers are plain values; TLS trusts the system roots plus any extra CA
// certificates given; every request has a total and a connect time limit so
// a stalled server never hangs the caller.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/http/body_watcher.h"

namespace tq::http {

// Identities of transport failures, for callers that treat them apart.
inline constexpr Sentinel kErrTimeout("request timed out");
inline constexpr Sentinel kErrCancelled("request cancelled");

// Header fields in the order given; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };
  Headers() = default;
  Headers(std::initializer_list<Field> fields) : fields_(fields) {}

  // Appends a field, keeping any others of the same name.
  void Add(std::string name, std::string value);
  // Replaces every field of that name with one.
  void Set(std::string name, std::string value);
  void Remove(std::string_view name);
  // The first value of that name.
  std::optional<std::string> Get(std::string_view name) const;
  // The first value of that name, or empty text.
  std::string Value(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  bool Has(std::string_view name) const;
  const std::vector<Field>& Fields() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<Field> fields_;
};

// Case-insensitive comparison of ASCII header names.
bool EqualFold(std::string_view a, std::string_view b);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // Overrides of the client's limits for this request (zero: no limit).
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Cancellation: the context ending, a requested stop or a true answer of
  // `cancelled` ends the transfer with kErrCancelled (a context's own error
  // is kept as the cause).
  Context context;
  std::stop_token stop;
  std::function<bool()> cancelled;
  BodyWatcher* body_watcher = nullptr;  // not owned
};

struct Response {
  int status = 0;
  std::string status_line;  // "HTTP/1.1 200 OK"
  Headers headers;
  std::string body;
  std::chrono::microseconds elapsed{0};
  // The peer's certificates, leaf first, PEM encoded; filled only when the
  // client captures the chain.
  std::vector<std::string> peer_certificates;
};

// What the trace hook sees: one request or one answer, secrets redacted.
struct TraceEvent {
  enum class Kind { kRequest, kResponse, kError };
  Kind kind = Kind::kRequest;
  std::string method;
  std::string url;
  int status = 0;  // answers only
  Headers headers;
  std::string body;
  std::string error;  // kError only
  std::chrono::microseconds elapsed{0};
};
using TraceFunc = std::function<void(const TraceEvent&)>;

// Renders an event as a few lines of text (request line or status, headers,
// body), for loggers.
std::string FormatTrace(const TraceEvent& event);

struct ClientOptions {
  // PEM certificates trusted in addition to the system roots.
  std::string extra_ca_pem;
  // Trust the system roots (off: only `extra_ca_pem`).
  bool system_roots = true;
  // A client certificate (PEM, chain allowed) and its private key (PEM),
  // presented when the server asks for one.
  std::string client_cert_pem;
  std::string client_key_pem;
  // Switches certificate and host name checks off. Only for callers that
  // must talk to unverified peers on purpose.
  bool insecure_skip_verify = false;
  // Collect the peer's certificate chain into Response::peer_certificates.
  bool capture_peer_chain = false;
  // Limits of a whole request and of connecting (TCP and TLS); zero: none.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(5)};
  // Without a total limit, a transfer that moves no byte for this long is
  // ended all the same (zero: never).
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
  // Honour http_proxy, https_proxy, no_proxy and the like.
  bool proxy_from_environment = true;
  // Follow redirects (at most 10). Never to http from https, and never to
  // another scheme, host or port when the request carries credentials in a
  // header or its body: such a redirect is an error naming the Location.
  bool follow_redirects = true;
  // The largest answer body read, after decompression (zero: no bound).
  size_t max_body_bytes = 256u << 20;
  TraceFunc trace;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;

  // Sends the request and reads the whole answer. Any status is an answer;
  // only transport failures are errors. Safe to call from several threads.
  Result<Response> Do(const Request& request) const;

  const ClientOptions& Options() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Connects to host:port, completes a TLS handshake without verifying the
// peer and gives the presented chain, leaf first, as PEM. Nothing is sent.
Result<std::vector<std::string>> FetchPeerCertificates(
    std::string_view host, int port, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The number of certificates in PEM text (zero for none or garbage).
int CountPemCertificates(std::string_view pem);

}  // namespace tq::http
