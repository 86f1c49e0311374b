// Claims of JSON Web Tokens, read without any signature check (the platform
// verifies tokens; the client only needs to look inside them), and RS256
// signing for the tokens the installer mints.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/json/value.h"

namespace tq::utils::jwt {

// The claim set of one token. Numbers read as floating point, as a JSON
// decoder into a generic map would give them.
class Claims {
 public:
  Claims() : claims_(json::Value::object()) {}
  explicit Claims(json::Value claims);

  std::optional<std::string> GetID() const { return GetString("jti"); }
  std::optional<std::string> GetSubject() const { return GetString("sub"); }
  std::optional<std::string> GetIssuer() const { return GetString("iss"); }
  // An audience list counts as not found.
  std::optional<std::string> GetAudience() const { return GetString("aud"); }
  std::optional<std::string> GetEmail() const { return GetString("email"); }
  std::optional<std::string> GetPreferredUsername() const {
    return GetString("preferred_username");
  }
  std::optional<bool> GetEmailVerified() const { return GetBool("email_verified"); }
  std::optional<std::vector<std::string>> GetScopes() const { return GetStringSlice("scopes"); }
  // The "exp" claim as an instant (fraction of a second kept).
  std::optional<std::chrono::system_clock::time_point> GetExpiry() const;

  std::optional<std::string> GetString(std::string_view name) const;
  std::optional<bool> GetBool(std::string_view name) const;
  std::optional<double> GetFloat64(std::string_view name) const;
  // A list of texts as it is; other elements in their %v text form.
  std::optional<std::vector<std::string>> GetStringSlice(std::string_view name) const;
  // The first of `names` whose claim is a text.
  std::optional<std::string> GetStringClaims(const std::vector<std::string>& names) const;
  std::optional<std::string> GetUserClaim(const std::vector<std::string>& names) const {
    return GetStringClaims(names);
  }

  bool HasEmail() const { return GetEmail().has_value(); }
  // True when "exp" is a number and lies before `now` (no margin); a token
  // without it never expires.
  bool HasExpired(std::chrono::system_clock::time_point now) const;
  bool HasExpired() const { return HasExpired(std::chrono::system_clock::now()); }

  const json::Value& RawClaims() const { return claims_; }
  json::Value& RawClaims() { return claims_; }
  // Indented by four spaces; empty when the claims cannot be encoded.
  std::string String() const;
  // Compact, followed by a line end.
  Result<std::string> JSON() const;

  // Sets "alg" to "RS256" and "iat" to now, then signs the claims with the
  // RSA private key in `private_key_pem` (PKCS #1 or PKCS #8).
  Result<std::string> Sign(std::string_view private_key_pem);
  Result<std::string> Sign(std::string_view private_key_pem,
                           std::chrono::system_clock::time_point now);

 private:
  json::Value claims_;
};

// The claims together with the token they were read from.
class JWTToken : public Claims {
 public:
  JWTToken(Claims claims, std::string raw) : Claims(std::move(claims)), raw_(std::move(raw)) {}
  const std::string& RawToken() const { return raw_; }

 private:
  std::string raw_;
};

// Reads the header and claims of a compact token without verifying it; the
// header must name a known signing algorithm.
Result<Claims> NewClaimsFromRawToken(std::string_view raw);
Result<JWTToken> NewJWTTokenFromBytes(std::string_view raw);

// Base64 with the URL alphabet. Decoding accepts padded and unpadded text.
std::string Base64URLEncode(std::string_view data);
Result<std::string> Base64URLDecode(std::string_view text);

}  // namespace tq::utils::jwt
