#include "cli/pkg/cmd/tq/login/callback.h"

#include <httplib.h>
#include <zlib.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "lib/base/context.h"
#include "lib/base/encoding.h"
#include "lib/json/reader.h"
#include "lib/json/record.h"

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
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::mutex mu;
  std::optional<Result<LoginResponse>> outcome;
};

CallbackListener::CallbackListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CallbackListener::~CallbackListener() {
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

int CallbackListener::Port() const { return impl_->port; }

Result<std::unique_ptr<CallbackListener>> CallbackListener::Listen() {
  auto impl = std::make_unique<Impl>();
  Impl* p = impl.get();
  p->server.Get("/", [p](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> g(p->mu);
    if (p->outcome) {  // a later load of the page changes nothing
      res.status = 404;
      return;
    }
    size_t q = req.target.find('?');
    std::string_view raw =
        q == std::string::npos ? std::string_view() : std::string_view(req.target).substr(q + 1);
    auto decoded = DecodeLoginCallback(raw);
    if (decoded.ok()) {
      res.status = 200;
      res.set_content(std::string(kPage), "text/html; charset=utf-8");
    } else {
      res.status = 400;
    }
    p->outcome = std::move(decoded);
  });
  int port = p->server.bind_to_any_port("127.0.0.1");
  if (port <= 0) port = p->server.bind_to_any_port("::1");
  if (port <= 0) return Error("listen tcp [::1]:0: cannot bind a loopback address");
  p->port = port;
  p->thread = std::thread([p] { p->server.listen_after_bind(); });
  // stop() before the loop has started would leave it serving for ever.
  for (int i = 0; i < 2000 && !p->server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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
