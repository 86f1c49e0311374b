/*
 * Receives the result of a browser login on a loopback port. Listen binds the socket and starts a
 * thread running Serve, which collects request heads from several connections and passes each
 * complete one to Answer. Answer has ReadCallbackHead classify the request and DecodeLoginCallback
 * turn its query into a login response, then stores the first outcome under the mutex. Wait polls
 * for that outcome from the caller's thread, and the destructor wakes the loop and joins it.
 */
#include "cli/pkg/cmd/tq/login/callback.h"

#include <zlib.h>

#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/encoding.h"
#include "lib/base/retry.h"
#include "lib/base/strings.h"
#include "lib/json/reader.h"
#include "lib/json/record.h"
#include "lib/net/socket.h"

namespace tq::cmd::login {
namespace {

using apiserver::types::IssuedToken;
using apiserver::types::OIDCResponse;

// RFC 1952: ID1, ID2 and the deflate method.
bool OpensAsGzip(std::string_view b) {
  // Ten bytes is the length of the fixed gzip header, so shorter input is not indexed. JSON text
  // cannot begin with 0x1f, which keeps the two payload forms apart.
  return b.size() >= 10 && static_cast<unsigned char>(b[0]) == 0x1f &&
         static_cast<unsigned char>(b[1]) == 0x8b && b[2] == 8;
}

// Inflates in 16 KiB steps until zlib reports the end of the stream. Every way out after a
// successful inflateInit2 has to call inflateEnd, or zlib's internal state leaks.
Result<std::string> Gunzip(std::string_view in) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own
  // format.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return Error("gzip: cannot start decompression");
  // zlib declares next_in without const by default, though inflate does not write to the input;
  // the cast removes const for that reason alone.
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
      // Z_BUF_ERROR means no progress was possible. The output buffer is fresh on each pass, so it
      // is the input that ran out before the stream's end.
      if (rc == Z_BUF_ERROR) return Error("unexpected EOF");
      return Errorf("gzip: invalid data: {}", zs.msg ? zs.msg : "corrupt stream");
    }
    out.append(buf, sizeof buf - zs.avail_out);
    // Tested after each step, so a small input that expands enormously is stopped at most one
    // buffer beyond the limit.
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

// Expects the query to be exactly "token=" followed by base64; everything after the prefix is
// decoded as one value, so a further parameter would become part of it. "token=" alone is refused.
// The payload's form selects the field: gzip fills oidc_response, plain JSON fills issued_token.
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

// Classifies a request head without touching any socket. For "GET /?token=abc HTTP/1.1" the spaces
// are at 3 and 15, the target is "/?token=abc" and raw_query becomes "token=abc". Early returns
// leave the verdict at its default, which covers a request line without two spaces and a repeated
// Host field.
CallbackRequest ReadCallbackHead(std::string_view head, int port) {
  CallbackRequest out;
  size_t eol = head.find("\r\n");
  std::string_view line = head.substr(0, eol);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos) return out;
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  out.head_only = method == "HEAD";
  std::optional<std::string_view> host;
  std::string_view rest = eol == std::string_view::npos ? std::string_view() : head.substr(eol + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view field = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    size_t colon = field.find(':');
    // The blank line that ends the head has no colon either, so it is skipped here like any other
    // line without one.
    if (colon == std::string_view::npos) continue;
    if (!strings::EqualFold(field.substr(0, colon), "host")) continue;
    if (host) return out;  // two Host fields: which one counts is ambiguous
    host = strings::TrimSpace(field.substr(colon + 1));
  }
  size_t q = target.find('?');
  // The path is compared without its query. This comes before the Host check, so a request for an
  // icon gets a 404 whatever its Host field says.
  if ((method != "GET" && !out.head_only) || target.substr(0, q) != "/") {
    out.verdict = CallbackRequest::Verdict::kNotFound;
    return out;
  }
  // The Host field must name loopback and carry this listener's port. With port 5000,
  // "localhost:5000" and "[::1]:5000" pass, while "localhost" and "app.example:5000" do not, even
  // if that name resolves to loopback.
  const std::string suffix = ":" + std::to_string(port);
  bool own = false;
  if (host && host->ends_with(suffix)) {
    std::string_view name = host->substr(0, host->size() - suffix.size());
    own = strings::EqualFold(name, "localhost") || name == "127.0.0.1" || name == "[::1]";
  }
  if (!own) {
    out.verdict = CallbackRequest::Verdict::kForeignHost;
    return out;
  }
  out.verdict = CallbackRequest::Verdict::kCallback;
  // Without a question mark raw_query stays empty and the request still counts as a callback,
  // which DecodeLoginCallback then rejects as having no token.
  if (q != std::string_view::npos) out.raw_query = target.substr(q + 1);
  return out;
}

// Shared by the serving thread and the owner. The mutex guards outcome, which both sides use;
// listener, waker and port are set before the thread starts and need no lock after that.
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
// The fields after the request line: a browser sends a few KiB.
constexpr size_t kMaxHeaderFields = 64 * 1024;
// Connections served at once; with the head bound this caps the memory.
constexpr size_t kMaxConnections = 16;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

// Content-Length states the body's size even for HEAD, where the body itself is left out, as HTTP
// allows. An empty type drops the Content-Type line.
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
  // Send may take only part of the data, so the rest is kept and retried. An empty optional means
  // the buffer is full; each wait for room is limited to 2 seconds, because the one serving thread
  // handles no other connection meanwhile.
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

// The head grows over several reads until the blank line arrives. The deadline is fixed when the
// connection is accepted, so sending a few bytes at a time does not extend it.
struct Connection {
  net::Socket socket;
  std::string head;
  std::chrono::steady_clock::time_point deadline;
};

}  // namespace

// Requests that are not a callback are answered without touching the outcome, so an icon request
// or a foreign Host cannot end the login. The lock spans the test, the decoding and the store,
// which makes the first callback the one that counts.
std::string CallbackListener::Impl::Answer(std::string_view head) {
  CallbackRequest req = ReadCallbackHead(head, port);
  using Verdict = CallbackRequest::Verdict;
  switch (req.verdict) {
    case Verdict::kMalformed:
      return Reply(400, "Bad Request", "", "", false);
    case Verdict::kNotFound:
      return Reply(404, "Not Found", "text/plain", "404 page not found\n", req.head_only);
    case Verdict::kForeignHost:
      return Reply(421, "Misdirected Request", "", "", req.head_only);
    case Verdict::kCallback:
      break;
  }
  std::lock_guard<std::mutex> g(mu);
  // A later load changes nothing.
  if (outcome) return Reply(404, "Not Found", "", "", req.head_only);
  auto decoded = DecodeLoginCallback(req.raw_query);
  std::string reply = decoded.ok()
                          ? Reply(200, "OK", "text/html; charset=utf-8", kPage, req.head_only)
                          : Reply(400, "Bad Request", "", "", req.head_only);
  // A failed decode is stored too: Wait then returns the error at once instead of running into its
  // time limit, and a later callback cannot replace it.
  outcome = std::move(decoded);
  return reply;
}

// Runs the whole server on one thread: each round polls the listener and all connections, accepts
// at most one, reads once from each ready connection and drops those that are finished or late. It
// ends when the waker fires or the poll fails.
void CallbackListener::Impl::Serve() {
  std::vector<Connection> conns;
  // After a failed accept (out of descriptors) the listener stays readable;
  // it rests a while instead of being polled in a tight loop.
  auto accept_after = std::chrono::steady_clock::time_point();
  for (;;) {
    // Rebuilt every round because the items point into conns, which is replaced at the end of the
    // round. After the poll only their ready flags are read.
    std::vector<net::PollItem> items;
    bool polling_listener = std::chrono::steady_clock::now() >= accept_after;
    items.push_back({&listener});
    if (!polling_listener) items.clear();
    for (const auto& c : conns) items.push_back({&c.socket});
    // The timeout also sets how often the deadlines are checked when nothing arrives. It is
    // shorter during the accept pause, so the listener is polled again soon after the pause ends.
    auto woken = net::Poll(items, &waker, polling_listener ? 200 : 50);
    if (!woken.ok() || *woken) break;
    auto now = std::chrono::steady_clock::now();
    const size_t first = polling_listener ? 1 : 0;
    size_t polled = conns.size();
    if (polling_listener && items[0].ready) {
      auto accepted = net::Accept(listener);
      if (accepted.ok() && accepted->has_value()) {
        // At the cap the oldest goes: a browser sends its request at once,
        // so what waits longest is the idle kind.
        if (conns.size() >= kMaxConnections) {
          // The three updates belong together. With 16 connections there are 17 items; dropping
          // the oldest leaves 15 connections, 16 items and polled at 15, so items[1 + i] still
          // matches conns[i].
          conns.erase(conns.begin());
          --polled;
          items.erase(items.begin() + static_cast<std::ptrdiff_t>(first));
        }
        conns.push_back({std::move(**accepted), {}, now + kConnectionTimeout});
      } else if (!accepted.ok()) {
        accept_after = now + kAcceptPause;
      }
    }
    // items[first + i] belongs to conns[i] for the `polled` connections
    // polled this round; the accepted one is polled next time.
    std::vector<Connection> kept;
    for (size_t i = 0; i < conns.size(); ++i) {
      Connection& c = conns[i];
      bool done = false;
      if (i < polled && items[first + i].ready) {
        char buf[16384];
        auto n = c.socket.Recv(buf, sizeof buf);
        if (n.ok() && n->has_value() && **n > 0) {
          // The blank line can be split between two reads: if the head ends in "\r\n\r" and the
          // next read starts with "\n", a search of the new bytes alone would miss it. Backing up
          // three bytes finds it without scanning the whole head again.
          size_t from = c.head.size() < 3 ? 0 : c.head.size() - 3;
          c.head.append(buf, **n);
          size_t line_end = c.head.find("\r\n");
          if (c.head.find("\r\n\r\n", from) != std::string::npos) {
            WriteAll(c.socket, Answer(c.head));
            done = true;
          } else if (c.head.size() > kMaxRequestHead ||
                     (line_end != std::string::npos &&
                      c.head.size() - line_end > kMaxHeaderFields)) {
            WriteAll(c.socket, Reply(431, "Request Header Fields Too Large", "", "", false));
            done = true;
          }
        } else if (!n.ok() || n->has_value()) {
          done = true;  // closed or failed
        }
      }
      // Checked for connections that sent nothing this round as well. An empty optional from Recv
      // means there was nothing to read yet, so such a connection stays until its deadline.
      if (!done && now >= c.deadline) done = true;
      if (!done) kept.push_back(std::move(c));
    }
    conns = std::move(kept);
  }
}

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The thread uses the Impl through a raw pointer, so it must have ended before impl_ is destroyed.
// Waking it first breaks the poll; a join alone would wait for ever.
CallbackListener::~CallbackListener() {
  if (impl_->thread.joinable()) {
    impl_->waker.Wake();
    impl_->thread.join();
  }
}

int CallbackListener::Port() const { return impl_->port; }

// Tries IPv4 loopback and falls back to IPv6 on hosts without it; if both fail, the IPv6 error is
// returned. The thread starts last, when nothing can fail any more, so the error returns never
// destroy an Impl with a running thread.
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
  // Moving the unique_ptr into the listener does not move the Impl, so this pointer stays valid
  // for the thread.
  Impl* p = impl.get();
  impl->thread = std::thread([p] { p->Serve(); });
  return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(impl)));
}

// Copies the outcome under the lock and leaves the original in place, so a second call would see
// the same result.
Result<LoginResponse> CallbackListener::Wait(Clock& clock, Duration limit) {
  // Looks every 20 ms; the last look may come a little after the limit.
  RetryPolicy policy = RetryPolicy::Poll(std::chrono::milliseconds(20), limit);
  policy.within_budget = false;
  std::optional<Result<LoginResponse>> outcome;
  TQ_TRY(PollWithPolicy(Background(), clock, policy,
                        Error("authorization request timed out waiting to complete"),
                        [&](int) -> Result<bool> {
                          std::lock_guard<std::mutex> g(impl_->mu);
                          if (impl_->outcome) outcome = *impl_->outcome;
                          return outcome.has_value();
                        }));
  // A timeout has already returned above, so outcome is set here. The inner Result still tells
  // whether the callback itself could be decoded.
  if (!outcome->ok()) return Wrapf(outcome->error(), "trying to authorize the client");
  return **outcome;
}

}  // namespace tq::cmd::login
