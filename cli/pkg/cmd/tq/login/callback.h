// The browser sign-in's one-shot callback: decoding the token the server
// hands back in the query, and the loopback listener that receives it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/base/clock.h"
#include "lib/base/result.h"
#include "pkg/apiserver/types/wire.h"

namespace tq::cmd::login {

using apiserver::types::LoginResponse;

// Decompressed identity-provider answers above this size are refused.
inline constexpr size_t kMaxCallbackPayload = size_t{1} << 20;

// The raw query of the callback request: "token=" and standard base64, as
// received (no percent-decoding). A gzip stream holds an OIDCResponse,
// anything else is an IssuedToken.
Result<LoginResponse> DecodeLoginCallback(std::string_view raw_query);

// What one request head (through the blank line) asks of the listener on
// `port`. Only GET or HEAD of "/" with a Host naming the listener itself
// ("localhost", "127.0.0.1" or "[::1]" and `port`) is a callback: a page
// that reached the port by a rebound name must not plant its token.
struct CallbackRequest {
  enum class Verdict { kMalformed, kNotFound, kForeignHost, kCallback };
  Verdict verdict = Verdict::kMalformed;
  bool head_only = false;
  std::string_view raw_query;  // of a callback, within the head
};
CallbackRequest ReadCallbackHead(std::string_view head, int port);

// The answer page shown in the browser.
std::string_view LoginPage();

// A listener on 127.0.0.1 (else ::1) with a port the system picks, serving
// the callback in a background thread. Only the path "/" decides the sign-in;
// other paths (a site icon) get 404 and change nothing. The handler only
// records the first outcome, so it never waits on the main thread.
class CallbackListener {
 public:
  // getLocalListener: the second failure when both addresses fail.
  static Result<std::unique_ptr<CallbackListener>> Listen();
  ~CallbackListener();  // stops serving and closes the socket

  int Port() const;
  // The first outcome, or "authorization request timed out waiting to
  // complete" once `limit` has passed on `clock` from this call.
  Result<LoginResponse> Wait(Clock& clock, Duration limit);

  struct Impl;

 private:
  explicit CallbackListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::cmd::login
