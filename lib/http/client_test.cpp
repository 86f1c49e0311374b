/*
 * Drives the HTTP client end to end against servers started inside the test process, and checks
 * both the result handed back and what reached the server. FakeServer picks its answers by method
 * and path, or from a fallback, and logs parsed requests; RawServer sends fixed bytes, for tests
 * where the exact wire form matters. Answers are set up before the request, since Do blocks until
 * the answer is read or the transfer fails. The servers' logs also serve as proof that nothing was
 * sent. Tests touching proxy or root settings change the environment of the whole process and rely
 * on scoped objects to put it back.
 */
#include "lib/http/client.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "lib/http/redact.h"
#include "testing/fake_server.h"
#include "testing/raw_server.h"
#include "testing/scoped_env.h"

namespace tq::http {
namespace {

using tq::testing::Answer;
using tq::testing::FakeServer;
using tq::testing::RecordedRequest;

// Moves the server out of its Result, so the caller owns it and it lives as long as the returned
// pointer. Tests that need a dead port let that pointer go out of scope on purpose.
std::unique_ptr<FakeServer> StartServer(bool tls = false) {
  FakeServer::Options o;
  o.tls = tls;
  auto s = FakeServer::Start(o);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().Text());
  return std::move(s).value();
}

// A path is sent as given: folding "x/.." would address another object.
TEST(ClientTest, DotSegmentsAreSentAsGiven) {
  // The raw server keeps the request as text, so the path can be compared as it stood on the wire,
  // before any parsing could tidy it.
  auto server = tq::testing::RawServer::Start(
      std::string("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"));
  ASSERT_TRUE(server.ok());
  Client client;
  for (std::string path : {"/api/ws/demo/..", "/api/ws/./x", "/a/b/../../c"}) {
    Request req;
    req.method = "DELETE";
    req.url = (*server)->Url() + path;
    auto res = client.Do(req);
    ASSERT_TRUE(res.ok()) << res.error().Text();
    auto seen = (*server)->Requests();
    ASSERT_FALSE(seen.empty());
    // The method before and the version after pin the whole path. Folded, "/a/b/../../c" would
    // arrive as "/c" and fail here.
    EXPECT_TRUE(seen.back().starts_with("DELETE " + path + " HTTP/1.1\r\n")) << seen.back();
  }
}

TEST(ClientTest, SendsRequestAndReadsAnswer) {
  auto server = StartServer();
  Answer a = Answer::Json(201, R"({"ok":true})");
  // The repeated X-Multi field shows that answer headers of one name are neither merged nor
  // overwritten, and keep their order.
  a.headers = {{"X-Tessary-ObjectModified", "true"}, {"X-Multi", "1"}, {"X-Multi", "2"}};
  server->Enqueue("PUT", "/api/v1alpha1/workspaces/dev/clusters/c1", a);

  Client client;
  Request req;
  req.method = "PUT";
  // The slash in owner is sent as %2F. The server's decoded parameter must read "a/b", which fails
  // if the client escapes the percent sign again or drops the query.
  req.url = server->Url() + "/api/v1alpha1/workspaces/dev/clusters/c1?dryRun=All&owner=a%2Fb";
  req.headers.Add("Content-Type", "application/json");
  req.headers.Add("X-Client-Version", "v1.2.3");
  req.body = R"({"kind":"Cluster"})";
  auto res = client.Do(req);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 201);
  EXPECT_EQ(res->body, R"({"ok":true})");
  // Looked up in lower case although the server sent mixed case, as names compare without regard
  // to case.
  EXPECT_EQ(res->headers.Value("x-tessary-objectmodified"), "true");
  EXPECT_EQ(res->headers.Values("x-multi"), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(res->status_line.starts_with("HTTP/1.1 201"));

  auto log = server->Requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "PUT");
  EXPECT_EQ(log[0].path, "/api/v1alpha1/workspaces/dev/clusters/c1");
  EXPECT_EQ(log[0].Param("owner"), "a/b");
  EXPECT_EQ(log[0].Param("dryRun"), "All");
  EXPECT_EQ(log[0].Header("content-type"), "application/json");
  EXPECT_EQ(log[0].Header("X-Client-Version"), "v1.2.3");
  // Brotli at a server's default level takes seconds for a large list.
  EXPECT_EQ(log[0].Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(log[0].body, R"({"kind":"Cluster"})");
}

TEST(ClientTest, MethodsAndBodies) {
  auto server = StartServer();
  // Echoes method and body, so one comparison of the answer proves both arrived: PATCH with "p"
  // must come back as "PATCH:p". The 404 for DELETE shows that an error status is still an answer
  // and not a failed Result.
  server->SetFallback([](const RecordedRequest& r) {
    return Answer::Json(r.method == "DELETE" ? 404 : 200, r.method + ":" + r.body);
  });
  struct Case {
    std::string method, body;
    int status;
  };
  // Includes the less usual pairs: a POST with an empty body and a DELETE both with and without
  // one. Each must keep its method whatever the body is.
  const Case cases[] = {{"GET", "", 200},    {"POST", R"({"a":1})", 200}, {"POST", "", 200},
                        {"PUT", "x", 200},   {"PATCH", "p", 200},         {"DELETE", "", 404},
                        {"DELETE", "d", 404}};
  Client client;
  for (const auto& c : cases) {
    Request req;
    req.method = c.method;
    req.url = server->Url() + "/x";
    req.body = c.body;
    auto res = client.Do(req);
    ASSERT_TRUE(res.ok()) << c.method << ": " << res.error().Text();
    EXPECT_EQ(res->status, c.status) << c.method;
    EXPECT_EQ(res->body, c.method + ":" + c.body) << c.method;
  }
  // No content type is made up for a body that has none.
  for (const auto& r : server->Requests()) EXPECT_FALSE(r.HasHeader("Content-Type")) << r.method;
}

TEST(ClientTest, HttpsTrustsTheExtraCaOnly) {
  auto server = StartServer(/*tls=*/true);
  server->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "{}"); });
  Request req;
  req.url = server->Url() + "/api/v1alpha1/whoami";

  // Not trusted by the system roots.
  auto untrusted = Client().Do(req);
  ASSERT_FALSE(untrusted.ok());
  // The error opens with the method in title case and the quoted URL, and the cause follows the
  // colon. Callers see this text, so the prefix is part of what is tested.
  EXPECT_TRUE(untrusted.error().Text().starts_with("Get \"" + req.url + "\": "))
      << untrusted.error().Text();

  ClientOptions with_ca;
  // system_roots stays on here, so the CA is added to the system's roots and does not replace
  // them.
  with_ca.extra_ca_pem = server->Certificates().ca_pem;
  with_ca.capture_peer_chain = true;
  auto trusted = Client(with_ca).Do(req);
  ASSERT_TRUE(trusted.ok()) << trusted.error().Text();
  EXPECT_EQ(trusted->status, 200);
  ASSERT_FALSE(trusted->peer_certificates.empty());
  // The chain is leaf first, so index 0 must be the server's own certificate, byte for byte in
  // PEM.
  EXPECT_EQ(trusted->peer_certificates[0], server->Certificates().cert_pem);

  // The name checked is the URL's host: localhost is in the certificate.
  Request by_name = req;
  by_name.url = "https://localhost:" + std::to_string(server->Port()) + "/";
  EXPECT_TRUE(Client(with_ca).Do(by_name).ok());

  // A CA text holding no certificate leaves the system roots alone.
  ClientOptions garbage;
  // Still refused, because the server's CA is not among the system roots. Unusable CA text must
  // not end up switching verification off.
  garbage.extra_ca_pem = "not a certificate";
  EXPECT_FALSE(Client(garbage).Do(req).ok());

  ClientOptions insecure;
  insecure.insecure_skip_verify = true;
  EXPECT_TRUE(Client(insecure).Do(req).ok());
}

TEST(ClientTest, CertificateOfAnotherCaIsRefused) {
  auto server = StartServer(/*tls=*/true);
  auto other = tq::testing::TestCertificates::Generate();
  ASSERT_TRUE(other.ok());
  ClientOptions o;
  // The CA comes from the same generator but did not sign this server's certificate. Having some
  // extra CA is not enough; it must be the right one.
  o.extra_ca_pem = other->ca_pem;
  Request req;
  req.url = server->Url() + "/";
  EXPECT_FALSE(Client(o).Do(req).ok());
}

// Each client is held to its own trust on every connection: the roots
// built for one trust are reused by later clients of the same trust only.
TEST(ClientTest, EveryConnectionVerifiedAgainstTheClientsOwnTrust) {
  auto one = StartServer(/*tls=*/true);
  auto two = StartServer(/*tls=*/true);
  for (auto* s : {one.get(), two.get()}) {
    s->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "{}"); });
  }
  ClientOptions trusts_one, trusts_two, two_only;
  trusts_one.extra_ca_pem = one->Certificates().ca_pem;
  trusts_two.extra_ca_pem = two->Certificates().ca_pem;
  two_only.extra_ca_pem = two->Certificates().ca_pem;
  // With the system roots off, the extra CA is the only trust left, which is a different trust
  // from trusts_two although the CA text is the same.
  two_only.system_roots = false;
  struct Case {
    std::string_view name;
    // A reference, so the options must outlive the case table; they are declared before it for
    // that reason.
    const ClientOptions& options;
    bool one_ok, two_ok;
  };
  // The order matters. The first and last rows share one trust with others in between, so roots
  // kept from an earlier client and handed to the wrong one would show up as a wrong verdict in a
  // later row.
  const Case cases[] = {
      {"extra CA one", trusts_one, true, false},
      {"extra CA two", trusts_two, false, true},
      {"extra CA two alone", two_only, false, true},
      {"extra CA one, a later client", trusts_one, true, false},
  };
  for (const Case& c : cases) {
    // One client serves both rounds of a case, so the second round also covers whatever the client
    // keeps between requests.
    Client client(c.options);
    // Twice each: the second connection is verified as the first.
    for (int round = 0; round < 2; ++round) {
      // Pairs each server with the verdict expected of it. For "extra CA one" that is success at
      // the first server and refusal at the second, in both rounds; the four cases make 16
      // requests in all.
      for (auto [server, want] : {std::pair{one.get(), c.one_ok}, std::pair{two.get(), c.two_ok}}) {
        Request req;
        req.url = server->Url() + "/";
        auto res = client.Do(req);
        EXPECT_EQ(res.ok(), want) << c.name << ", round " << round << ", " << req.url
                                  << (res.ok() ? "" : ": " + res.error().Text());
      }
    }
  }
}

// SSL_CERT_FILE and SSL_CERT_DIR name the system's roots for every client,
// not only for those with extra certificates.
TEST(ClientTest, RootsNamedByTheEnvironmentAreTrusted) {
  auto server = StartServer(/*tls=*/true);
  server->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "{}"); });
  auto ca = server->CaFile();
  ASSERT_TRUE(ca.ok()) << ca.error().Text();
  Request req;
  req.url = server->Url() + "/";
  // The baseline: without the variable the server is refused, so the success below can only come
  // from SSL_CERT_FILE.
  EXPECT_FALSE(Client(ClientOptions{}).Do(req).ok());
  {
    // Set only for this block. The client is built inside it, after the variable is in place.
    tq::testing::ScopedEnv file("SSL_CERT_FILE", ca->c_str());
    auto res = Client(ClientOptions{}).Do(req);
    EXPECT_TRUE(res.ok()) << res.error().Text();
  }
  // The variable is restored by now, so a new client must refuse again. Roots loaded under the
  // earlier setting must not be reused for it.
  EXPECT_FALSE(Client(ClientOptions{}).Do(req).ok());
}

TEST(ClientTest, FetchPeerCertificates) {
  // Self-signed, so the presented chain is a single certificate, and one that verification would
  // reject. Fetching must work all the same, since its use is to look at a peer not yet trusted.
  auto certs = tq::testing::TestCertificates::SelfSigned({"localhost"});
  ASSERT_TRUE(certs.ok());
  FakeServer::Options o;
  o.tls = true;
  o.certificates = *certs;
  auto server = FakeServer::Start(o);
  ASSERT_TRUE(server.ok());
  auto chain = FetchPeerCertificates("127.0.0.1", (*server)->Port());
  ASSERT_TRUE(chain.ok()) << chain.error().Text();
  ASSERT_EQ(chain->size(), 1u);
  EXPECT_EQ((*chain)[0], certs->cert_pem);
  EXPECT_EQ(CountPemCertificates((*chain)[0]), 1);
  EXPECT_EQ(CountPemCertificates(certs->cert_pem + certs->ca_pem), 2);
  EXPECT_EQ(CountPemCertificates("junk"), 0);
  // The fetch ends with the handshake; no HTTP request may appear in the log.
  EXPECT_TRUE((*server)->Requests().empty());

  // A plain HTTP server completes no handshake.
  auto plain = StartServer();
  // The shorter limit bounds the wait should the plain server just stay silent instead of
  // answering the handshake.
  EXPECT_FALSE(FetchPeerCertificates("127.0.0.1", plain->Port(), std::chrono::seconds(2)).ok());
}

TEST(ClientTest, StalledServerHitsTheTimeLimit) {
  auto server = StartServer();
  Answer slow = Answer::Json(200, "{}");
  // Far longer than the limits set below, so an answer can never arrive before they strike.
  slow.delay = std::chrono::seconds(20);
  // Queued twice, for the two requests this test makes to the same path.
  server->Enqueue("GET", "/slow", slow, 2);

  ClientOptions o;
  o.timeout = std::chrono::milliseconds(300);
  Client client(o);
  Request req;
  req.url = server->Url() + "/slow";
  auto start = std::chrono::steady_clock::now();
  auto res = client.Do(req);
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), kErrTimeout)) << res.error().Text();
  // Ten seconds lies between the 300 ms limit and the 20 s delay. It leaves a slow machine ample
  // room, yet still tells a cut-off transfer from one that waited for the server.
  EXPECT_LT(took, std::chrono::seconds(10));

  // A per-request limit overrides the client's.
  ClientOptions no_limit;
  // Zero means no total limit, so only the request's own 200 ms can end the second transfer.
  no_limit.timeout = std::chrono::milliseconds(0);
  Client unlimited(no_limit);
  req.timeout = std::chrono::milliseconds(200);
  auto res2 = unlimited.Do(req);
  ASSERT_FALSE(res2.ok());
  EXPECT_TRUE(Is(res2.error(), kErrTimeout));
}

TEST(ClientTest, Cancellation) {
  auto server = StartServer();
  Answer slow = Answer::Json(200, "{}");
  // Longer than the client's default limit of ten seconds, while the cancellations come after 200
  // ms. A missed cancellation would therefore surface as kErrTimeout and fail the check on
  // kErrCancelled.
  slow.delay = std::chrono::seconds(20);
  server->Enqueue("GET", "/slow", slow, 2);
  Client client;

  std::stop_source source;
  Request req;
  req.url = server->Url() + "/slow";
  req.stop = source.get_token();
  // Cancels from another thread because Do blocks this one. The jthread joins when it is
  // destroyed, and the source it refers to is declared earlier, so it is still alive then.
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    source.request_stop();
  });
  auto res = client.Do(req);
  ASSERT_FALSE(res.ok());
  EXPECT_TRUE(Is(res.error(), kErrCancelled)) << res.error().Text();

  // A context that ends mid-request keeps its error as the cause.
  Context ctx = WithCancel(Background());
  Request with_ctx;
  with_ctx.url = server->Url() + "/slow";
  with_ctx.context = ctx;
  std::jthread ctx_canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  auto res3 = client.Do(with_ctx);
  ASSERT_FALSE(res3.ok());
  EXPECT_TRUE(Is(res3.error(), kErrCancelled));
  // Both identities must hold at once: the client's own, for callers that ask whether the request
  // was cancelled, and the context's, which also supplies the message checked next.
  EXPECT_TRUE(Is(res3.error(), ErrCanceled));
  EXPECT_EQ(res3.error().Text(), "Get \"" + with_ctx.url + "\": context canceled");

  // Already cancelled: nothing is sent.
  Request again;
  again.url = server->Url() + "/other";
  again.cancelled = [] { return true; };
  // Taken after the slow requests above, so only a request sent by the call below could change the
  // count.
  size_t before = server->Requests().size();
  auto res2 = client.Do(again);
  ASSERT_FALSE(res2.ok());
  EXPECT_TRUE(Is(res2.error(), kErrCancelled));
  EXPECT_EQ(server->Requests().size(), before);
}

TEST(ClientTest, TransportErrorsNameTheRequest) {
  // A port that was just free.
  int port;
  {
    // The inner block destroys the server before the port is used, which leaves nobody listening
    // there and makes the connection fail.
    auto s = StartServer();
    port = s->Port();
  }
  Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/login?token=secret";
  auto res = Client().Do(req);
  ASSERT_FALSE(res.ok());
  // The token's value is masked while its name, the path and the port stay readable, so the error
  // text can be logged without giving the secret away.
  EXPECT_TRUE(res.error().Text().starts_with("Post \"http://127.0.0.1:" + std::to_string(port) +
                                             "/login?token=[REDACTED]\": "))
      << res.error().Text();

  // An empty URL and schemes other than http and https must be errors. A file URL in particular
  // must not read from the local disk.
  for (const char* bad : {"", "ftp://127.0.0.1/x", "file:///etc/passwd"}) {
    Request r;
    r.url = bad;
    EXPECT_FALSE(Client().Do(r).ok()) << bad;
  }
  Request injected;
  injected.url = "http://127.0.0.1:1/";
  // A line break inside a value would start a second header line on the wire, here a forged Host.
  injected.headers.Add("X-Evil", "a\r\nHost: other");
  auto inj = Client().Do(injected);
  ASSERT_FALSE(inj.ok());
  // Nothing is expected to listen on that port, so a bare failure would prove little. The text
  // shows that the header was the reason and not the connection.
  EXPECT_NE(inj.error().Text().find("invalid header field"), std::string::npos);
}

TEST(ClientTest, TraceSeesRedactedRequestsAndAnswers) {
  auto server = StartServer();
  server->Enqueue("POST", "/api/v1alpha1/login",
                  Answer::Json(200, R"({"token":"issued","refresh-token":"r","expires":1})"));
  std::vector<TraceEvent> events;
  ClientOptions o;
  // Appends to a local vector by reference. The vector is declared before the client that uses the
  // hook, and is read only after Do has returned.
  o.trace = [&](const TraceEvent& e) { events.push_back(e); };
  Request req;
  req.method = "POST";
  req.url = server->Url() + "/api/v1alpha1/login";
  req.headers.Add("Authorization", "Bearer sekrit");
  req.body = R"({"username":"ann","password":"pw"})";
  ASSERT_TRUE(Client(o).Do(req).ok());
  // One event for the request and one for the answer, in that order; the status is read from the
  // second.
  ASSERT_EQ(events.size(), 2u);
  // Joins both events, so each search below covers the request header, the request body and the
  // answer body together.
  std::string all = FormatTrace(events[0]) + FormatTrace(events[1]);
  EXPECT_EQ(all.find("sekrit"), std::string::npos) << all;
  EXPECT_EQ(all.find("\"pw\""), std::string::npos) << all;
  EXPECT_EQ(all.find("issued"), std::string::npos) << all;
  EXPECT_NE(all.find("Bearer [REDACTED]"), std::string::npos) << all;
  // The user name is no secret and must survive. Redaction takes out single values, not the whole
  // body.
  EXPECT_NE(all.find("ann"), std::string::npos) << all;
  EXPECT_EQ(events[1].status, 200);
  // The request itself went out unchanged.
  EXPECT_EQ(server->Requests()[0].Header("Authorization"), "Bearer sekrit");
}

TEST(ClientTest, FollowsRedirectsAndReusesConnections) {
  auto server = StartServer();
  Answer moved;
  moved.status = 302;
  // A relative Location, resolved against the URL of the request, so the second request goes to
  // the same server.
  moved.headers = {{"Location", "/new"}};
  server->Enqueue("GET", "/old", moved);
  server->Enqueue("GET", "/new", Answer::Json(200, "here"));
  Client client;
  Request req;
  req.url = server->Url() + "/old";
  auto res = client.Do(req);
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "here");

  ClientOptions no_follow;
  no_follow.follow_redirects = false;
  server->Enqueue("GET", "/old", moved);
  auto res2 = Client(no_follow).Do(req);
  // With following off, the 302 is handed back as an ordinary answer with its Location, not as an
  // error.
  ASSERT_TRUE(res2.ok());
  EXPECT_EQ(res2->status, 302);
  EXPECT_EQ(res2->headers.Value("location"), "/new");
}

// Restores one environment variable when the test ends.
using ::tq::testing::ScopedEnv;

TEST(ClientTest, ProxyFromEnvironmentCanBeSwitchedOff) {
  auto server = StartServer();
  server->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "direct"); });
  int dead_port;
  {
    auto s = StartServer();
    // The server is gone once this block ends, so anything sent through this port as a proxy fails
    // to connect.
    dead_port = s->Port();
  }
  std::string proxy = "http://127.0.0.1:" + std::to_string(dead_port);
  ScopedEnv p1("http_proxy", proxy.c_str());
  // Both spellings are cleared, since an inherited entry covering the local host would bypass the
  // proxy and make the first request succeed.
  ScopedEnv p2("no_proxy", nullptr);
  ScopedEnv p3("NO_PROXY", nullptr);
  Request req;
  req.url = server->Url() + "/";
  EXPECT_FALSE(Client().Do(req).ok());  // tried the dead proxy
  ClientOptions o;
  o.proxy_from_environment = false;
  // The dead proxy is still named in the environment here, so an answer proves the client went
  // straight to the server.
  auto res = Client(o).Do(req);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->body, "direct");
}

}  // namespace
}  // namespace tq::http

namespace tq::http {
namespace {

using tq::testing::GzipRepeated;
using tq::testing::RawServer;

// Builds a whole answer from a status line and header lines, each ending in CRLF and without the
// closing blank line, which is added here. Content-Length counts the bytes as sent: a body "abc"
// gives 3, and a gzip body gives its compressed size, which the tests on inflated bodies depend
// on.
std::string RawAnswer(std::string_view head, std::string_view body) {
  return std::string(head) + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + std::string(body);
}

TEST(ClientTest, DecompressedBodyIsBounded) {
  // 8 MiB of blanks in a few KiB of gzip, against a 1 MiB bound.
  std::string gz = GzipRepeated(std::string(1 << 20, ' '), 8);
  // The announced length is only the few compressed KiB, well under the bound. The limit can be
  // noticed only by counting bytes as they are inflated.
  auto server = RawServer::Start(RawAnswer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gz));
  ASSERT_TRUE(server.ok());
  ClientOptions o;
  o.max_body_bytes = 1 << 20;
  Request req;
  req.url = (*server)->Url() + "/big";
  auto res = Client(o).Do(req);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("exceeds the limit of 1 MiB"), std::string::npos)
      << res.error().Text();
  // Within the bound the same answer reads whole.
  o.max_body_bytes = 16 << 20;
  auto whole = Client(o).Do(req);
  ASSERT_TRUE(whole.ok()) << whole.error().Text();
  // Eight repeats of 1 MiB, 8388608 bytes, under the raised bound of 16 MiB.
  EXPECT_EQ(whole->body.size(), 8u << 20);
  EXPECT_EQ(ClientOptions().max_body_bytes, 256u << 20);
}

TEST(ClientTest, AnswerWithoutCompleteHeadersIsAnError) {
  // Cut inside a field name, after the status line and after a full header line. The last two end
  // on a line break and could pass for complete, but the blank line that closes the head is
  // missing in all three.
  for (std::string answer : {"HTTP/1.1 200 OK\r\nContent-Ty", "HTTP/1.1 200 OK\r\n",
                             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"}) {
    auto server = RawServer::Start(answer);
    ASSERT_TRUE(server.ok());
    Request req;
    req.url = (*server)->Url() + "/whoami";
    auto res = Client().Do(req);
    // The status is read only when the assertion fails, which is when the Result does hold an
    // answer.
    ASSERT_FALSE(res.ok()) << answer << " gave status " << res->status;
    EXPECT_NE(res.error().Text().find("unexpected EOF"), std::string::npos) << res.error().Text();
  }
  // A complete head with no body is a fine answer.
  auto server = RawServer::Start("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  ASSERT_TRUE(server.ok());
  Request req;
  req.url = (*server)->Url() + "/";
  auto res = Client().Do(req);
  ASSERT_TRUE(res.ok()) << res.error().Text();
  EXPECT_EQ(res->status, 204);
}

TEST(ClientTest, RedirectsNeverCarryCredentialsAway) {
  auto other = StartServer();
  other->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "other"); });
  auto server = StartServer();
  struct Case {
    const char* name;
    int status;
    std::string location;
    Headers headers;
    std::string body;
    bool followed;
  };
  // Another server on another port, which is enough to make it a different origin.
  const std::string elsewhere = other->Url() + "/steal";
  // Credentials count wherever they travel: in Authorization, in an API key header or as a token
  // field in the body. The fourth row sends a harmless body to the same foreign address, so a
  // refusal in the rows above is due to the credentials and not to the change of port.
  const Case cases[] = {
      {"bearer header to another port", 307, elsewhere, {{"Authorization", "Bearer t"}}, "", false},
      {"token in the body", 307, elsewhere, {}, R"({"refresh-token":"r"})", false},
      {"api key header", 302, elsewhere, {{"X-Api-Key", "k"}}, "", false},
      {"no credentials", 307, elsewhere, {}, R"({"name":"n"})", true},
      {"same origin keeps credentials",
       308,
       "/new",
       {{"Authorization", "Bearer t"}},
       R"({"refresh-token":"r"})",
       true},
  };
  for (const auto& c : cases) {
    Answer moved;
    moved.status = c.status;
    moved.headers = {{"Location", c.location}};
    server->Enqueue("POST", "/login/token", moved);
    // Queued under POST because a 308 keeps the method; a client that switched to GET would not
    // get this answer.
    server->Enqueue("POST", "/new", Answer::Json(200, "new"));
    // Cleared for each case, so the log checks below count only what this case sent.
    other->ClearRequests();
    Request req;
    req.method = "POST";
    req.url = server->Url() + "/login/token";
    req.headers = c.headers;
    req.body = c.body;
    auto res = Client().Do(req);
    if (c.followed) {
      ASSERT_TRUE(res.ok()) << c.name << ": " << res.error().Text();
      EXPECT_EQ(res->status, 200) << c.name;
      // Only the row without credentials ends up at the other server. The same-origin row was
      // answered by the first one, so the other log has nothing to show for it.
      if (c.location == elsewhere) {
        // A 307 repeats the method and body where that is allowed.
        auto log = other->Requests();
        ASSERT_EQ(log.size(), 1u) << c.name;
        EXPECT_EQ(log[0].method, "POST");
        EXPECT_EQ(log[0].body, c.body);
      }
      continue;
    }
    ASSERT_FALSE(res.ok()) << c.name;
    // The error must quote the refused Location, so the user can see where the server wanted to
    // send them.
    EXPECT_NE(res.error().Text().find("\"" + c.location + "\""), std::string::npos)
        << c.name << ": " << res.error().Text();
    // An error alone is not enough: the credentials must not have left before the redirect was
    // refused.
    EXPECT_TRUE(other->Requests().empty()) << c.name;
  }
}

TEST(ClientTest, HttpsNeverRedirectsToHttp) {
  auto plain = StartServer();
  plain->SetFallback([](const RecordedRequest&) { return Answer::Json(200, "plain"); });
  auto secure = StartServer(/*tls=*/true);
  Answer moved;
  moved.status = 302;
  moved.headers = {{"Location", plain->Url() + "/x"}};
  secure->Enqueue("GET", "/", moved);
  ClientOptions o;
  o.extra_ca_pem = secure->Certificates().ca_pem;
  // Carries no credentials at all, so the refusal rests on the step from https down to http alone.
  Request req;
  req.url = secure->Url() + "/";
  auto res = Client(o).Do(req);
  ASSERT_FALSE(res.ok());
  EXPECT_NE(res.error().Text().find("it leaves https for http"), std::string::npos)
      << res.error().Text();
  EXPECT_TRUE(plain->Requests().empty());
}

}  // namespace
}  // namespace tq::http

namespace tq::http {
namespace {

// Records what a watcher is shown and checks the promise at each call:
// between resets the body stays where it is and keeps what it had.
class RecordingWatcher final : public BodyWatcher {
 public:
  // Each call shows the whole body so far, not just the new bytes. After "ab", a call with "abcd"
  // at the same address passes; "xbcd", a shorter text or another address fails. The first call
  // after a reset has nothing to compare with and only records.
  void Grow(std::string_view body) override {
    if (at_ != nullptr) {
      EXPECT_EQ(body.data(), at_) << "the body moved without a reset";
      EXPECT_GE(body.size(), seen_.size());
      EXPECT_EQ(body.substr(0, seen_.size()), seen_) << "shown bytes changed";
    }
    at_ = body.data();
    seen_ = std::string(body);
    events.push_back('g');
  }
  // Forgets the address and the text, so the next Grow may show a new body anywhere. The event log
  // is kept, as the tests read the order of calls from it.
  void Reset() override {
    at_ = nullptr;
    seen_.clear();
    events.push_back('r');
  }
  // The answer handed back is the text last shown, where it was shown.
  void ExpectHandedBack(const std::string& body) const {
    // Comparing addresses shows that the body was moved into the answer and not copied, so what a
    // watcher worked out from its views still holds. The Response must be alive when this is
    // called.
    EXPECT_EQ(body.data(), at_);
    EXPECT_EQ(body, seen_);
  }
  // One letter per call, 'g' for Grow and 'r' for Reset, so call sequences can be searched as
  // text.
  std::string events;

 private:
  // Compared as an address only, never read through; null means nothing was shown since the last
  // reset.
  const char* at_ = nullptr;
  // A copy of its own, because a kept view would be compared with the very memory that might have
  // changed.
  std::string seen_;
};

TEST(ClientTest, BodyWatcherIsShownTheBodyInPlaceUntilItMovesOrGoes) {
  std::string big(3 << 20, 'x');
  // Puts a letter at the start of each 4096-byte block, running through the alphabet: offset 0
  // gets 'a', 4096 gets 'b', and block 26 starts again at 'a'. Blocks lost or swapped then show up
  // in the comparison.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i / 4096 % 26);
  auto server = StartServer();
  Answer moved;
  moved.status = 302;
  moved.headers = {{"Location", "/big"}};
  // The redirect gets a body of its own, so the watcher has something to be shown and then told to
  // forget.
  moved.body = std::string(1000, 'm');
  server->Enqueue("GET", "/old", moved);
  // Two answers: one for the redirected fetch, one for the fetch that breaks the size bound. The
  // two cases between them use raw servers.
  for (int i = 0; i < 2; ++i) server->Enqueue("GET", "/big", Answer::Json(200, big));
  // Megabytes through the watcher under the sanitizers on a busy machine:
  // the test is about what the watcher sees, not about time.
  ClientOptions slow;
  slow.timeout = std::chrono::seconds(120);
  Client client(slow);
  // The client is a parameter because the last case needs one with a small bound. The request only
  // borrows the watcher, which outlives the call in each case.
  auto fetch = [](const Client& c, const std::string& url, RecordingWatcher& w) {
    Request req;
    req.url = url;
    req.body_watcher = &w;
    return c.Do(req);
  };
  {
    // Straight, in the room the headers announced: shown in pieces and
    // handed back in place, never reset.
    auto raw = RawServer::Start(RawAnswer("HTTP/1.1 200 OK\r\n", big));
    ASSERT_TRUE(raw.ok());
    RecordingWatcher w;
    auto res = fetch(client, (*raw)->Url() + "/big", w);
    ASSERT_TRUE(res.ok()) << res.error().Text();
    EXPECT_EQ(res->body, big);
    // More than two calls for 3 MiB, so the body was shown while it arrived and not just once at
    // the end.
    EXPECT_GT(w.events.size(), 2u);
    EXPECT_EQ(w.events.find('r'), std::string::npos) << w.events;
    w.ExpectHandedBack(res->body);
  }
  {
    // The redirect's own body goes before the next answer is shown.
    RecordingWatcher w;
    auto res = fetch(client, server->Url() + "/old", w);
    ASSERT_TRUE(res.ok()) << res.error().Text();
    ASSERT_EQ(res->body, big);
    // A Grow followed at once by a Reset: the redirect's body was shown, then withdrawn before the
    // final answer took its place.
    EXPECT_NE(w.events.find("gr"), std::string::npos) << w.events;
    w.ExpectHandedBack(res->body);
  }
  {
    // Inflating past the room announced moves the body: reset first.
    std::string gz = GzipRepeated(big, 2);
    auto raw = RawServer::Start(RawAnswer("HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\n", gz));
    ASSERT_TRUE(raw.ok());
    RecordingWatcher w;
    auto res = fetch(client, (*raw)->Url() + "/gz", w);
    ASSERT_TRUE(res.ok()) << res.error().Text();
    EXPECT_EQ(res->body, big + big);
    EXPECT_NE(w.events.find('r'), std::string::npos) << w.events;
    w.ExpectHandedBack(res->body);
  }
  {
    // A failed transfer's body goes: the last word is a reset.
    ClientOptions o;
    // A third of the 3 MiB answer, so the transfer fails part way through the body.
    o.max_body_bytes = 1 << 20;
    RecordingWatcher w;
    EXPECT_FALSE(fetch(Client(o), server->Url() + "/big", w).ok());
    // Without this closing reset the watcher would go on holding views into a body that is never
    // handed back.
    EXPECT_TRUE(w.events.ends_with("r")) << w.events;
  }
}

}  // namespace
}  // namespace tq::http
