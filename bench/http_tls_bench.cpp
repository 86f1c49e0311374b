// One HTTPS request through lib/http against a TLS fake on loopback that
// closes every connection (as the cloud fakes do), so each request sets up
// TLS anew: with the extra CA the fake's certificate needs, and with a
// client of its own per request. The CPU figure is the requesting thread's
// (the fake's handshake half runs on its own threads).
#include <benchmark/benchmark.h>

#include <memory>

#include "lib/http/client.h"
#include "testing/fake_server.h"

namespace {

using namespace tq;
using tq::testing::Answer;
using tq::testing::FakeServer;
using tq::testing::RecordedRequest;

std::unique_ptr<FakeServer> Server(benchmark::State& state) {
  FakeServer::Options o;
  o.tls = true;
  o.unlogged_prefix = "/";
  auto server = FakeServer::Start(o);
  if (!server.ok()) {
    state.SkipWithError(server.error().Text().c_str());
    return nullptr;
  }
  (*server)->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "{}"); });
  return std::move(server).value();
}

void Request(benchmark::State& state, const http::Client& client, const std::string& url) {
  http::Request req;
  req.url = url;
  auto res = client.Do(req);
  if (!res.ok() || res->status != 200) state.SkipWithError("request failed");
}

// Requests of one client, as a cloud session sends them.
void BM_HttpsRequestOneClient(benchmark::State& state) {
  auto server = Server(state);
  if (!server) return;
  http::ClientOptions o;
  o.extra_ca_pem = server->Certificates().ca_pem;
  http::Client client(o);
  const std::string url = server->Url() + "/";
  for (auto _ : state) Request(state, client, url);
}
BENCHMARK(BM_HttpsRequestOneClient)->Unit(benchmark::kMillisecond);

// A client made for each request (its trust is set up again each time).
void BM_HttpsRequestNewClient(benchmark::State& state) {
  auto server = Server(state);
  if (!server) return;
  http::ClientOptions o;
  o.extra_ca_pem = server->Certificates().ca_pem;
  const std::string url = server->Url() + "/";
  for (auto _ : state) Request(state, http::Client(o), url);
}
BENCHMARK(BM_HttpsRequestNewClient)->Unit(benchmark::kMillisecond);

}  // namespace
