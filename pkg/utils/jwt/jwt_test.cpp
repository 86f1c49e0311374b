/*
 * Exercises the base64 helpers, the token reader, the typed claim getters, expiry and RS256
 * signing. Tokens for the reader are put together by a helper with a fixed third segment, which
 * works because the reader does not look into that segment. The signing test makes its own RSA
 * key, checks the signature with OpenSSL directly and then reads the token back, so that signing
 * is not judged only by this library's own code.
 */
#include "pkg/utils/jwt/jwt.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "lib/json/json.h"

namespace tq::utils::jwt {
namespace {

std::string Token(std::string_view header, std::string_view claims) {
  return Base64URLEncode(header) + "." + Base64URLEncode(claims) + ".c2ln";
}

TEST(Jwt, Base64URLRoundTripAllLengths) {
  std::string data;
  for (int i = 0; i < 40; ++i) {
    // The cast keeps the low eight bits, so the bytes run 250, 31, 68 and so on. Lengths 1 to 40
    // cover each remainder modulo 3, where unpadded base64 ends differently.
    data += static_cast<char>(i * 37 + 250);
    std::string enc = Base64URLEncode(data);
    EXPECT_EQ(enc.find_first_of("+/="), std::string::npos);
    ASSERT_EQ(*Base64URLDecode(enc), data);
  }
  EXPECT_EQ(*Base64URLDecode("YQ=="), "a");
  // "+" and "/" belong to the standard alphabet, not the URL one.
  EXPECT_FALSE(Base64URLDecode("a+b/").ok());
  // Five characters leave one over after a group of four, and its 6 bits cannot make up a byte.
  EXPECT_FALSE(Base64URLDecode("abcde").ok());
}

TEST(Jwt, ReadingRejectsMalformedTokens) {
  struct Case {
    std::string token;
    // An empty text means that only the failure is checked, not its wording.
    std::string error;
  } cases[] = {
      {"", "token contains an invalid number of segments"},
      {"a.b", "token contains an invalid number of segments"},
      {"a.b.c.d", "token contains an invalid number of segments"},
      {Token(R"({"alg":"XX9"})", "{}"), "signing method (alg) is unavailable"},
      {Token(R"({"typ":"JWT"})", "{}"), "signing method (alg) is unavailable"},
      {Token(R"({"alg":"RS256"})", "[1]"), "could not JSON decode claim"},
      {Token(R"({"alg":"RS256"})", "{").substr(0), ""},
      {"!!!." + Base64URLEncode("{}") + ".x", ""},
  };
  for (const auto& c : cases) {
    auto r = NewClaimsFromRawToken(c.token);
    // Stops the test on an unexpected success, because error() below needs a failed result.
    ASSERT_FALSE(r.ok()) << c.token;
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().Text(), c.error) << c.token;
    }
  }
  auto ok = NewJWTTokenFromBytes(Token(R"({"alg":"HS256"})", R"({"sub":"ann"})"));
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(*ok->GetSubject(), "ann");
  // Base64 of text that begins with a brace, a quote and a letter starts with these three
  // characters, so this shows that the encoded token was kept.
  EXPECT_EQ(ok->RawToken().substr(0, 3), "eyJ");
}

TEST(Jwt, GettersCheckTypes) {
  Claims c(*json::Parse(R"({"aud":["a","b"],"iss":"i","email":"e@x","email_verified":true,
      "scopes":["x",1,true,1.5,null],"n":"text","exp":1700000000.5,"preferred_username":7})"));
  // Claims that are present but of the wrong type must read as not found: a list for the audience,
  // a text for a flag or number, and a number for the user name.
  EXPECT_FALSE(c.GetAudience().has_value());
  EXPECT_EQ(*c.GetIssuer(), "i");
  EXPECT_TRUE(c.HasEmail());
  EXPECT_EQ(*c.GetEmailVerified(), true);
  EXPECT_FALSE(c.GetBool("n").has_value());
  EXPECT_FALSE(c.GetFloat64("n").has_value());
  EXPECT_FALSE(c.GetPreferredUsername().has_value());
  EXPECT_EQ(*c.GetScopes(), (std::vector<std::string>{"x", "1", "true", "1.5", "<nil>"}));
  EXPECT_FALSE(c.GetStringSlice("n").has_value());
  // The first name holds the number 7 and the second is absent, so the search goes on to "email"
  // and never reaches "iss".
  EXPECT_EQ(*c.GetStringClaims({"preferred_username", "missing", "email", "iss"}), "e@x");
  auto exp = c.GetExpiry();
  ASSERT_TRUE(exp.has_value());
  // The half second of 1700000000.5 survives as 500 milliseconds.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(exp->time_since_epoch()).count(),
            1700000000500);
  EXPECT_EQ(*c.JSON(), *json::Marshal(c.RawClaims()) + "\n");
  EXPECT_NE(c.String().find("\n    \"aud\""), std::string::npos);
}

TEST(Jwt, ExpiryHasNoMargin) {
  using std::chrono::seconds;
  auto now = std::chrono::system_clock::time_point(seconds(1'000'000));
  Claims past(json::Value{{"exp", 999'999}});
  Claims at(json::Value{{"exp", 1'000'000}});
  Claims text(json::Value{{"exp", "999"}});
  EXPECT_TRUE(past.HasExpired(now));
  // An expiry equal to now has not passed yet; one second earlier, as in the line above, it has. A
  // text expiry or none at all never expires.
  EXPECT_FALSE(at.HasExpired(now));
  EXPECT_FALSE(text.HasExpired(now));
  EXPECT_FALSE(Claims().HasExpired(now));
}

std::string NewRsaKeyPem(EVP_PKEY** out) {
  // The caller receives this key through out and has to free it.
  EVP_PKEY* key = EVP_RSA_gen(2048);
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher is given, so the key is written unencrypted and can be read back without a
  // passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // The data pointer refers to memory owned by the BIO, so the text is copied before the BIO is
  // freed.
  std::string pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  *out = key;
  return pem;
}

TEST(Jwt, SignProducesVerifiableRS256Token) {
  EVP_PKEY* key = nullptr;
  std::string pem = NewRsaKeyPem(&key);
  Claims c(json::Value{{"sub", "svc"}});
  // A fixed time makes the "iat" claim, and with it the whole payload, predictable.
  auto now = std::chrono::system_clock::time_point(std::chrono::seconds(1234));
  auto token = c.Sign(pem, now);
  ASSERT_TRUE(token.ok()) << token.error().Text();

  size_t a = token->find('.');
  // A compact token has two dots, so the last one marks where the signature begins.
  size_t b = token->rfind('.');
  EXPECT_EQ(*Base64URLDecode(token->substr(0, a)), R"({"alg":"RS256","typ":"JWT"})");
  EXPECT_EQ(*Base64URLDecode(token->substr(a + 1, b - a - 1)),
            R"({"alg":"RS256","iat":1234,"sub":"svc"})");
  std::string sig = *Base64URLDecode(token->substr(b + 1));
  // The signed bytes are everything before the last dot, still in encoded form.
  std::string input = token->substr(0, b);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  EXPECT_EQ(EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()),
            1);
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);

  // Read back through the unverified reader.
  auto back = NewClaimsFromRawToken(*token);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back->GetSubject(), "svc");

  // The two failures differ: this text cannot be read as PEM at all, while the EC key below is
  // read and then refused for its type.
  EXPECT_EQ(Claims().Sign("not a key").error().Text(),
            "Invalid Key: Key must be a PEM encoded PKCS1 or PKCS8 key");
  EVP_PKEY* ec = EVP_EC_gen("P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, ec, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string ec_pem(data, static_cast<size_t>(n));
  BIO_free(bio);
  EVP_PKEY_free(ec);
  EXPECT_EQ(Claims().Sign(ec_pem).error().Text(), "key is not a valid RSA private key");
}

}  // namespace
}  // namespace tq::utils::jwt
