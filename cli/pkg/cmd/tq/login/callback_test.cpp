#include "cli/pkg/cmd/tq/login/callback.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "lib/base/encoding.h"
#include "testing/status_matchers.h"

namespace tq::cmd::login {
namespace {

std::string Gzip(std::string_view in) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, in.size()) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

TEST(DecodeLoginCallback, Forms) {
  auto issued = DecodeLoginCallback(
      "token=" + encoding::Base64Encode(R"({"token":"t","refresh-token":"r"} trailing)"));
  TQ_ASSERT_OK(issued);
  ASSERT_TRUE(issued->issued_token);
  EXPECT_FALSE(issued->oidc_response);
  EXPECT_EQ(issued->issued_token->token, "t");
  EXPECT_EQ(issued->issued_token->refresh_token, "r");

  auto oidc = DecodeLoginCallback(
      "token=" + encoding::Base64Encode(Gzip(R"({"id-token":"i","client-id":"c"})")));
  TQ_ASSERT_OK(oidc);
  ASSERT_TRUE(oidc->oidc_response);
  EXPECT_EQ(oidc->oidc_response->id_token, "i");
  EXPECT_EQ(oidc->oidc_response->client_id, "c");
}

TEST(DecodeLoginCallback, Errors) {
  // Bytes that make base64 with "+" and "/" (0xfb 0xff).
  std::string plus = encoding::Base64Encode("{\"token\":\"\xfb\xff\"}");
  ASSERT_NE(plus.find_first_of("+/"), std::string::npos);
  std::string encoded_plus = plus;
  for (size_t i; (i = encoded_plus.find('+')) != std::string::npos;)
    encoded_plus.replace(i, 1, "%2B");
  for (size_t i; (i = encoded_plus.find('/')) != std::string::npos;)
    encoded_plus.replace(i, 1, "%2F");
  struct Case {
    std::string query;
    std::string want;  // prefix of the error
  };
  const Case cases[] = {
      {"", "no token found in the authorization request"},
      {"code=1", "invalid token response from API server"},
      {"token=", "invalid token response from API server"},
      {"token=" + encoded_plus, "illegal base64 data at input byte"},
      {"token=" + encoding::Base64Encode(R"({"token":"t"})") + "&state=x",
       "illegal base64 data at input byte"},
      {"token=" + encoding::Base64Encode("not json"), "invalid character"},
      {"token=" + encoding::Base64Encode(Gzip("{}").substr(0, 12)), "unexpected EOF"},
      {"token=" + encoding::Base64Encode(Gzip(std::string(2 << 20, ' '))),
       "gzip: the decompressed token"},
  };
  for (const auto& c : cases) {
    auto r = DecodeLoginCallback(c.query);
    ASSERT_FALSE(r.ok()) << c.query;
    EXPECT_EQ(r.error().Text().rfind(c.want, 0), 0u) << c.query << ": " << r.error().Text();
  }
}

// The token of the listener's first outcome ("" for none or an error).
std::string DecidedToken(CallbackListener& listener) {
  FakeClock clock;
  auto got = listener.Wait(clock, std::chrono::seconds(30));
  if (!got.ok() || !got->issued_token) return "";
  return got->issued_token->token;
}

TEST(CallbackListener, TimesOutOnInjectedClock) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  FakeClock clock;
  TimePoint start = clock.Now();
  auto r = listener->Wait(clock, std::chrono::seconds(30));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "authorization request timed out waiting to complete");
  EXPECT_GE(clock.Now() - start, std::chrono::seconds(30));
  EXPECT_LT(clock.Now() - start, std::chrono::seconds(31));
}

TEST(CallbackListener, OnlyTheRootPathDecides) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  httplib::Client http("127.0.0.1", listener->Port());
  auto icon = http.Get("/favicon.ico");
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->status, 404);
  // The opener may call back before it returns: the handler must not wait
  // for the main thread.
  std::string query = "token=" + encoding::Base64Encode(R"({"token":"t1"})");
  auto page = http.Get("/?" + query);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("You are now logged in to the Tessary CLI"), std::string::npos);
  auto again = http.Get("/?token=" + encoding::Base64Encode(R"({"token":"t2"})"));
  ASSERT_TRUE(again);
  EXPECT_EQ(DecidedToken(*listener), "t1") << "the first callback decides";
}

TEST(CallbackListener, ErrorIsWrapped) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  httplib::Client http("127.0.0.1", listener->Port());
  auto r = http.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "") << "nothing written on error";
  FakeClock clock;
  auto got = listener->Wait(clock, std::chrono::seconds(30));
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().Text(),
            "trying to authorize the client: no token found in the authorization request");
}

// A raw connection to the listener, for what an HTTP client library never
// sends.
int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
    out.append(buf, static_cast<size_t>(n));
  return out;
}

// A browser opens connections it may never use; one that sends nothing must
// not hold up the callback, and a request head past the bound is refused.
TEST(CallbackListener, IdleAndOversizedConnections) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  int idle = Connect(listener->Port());
  ASSERT_GE(idle, 0);

  int big = Connect(listener->Port());
  ASSERT_GE(big, 0);
  std::string head = "GET /?token=" + std::string(kMaxCallbackPayload * 2 + 10, 'A');
  std::thread writer([&] {
    for (size_t off = 0; off < head.size();) {
      ssize_t n = ::send(big, head.data() + off, head.size() - off, MSG_NOSIGNAL);
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
  });
  std::string refused = ReadAll(big);
  writer.join();
  ::close(big);
  EXPECT_EQ(refused.rfind("HTTP/1.1 431 ", 0), 0u) << refused.substr(0, 80);

  auto start = std::chrono::steady_clock::now();
  httplib::Client http("127.0.0.1", listener->Port());
  auto page = http.Get("/?token=" + encoding::Base64Encode(R"({"token":"t1"})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  ::close(idle);
  EXPECT_EQ(DecidedToken(*listener), "t1") << "the refused request decided nothing";
}

// Only GET (or HEAD) of "/" decides; a HEAD gets the headers alone.
TEST(CallbackListener, MethodsAndTargets) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  struct Case {
    std::string request;
    std::string status;
  } cases[] = {
      {"POST /?token=x HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /other?token=x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
      {"garbage\r\n\r\n", "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    int fd = Connect(listener->Port());
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, c.request.data(), c.request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(c.request.size()));
    std::string reply = ReadAll(fd);
    ::close(fd);
    EXPECT_EQ(reply.rfind(c.status, 0), 0u) << c.request << " -> " << reply.substr(0, 40);
  }
  int fd = Connect(listener->Port());
  std::string req =
      "HEAD /?token=" + encoding::Base64Encode(R"({"token":"h"})") + " HTTP/1.1\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string reply = ReadAll(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_EQ(reply.find("<html>"), std::string::npos) << "no body for HEAD";
  EXPECT_EQ(DecidedToken(*listener), "h") << "the refused requests decided nothing";
}

}  // namespace
}  // namespace tq::cmd::login
