/*
 * Obtains Azure access tokens in several ways and caches them for requests. Each way is a
 * TokenSource whose Fetch makes one attempt and returns a token with an absolute expiry; the
 * form-based sources share one class and differ in the fields a callback supplies. An Authorizer
 * wraps one source, reuses its token until shortly before expiry and writes it into request
 * headers. The factory functions at the end choose a source from environment variables or use the
 * Azure CLI.
 */
#include "lib/azure/token.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "lib/base/encoding.h"
#include "lib/http/url.h"
#include "lib/os/process.h"

namespace tq::azure {
namespace {

using JsonDoc = nlohmann::json;

// JWT segments use the URL alphabet without padding, since "=" has no place in them.
std::string B64Url(std::string_view s) {
  return encoding::Base64Encode(s, encoding::Base64::kRawURL);
}

std::shared_ptr<const http::Client> Transport(const std::shared_ptr<const http::Client>& t) {
  // Resolved at each request, not when a source is built, so a source without its own transport
  // picks up a default that was replaced later.
  return t ? t : DefaultTransport();
}

// A number, or a text holding one.
std::optional<int64_t> Seconds(const JsonDoc& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end()) return std::nullopt;
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    // Insisting on digits throughout keeps stoll from accepting just the front of a text such as
    // "12 hours". Signed numbers and dates are turned down as well, and the caller moves on to its
    // next choice.
    if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(s);
  }
  return std::nullopt;
}

// The token of an OAuth answer; the body is quoted in errors only for its
// error fields, never whole (it may hold a token).
Result<Token> ParseTokenAnswer(const http::Response& r, std::string_view what, TimePoint now) {
  auto doc = JsonDoc::parse(r.body, nullptr, false);
  if (r.status != 200) {
    std::string detail;
    if (doc.is_object()) {
      std::string code = doc.value("error", "");
      std::string desc = doc.value("error_description", "");
      if (doc.contains("error") && doc["error"].is_object()) {
        code = doc["error"].value("code", "");
        desc = doc["error"].value("message", "");
      }
      // With both parts present the detail reads "invalid_client: bad secret"; with one missing,
      // the other stands alone without the colon.
      detail = code.empty() ? desc : (desc.empty() ? code : code + ": " + desc);
    }
    if (detail.empty()) detail = "no error description";
    return Errorf("{}: token request failed with status {}: {}", what, r.status, detail);
  }
  // A 200 answer is not enough: a missing, non-string or empty token is an error here, so an empty
  // bearer header is not sent later.
  if (!doc.is_object() || !doc.contains("access_token") || !doc["access_token"].is_string() ||
      doc["access_token"].get_ref<const std::string&>().empty()) {
    return Errorf("{}: token answer holds no access_token", what);
  }
  Token t;
  t.access_token = doc["access_token"].get<std::string>();
  t.token_type = doc.value("token_type", "Bearer");
  t.resource = doc.value("resource", "");
  // An absolute expiry wins over a relative one because it doesn't depend on the local reading of
  // when the token was issued.
  if (auto on = Seconds(doc, "expires_on")) {
    t.expires_on = TimePoint(std::chrono::seconds(*on));
  } else if (auto in = Seconds(doc, "expires_in")) {
    // With 3600, the token expires an hour after now, and the Authorizer reuses it for about 55
    // minutes.
    t.expires_on = now + std::chrono::seconds(*in);
  } else {
    // Without a stated lifetime the expiry equals the Authorizer's own five-minute margin, so the
    // token serves the current request and the next one fetches again.
    t.expires_on = now + std::chrono::minutes(5);
  }
  return t;
}

// Posts a form to the tenant's token endpoint. The fields come from a callback run on every fetch,
// since a certificate assertion has to be signed anew with the current time.
class FormTokenSource : public TokenSource {
 public:
  FormTokenSource(OAuthConfig config, std::string what,
                  std::function<Result<std::vector<std::pair<std::string, std::string>>>(
                      const std::string& endpoint, TimePoint now)>
                      fields)
      : config_(std::move(config)), what_(std::move(what)), fields_(std::move(fields)) {}

  Result<Token> Fetch(const Context& ctx) override {
    // Read before the request goes out, so a relative lifetime is counted from slightly too early
    // and the computed expiry errs towards the early side.
    TimePoint now = ctx.GetClock().Now();
    std::string endpoint = config_.TokenEndpoint();
    // If the fields cannot be built, for instance because signing failed, the error returns before
    // any request is made.
    TQ_ASSIGN_OR_RETURN(auto fields, fields_(endpoint, now));
    http::Request req;
    req.method = "POST";
    req.url = endpoint;
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    req.body = http::EncodeForm(fields);
    req.context = ctx;
    auto r = Transport(config_.transport)->Do(req);
    // Covers only failures to get an answer. Answers with an error status go on to
    // ParseTokenAnswer, which extracts the reason.
    if (!r) return r.error().Wrap(what_ + ": token request failed");
    return ParseTokenAnswer(*r, what_, now);
  }

 private:
  OAuthConfig config_;
  std::string what_;
  std::function<Result<std::vector<std::pair<std::string, std::string>>>(const std::string&,
                                                                         TimePoint)>
      fields_;
};

std::string OpenSslError() { return "invalid or unreadable data"; }

Result<std::string> RandomHex(size_t bytes) {
  std::string buf(bytes, '\0');
  // RAND_bytes returns 1 on success only. The result is twice as long as the input count: 16 bytes
  // become 32 hex digits.
  if (RAND_bytes(reinterpret_cast<unsigned char*>(buf.data()), static_cast<int>(bytes)) != 1) {
    return Error("random source failed");
  }
  return encoding::HexEncode(buf);
}

// Asks the identity endpoint of the hosting platform for a token. The environment is read once, in
// the constructor, so later changes to the variables have no effect on an existing source.
class ManagedIdentitySource : public TokenSource {
 public:
  ManagedIdentitySource(std::string resource, std::string client_id, const os::EnvLookup& env,
                        std::shared_ptr<const http::Client> transport)
      : resource_(std::move(resource)), client_id_(std::move(client_id)), transport_(transport) {
    identity_endpoint_ = env("IDENTITY_ENDPOINT").value_or("");
    identity_header_ = env("IDENTITY_HEADER").value_or("");
    msi_endpoint_ = env("MSI_ENDPOINT").value_or("");
    msi_secret_ = env("MSI_SECRET").value_or("");
  }

  Result<Token> Fetch(const Context& ctx) override {
    http::Request req;
    req.context = ctx;
    http::QueryValues q{{"resource", {resource_}}};
    std::string base;
    // The three branches speak different protocols: each has its own api-version and header.
    // IDENTITY_ENDPOINT wins when both endpoint variables are set, and the instance metadata
    // service is the last resort.
    if (!identity_endpoint_.empty()) {
      base = identity_endpoint_;
      q["api-version"] = {"2019-08-01"};
      if (!client_id_.empty()) q["client_id"] = {client_id_};
      req.headers.Set("X-IDENTITY-HEADER", identity_header_);
    } else if (!msi_endpoint_.empty()) {
      base = msi_endpoint_;
      q["api-version"] = {"2017-09-01"};
      // This older protocol spells the parameter without an underscore, unlike the other two
      // branches.
      if (!client_id_.empty()) q["clientid"] = {client_id_};
      if (!msi_secret_.empty()) req.headers.Set("Secret", msi_secret_);
    } else {
      base = "http://169.254.169.254/metadata/identity/oauth2/token";
      q["api-version"] = {"2018-02-01"};
      if (!client_id_.empty()) q["client_id"] = {client_id_};
      // The metadata service rejects requests that lack this header.
      req.headers.Set("Metadata", "true");
    }
    // An endpoint from the environment may already carry a query, in which case the parameters are
    // appended with "&".
    req.url = base + (base.find('?') == std::string::npos ? "?" : "&") + http::EncodeQuery(q);
    auto r = Transport(transport_)->Do(req);
    if (!r) return r.error().Wrap("managed identity: token request failed");
    return ParseTokenAnswer(*r, "managed identity", ctx.GetClock().Now());
  }

 private:
  std::string resource_, client_id_;
  std::shared_ptr<const http::Client> transport_;
  std::string identity_endpoint_, identity_header_, msi_endpoint_, msi_secret_;
};

class CLISource : public TokenSource {
 public:
  CLISource(std::string resource, std::string az) : resource_(std::move(resource)), az_(az) {}
  Result<Token> Fetch(const Context&) override {
    os::Command c;
    c.argv = {az_.empty() ? std::string("az") : az_,
              "account",
              "get-access-token",
              "--resource",
              resource_,
              "-o",
              "json"};
    c.capture_stdout = c.capture_stderr = true;
    c.stdin_data = "";
    auto r = os::Run(c);
    // Here the command could not be run at all; the next check handles one that ran and reported
    // failure.
    if (!r) return r.error().Wrap("Invoking Azure CLI failed");
    if (!r->Success()) {
      // The CLI's own error output becomes the message, with trailing line breaks removed. If it
      // wrote nothing, the process status text is used instead.
      std::string err = r->err;
      while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
      if (err.empty()) err = os::StatusText(*r);
      return Errorf("Invoking Azure CLI failed with the following error: {}", err);
    }
    return ParseCLIToken(r->out);
  }

 private:
  std::string resource_, az_;
};

// Wraps a fixed token. The expiry a year ahead keeps the Authorizer from refetching constantly,
// and a refetch would return the same text with a new date.
class StaticSource : public TokenSource {
 public:
  explicit StaticSource(std::string token) : token_(std::move(token)) {}
  Result<Token> Fetch(const Context& ctx) override {
    return Token{token_, "Bearer", ctx.GetClock().Now() + std::chrono::hours(24 * 365), ""};
  }

 private:
  std::string token_;
};

}  // namespace

std::string OAuthConfig::TokenEndpoint() const {
  std::string a = authority;
  // Lets the authority come with or without its final slash: either way tenant "t1" ends in
  // "/t1/oauth2/token". The tenant is escaped so that it stays a single path segment.
  if (!a.empty() && a.back() != '/') a += '/';
  return a + http::PathEscape(tenant_id) + "/oauth2/token";
}

std::unique_ptr<TokenSource> NewClientSecretSource(OAuthConfig config, std::string client_id,
                                                   std::string secret, std::string resource) {
  // The callback captures copies because it runs on later fetches, long after this function's
  // parameters are gone.
  return std::make_unique<FormTokenSource>(
      std::move(config), "client secret",
      [client_id, secret, resource](const std::string&, TimePoint)
          -> Result<std::vector<std::pair<std::string, std::string>>> {
        return std::vector<std::pair<std::string, std::string>>{
            {"grant_type", "client_credentials"},
            {"client_id", client_id},
            {"client_secret", secret},
            {"resource", resource}};
      });
}

// Builds a JWT signed with the certificate's key, which proves possession of the key without
// sending it. The issuer and the subject are both the client id, and the audience is the token
// endpoint.
Result<std::string> MakeClientAssertion(std::string_view cert_der, std::string_view key_pem,
                                        std::string_view client_id, std::string_view audience,
                                        TimePoint now) {
  unsigned char sha1[SHA_DIGEST_LENGTH];
  // The SHA-1 digest of the DER certificate only tells the service which registered certificate to
  // check against; the signature itself uses SHA-256.
  SHA1(reinterpret_cast<const unsigned char*>(cert_der.data()), cert_der.size(), sha1);
  JsonDoc header = {{"alg", "RS256"},
                    {"typ", "JWT"},
                    {"x5t", B64Url(std::string_view(reinterpret_cast<char*>(sha1), sizeof sha1))}};
  // A fresh identifier makes each assertion distinct, even when two are made within the same
  // second.
  TQ_ASSIGN_OR_RETURN(std::string jti, RandomHex(16));
  // JWT times are whole seconds since the epoch. With now at 1000, nbf is 1000 and exp is 87400, a
  // day later.
  int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  JsonDoc claims = {{"aud", audience}, {"iss", client_id}, {"sub", client_id},
                    {"jti", jti},      {"nbf", secs},      {"exp", secs + 24 * 3600}};
  // The signature covers exactly these encoded bytes, so the same string must be used for signing
  // and for the final token; dumping the JSON again elsewhere would risk a mismatch.
  std::string signing_input = B64Url(header.dump()) + "." + B64Url(claims.dump());

  // The BIO reads the caller's memory without copying it, and the explicit length means the view
  // needs no terminating zero. It can be freed once the key has been parsed.
  BIO* bio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return Error("client certificate: cannot read the private key");
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  size_t len = 0;
  std::string sig;
  // Signing takes two calls: this one has no output buffer and only reports the largest possible
  // size in len.
  bool ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestSign(md, nullptr, &len,
                           reinterpret_cast<const unsigned char*>(signing_input.data()),
                           signing_input.size()) == 1;
  if (ok) {
    sig.resize(len);
    ok = EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                        reinterpret_cast<const unsigned char*>(signing_input.data()),
                        signing_input.size()) == 1;
    // The second call stores the actual length, which may be below the reported maximum; surplus
    // bytes would corrupt the encoded signature.
    sig.resize(len);
  }
  // Both objects are released before the result is looked at, so the failure path doesn't leak
  // them.
  EVP_MD_CTX_free(md);
  EVP_PKEY_free(key);
  if (!ok) return Error("client certificate: signing the assertion failed");
  return signing_input + "." + B64Url(sig);
}

// Unpacks the PKCS#12 file once, up front, so a bad file or password is reported here and not at
// the first token request. Only the DER certificate and the PEM key are kept for later fetches.
Result<std::unique_ptr<TokenSource>> NewClientCertificateSource(OAuthConfig config,
                                                                std::string client_id,
                                                                std::string_view pkcs12,
                                                                std::string_view password,
                                                                std::string resource) {
  // d2i_PKCS12 advances the pointer it is given, so it works on a separate variable.
  const unsigned char* p = reinterpret_cast<const unsigned char*>(pkcs12.data());
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(pkcs12.size()));
  if (!p12) return Errorf("client certificate: not a PKCS#12 file: {}", OpenSslError());
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // PKCS12_parse expects a zero-terminated password, which a string_view does not promise.
  std::string pass(password);
  int ok = PKCS12_parse(p12, pass.c_str(), &key, &cert, nullptr);
  PKCS12_free(p12);
  // Parsing can succeed and still leave out the key or the certificate, and both are needed. The
  // two free functions accept null, so whichever part was produced is released.
  if (ok != 1 || !key || !cert) {
    EVP_PKEY_free(key);
    X509_free(cert);
    return Error("client certificate: cannot decode the PKCS#12 file (wrong password?)");
  }
  unsigned char* der = nullptr;
  // Given a null output pointer, i2d_X509 allocates the buffer itself; it is copied into a string
  // and then returned through OPENSSL_free.
  int der_len = i2d_X509(cert, &der);
  std::string cert_der(reinterpret_cast<char*>(der), der_len > 0 ? der_len : 0);
  OPENSSL_free(der);
  // The key is turned into PEM text because the callback is stored in a std::function, whose
  // captures must be copyable; plain strings also spare it from managing OpenSSL ownership.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // The pointer refers to memory inside the BIO, so the text must be copied before BIO_free.
  long n = BIO_get_mem_data(bio, &data);
  std::string key_pem(data, n);
  BIO_free(bio);
  EVP_PKEY_free(key);
  X509_free(cert);
  std::unique_ptr<TokenSource> src = std::make_unique<FormTokenSource>(
      std::move(config), "client certificate",
      [client_id, cert_der, key_pem, resource](const std::string& endpoint, TimePoint now)
          -> Result<std::vector<std::pair<std::string, std::string>>> {
        // The endpoint serves as the audience, so the assertion names the same address the form is
        // posted to.
        TQ_ASSIGN_OR_RETURN(std::string assertion,
                            MakeClientAssertion(cert_der, key_pem, client_id, endpoint, now));
        return std::vector<std::pair<std::string, std::string>>{
            {"grant_type", "client_credentials"},
            {"client_id", client_id},
            {"client_assertion_type", "urn:ietf:params:oauth:client-assertion-type:jwt-bearer"},
            {"client_assertion", assertion},
            {"resource", resource}};
      });
  return src;
}

std::unique_ptr<TokenSource> NewUsernamePasswordSource(OAuthConfig config, std::string client_id,
                                                       std::string username, std::string password,
                                                       std::string resource) {
  return std::make_unique<FormTokenSource>(
      std::move(config), "user name and password",
      [client_id, username, password, resource](const std::string&, TimePoint)
          -> Result<std::vector<std::pair<std::string, std::string>>> {
        return std::vector<std::pair<std::string, std::string>>{{"grant_type", "password"},
                                                                {"client_id", client_id},
                                                                {"username", username},
                                                                {"password", password},
                                                                {"resource", resource}};
      });
}

std::unique_ptr<TokenSource> NewManagedIdentitySource(
    std::string resource, std::string client_id, const os::EnvLookup& env,
    std::shared_ptr<const http::Client> transport) {
  return std::make_unique<ManagedIdentitySource>(std::move(resource), std::move(client_id), env,
                                                 std::move(transport));
}

std::unique_ptr<TokenSource> NewCLISource(std::string resource, std::string az_path) {
  return std::make_unique<CLISource>(std::move(resource), std::move(az_path));
}

namespace {

// "2006-01-02 15:04:05" in local time, anything after it ignored (the CLI
// adds a fraction of a second).
bool ReadLocalDateTime(const std::string& s, std::tm* tm) {
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
  // The widths split the fixed layout, and a result of six means that every field was read. In
  // "2024-03-05 10:20:30.123456" reading stops at the fraction.
  if (std::sscanf(s.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &y, &mo, &d, &h, &mi, &sec) != 6) {
    return false;
  }
  // Seconds may run up to 61, the range C has traditionally allowed for leap seconds.
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 61) return false;
  // A field read with %2d may hold a sign, so "-5" parses as a number and has to be turned away
  // here.
  if (h < 0 || mi < 0 || sec < 0) return false;
  // struct tm counts years from 1900 and months from zero: March 2024 is stored as 124 and 2.
  tm->tm_year = y - 1900;
  tm->tm_mon = mo - 1;
  tm->tm_mday = d;
  tm->tm_hour = h;
  tm->tm_min = mi;
  tm->tm_sec = sec;
  // A negative value makes mktime work out whether daylight saving time applied on that date; a
  // fixed 0 could shift the expiry by an hour.
  tm->tm_isdst = -1;
  return true;
}

}  // namespace

Result<Token> ParseCLIToken(std::string_view json_text) {
  auto doc = JsonDoc::parse(json_text, nullptr, false);
  if (!doc.is_object()) return Error("Azure CLI: the answer is not a JSON object");
  auto at = doc.find("accessToken");
  if (at == doc.end() || !at->is_string() || at->get_ref<const std::string&>().empty()) {
    return Error("Azure CLI: the answer holds no accessToken");
  }
  Token t;
  t.access_token = at->get<std::string>();
  t.token_type = doc.value("tokenType", "Bearer");
  auto on = doc.find("expiresOn");
  // The local-time text is tried first. If it is present but unreadable the call fails, without
  // falling back to the numeric expires_on.
  if (on != doc.end() && on->is_string()) {
    std::tm tm{};
    const std::string& s = on->get_ref<const std::string&>();
    if (!ReadLocalDateTime(s, &tm)) return Errorf("Azure CLI: cannot read expiresOn {:?}", s);
    std::time_t local = std::mktime(&tm);
    // mktime reports a time it cannot represent as -1.
    if (local == static_cast<std::time_t>(-1)) return Errorf("Azure CLI: bad expiresOn {:?}", s);
    t.expires_on = std::chrono::system_clock::from_time_t(local);
  } else if (auto secs = Seconds(doc, "expires_on")) {
    t.expires_on = TimePoint(std::chrono::seconds(*secs));
  } else {
    // Unlike an OAuth answer, CLI output without an expiry gets no assumed lifetime.
    return Error("Azure CLI: the answer holds no expiresOn");
  }
  return t;
}

Result<Token> Authorizer::GetToken(const Context& ctx) {
  // Held during the fetch as well, so callers arriving together wait for one request and then
  // share its token instead of each starting their own.
  std::lock_guard lock(mu_);
  TimePoint now = ctx.GetClock().Now();
  // The five-minute margin keeps a token from running out while a request is under way. One that
  // expires at 12:00 is reused up to, but not including, 11:55.
  if (token_ && token_->expires_on - std::chrono::minutes(5) > now) return *token_;
  // A failed fetch returns here and leaves the cached token as it was; the failure isn't
  // remembered, so the next call tries again.
  TQ_ASSIGN_OR_RETURN(Token t, source_->Fetch(ctx));
  token_ = t;
  return t;
}

Result<void> Authorizer::Authorize(const Context& ctx, http::Request& request) {
  // On failure the request is left without a new header and the error goes to the caller.
  TQ_ASSIGN_OR_RETURN(Token t, GetToken(ctx));
  request.headers.Set("Authorization", "Bearer " + t.access_token);
  return Ok();
}

AuthorizerPtr NewBearerAuthorizer(std::string token) {
  return std::make_shared<Authorizer>(std::make_shared<StaticSource>(std::move(token)));
}

// Picks the first complete set of credentials: client secret, then certificate, then user name
// with password, and otherwise managed identity. The resource comes from the argument, then
// AZURE_AD_RESOURCE, then the cloud's token audience.
Result<AuthorizerPtr> NewAuthorizerFromEnvironment(std::string resource, const os::EnvLookup& env) {
  auto get = [&](const char* name) { return env(name).value_or(""); };
  TQ_ASSIGN_OR_RETURN(Environment cloud, EnvironmentFromSettings(env));
  if (resource.empty()) resource = get("AZURE_AD_RESOURCE");
  if (resource.empty()) resource = cloud.token_audience;
  // The null transport makes the source use the shared default one.
  OAuthConfig oauth{cloud.active_directory_endpoint, get("AZURE_TENANT_ID"), nullptr};
  std::string client_id = get("AZURE_CLIENT_ID");
  std::shared_ptr<TokenSource> src;
  if (!get("AZURE_CLIENT_SECRET").empty()) {
    src = NewClientSecretSource(oauth, client_id, get("AZURE_CLIENT_SECRET"), resource);
  } else if (std::string path = get("AZURE_CERTIFICATE_PATH"); !path.empty()) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    // Once a certificate path is set, an unreadable file is an error; the later kinds of
    // credentials are not tried.
    if (!f) return Errorf("failed to read the certificate file ({})", path);
    std::string data;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
    std::fclose(f);
    TQ_ASSIGN_OR_RETURN(auto cert,
                        NewClientCertificateSource(oauth, client_id, data,
                                                   get("AZURE_CERTIFICATE_PASSWORD"), resource));
    src = std::move(cert);
  } else if (!get("AZURE_USERNAME").empty() && !get("AZURE_PASSWORD").empty()) {
    // Reached only when both variables are filled; a user name without a password goes on to
    // managed identity.
    src = NewUsernamePasswordSource(oauth, client_id, get("AZURE_USERNAME"), get("AZURE_PASSWORD"),
                                    resource);
  } else {
    // The same lookup is passed along, so a substituted environment also governs which identity
    // endpoint is used.
    src = NewManagedIdentitySource(resource, client_id, env);
  }
  return std::make_shared<Authorizer>(std::move(src));
}

Result<AuthorizerPtr> NewAuthorizerFromCLI(std::string resource) {
  // The default is the public cloud's endpoint; AZURE_ENVIRONMENT is not consulted here, so other
  // clouds need an explicit resource.
  if (resource.empty()) resource = PublicCloud().resource_manager_endpoint;
  return std::make_shared<Authorizer>(std::shared_ptr<TokenSource>(NewCLISource(resource)));
}

}  // namespace tq::azure
