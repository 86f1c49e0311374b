/*
 * Exercises the token sources, the caching authorizer and the CLI answer parser, using local fake
 * servers in place of the sign-in service and the identity endpoint. The form-based tests build a
 * TokenFake, register an answer for its token path, build a source from its OAuthConfig and call
 * Fetch, then check both the returned token and the request the server recorded. The answer has to
 * be registered before Fetch runs. Certificate tests make a throwaway key and PKCS#12 file with
 * OpenSSL and check the signed assertion with that same key. Parser tests need no server.
 */
#include "lib/azure/token.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/http/url.h"
#include "testing/fake_server.h"
#include "testing/status_matchers.h"
#include "testing/temp_dir.h"

namespace tq::azure {
namespace {

using JsonDoc = nlohmann::json;

using testing::Answer;
using testing::FakeServer;
using testing::RecordedRequest;

// Decodes a form body into a plain map. A repeated key keeps only its first value, and a body that
// does not parse gives an empty map, so the comparison in the test fails instead of crashing.
std::map<std::string, std::string> Form(const std::string& body) {
  std::map<std::string, std::string> out;
  auto q = http::ParseQuery(body);
  if (q) {
    for (auto& [k, v] : *q) out[k] = v.empty() ? "" : v[0];
  }
  return out;
}

// A TLS server with a client that trusts its certificate authority, and a config that points at
// both. The server lives as long as this object, so keep the fake alive while a source made from
// it is in use.
struct TokenFake {
  std::unique_ptr<FakeServer> server;
  std::shared_ptr<const http::Client> transport;
  OAuthConfig oauth;
  TokenFake() {
    auto s = FakeServer::Start(testing::TlsOptions());
    server = std::move(*s);
    http::ClientOptions o;
    o.extra_ca_pem = server->Certificates().ca_pem;
    transport = std::make_shared<const http::Client>(o);
    // The authority must end in a slash because the endpoint is formed by plain joining: the
    // server's URL, "/", "tenant-1" and "/oauth2/token", which matches the path handled below.
    oauth = {server->Url() + "/", "tenant-1", transport};
  }
  void AnswerToken(const std::string& token, int64_t expires_on) {
    // Captured by value because the handler runs after this call has returned.
    server->Handle("POST", "/tenant-1/oauth2/token", [=](const RecordedRequest&) {
      return Answer::Json(200, JsonDoc{{"access_token", token},
                                       {"token_type", "Bearer"},
                                       {"expires_on", std::to_string(expires_on)},
                                       {"resource", "r"}}
                                   .dump());
    });
  }
};

int64_t Secs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

TEST(AzureToken, FormSourcesPostTheirGrants) {
  struct Case {
    std::string name;
    std::function<std::unique_ptr<TokenSource>(const OAuthConfig&)> make;
    std::map<std::string, std::string> want;
  };
  std::vector<Case> cases = {
      {"secret",
       [](const OAuthConfig& o) { return NewClientSecretSource(o, "cid", "s3cret", "res"); },
       {{"grant_type", "client_credentials"},
        {"client_id", "cid"},
        {"client_secret", "s3cret"},
        {"resource", "res"}}},
      {"password",
       [](const OAuthConfig& o) {
         // The password holds the form's own delimiters. Sent unescaped, "pw&=1" would end at the
         // "&" and decode as "pw", so the map comparison would fail.
         return NewUsernamePasswordSource(o, "cid", "ann@x", "pw&=1", "res");
       },
       {{"grant_type", "password"},
        {"client_id", "cid"},
        {"username", "ann@x"},
        {"password", "pw&=1"},
        {"resource", "res"}}},
  };
  for (const auto& c : cases) {
    // A new server for each case keeps the request count below at exactly one.
    TokenFake f;
    f.AnswerToken("tok-" + c.name, 2000000000);
    auto src = c.make(f.oauth);
    TQ_ASSERT_OK_AND_ASSIGN(Token t, src->Fetch(Background()));
    EXPECT_EQ(t.access_token, "tok-" + c.name);
    EXPECT_EQ(Secs(t.expires_on), 2000000000);
    auto reqs = f.server->Requests();
    ASSERT_EQ(reqs.size(), 1u) << c.name;
    EXPECT_EQ(reqs[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    // Comparing whole maps also catches an extra field, not just a missing or wrong one.
    EXPECT_EQ(Form(reqs[0].body), c.want) << c.name;
  }
}

TEST(AzureToken, FailedSignInNamesTheServiceErrorNotTheSecret) {
  TokenFake f;
  f.server->Handle("POST", "/tenant-1/oauth2/token", [](const RecordedRequest&) {
    return Answer::Json(
        401,
        R"({"error":"invalid_client","error_description":"AADSTS7000215: Invalid client secret provided."})");
  });
  // The error has to carry the service's code and the HTTP status for diagnosis, yet must not echo
  // the secret that was posted.
  auto r = NewClientSecretSource(f.oauth, "cid", "very-secret-value", "res")->Fetch(Background());
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("AADSTS7000215"), std::string::npos) << r.error().Text();
  EXPECT_NE(r.error().Text().find("401"), std::string::npos);
  EXPECT_EQ(r.error().Text().find("very-secret-value"), std::string::npos);
}

TEST(AzureToken, AuthorizerCachesUntilFiveMinutesBeforeExpiry) {
  TokenFake f;
  FakeClock clock;
  // The authorizer reads the time from the context, so advancing the fake clock moves it without
  // waiting.
  Context ctx = WithClock(Background(), clock);
  // The token lasts 60 minutes. After 54 minutes 6 remain, so the cached token is used; after 56
  // only 4 remain, which is inside the five-minute margin, so a second fetch follows.
  int64_t exp = Secs(clock.Now()) + 3600;
  f.AnswerToken("t1", exp);
  Authorizer auth(NewClientSecretSource(f.oauth, "cid", "s", "res"));
  http::Request req;
  TQ_ASSERT_OK(auth.Authorize(ctx, req));
  EXPECT_EQ(req.headers.Value("Authorization"), "Bearer t1");
  clock.Advance(std::chrono::minutes(54));
  TQ_ASSERT_OK(auth.Authorize(ctx, req));
  EXPECT_EQ(f.server->Requests().size(), 1u);
  clock.Advance(std::chrono::minutes(2));  // inside the last five minutes
  TQ_ASSERT_OK(auth.Authorize(ctx, req));
  // The server gives the same "t1" again, so only the request count shows that a refresh took
  // place.
  EXPECT_EQ(f.server->Requests().size(), 2u);
}

// A key and a self-signed certificate in a PKCS#12 file.
struct Pkcs12 {
  std::string der_cert;
  std::string p12;
  // Owned here and freed by the destructor. A copy of this struct would free the key twice, which
  // is why it is passed around by unique_ptr.
  EVP_PKEY* key = nullptr;
  ~Pkcs12() { EVP_PKEY_free(key); }
};

// Makes a new RSA key, signs a one-hour certificate for it and packs both under the password. The
// DER certificate is kept as well, so a test can compute the thumbprint itself.
std::unique_ptr<Pkcs12> MakePkcs12(const char* password) {
  auto out = std::make_unique<Pkcs12>();
  out->key = EVP_RSA_gen(2048);
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), 0);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, out->key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("sp"),
                             -1, -1, 0);
  // Issuer equals subject, which makes the certificate self-signed.
  X509_set_issuer_name(x, name);
  // Signing comes last because the signature covers the fields set above; a later change would
  // invalidate it.
  X509_sign(x, out->key, EVP_sha256());
  // With a null pointer, i2d_X509 allocates the buffer and returns its length; the caller frees it
  // with OPENSSL_free. The PKCS#12 encoding below works the same way.
  unsigned char* der = nullptr;
  int n = i2d_X509(x, &der);
  out->der_cert.assign(reinterpret_cast<char*>(der), n);
  OPENSSL_free(der);
  // The null argument means no extra CA certificates, and the zeros select OpenSSL's default
  // algorithms and iteration counts.
  PKCS12* p12 = PKCS12_create(password, "sp", out->key, x, nullptr, 0, 0, 0, 0, 0);
  unsigned char* buf = nullptr;
  n = i2d_PKCS12(p12, &buf);
  out->p12.assign(reinterpret_cast<char*>(buf), n);
  OPENSSL_free(buf);
  PKCS12_free(p12);
  // The certificate holds its own reference to the key, so out->key stays valid after this.
  X509_free(x);
  return out;
}

TEST(AzureToken, CertificateAssertionVerifiesWithTheCertificateKey) {
  TokenFake f;
  f.AnswerToken("cert-token", 2000000000);
  auto p = MakePkcs12("pfx-pass");
  TQ_ASSERT_OK_AND_ASSIGN(auto src,
                          NewClientCertificateSource(f.oauth, "cid", p->p12, "pfx-pass", "res"));
  TQ_ASSERT_OK_AND_ASSIGN(Token t, src->Fetch(Background()));
  EXPECT_EQ(t.access_token, "cert-token");
  auto form = Form(f.server->Requests().at(0).body);
  EXPECT_EQ(form["client_assertion_type"],
            "urn:ietf:params:oauth:client-assertion-type:jwt-bearer");
  EXPECT_EQ(form["grant_type"], "client_credentials");
  EXPECT_EQ(form.count("client_secret"), 0u);
  std::string jwt = form["client_assertion"];
  // A JWT is header.claims.signature. In "aa.bb.cc" the dots are at 2 and 5, so the claims start
  // at 3 and are 2 long. With one dot or none, both searches agree and the assertion stops the
  // test.
  auto dot1 = jwt.find('.'), dot2 = jwt.rfind('.');
  ASSERT_NE(dot1, dot2);
  auto header = JsonDoc::parse(*encoding::Base64DecodeLenient(jwt.substr(0, dot1), true));
  auto claims =
      JsonDoc::parse(*encoding::Base64DecodeLenient(jwt.substr(dot1 + 1, dot2 - dot1 - 1), true));
  unsigned char sha1[SHA_DIGEST_LENGTH];
  // x5t is the SHA-1 digest of the DER certificate, 20 raw bytes, in URL-safe Base64 without
  // padding.
  SHA1(reinterpret_cast<const unsigned char*>(p->der_cert.data()), p->der_cert.size(), sha1);
  EXPECT_EQ(header["alg"], "RS256");
  EXPECT_EQ(header["x5t"], encoding::Base64Encode(std::string(reinterpret_cast<char*>(sha1), 20),
                                                  encoding::Base64::kRawURL));
  EXPECT_EQ(claims["aud"], f.oauth.TokenEndpoint());
  EXPECT_EQ(claims["iss"], "cid");
  EXPECT_EQ(claims["sub"], "cid");
  std::string sig = *encoding::Base64DecodeLenient(jwt.substr(dot2 + 1), true);
  // The signature covers the encoded header and claims with the dot between them, not the decoded
  // JSON.
  std::string input = jwt.substr(0, dot2);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ASSERT_EQ(EVP_DigestVerifyInit(md, nullptr, EVP_sha256(), nullptr, p->key), 1);
  // Only 1 means the signature matches; 0 and negative values are both failures, so a truth test
  // would not do.
  EXPECT_EQ(EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(input.data()), input.size()),
            1);
  EVP_MD_CTX_free(md);
}

TEST(AzureToken, CertificateWithTheWrongPasswordIsRefused) {
  TokenFake f;
  auto p = MakePkcs12("right");
  // The error comes from building the source, before any token request.
  auto r = NewClientCertificateSource(f.oauth, "cid", p->p12, "wrong", "res");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().Text().find("PKCS#12"), std::string::npos);
  EXPECT_FALSE(NewClientCertificateSource(f.oauth, "cid", "not a pfx", "", "res").ok());
}

TEST(AzureToken, ManagedIdentityUsesTheEndpointFromTheEnvironment) {
  auto s = FakeServer::Start();
  ASSERT_TRUE(s.ok());
  auto& server = **s;
  server.Handle("GET", "/msi/token", [](const RecordedRequest&) {
    return Answer::Json(
        200, R"({"access_token":"mi-token","expires_on":"2000000000","token_type":"Bearer"})");
  });
  std::map<std::string, std::string> env = {{"IDENTITY_ENDPOINT", server.Url() + "/msi/token"},
                                            {"IDENTITY_HEADER", "hdr"}};
  // Names outside the map read as unset, so the real process environment cannot affect which
  // endpoint is chosen.
  auto lookup = [&](std::string_view k) -> std::optional<std::string> {
    auto it = env.find(std::string(k));
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  auto src = NewManagedIdentitySource("https://management.azure.com/", "client-9", lookup);
  TQ_ASSERT_OK_AND_ASSIGN(Token t, src->Fetch(Background()));
  EXPECT_EQ(t.access_token, "mi-token");
  auto r = server.Requests().at(0);
  EXPECT_EQ(r.Param("resource"), "https://management.azure.com/");
  // This version goes with the IDENTITY_ENDPOINT and IDENTITY_HEADER pair set above.
  EXPECT_EQ(r.Param("api-version"), "2019-08-01");
  EXPECT_EQ(r.Param("client_id"), "client-9");
  EXPECT_EQ(r.Header("X-IDENTITY-HEADER"), "hdr");
}

TEST(AzureToken, CLIAnswersWithoutATokenAreErrors) {
  // These cover input that is empty or not an object, a missing token, a missing or unreadable
  // expiry, month 13, hour 24, a "T" separator and absent seconds.
  for (const char* text : {"", "[]", R"({"expiresOn":"2030-01-02 03:04:05.0"})",
                           R"({"accessToken":"x","expiresOn":"soon"})", R"({"accessToken":"x"})",
                           R"({"accessToken":"x","expiresOn":"2030-13-02 03:04:05"})",
                           R"({"accessToken":"x","expiresOn":"2030-01-02 24:00:00"})",
                           R"({"accessToken":"x","expiresOn":"2030-01-02T03:04:05"})",
                           R"({"accessToken":"x","expiresOn":"2030-01-02 03:04"})"}) {
    EXPECT_FALSE(ParseCLIToken(text).ok()) << text;
  }
  // Without "expiresOn", a numeric "expires_on" is enough.
  TQ_ASSERT_OK_AND_ASSIGN(Token t, ParseCLIToken(R"({"accessToken":"x","expires_on":1900000000})"));
  EXPECT_EQ(Secs(t.expires_on), 1900000000);

  // The CLI's local time, its fraction of a second dropped.
  TQ_ASSERT_OK_AND_ASSIGN(
      Token local,
      ParseCLIToken(R"({"accessToken":"x","expiresOn":"2030-01-02 03:04:05.123456"})"));
  // The month stays at its zero value, which is January.
  std::tm tm{};
  tm.tm_year = 130;
  tm.tm_mday = 2;
  tm.tm_hour = 3;
  tm.tm_min = 4;
  tm.tm_sec = 5;
  tm.tm_isdst = -1;
  EXPECT_EQ(Secs(local.expires_on), static_cast<int64_t>(std::mktime(&tm)));
}

}  // namespace
}  // namespace tq::azure
