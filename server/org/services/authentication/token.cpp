/*
 * Decodes a token's claims and answers from them, passing a read error on to the caller.
 */
#include "server/org/services/authentication/token.h"

#include <algorithm>

namespace tq::org::services::authentication {

// Fixes the clock; the other overload takes the time, so tests can choose it.
Result<bool> IsTokenExpired(std::string_view token) {
  return IsTokenExpired(token, std::chrono::system_clock::now());
}

Result<bool> IsTokenExpired(std::string_view token, std::chrono::system_clock::time_point now) {
  if (token.empty()) return true;
  TQ_ASSIGN_OR_RETURN(utils::jwt::Claims claims, utils::jwt::NewClaimsFromRawToken(token));
  return claims.HasExpired(now);
}

Result<bool> IsExchangeToken(std::string_view token) {
  TQ_ASSIGN_OR_RETURN(utils::jwt::Claims claims, utils::jwt::NewClaimsFromRawToken(token));
  return IsExchangeScoped(claims);
}

bool IsExchangeScoped(const utils::jwt::Claims& claims) {
  auto it = claims.RawClaims().find("scopes");
  // A missing claim or a bare string means not exchangeable, not an error.
  if (it == claims.RawClaims().end() || !it->is_array()) return false;
  return std::any_of(it->begin(), it->end(), [](const json::Value& v) {
    // One matching entry is enough; entries that are not strings are passed over.
    return v.is_string() && v.get<std::string>() == kExchangeScope;
  });
}

}  // namespace tq::org::services::authentication
