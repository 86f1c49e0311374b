/*
 * Tunnels bytes between a client and a loopback port chosen by host name. Start binds the listener
 * and runs an acceptor thread, which gives each accepted client its own Serve thread; Serve reads
 * the CONNECT request, records its target, dials the mapped port and hands both sockets to Pump.
 * The mutex guards the targets, the socket list and the thread list while threads run; the routes
 * need no lock because they are filled in before the acceptor starts. Sockets stay open until the
 * destructor, which stops accepting, unblocks and joins the threads, then closes them.
 */
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "testing/connect_proxy.h"

namespace tq::testing {

struct ConnectProxy::Impl {
  std::map<std::string, int> routes;
  int listener = -1;
  int port = 0;
  std::atomic<bool> stopping{false};
  mutable std::mutex mu;
  std::vector<std::string> targets;
  std::vector<int> open;  // client and upstream sockets, shut down on stop
  std::vector<std::thread> threads;
  std::thread acceptor;

  void Track(int fd) {
    std::lock_guard l(mu);
    open.push_back(fd);
  }

  static bool SendAll(int fd, const char* data, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd, data, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      data += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }

  // Copies bytes both ways until either side closes.
  void Pump(int a, int b) {
    char buf[16384];
    pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    while (!stopping) {
      // The 200 ms timeout lets an idle tunnel look at stopping again; on a timeout revents is
      // zero for both sides and nothing is read.
      int n = ::poll(fds, 2, 200);
      if (n < 0) return;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          ssize_t r = ::recv(fds[i].fd, buf, sizeof buf, 0);
          if (r <= 0 || !SendAll(fds[1 - i].fd, buf, static_cast<size_t>(r))) return;
        }
      }
    }
  }

  void Serve(int client) {
    std::string head;
    char c;
    // Reads one byte at a time so that nothing after the blank line is taken: those bytes belong
    // to the tunnel, and Pump must still find them in the socket.
    while (head.size() < 8192 && head.find("\r\n\r\n") == std::string::npos) {
      if (::recv(client, &c, 1, 0) != 1) return;
      head += c;
    }
    // "CONNECT host:port HTTP/1.1"
    size_t sp1 = head.find(' ');
    size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos || head.compare(0, sp1, "CONNECT") != 0) {
      const char* bad = "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n";
      SendAll(client, bad, strlen(bad));
      return;
    }
    std::string target = head.substr(sp1 + 1, sp2 - sp1 - 1);
    {
      std::lock_guard l(mu);
      targets.push_back(target);
    }
    // The requested port is dropped: "api.tessary.example:443" looks up "api.tessary.example", and
    // the route's own port is dialled.
    std::string host = target.substr(0, target.rfind(':'));
    auto it = routes.find(host);
    if (it == routes.end()) {
      const char* refused = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
      SendAll(client, refused, strlen(refused));
      return;
    }
    int up = ::socket(AF_INET, SOCK_STREAM, 0);
    if (up < 0) return;
    Track(up);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(it->second));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      const char* gone = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
      SendAll(client, gone, strlen(gone));
      return;
    }
    const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!SendAll(client, ok, strlen(ok))) return;
    Pump(client, up);
  }
};

ConnectProxy::ConnectProxy() : impl_(std::make_unique<Impl>()) {}

Result<std::unique_ptr<ConnectProxy>> ConnectProxy::Start(std::map<std::string, int> routes) {
  std::unique_ptr<ConnectProxy> p(new ConnectProxy());
  Impl& im = *p->impl_;
  im.routes = std::move(routes);
  im.listener = ::socket(AF_INET, SOCK_STREAM, 0);
  if (im.listener < 0) return Error("proxy: socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // Port 0 in addr makes the system pick a free port, which getsockname writes back into addr for
  // Url.
  if (::bind(im.listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(im.listener, 64) != 0 ||
      ::getsockname(im.listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Error("proxy: cannot listen on 127.0.0.1");
  }
  im.port = ntohs(addr.sin_port);
  // The threads refer to Impl, which lives on the heap and stays put when the owning pointer is
  // returned.
  im.acceptor = std::thread([&im] {
    while (!im.stopping) {
      pollfd pfd{im.listener, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      int client = ::accept(im.listener, nullptr, nullptr);
      if (client < 0) continue;
      im.Track(client);
      std::lock_guard l(im.mu);
      im.threads.emplace_back([&im, client] { im.Serve(client); });
    }
  });
  return p;
}

ConnectProxy::~ConnectProxy() {
  impl_->stopping = true;
  if (impl_->acceptor.joinable()) impl_->acceptor.join();
  {
    std::lock_guard l(impl_->mu);
    for (int fd : impl_->open) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined without the mutex, since Serve takes it; the acceptor has ended, so the list no longer
  // grows. Closing comes after the joins so that no running thread uses a descriptor number the
  // system has handed out again.
  for (auto& t : impl_->threads) t.join();
  for (int fd : impl_->open) ::close(fd);
  if (impl_->listener >= 0) ::close(impl_->listener);
}

std::string ConnectProxy::Url() const { return fmt::format("http://127.0.0.1:{}", impl_->port); }

std::vector<std::string> ConnectProxy::Targets() const {
  std::lock_guard l(impl_->mu);
  return impl_->targets;
}

}  // namespace tq::testing
