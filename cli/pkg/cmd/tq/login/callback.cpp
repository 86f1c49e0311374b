#include "cli/pkg/cmd/tq/login/callback.h"

#include <zlib.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/encoding.h"
#include "lib/json/reader.h"
#include "lib/json/record.h"
#include "lib/net/socket.h"

namespace tq::cmd::login {
namespace {

using apiserver::types::IssuedToken;
using apiserver::types::OIDCResponse;

// RFC 1952: ID1, ID2 and the deflate method.
bool OpensAsGzip(std::string_view b) {
  return b.size() >= 10 && static_cast<unsigned char>(b[0]) == 0x1f &&
         static_cast<unsigned char>(b[1]) == 0x8b && b[2] == 8;
}

Result<std::string> Gunzip(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot start decompression");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  char buf[16384];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) {
      inflateEnd(&zs);
      if (rc == Z_BUF_ERROR) return Error("unexpected EOF");
      return Errorf("gzip: invalid data: {}", zs.msg ? zs.msg : "corrupt stream");
    }
    out.append(buf, sizeof buf - zs.avail_out);
    if (out.size() > kMaxCallbackPayload) {
      inflateEnd(&zs);
      return Errorf("gzip: the decompressed token is larger than {} bytes", kMaxCallbackPayload);
    }
  }
  inflateEnd(&zs);
  return out;
}

template <class T>
Result<T> DecodeFirstValue(std::string_view text) {
  T v{};
  json::Reader reader(text);
  json::Decoder decoder(reader, {});
  TQ_TRY(json::DecodeFrom(decoder, v));
  return v;
}

constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html>
<head><title>Tessary CLI</title><script>window.close();</script></head>
<body>
<p style="font-weight: bold; font-size: 20px; font-family: sans-serif; text-align: center; margin-top: 100px;">You are now logged in to the Tessary CLI, you can safely close this tab and return to the terminal.</p>
</body>
</html>
)";

}  // namespace

std::string_view LoginPage() { return kPage; }

Result<LoginResponse> DecodeLoginCallback(std::string_view raw_query) {
  if (raw_query.empty()) return Error("no token found in the authorization request");
  constexpr std::string_view kPrefix = "token=";
  if (raw_query.size() <= 5 || !raw_query.starts_with(kPrefix) ||
      raw_query.size() == kPrefix.size()) {
    return Error("invalid token response from API server");
  }
  TQ_ASSIGN_OR_RETURN(std::string bytes, encoding::Base64Decode(raw_query.substr(kPrefix.size())));
  LoginResponse out;
  if (OpensAsGzip(bytes)) {
    TQ_ASSIGN_OR_RETURN(std::string text, Gunzip(bytes));
    TQ_ASSIGN_OR_RETURN(out.oidc_response, DecodeFirstValue<OIDCResponse>(text));
  } else {
    TQ_ASSIGN_OR_RETURN(out.issued_token, DecodeFirstValue<IssuedToken>(bytes));
  }
  return out;
}

struct CallbackListener::Impl {
  net::Socket listener;
  net::Waker waker;  // the destructor wakes it to end the loop
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::optional<Result<LoginResponse>> outcome;

  void Serve();
  // The answer to one request head (through the blank line).
  std::string Answer(std::string_view head);
};

namespace {

// A browser sends a short request; the token in the query is the only
// large part, and it is bounded by the payload limit (base64 of gzip).
constexpr size_t kMaxRequestHead = 2 * kMaxCallbackPayload;
// A connection that sends no full request within this time is dropped, so
// a browser's idle preconnection holds nothing up.
constexpr auto kConnectionTimeout = std::chrono::seconds(10);

std::string Reply(int status, std::string_view reason, std::string_view type, std::string_view body,
                  bool head_only) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
  if (!type.empty()) out += "Content-Type: " + std::string(type) + "\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
  if (!head_only) out += body;
  return out;
}

// The socket is non-blocking: a full send buffer is waited on briefly, and a
// peer that reads nothing is given up on.
void WriteAll(net::Socket& s, std::string_view data) {
  while (!data.empty()) {
    auto n = s.Send(data);
    if (!n.ok()) return;
    if (!n->has_value()) {
      net::PollItem item{&s, true};
      auto ready = net::Poll(std::span(&item, 1), nullptr, 2000);
      if (ready.ok() && item.ready) continue;
      return;
    }
    if (**n == 0) return;
    data.remove_prefix(**n);
  }
  s.ShutdownWrite();
}

struct Connection {
  net::Socket socket;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

std::string CallbackListener::Impl::Answer(std::string_view head) {
  std::string_view line = head.substr(0, head.find("\r\n"));
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return Reply(400, "Bad Request", "", "", false);
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  bool head_only = method == "HEAD";
  size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if ((method != "GET" && !head_only) || path != "/") {
    return Reply(404, "Not Found", "text/plain", "404 page not found\n", head_only);
  }
  std::lock_guard<std::mutex> g(mu);
  if (outcome) return Reply(404, "Not Found", "", "", head_only);  // a later load changes nothing
  std::string_view raw = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
  auto decoded = DecodeLoginCallback(raw);
  std::string reply = decoded.ok() ? Reply(200, "OK", "text/html; charset=utf-8", kPage, head_only)
                                   : Reply(400, "Bad Request", "", "", head_only);
  outcome = std::move(decoded);
  return reply;
}

void CallbackListener::Impl::Serve() {
  std::vector<Connection> conns;
  for (;;) {
    std::vector<net::PollItem> items;
    items.push_back({&listener});
    for (const auto& c : conns) items.push_back({&c.socket});
    auto woken = net::Poll(items, &waker, 200);
    if (!woken.ok() || *woken) break;
    auto now = std::chrono::steady_clock::now();
    if (items[0].ready) {
      auto accepted = net::Accept(listener);
      if (accepted.ok() && accepted->has_value()) {
        conns.push_back({std::move(**accepted), {}, now + kConnectionTimeout});
      }
    }
    // items[1 + i] belongs to conns[i]: the accepted one is polled next time.
    std::vector<Connection> kept;
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      bool done = false;
      if (1 + i < items.size() && items[1 + i].ready) {
        char buf[16384];
        auto n = c.socket.Recv(buf, sizeof buf);
        if (n.ok() && n->has_value() && **n > 0) {
          size_t from = c.head.size() < 3 ? 0 : c.head.size() - 3;
          c.head.append(buf, **n);
          if (c.head.find("\r\n\r\n", from) != std::string::npos) {
            WriteAll(c.socket, Answer(c.head));
            done = true;
          } else if (c.head.size() > kMaxRequestHead) {
            WriteAll(c.socket, Reply(431, "Request Header Fields Too Large", "", "", false));
            done = true;
          }
        } else if (!n.ok() || n->has_value()) {
          done = true;  // closed or failed
        }
      }
      if (!done && now >= c.deadline) done = true;
      if (!done) kept.push_back(std::move(c));
    }
    conns = std::move(kept);
  }
}

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackListener::~CallbackListener() {
  if (impl_->thread.joinable()) {
    impl_->waker.Wake();
    impl_->thread.join();
  }
}

int CallbackListener::Port() const { return impl_->port; }

Result<std::unique_ptr<CallbackListener>> CallbackListener::Listen() {
  auto impl = std::make_unique<Impl>();
  auto bound = net::ListenLoopback(net::Family::kIPv4);
  if (!bound.ok()) bound = net::ListenLoopback(net::Family::kIPv6);
  if (!bound.ok()) return bound.error();
  impl->listener = std::move(bound->socket);
  impl->port = bound->port;
  auto waker = net::Waker::Create();
  if (!waker.ok()) return Wrapf(waker.error(), "listen");
  impl->waker = std::move(*waker);
  Impl* p = impl.get();
  impl->thread = std::thread([p] { p->Serve(); });
  return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(impl)));
}

Result<LoginResponse> CallbackListener::Wait(Clock& clock, Duration limit) {
  const TimePoint deadline = clock.Now() + limit;
  Context ctx = Background();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(impl_->mu);
      if (impl_->outcome) {
        if (!impl_->outcome->ok()) {
          return Wrapf(impl_->outcome->error(), "trying to authorize the client");
        }
        return **impl_->outcome;
      }
    }
    if (clock.Now() >= deadline)
      return Error("authorization request timed out waiting to complete");
    (void)clock.Sleep(ctx, std::chrono::milliseconds(20));
  }
}

}  // namespace tq::cmd::login
