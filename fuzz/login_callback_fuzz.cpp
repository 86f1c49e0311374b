// Whatever reaches the browser sign-in's loopback port: the request head
// and the callback query in it. Reading them must never crash, hang or
// inflate without bound, and only a head whose Host names the listener
// itself may decide the sign-in.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/tq/login/callback.h"
#include "lib/base/strings.h"

namespace {

constexpr int kPort = 8250;

void CheckDecoded(std::string_view query) {
  auto r = tq::cmd::login::DecodeLoginCallback(query);
  if (r.ok() && (r->oidc_response.has_value() == r->issued_token.has_value())) __builtin_trap();
}

bool NamesListener(std::string_view head) {
  std::string lower = tq::strings::ToLower(head);
  for (std::string_view host : {"localhost:8250", "127.0.0.1:8250", "[::1]:8250"}) {
    if (lower.find(host) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  // The query alone, as the listener hands it on.
  CheckDecoded(in);
  // The input as a request head.
  using tq::cmd::login::CallbackRequest;
  CallbackRequest req = tq::cmd::login::ReadCallbackHead(in, kPort);
  if (req.verdict == CallbackRequest::Verdict::kCallback) {
    if (!NamesListener(in)) __builtin_trap();
    if (!req.raw_query.empty() &&
        (req.raw_query.data() < in.data() ||
         req.raw_query.data() + req.raw_query.size() > in.data() + in.size())) {
      __builtin_trap();
    }
    CheckDecoded(req.raw_query);
  }
  return 0;
}
