#include "testing/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace tq::testing {

struct RawServer::Impl {
  int listen_fd = -1;
  int port = 0;
  int wake[2] = {-1, -1};  // written to on Stop
  Script script;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> requests;
  std::atomic<bool> stopping{false};

  // Waits for fd to be ready (or the server to stop); false on stop or after
  // five seconds of silence.
  bool WaitFor(int fd, short events) const {
    pollfd p[2] = {{fd, events, 0}, {wake[0], POLLIN, 0}};
    int n = poll(p, 2, 5000);
    return n > 0 && (p[0].revents & (events | POLLHUP | POLLERR)) != 0 && !(p[1].revents & POLLIN);
  }

  std::string ReadRequest(int fd) const {
    std::string in;
    char buf[4096];
    size_t want = std::string::npos;
    while (in.size() < want) {
      if (!WaitFor(fd, POLLIN)) break;
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      if (want == std::string::npos) {
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t length = 0;
        std::string head = in.substr(0, end);
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t cl = head.find("\r\ncontent-length:");
        if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
        want = end + 4 + length;
      }
    }
    return in;
  }

  void Serve(int fd) {
    std::string request = ReadRequest(fd);
    {
      std::lock_guard lock(mu);
      requests.push_back(request);
    }
    std::string answer = script(request);
    size_t sent = 0;
    while (sent < answer.size() && WaitFor(fd, POLLOUT)) {
      ssize_t n = send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;  // the client gave up: fine
      sent += static_cast<size_t>(n);
    }
    shutdown(fd, SHUT_WR);
    close(fd);
  }

  void Loop() {
    while (!stopping) {
      if (!WaitFor(listen_fd, POLLIN)) continue;
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) continue;
      Serve(fd);
    }
  }
};

RawServer::RawServer() : impl_(std::make_unique<Impl>()) {}

RawServer::~RawServer() { Stop(); }

Result<std::unique_ptr<RawServer>> RawServer::Start(std::string answer) {
  return Start([answer = std::move(answer)](const std::string&) { return answer; });
}

Result<std::unique_ptr<RawServer>> RawServer::Start(Script script) {
  std::unique_ptr<RawServer> s(new RawServer());
  Impl& m = *s->impl_;
  m.script = std::move(script);
  if (pipe(m.wake) != 0) return Errorf("pipe: {}", std::strerror(errno));
  m.listen_fd = socket(AF_INET, SOCK_STREAM, 0);
  if (m.listen_fd < 0) return Errorf("socket: {}", std::strerror(errno));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (bind(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(m.listen_fd, 16) != 0 ||
      getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Errorf("listen on 127.0.0.1: {}", std::strerror(errno));
  }
  m.port = ntohs(addr.sin_port);
  m.thread = std::thread([&m] { m.Loop(); });
  return s;
}

int RawServer::Port() const { return impl_->port; }

std::string RawServer::Url() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

std::vector<std::string> RawServer::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->requests;
}

void RawServer::Stop() {
  Impl& m = *impl_;
  if (m.stopping.exchange(true)) return;
  if (m.wake[1] >= 0) (void)!write(m.wake[1], "x", 1);
  if (m.thread.joinable()) m.thread.join();
  for (int fd : {m.listen_fd, m.wake[0], m.wake[1]}) {
    if (fd >= 0) close(fd);
  }
}

std::string GzipRepeated(std::string_view chunk, size_t times) {
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper rather than zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return "";
  }
  std::string out;
  char buf[1 << 16];
  for (size_t i = 0; i <= times; ++i) {
    bool last = i == times;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(last ? "" : chunk.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(chunk.size());
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(buf, sizeof buf - z.avail_out);
    } while (z.avail_out == 0 || (last && rc != Z_STREAM_END));
  }
  deflateEnd(&z);
  return out;
}

}  // namespace tq::testing
