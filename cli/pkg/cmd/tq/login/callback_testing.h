// Shared by the listener's tests.
#pragma once

#include <chrono>
#include <string>

#include "cli/pkg/cmd/tq/login/callback.h"
#include "lib/base/clock.h"

namespace tq::cmd::login {

// The token of the listener's first outcome ("" for none or an error).
inline std::string DecidedToken(CallbackListener& listener) {
  FakeClock clock;
  auto got = listener.Wait(clock, std::chrono::seconds(30));
  if (!got.ok() || !got->issued_token) return "";
  return got->issued_token->token;
}

}  // namespace tq::cmd::login
