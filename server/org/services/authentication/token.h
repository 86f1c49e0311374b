// Classification of the tokens the client holds: expired or not, and
// whether an access token may be exchanged for an API token. Tokens are
// read, never verified.
#pragma once

#include <chrono>
#include <string_view>

#include "lib/base/result.h"
#include "pkg/utils/jwt/jwt.h"

namespace tq::org::services::authentication {

// The scope that marks an access token as exchangeable.
inline constexpr std::string_view kExchangeScope = "tessary:auth:exchange";

// Empty text counts as expired; an unreadable token gives its read error.
Result<bool> IsTokenExpired(std::string_view token);
Result<bool> IsTokenExpired(std::string_view token, std::chrono::system_clock::time_point now);
Result<bool> IsExchangeToken(std::string_view token);
// The "scopes" claim is a list holding exactly the exchange scope.
bool IsExchangeScoped(const utils::jwt::Claims& claims);

}  // namespace tq::org::services::authentication
