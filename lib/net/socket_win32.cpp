/*
 * Opens loopback TCP listeners, accepts connections, moves bytes over non-blocking sockets and
 * waits for readiness with WSAPoll. Sockets come from NewSocket, which starts Winsock first, or
 * from Accept on a listener. Recv, Send and Accept return an empty optional when they would block,
 * so the caller goes back to Poll and tries again. A Waker's socket can join the same wait, and
 * Wake then ends it early; Drain has to empty that socket, or the next Poll returns at once.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <vector>

#include "lib/net/loopback_address.h"
#include "lib/net/socket.h"
#include "lib/os/winapi.h"

namespace tq::net {
namespace {

SOCKET Sock(const Socket& s) { return static_cast<SOCKET>(s.Handle()); }

std::string LastError() {
  return os::WindowsErrorText(static_cast<unsigned long>(WSAGetLastError()));
}

// Winsock is started at the first use, once per process, and left running.
Result<void> Started() {
  // The static initializer runs once even when several threads arrive together. Its result is
  // kept, so a failed start is reported again on each later call and not retried. WSAStartup
  // returns its error code directly, which is why WSAGetLastError is not used here.
  static const int rc = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (rc != 0) return Errorf("cannot start Windows Sockets: {}", os::WindowsErrorText(rc));
  return Ok();
}

Result<Socket> NewSocket(int family, int type, int protocol) {
  TQ_TRY(Started());
  // Not inherited by child processes.
  SOCKET s = WSASocketW(family, type, protocol, nullptr, 0,
                        WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (s == INVALID_SOCKET) return Errorf("socket: {}", LastError());
  return Socket(static_cast<std::intptr_t>(s));
}

void SetNonBlocking(const Socket& s) {
  u_long on = 1;
  ioctlsocket(Sock(s), FIONBIO, &on);
}

}  // namespace

void Socket::Close() {
  if (handle_ != kNone) closesocket(static_cast<SOCKET>(handle_));
  handle_ = kNone;
}

Result<std::optional<size_t>> Socket::Recv(char* buf, size_t size) {
  // Winsock takes the length as an int, so a larger buffer is capped at 1 GiB (1 << 30) before the
  // cast.
  int n = ::recv(Sock(*this), buf, static_cast<int>(std::min<size_t>(size, 1 << 30)), 0);
  // A value of 0 means the peer finished sending; an empty optional means nothing has arrived yet.
  // Callers must keep the two apart.
  if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
  int err = WSAGetLastError();
  if (err == WSAEWOULDBLOCK) return std::optional<size_t>();
  // A reset is how a Windows peer often ends: read as the end.
  if (err == WSAECONNRESET || err == WSAECONNABORTED) return std::optional<size_t>(0);
  return Errorf("read: {}", os::WindowsErrorText(static_cast<unsigned long>(err)));
}

Result<std::optional<size_t>> Socket::Send(std::string_view data) {
  int n =
      ::send(Sock(*this), data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)), 0);
  // The count may be smaller than `data`, through the cap or a nearly full send buffer; the caller
  // sends the rest later.
  if (n >= 0) return std::optional<size_t>(static_cast<size_t>(n));
  if (WSAGetLastError() == WSAEWOULDBLOCK) return std::optional<size_t>();
  return Errorf("write: {}", LastError());
}

void Socket::ShutdownWrite() { ::shutdown(Sock(*this), SD_SEND); }

Result<Listener> ListenLoopback(Family family, int backlog) {
  const bool v4 = family == Family::kIPv4;
  std::string where = v4 ? "127.0.0.1:0" : "[::1]:0";
  auto made = NewSocket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
  if (!made) return Wrapf(made.error(), "listen tcp {}", where);
  Socket s = std::move(*made);
  // No other program may bind the same port while we listen.
  BOOL exclusive = TRUE;
  setsockopt(Sock(s), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
             sizeof exclusive);
  sockaddr_storage ss;
  int len = internal::LoopbackAddress(v4, ss);
  // The bind asks for port 0, so the system picks a free one. getsockname then overwrites `ss`
  // with the real address, from which the port in the returned Listener is read.
  if (::bind(Sock(s), reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
      ::listen(Sock(s), backlog) != 0 ||
      ::getsockname(Sock(s), reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    return Errorf("listen tcp {}: {}", where, LastError());
  }
  SetNonBlocking(s);
  return Listener{std::move(s), internal::PortOf(ss)};
}

Result<std::optional<Socket>> Accept(const Socket& listener) {
  SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) {
    int err = WSAGetLastError();
    // A reset here means a peer left before it was accepted. That concerns one connection and not
    // the listener, so it counts as nothing pending.
    if (err == WSAEWOULDBLOCK || err == WSAECONNRESET) return std::optional<Socket>();
    return Errorf("accept: {}", os::WindowsErrorText(static_cast<unsigned long>(err)));
  }
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
  Socket out(static_cast<std::intptr_t>(s));
  SetNonBlocking(out);
  return std::optional<Socket>(std::move(out));
}

// Windows cannot wait on a pipe and sockets together: the waker is a UDP
// socket on the loopback address that sends to itself.
Result<Waker> Waker::Create() {
  TQ_ASSIGN_OR_RETURN(Socket s, NewSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof a;
  // The order matters: bind picks the port, getsockname writes it into `a`, and connect aims the
  // socket at itself. Once connected, send needs no address and datagrams from other senders are
  // not delivered.
  if (::bind(Sock(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(Sock(s), reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::connect(Sock(s), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    return Errorf("cannot make a wake-up socket: {}", LastError());
  }
  // Drain reads until recv fails, so a blocking socket would hang it after the last datagram.
  SetNonBlocking(s);
  Waker w;
  w.read_ = std::move(s);
  return w;
}

void Waker::Wake() {
  // One byte is sent because Drain stops at a recv result of 0, which an empty datagram would
  // give.
  char b = 0;
  ::send(Sock(read_), &b, 1, 0);
}

void Waker::Drain() {
  char buf[64];
  while (::recv(Sock(read_), buf, sizeof buf, 0) > 0) {
  }
}

Result<bool> Poll(std::span<PollItem> items, const Waker* waker, int timeout_ms) {
  std::vector<WSAPOLLFD> fds;
  for (const auto& i : items) {
    fds.push_back({Sock(*i.socket), static_cast<short>(i.want_write ? POLLWRNORM : POLLRDNORM), 0});
  }
  if (waker != nullptr) fds.push_back({Sock(waker->ReadSide()), POLLRDNORM, 0});
  for (auto& i : items) i.ready = false;
  // WSAPoll rejects an empty set, so a plain sleep stands in for the timeout; a negative one waits
  // forever.
  if (fds.empty()) {
    Sleep(timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms));
    return false;
  }
  int n = WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), timeout_ms);
  if (n < 0) return Errorf("poll: {}", LastError());
  // fds[k] matches items[k] because the waker was added last. An error or hang-up also sets
  // revents, so `ready` can mean that the next call on the socket will fail.
  for (size_t k = 0; k < items.size(); ++k) items[k].ready = fds[k].revents != 0;
  return waker != nullptr && fds.back().revents != 0;
}

}  // namespace tq::net
