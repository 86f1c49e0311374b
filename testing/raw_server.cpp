/*
 * Runs one background thread that accepts a connection, reads a request, hands it to the script
 * and sends back the bytes it returns. Start fills in the Impl before the thread exists, and Stop
 * sets a flag, wakes the thread and joins it. The waits go through WaitFor, so a stop interrupts
 * them. The request list is shared with callers under the mutex. GzipRepeated stands apart and
 * builds compressed bodies for such answers.
 */
#include "testing/raw_server.h"

#include <zlib.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "lib/net/socket.h"

namespace tq::testing {

struct RawServer::Impl {
  net::Socket listener;
  int port = 0;
  net::Waker waker;  // woken on Stop
  Script script;
  std::thread thread;
  mutable std::mutex mu;
  std::vector<std::string> requests;
  std::atomic<bool> stopping{false};

  // Waits for the socket to be ready (or the server to stop); false on stop
  // or after five seconds of silence.
  bool WaitFor(const net::Socket& s, bool write) const {
    net::PollItem item{&s, write};
    auto woken = net::Poll(std::span(&item, 1), &waker, 5000);
    return woken.ok() && !*woken && item.ready;
  }

  std::string ReadRequest(net::Socket& s) const {
    std::string in;
    char buf[4096];
    // Stays at the maximum until the head is complete, so the loop cannot end on size before the
    // body's length is known. On silence, stop or a closed connection, whatever arrived is
    // returned.
    size_t want = std::string::npos;
    while (in.size() < want) {
      if (!WaitFor(s, false)) break;
      auto n = s.Recv(buf, sizeof buf);
      if (!n.ok() || (n->has_value() && **n == 0)) break;
      // No value means nothing could be read yet, so it waits again; zero bytes is the end of the
      // stream.
      if (!n->has_value()) continue;
      in.append(buf, **n);
      if (want == std::string::npos) {
        size_t end = in.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        size_t length = 0;
        std::string head = in.substr(0, end);
        // Header names ignore case. Only this copy is lowered, and the caller gets the bytes as
        // sent.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t cl = head.find("\r\ncontent-length:");
        // The leading line break keeps longer names that merely end in "content-length" from
        // matching. The search text is 17 characters, so the number is parsed from just after the
        // colon.
        if (cl != std::string::npos) length = std::strtoul(head.c_str() + cl + 17, nullptr, 10);
        // For "POST / HTTP/1.1", "Content-Length: 5" and the body "hello", the head ends at 34, so
        // want is 34 + 4 + 5 = 43.
        want = end + 4 + length;
      }
    }
    return in;
  }

  void Serve(net::Socket s) {
    std::string request = ReadRequest(s);
    {
      // Recorded before the answer goes out, so a client that has its answer finds the request in
      // Requests(). The lock is released before the script runs, which may therefore take its
      // time.
      std::lock_guard lock(mu);
      requests.push_back(request);
    }
    std::string answer = script(request);
    std::string_view rest = answer;
    while (!rest.empty() && WaitFor(s, true)) {
      auto n = s.Send(rest);
      if (!n.ok() || (n->has_value() && **n == 0)) break;  // the client gave up: fine
      if (n->has_value()) rest.remove_prefix(**n);
    }
    s.ShutdownWrite();
  }

  void Loop() {
    while (!stopping) {
      if (!WaitFor(listener, false)) continue;
      auto s = net::Accept(listener);
      if (s.ok() && s->has_value()) Serve(std::move(**s));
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
  // Refers to the heap object, so the thread's reference stays good when the unique_ptr is moved
  // to the caller.
  Impl& m = *s->impl_;
  m.script = std::move(script);
  TQ_ASSIGN_OR_RETURN(m.waker, net::Waker::Create());
  auto l = net::ListenLoopback(net::Family::kIPv4);
  if (!l.ok()) return Errorf("listen on 127.0.0.1: {}", l.error().Text());
  m.listener = std::move(l->socket);
  m.port = l->port;
  // Started last, since the loop reads the script, waker and listener without a lock.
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
  // Makes a second call return at once, as when the destructor follows an explicit Stop. The
  // checks below cover a Start that failed before the waker or thread existed.
  if (m.stopping.exchange(true)) return;
  if (m.waker.ReadSide().Valid()) m.waker.Wake();
  if (m.thread.joinable()) m.thread.join();
  // Closed only after the join, because the loop still polls it until then.
  m.listener.Close();
}

std::string GzipRepeated(std::string_view chunk, size_t times) {
  z_stream z{};
  // 15 window bits plus 16: a gzip wrapper rather than zlib's.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    return "";
  }
  std::string out;
  char buf[1 << 16];
  // One pass more than `times`: for 3, passes 0 to 2 feed the chunk and pass 3 feeds nothing and
  // finishes the stream. Zero times still gives a complete, empty gzip stream.
  for (size_t i = 0; i <= times; ++i) {
    bool last = i == times;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(last ? "" : chunk.data()));
    z.avail_in = last ? 0 : static_cast<uInt>(chunk.size());
    int rc;
    do {
      // A full buffer may mean more output is waiting, so deflate is called again. The last pass
      // goes on until zlib reports the end of the stream.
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
