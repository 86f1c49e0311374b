// The browser sign-in's callback query comes from whatever reaches the
// loopback port: decoding it must never crash, hang or inflate without
// bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "cli/pkg/cmd/tq/login/callback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view query(reinterpret_cast<const char*>(data), size);
  auto r = tq::cmd::login::DecodeLoginCallback(query);
  if (r.ok() && (r->oidc_response.has_value() == r->issued_token.has_value())) __builtin_trap();
  return 0;
}
