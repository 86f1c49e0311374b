// A real HTTP(S) server on 127.0.0.1 with an ephemeral port, for tests:
// every request is logged, answers come from queues of scripted answers,
// handlers per route, or a fallback.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "testing/certs.h"

namespace tq::testing {

struct RecordedRequest {
  std::string method;
  std::string path;                                // decoded
  std::string query;                               // as sent, without "?"
  std::multimap<std::string, std::string> params;  // decoded query values
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The subject CN of the client certificate the server verified (TLS with
  // a client CA only), else empty.
  std::string client_cn;

  // First value of the header (any case of the name), or empty text.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
  // First value of the query parameter, or empty text.
  std::string Param(std::string_view name) const;
  bool HasParam(std::string_view name) const;
};

struct Answer {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  std::string content_type = "application/json";
  // Waits this long before answering (cut short when the server stops).
  std::chrono::milliseconds delay{0};

  static Answer Json(int status, std::string body) {
    Answer a;
    a.status = status;
    a.body = std::move(body);
    return a;
  }
};

using Handler = std::function<Answer(const RecordedRequest&)>;

class FakeServer {
 public:
  struct Options {
    bool tls = false;
    // Certificates to serve with; generated when absent and tls is on.
    std::optional<TestCertificates> certificates;
    // Asks clients for a certificate and verifies one that is sent against
    // this CA (PEM); clients without one are still served.
    std::string client_ca_pem;
    // Sends the CA certificate after the server's own, as servers under a
    // public CA send their chain.
    bool send_ca_in_chain = false;
    // How long a new connection may wait for its request, in seconds. Every
    // answer says "Connection: close" unless it sets that header itself, so
    // this only bounds a slow client's first request (and Stop() on a
    // connection that never sends one). 0 drops a request that is slow to
    // arrive, which loaded machines see as "Empty reply from server".
    int keep_alive_seconds = 2;
    // Requests whose path starts with this are not logged (empty: log all).
    std::string unlogged_prefix;
    // The port to listen on; 0 takes a free one.
    int port = 0;
  };

  static Result<std::unique_ptr<FakeServer>> Start(Options options);
  static Result<std::unique_ptr<FakeServer>> Start() { return Start(Options{}); }
  ~FakeServer();
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  int Port() const;
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string Url() const;
  bool Tls() const;
  // The certificates served (empty texts without TLS).
  const TestCertificates& Certificates() const;
  // A file holding the CA certificate, made on first use and removed with
  // the server.
  Result<std::string> CaFile();

  // Route matching: method "*" is any method; a path ending in "*" is a
  // prefix. Queued answers are served first (one per request, in order),
  // then the most recent matching handler, then the fallback (404).
  void Handle(std::string method, std::string path, Handler handler);
  void Enqueue(std::string method, std::string path, Answer answer, int times = 1);
  void SetFallback(Handler handler);

  std::vector<RecordedRequest> Requests() const;
  void ClearRequests();
  // Waits until at least n requests have been logged.
  bool WaitForRequests(size_t n, std::chrono::milliseconds timeout) const;

  // Sleeps for `d` unless the server stops first; for handlers.
  void Sleep(std::chrono::milliseconds d) const;

  void Stop();

 private:
  FakeServer();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Options of an HTTPS fake with generated certificates.
inline FakeServer::Options TlsOptions() {
  FakeServer::Options o;
  o.tls = true;
  return o;
}

}  // namespace tq::testing
