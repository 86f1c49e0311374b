/*
 * Reads the claims out of compact JSON Web Tokens and signs claim sets with RS256. Reading splits
 * the token at its dots, decodes the header and payload, checks the algorithm name and wraps the
 * payload in a claim set; the third segment is not decoded. The typed getters look a claim up by
 * name and give an empty optional when it is absent or of another type. Signing writes into the
 * claim set it is called on, so the claims differ afterwards from what they were before.
 */
#include "pkg/utils/jwt/jwt.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <cmath>
#include <memory>

#include "lib/base/encoding.h"
#include "lib/base/gofmt.h"
#include "lib/json/json.h"

namespace tq::utils::jwt {
namespace {

// Algorithms a token header may name; others make the token unreadable.
constexpr std::array<std::string_view, 14> kKnownAlgorithms = {
    "HS256", "HS384", "HS512", "RS256", "RS384", "RS512", "ES256",
    "ES384", "ES512", "PS256", "PS384", "PS512", "EdDSA", "none"};

// %v of a decoded JSON value, for list elements that are not texts.
std::string FormatJsonV(const json::Value& v) {
  // The type tests run from scalars to lists, and whatever is left is printed as an object, so
  // items() further down relies on every other kind having returned already.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return FormatFloat(v.get<double>());
  if (v.is_null()) return "<nil>";
  if (v.is_array()) {
    std::string out = "[";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ' ';
      first = false;
      out += FormatJsonV(e);
    }
    return out + "]";
  }
  std::string out = "map[";
  bool first = true;
  for (const auto& [k, e] : v.items()) {
    if (!first) out += ' ';
    first = false;
    out += k + ":" + FormatJsonV(e);
  }
  return out + "]";
}

Result<json::Value> DecodeSegment(std::string_view seg) {
  // Decoding and parsing share one result, so a caller sees bad base64 and bad JSON as the same
  // kind of failure.
  TQ_ASSIGN_OR_RETURN(std::string bytes, Base64URLDecode(seg));
  return json::Parse(bytes);
}

// These deleters let unique_ptr release the OpenSSL objects on each early return in Sign.
struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};

}  // namespace

std::string Base64URLEncode(std::string_view data) {
  return encoding::Base64Encode(data, encoding::Base64::kRawURL);
}

Result<std::string> Base64URLDecode(std::string_view text) {
  return encoding::Base64DecodeLenient(text, /*url_alphabet=*/true);
}

Claims::Claims(json::Value claims) : claims_(std::move(claims)) {
  // Anything but an object is replaced by an empty one, so lookups find nothing and Sign can
  // assign members by name, which a list would not allow.
  if (!claims_.is_object()) claims_ = json::Value::object();
}

std::optional<std::string> Claims::GetString(std::string_view name) const {
  auto it = claims_.find(name);
  if (it == claims_.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> Claims::GetBool(std::string_view name) const {
  auto it = claims_.find(name);
  if (it == claims_.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

std::optional<double> Claims::GetFloat64(std::string_view name) const {
  auto it = claims_.find(name);
  // Integers qualify too and are converted to double, which is exact only up to 2^53.
  if (it == claims_.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

std::optional<std::vector<std::string>> Claims::GetStringSlice(std::string_view name) const {
  auto it = claims_.find(name);
  if (it == claims_.end() || !it->is_array()) return std::nullopt;
  std::vector<std::string> out;
  // An empty list gives an empty vector, which differs from the empty optional returned for a
  // missing claim or one that is not a list.
  for (const auto& e : *it) out.push_back(FormatJsonV(e));
  return out;
}

std::optional<std::string> Claims::GetStringClaims(const std::vector<std::string>& names) const {
  for (const auto& n : names) {
    // A claim of another type is passed over like a missing one, but an empty text counts as found
    // and ends the search.
    if (auto v = GetString(n)) return v;
  }
  return std::nullopt;
}

std::optional<std::chrono::system_clock::time_point> Claims::GetExpiry() const {
  auto exp = GetFloat64("exp");
  if (!exp || !std::isfinite(*exp)) return std::nullopt;
  // Outside what the clock can hold the token is treated as having no
  // usable expiry rather than overflowing.
  if (std::fabs(*exp) > 9.0e9) {
    return *exp > 0 ? std::chrono::system_clock::time_point::max()
                    : std::chrono::system_clock::time_point::min();
  }
  auto d = std::chrono::duration<double>(*exp);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(d));
}

bool Claims::HasExpired(std::chrono::system_clock::time_point now) const {
  auto exp = GetExpiry();
  // The comparison is strict: a token whose expiry equals now is still valid.
  return exp && *exp < now;
}

std::string Claims::String() const {
  auto r = json::MarshalIndent(claims_, "", "    ");
  return r ? *r : std::string();
}

Result<std::string> Claims::JSON() const {
  TQ_ASSIGN_OR_RETURN(std::string s, json::Marshal(claims_));
  return s + "\n";
}

Result<std::string> Claims::Sign(std::string_view private_key_pem) {
  return Sign(private_key_pem, std::chrono::system_clock::now());
}

Result<std::string> Claims::Sign(std::string_view private_key_pem,
                                 std::chrono::system_clock::time_point now) {
  // The memory BIO reads the caller's bytes in place without copying them, so the key text has to
  // outlive it; here both last until the function returns.
  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(private_key_pem.data(), static_cast<int>(private_key_pem.size())));
  if (!bio) return Error("unable to read private key");
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Error("Invalid Key: Key must be a PEM encoded PKCS1 or PKCS8 key");
  // Other key types parse without trouble, an EC key for instance, and would not give an RS256
  // signature, so the type is checked separately.
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return Error("key is not a valid RSA private key");
  }

  // The claims are changed only after the key has been accepted, so a bad key leaves them as they
  // were. The algorithm name goes into the payload here as well as into the header below.
  claims_["alg"] = "RS256";
  claims_["iat"] = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  TQ_ASSIGN_OR_RETURN(std::string header,
                      json::Marshal(json::Value{{"alg", "RS256"}, {"typ", "JWT"}}));
  TQ_ASSIGN_OR_RETURN(std::string payload, json::Marshal(claims_));
  // The signature covers these exact encoded bytes, dot included, so the same string is signed and
  // returned.
  std::string signing_input = Base64URLEncode(header) + "." + Base64URLEncode(payload);

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  size_t sig_len = 0;
  // With a null output buffer EVP_DigestSign only reports the largest signature size, 256 bytes
  // for a 2048-bit key; the second call does the signing.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &sig_len,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    return Error("crypto/rsa: signing failed");
  }
  std::string sig(sig_len, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &sig_len,
                     reinterpret_cast<const unsigned char*>(signing_input.data()),
                     signing_input.size()) != 1) {
    return Error("crypto/rsa: signing failed");
  }
  // The second call stores the length it really wrote, and the buffer is cut to that.
  sig.resize(sig_len);
  return signing_input + "." + Base64URLEncode(sig);
}

Result<Claims> NewClaimsFromRawToken(std::string_view raw) {
  size_t a = raw.find('.');
  // When there is no first dot, b takes the same npos, which avoids searching from npos + 1, that
  // is from 0.
  size_t b = a == std::string_view::npos ? a : raw.find('.', a + 1);
  // Exactly two dots are required. In "a.b.c" they sit at 1 and 3, and the payload is the one
  // character from index 2.
  if (a == std::string_view::npos || b == std::string_view::npos ||
      raw.find('.', b + 1) != std::string_view::npos) {
    return Error("token contains an invalid number of segments");
  }
  auto header = DecodeSegment(raw.substr(0, a));
  if (!header) return header.error().Wrap("could not base64 decode header");
  if (!header->is_object()) return Error("could not JSON decode header");
  auto claims = DecodeSegment(raw.substr(a + 1, b - a - 1));
  if (!claims) return claims.error().Wrap("could not base64 decode claim");
  if (!claims->is_object()) return Error("could not JSON decode claim");
  auto alg = header->find("alg");
  bool known = false;
  if (alg != header->end() && alg->is_string()) {
    for (auto k : kKnownAlgorithms) known = known || alg->get<std::string>() == k;
  }
  // The algorithm is judged last, so a token with both a broken payload and an unknown algorithm
  // reports the payload.
  if (!known) return Error("signing method (alg) is unavailable");
  return Claims(std::move(*claims));
}

Result<JWTToken> NewJWTTokenFromBytes(std::string_view raw) {
  // The claims are parsed first; the raw text is kept only for a token that could be read.
  TQ_ASSIGN_OR_RETURN(Claims c, NewClaimsFromRawToken(raw));
  return JWTToken(std::move(c), std::string(raw));
}

}  // namespace tq::utils::jwt
