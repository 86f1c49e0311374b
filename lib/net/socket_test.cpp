#include "lib/net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/status_matchers.h"

namespace tq::net {
namespace {

// A client of the listener made from the pieces the server side uses.
Socket Connect(int port);

}  // namespace
}  // namespace tq::net

// A plain blocking client, written with the system's own calls.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace tq::net {
namespace {

Socket Connect(int port) {
  auto fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return Socket(static_cast<std::intptr_t>(fd));
}

// Waits for one socket, failing the test after a second.
void WaitReady(const Socket& s, bool write) {
  PollItem item{&s, write};
  auto woken = Poll(std::span(&item, 1), nullptr, 1000);
  ASSERT_TRUE(woken.ok()) << woken.error().Text();
  ASSERT_TRUE(item.ready);
}

TEST(SocketTest, ListensOnLoopbackAndCarriesBothWays) {
  TQ_ASSERT_OK_AND_ASSIGN(Listener l, ListenLoopback(Family::kIPv4));
  EXPECT_GT(l.port, 0);
  // Nobody waiting: accept says so instead of blocking.
  TQ_ASSERT_OK_AND_ASSIGN(auto none, Accept(l.socket));
  if (none.has_value()) GTEST_FAIL() << "a connection out of nowhere";

  Socket client = Connect(l.port);
  WaitReady(l.socket, false);
  TQ_ASSERT_OK_AND_ASSIGN(auto accepted, Accept(l.socket));
  ASSERT_TRUE(accepted.has_value());
  Socket server = std::move(*accepted);

  // Nothing sent yet: a non-blocking read says "not yet".
  char buf[64];
  TQ_ASSERT_OK_AND_ASSIGN(auto early, server.Recv(buf, sizeof buf));
  EXPECT_FALSE(early.has_value());

  TQ_ASSERT_OK_AND_ASSIGN(auto sent, client.Send("GET / HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(sent, std::optional<size_t>(18));
  WaitReady(server, false);
  TQ_ASSERT_OK_AND_ASSIGN(auto got, server.Recv(buf, sizeof buf));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(std::string(buf, *got), "GET / HTTP/1.1\r\n\r\n");

  TQ_ASSERT_OK_AND_ASSIGN(auto answered, server.Send("ok"));
  EXPECT_EQ(answered, std::optional<size_t>(2));
  server.ShutdownWrite();
  std::string reply;
  for (int i = 0; i < 10; ++i) {
    WaitReady(client, false);
    TQ_ASSERT_OK_AND_ASSIGN(auto n, client.Recv(buf, sizeof buf));
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;  // the end after the shutdown
    reply.append(buf, *n);
  }
  EXPECT_EQ(reply, "ok");
}

TEST(SocketTest, AFullBufferSaysSoAndAGonePeerIsAnErrorOrTheEnd) {
  TQ_ASSERT_OK_AND_ASSIGN(Listener l, ListenLoopback(Family::kIPv4));
  Socket client = Connect(l.port);
  WaitReady(l.socket, false);
  TQ_ASSERT_OK_AND_ASSIGN(auto accepted, Accept(l.socket));
  ASSERT_TRUE(accepted.has_value());
  Socket server = std::move(*accepted);
  // The client reads nothing: the server's sends stop at a full buffer.
  const std::string chunk(1 << 16, 'x');
  bool full = false;
  for (int i = 0; i < 1000 && !full; ++i) {
    TQ_ASSERT_OK_AND_ASSIGN(auto n, server.Send(chunk));
    full = !n.has_value();
  }
  EXPECT_TRUE(full);
  client.Close();
  // Writing on to a closed peer fails sooner or later, never raises a
  // signal.
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    auto n = server.Send(chunk);
    failed = !n.ok();
    if (!failed && !n->has_value()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(failed);
}

TEST(SocketTest, AWakerEndsAWaitFromAnotherThread) {
  TQ_ASSERT_OK_AND_ASSIGN(Listener l, ListenLoopback(Family::kIPv4));
  TQ_ASSERT_OK_AND_ASSIGN(Waker waker, Waker::Create());
  PollItem item{&l.socket};
  // Not woken: the wait runs to its limit.
  TQ_ASSERT_OK_AND_ASSIGN(bool woken, Poll(std::span(&item, 1), &waker, 50));
  EXPECT_FALSE(woken);
  EXPECT_FALSE(item.ready);
  auto start = std::chrono::steady_clock::now();
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    waker.Wake();
  });
  TQ_ASSERT_OK_AND_ASSIGN(woken, Poll(std::span(&item, 1), &waker, 10000));
  t.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // A wake stays until drained.
  TQ_ASSERT_OK_AND_ASSIGN(woken, Poll(std::span(&item, 1), &waker, 0));
  EXPECT_TRUE(woken);
  waker.Drain();
  TQ_ASSERT_OK_AND_ASSIGN(woken, Poll(std::span(&item, 1), &waker, 0));
  EXPECT_FALSE(woken);
}

TEST(SocketTest, IPv6LoopbackWhenTheSystemHasIt) {
  auto l = ListenLoopback(Family::kIPv6);
  if (!l.ok()) {
    EXPECT_EQ(l.error().Text().rfind("listen tcp [::1]:0: ", 0), 0u) << l.error().Text();
    return;
  }
  EXPECT_GT(l->port, 0);
}

}  // namespace
}  // namespace tq::net
