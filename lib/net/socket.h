// Loopback TCP for the small servers of our own (the sign-in callback, test
// fakes): a listener on 127.0.0.1 or ::1 with a port the system picks,
// non-blocking connections, and a wait on several sockets at once that
// another thread can cut short. Platform halves: socket_posix.cpp and
// socket_win32.cpp (Winsock).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::net {

// One socket, closed when it goes.
class Socket {
 public:
  Socket() = default;
  explicit Socket(std::intptr_t handle) : handle_(handle) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNone; }
  Socket& operator=(Socket&& other) noexcept {
    if (this != &other) {
      Close();
      handle_ = other.handle_;
      other.handle_ = kNone;
    }
    return *this;
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool Valid() const { return handle_ != kNone; }
  std::intptr_t Handle() const { return handle_; }
  void Close();

  // Bytes read into `buf`: 0 when the peer has closed its side, nullopt
  // when a non-blocking socket has nothing yet.
  Result<std::optional<size_t>> Recv(char* buf, size_t size);
  // Bytes sent (never raising SIGPIPE); nullopt when a non-blocking socket's
  // buffer is full.
  Result<std::optional<size_t>> Send(std::string_view data);
  // No more data from us: the peer reads the end.
  void ShutdownWrite();

  static constexpr std::intptr_t kNone = -1;

 private:
  std::intptr_t handle_ = kNone;
};

enum class Family { kIPv4, kIPv6 };

struct Listener {
  Socket socket;
  int port = 0;
};

// Listens on the loopback address of `family`, port chosen by the system.
// Errors read "listen tcp 127.0.0.1:0: <reason>" (or "[::1]:0").
Result<Listener> ListenLoopback(Family family, int backlog = 16);

// A waiting connection as a non-blocking socket, or nullopt when none is.
Result<std::optional<Socket>> Accept(const Socket& listener);

// Ends a Poll early from another thread. Wakes stay pending until Drain.
class Waker {
 public:
  static Result<Waker> Create();
  void Wake();
  void Drain();
  const Socket& ReadSide() const { return read_; }

 private:
  Socket read_, write_;
};

struct PollItem {
  const Socket* socket = nullptr;
  bool want_write = false;  // else readable (or closed) is waited for
  bool ready = false;       // set by Poll
};

// Waits up to `timeout_ms` (-1: no limit) until one item is ready or the
// waker (if any) is woken; true when it was woken.
Result<bool> Poll(std::span<PollItem> items, const Waker* waker, int timeout_ms);

}  // namespace tq::net
