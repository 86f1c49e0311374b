/*
 * Implements the sockets, the waker and the wait on Linux-style system calls. A listener is polled
 * until readable, Accept then yields a non-blocking connection, and Recv and Send report "not now"
 * as an empty optional so the caller can poll again. The waker is a pipe whose read end joins the
 * polled set. Calls that can fail turn errno into error text, and reads, writes and accepts
 * restart after a signal.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "lib/net/loopback_address.h"
#include "lib/net/socket.h"

namespace tq::net {
namespace {

int Fd(const Socket& s) { return static_cast<int>(s.Handle()); }

}  // namespace

void Socket::Close() {
  if (handle_ != kNone) ::close(static_cast<int>(handle_));
  // Resetting the handle makes a second Close, or the destructor after it, do nothing.
  handle_ = kNone;
}

Result<std::optional<size_t>> Socket::Recv(char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::recv(Fd(*this), buf, size, 0);
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
    return Errorf("read: {}", std::strerror(errno));
  }
}

Result<std::optional<size_t>> Socket::Send(std::string_view data) {
  for (;;) {
    // May send only part of data, so the caller must go on from the returned count. MSG_NOSIGNAL
    // turns a write to a closed peer into an EPIPE error.
    ssize_t n = ::send(Fd(*this), data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return std::optional<size_t>();
    return Errorf("write: {}", std::strerror(errno));
  }
}

void Socket::ShutdownWrite() { ::shutdown(Fd(*this), SHUT_WR); }

Result<Listener> ListenLoopback(Family family, int backlog) {
  const bool v4 = family == Family::kIPv4;
  std::string where = v4 ? "127.0.0.1:0" : "[::1]:0";
  // Non-blocking: Accept answers "none waiting" instead of waiting.
  Socket s(::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s.Valid()) return Errorf("listen tcp {}: {}", where, std::strerror(errno));
  sockaddr_storage ss;
  auto len = static_cast<socklen_t>(internal::LoopbackAddress(v4, ss));
  // The order matters: bind to port 0 lets the system choose, and getsockname then overwrites ss
  // with the real port.
  if (::bind(Fd(s), reinterpret_cast<sockaddr*>(&ss), len) != 0 || ::listen(Fd(s), backlog) != 0 ||
      ::getsockname(Fd(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Errorf("listen tcp {}: {}", where, std::strerror(errno));
  }
  return Listener{std::move(s), internal::PortOf(ss)};
}

Result<std::optional<Socket>> Accept(const Socket& listener) {
  for (;;) {
    // On Linux an accepted socket does not inherit the listener's non-blocking mode, so the flags
    // are given again.
    int fd = ::accept4(Fd(listener), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) return std::optional<Socket>(Socket(fd));
    if (errno == EINTR) continue;
    // The peer may have given up between the wake-up and the accept.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED) {
      return std::optional<Socket>();
    }
    return Errorf("accept: {}", std::strerror(errno));
  }
}

Result<Waker> Waker::Create() {
  int fds[2];
  // Both ends are non-blocking: Wake must not stall on a full pipe, and Drain must stop at an
  // empty one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return Errorf("cannot make a wake-up pipe: {}", std::strerror(errno));
  }
  Waker w;
  w.read_ = Socket(fds[0]);
  w.write_ = Socket(fds[1]);
  return w;
}

void Waker::Wake() {
  char b = 0;
  // A full pipe makes the write fail, which loses nothing: the unread bytes already keep the read
  // end ready.
  while (::write(Fd(write_), &b, 1) < 0 && errno == EINTR) {
  }
}

void Waker::Drain() {
  char buf[64];
  while (::read(Fd(read_), buf, sizeof buf) > 0) {
  }
}

Result<bool> Poll(std::span<PollItem> items, const Waker* waker, int timeout_ms) {
  std::vector<pollfd> fds;
  for (const auto& i : items) {
    fds.push_back({Fd(*i.socket), static_cast<short>(i.want_write ? POLLOUT : POLLIN), 0});
  }
  // The waker goes last, so fds[k] matches items[k] and fds.back() is the waker.
  if (waker != nullptr) fds.push_back({Fd(waker->ReadSide()), POLLIN, 0});
  // Cleared before the wait, so an early return leaves no item marked ready.
  for (auto& i : items) i.ready = false;
  int n = ::poll(fds.data(), fds.size(), timeout_ms);
  if (n < 0) {
    // A signal ends the wait early and looks like a timeout: not woken, nothing ready.
    if (errno == EINTR) return false;
    return Errorf("poll: {}", std::strerror(errno));
  }
  // Errors and hang-ups count as ready too; the next Recv or Send then reports them.
  for (size_t k = 0; k < items.size(); ++k) items[k].ready = fds[k].revents != 0;
  return waker != nullptr && fds.back().revents != 0;
}

}  // namespace tq::net
