// The callback listener over raw BSD sockets, for what an HTTP client
// library never sends.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "cli/pkg/cmd/tq/login/callback.h"
#include "cli/pkg/cmd/tq/login/callback_testing.h"
#include "lib/base/encoding.h"
#include "testing/status_matchers.h"

namespace tq::cmd::login {
namespace {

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
  const std::string port = std::to_string(listener->Port());
  const std::string planted = "/?token=" + encoding::Base64Encode(R"({"token":"planted"})");
  struct Case {
    std::string request;
    std::string status;
  } cases[] = {
      {"POST /?token=x HTTP/1.1\r\nHost: h\r\n\r\n", "HTTP/1.1 404 "},
      {"GET /other?token=x HTTP/1.1\r\n\r\n", "HTTP/1.1 404 "},
      {"garbage\r\n\r\n", "HTTP/1.1 400 "},
      // A page reached through a rebound name cannot plant its token.
      {"GET " + planted + " HTTP/1.1\r\nHost: evil.example:" + port + "\r\n\r\n", "HTTP/1.1 421 "},
      {"GET " + planted + " HTTP/1.1\r\nHost: 127.0.0.1:1" + port + "\r\n\r\n", "HTTP/1.1 421 "},
      {"GET " + planted + " HTTP/1.1\r\nHost: localhost\r\n\r\n", "HTTP/1.1 421 "},
      {"GET " + planted + " HTTP/1.1\r\n\r\n", "HTTP/1.1 421 "},
      {"GET " + planted + " HTTP/1.1\r\nHost: localhost:" + port + "\r\nhost: evil:" + port +
           "\r\n\r\n",
       "HTTP/1.1 400 "},
      {"GET / HTTP/1.1\r\nX: " + std::string(66 * 1024, 'x'), "HTTP/1.1 431 "},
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
  std::string req = "HEAD /?token=" + encoding::Base64Encode(R"({"token":"h"})") +
                    " HTTP/1.1\r\nhost: LOCALHOST:" + port + "\r\n\r\n";
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  std::string reply = ReadAll(fd);
  ::close(fd);
  EXPECT_EQ(reply.rfind("HTTP/1.1 200 ", 0), 0u) << reply;
  EXPECT_EQ(reply.find("<html>"), std::string::npos) << "no body for HEAD";
  EXPECT_EQ(DecidedToken(*listener), "h") << "the refused requests decided nothing";
}

// Idle connections beyond the cap push out the oldest, so a flood that
// never sends a request cannot keep the browser out.
TEST(CallbackListener, IdleFloodKeepsNoOneOut) {
  TQ_ASSERT_OK_AND_ASSIGN(auto listener, CallbackListener::Listen());
  std::vector<int> idle;
  for (int i = 0; i < 200; ++i) {
    int fd = Connect(listener->Port());
    ASSERT_GE(fd, 0);
    ::send(fd, "GET / HTTP/1.1\r\nX: ", 19, MSG_NOSIGNAL);
    idle.push_back(fd);
  }
  auto start = std::chrono::steady_clock::now();
  httplib::Client http("127.0.0.1", listener->Port());
  http.set_connection_timeout(std::chrono::seconds(5));
  auto page = http.Get("/?token=" + encoding::Base64Encode(R"({"token":"t2"})"));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(DecidedToken(*listener), "t2");
  for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace tq::cmd::login
