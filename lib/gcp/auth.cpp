/*
 * Gets OAuth access tokens for Google Cloud from service account keys, user refresh tokens,
 * external accounts, impersonation or the metadata server. FindDefaultCredentials chooses where
 * credentials come from, and CredentialsFromJSON turns a credentials file into the token source
 * its type calls for. Apart from the static source, the factories wrap their source in a
 * ReuseSource, so the classes that talk to a server fetch on every call and leave caching to the
 * wrapper. Answers of token endpoints and the metadata server pass through ParseTokenAnswer, those
 * of impersonation through ImpersonateToken, and failures travel back as Result errors.
 */
#include "lib/gcp/auth.h"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "lib/base/clock.h"
#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/http/url.h"
#include "lib/os/home.h"

namespace tq::gcp {
namespace {

// Tokens count as expired this long before their real expiry, so that one handed out now does not
// run out on its way to the server. A token expiring at 12:00:00 is refused from 11:59:50 on.
constexpr auto kExpiryMargin = std::chrono::seconds(10);

// Without a lookup function the process environment is read. An unset variable comes back as an
// empty string, so callers treat unset and empty alike.
std::string Env(const os::EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env ? env(name) : os::LookupEnv(name);
  return v.value_or("");
}

const http::Client& HttpOf(const AuthTransport& t) {
  // Made once, on first use, and deliberately never deleted, so the reference stays good even
  // while other static objects are being destroyed at exit.
  static const http::Client* fallback = new http::Client();
  return t.http ? *t.http : *fallback;
}

// A missing key and a value that is not a string both give an empty string, so callers need only
// one check: {"type": 5} reads like a file with no type.
std::string Field(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Hands out the same token on every call and does not look at its expiry.
class StaticSource : public TokenSource {
 public:
  explicit StaticSource(Token t) : token_(std::move(t)) {}
  Result<Token> GetToken(const Context&) override { return token_; }

 private:
  Token token_;
};

// Caches the last token of another source and asks that source again only once Token::Valid turns
// the cached one down.
class ReuseSource : public TokenSource {
 public:
  explicit ReuseSource(TokenSourcePtr src) : src_(std::move(src)) {}
  Result<Token> GetToken(const Context& ctx) override {
    // The lock is held during the fetch as well: threads that arrive meanwhile wait and then find
    // the new token, instead of each starting a request of their own.
    std::lock_guard<std::mutex> lock(mu_);
    if (token_ && token_->Valid(ctx.GetClock().Now())) return *token_;
    // On failure this returns before token_ is touched, so an error is not cached and the next
    // call tries again.
    TQ_ASSIGN_OR_RETURN(Token t, src_->GetToken(ctx));
    token_ = t;
    return t;
  }

 private:
  TokenSourcePtr src_;
  std::mutex mu_;
  // Guarded by mu_; empty until the first successful fetch.
  std::optional<Token> token_;
};

// Reads a token endpoint's answer ({access_token, token_type, expires_in}).
Result<Token> ParseTokenAnswer(const Context& ctx, const http::Response& resp,
                               std::string_view what) {
  // Parsing with exceptions turned off yields a discarded value for malformed text, which fails
  // the is_object() checks below. The body is parsed before the status is judged because failed
  // grants carry their reason as JSON too.
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (resp.status < 200 || resp.status > 299) {
    std::string detail;
    if (doc.is_object()) {
      detail = Field(doc, "error");
      std::string desc = Field(doc, "error_description");
      // Joins the two fields with one blank when both are there: "invalid_grant" and "Token
      // expired" give "invalid_grant Token expired".
      if (!desc.empty()) detail += (detail.empty() ? "" : " ") + desc;
    }
    // Only the OAuth error fields: the body of a failed grant is not shown.
    return Errorf("oauth2: cannot fetch token from {}: {}{}{}", what, resp.status,
                  detail.empty() ? "" : ": ", detail);
  }
  if (!doc.is_object()) return Errorf("oauth2: cannot parse token answer from {}", what);
  Token t;
  t.access_token = Field(doc, "access_token");
  t.token_type = Field(doc, "token_type");
  if (t.access_token.empty()) return Errorf("oauth2: server response missing access_token");
  // Turns the relative lifetime into a point in time on the context's clock: 3600 received at
  // 12:00:00 expires at 13:00:00. If the field is missing, not a number or not positive, expiry
  // stays unset, and Token::Valid then accepts the token without a time limit.
  auto exp = doc.find("expires_in");
  if (exp != doc.end() && exp->is_number() && exp->get<double>() > 0) {
    t.expiry = ctx.GetClock().Now() + std::chrono::seconds(exp->get<int64_t>());
  }
  return t;
}

// Sends the fields as a form and reads the answer as a token; the URL also names the endpoint in
// error texts.
Result<Token> PostForm(const Context& ctx, const AuthTransport& t, const std::string& url,
                       const std::vector<std::pair<std::string, std::string>>& fields) {
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
  req.body = http::EncodeForm(fields);
  req.context = ctx;
  TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(t).Do(req));
  return ParseTokenAnswer(ctx, resp, url);
}

// Trades a self-signed assertion for an access token. The scopes travel inside the assertion as a
// claim, so the form has no scope field. Each call signs anew, because an assertion carries its
// own issue and expiry times.
class JWTSource : public TokenSource {
 public:
  JWTSource(CredentialsFile key, std::vector<std::string> scopes, AuthTransport t)
      : key_(std::move(key)), scopes_(std::move(scopes)), t_(std::move(t)) {}
  Result<Token> GetToken(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(std::string assertion,
                        MakeJWTAssertion(key_, scopes_, ctx.GetClock().Now()));
    return PostForm(
        ctx, t_, key_.token_uri,
        {{"grant_type", "urn:ietf:params:oauth:grant-type:jwt-bearer"}, {"assertion", assertion}});
  }

 private:
  CredentialsFile key_;
  std::vector<std::string> scopes_;
  AuthTransport t_;
};

// Trades the user's refresh token for an access token. No scope is sent, so the token covers what
// the user granted originally.
class RefreshSource : public TokenSource {
 public:
  RefreshSource(CredentialsFile user, AuthTransport t) : user_(std::move(user)), t_(std::move(t)) {}
  Result<Token> GetToken(const Context& ctx) override {
    return PostForm(ctx, t_, user_.token_uri,
                    {{"client_id", user_.client_id},
                     {"client_secret", user_.client_secret},
                     {"grant_type", "refresh_token"},
                     {"refresh_token", user_.refresh_token}});
  }

 private:
  CredentialsFile user_;
  AuthTransport t_;
};

class MetadataSource : public TokenSource {
 public:
  MetadataSource(std::vector<std::string> scopes, AuthTransport t)
      : scopes_(std::move(scopes)), t_(std::move(t)) {}
  Result<Token> GetToken(const Context& ctx) override {
    std::string suffix = "instance/service-accounts/default/token";
    // The scopes are joined with commas and then escaped together as one query value. Without
    // scopes the parameter is left out and the server decides.
    if (!scopes_.empty()) suffix += "?scopes=" + http::QueryEscape(strings::Join(scopes_, ","));
    http::Request req;
    req.url = "http://" + MetadataHost(t_.env) + "/computeMetadata/v1/" + suffix;
    // The metadata server rejects requests that lack this header.
    req.headers.Set("Metadata-Flavor", "Google");
    req.context = ctx;
    TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(t_).Do(req));
    return ParseTokenAnswer(ctx, resp, "the metadata server");
  }

 private:
  std::vector<std::string> scopes_;
  AuthTransport t_;
};

constexpr std::string_view kExternalPrefix = "oauth2/google/externalaccount: ";

// The subject token of an external account, from its file or URL.
Result<std::string> SubjectToken(const Context& ctx, const AuthTransport& t,
                                 const std::string& source_json) {
  nlohmann::json cs = nlohmann::json::parse(source_json, nullptr, false);
  if (!cs.is_object()) return Errorf("{}missing credential_source", kExternalPrefix);
  std::string raw, what;
  // When a source names both a file and a URL, the file wins and the URL is not requested.
  if (std::string file = Field(cs, "file"); !file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return Errorf("{}failed to open credential file {:?}", kExternalPrefix, file);
    std::ostringstream ss;
    ss << in.rdbuf();
    raw = ss.str();
    what = "file";
  } else if (std::string url = Field(cs, "url"); !url.empty()) {
    http::Request req;
    req.url = url;
    req.context = ctx;
    // Headers the credentials ask for are copied to the request; entries whose value is not a
    // string are skipped.
    if (auto h = cs.find("headers"); h != cs.end() && h->is_object()) {
      for (auto it = h->begin(); it != h->end(); ++it)
        if (it->is_string()) req.headers.Set(it.key(), it->get<std::string>());
    }
    TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(t).Do(req));
    if (resp.status < 200 || resp.status > 299) {
      return Errorf("{}status code {} from the credential source URL", kExternalPrefix,
                    resp.status);
    }
    raw = resp.body;
    what = "URL";
  } else {
    return Errorf(
        "{}the credential source must name a file or a URL (executable and AWS sources are not "
        "supported)",
        kExternalPrefix);
  }
  // A missing format becomes an empty object and thus an empty type, which is handled as "text":
  // the content itself is the token.
  nlohmann::json format = cs.value("format", nlohmann::json::object());
  std::string type = format.is_object() ? Field(format, "type") : "";
  if (type.empty() || type == "text") return raw;
  if (type != "json")
    return Errorf("{}invalid credential_source format {:?}", kExternalPrefix, type);
  // For "json" the token is one field of the content: with subject_token_field_name "id_token",
  // the content {"id_token": "abc"} yields "abc".
  std::string field = Field(format, "subject_token_field_name");
  nlohmann::json doc = nlohmann::json::parse(raw, nullptr, false);
  if (!doc.is_object()) {
    return Errorf("{}failed to unmarshal subject token {}", kExternalPrefix, what);
  }
  std::string token = Field(doc, field.c_str());
  if (token.empty()) {
    return Errorf("{}provided subject_token_field_name not found in credentials", kExternalPrefix);
  }
  return token;
}

// POST of IAM Credentials' generateAccessToken with `bearer`.
Result<Token> ImpersonateToken(const Context& ctx, const AuthTransport& t, const std::string& url,
                               const Token& bearer, const std::vector<std::string>& scopes,
                               const std::vector<std::string>& delegates, int64_t lifetime) {
  // The API takes the lifetime as a string of seconds with a unit, so 3600 is sent as "3600s".
  nlohmann::json body = {{"lifetime", fmt::format("{}s", lifetime)}, {"scope", scopes}};
  if (!delegates.empty()) body["delegates"] = delegates;
  http::Request req;
  req.method = "POST";
  req.url = url;
  req.headers.Set("Content-Type", "application/json");
  // The bearer token only authorizes this call; the token returned belongs to the service account
  // named in the URL.
  req.headers.Set("Authorization", bearer.AuthorizationValue());
  req.body = body.dump();
  req.context = ctx;
  TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(t).Do(req));
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (resp.status < 200 || resp.status > 299) {
    // As with token endpoints, only the message field of an error answer is passed on, not the
    // body.
    std::string message;
    if (doc.is_object() && doc.contains("error") && doc["error"].is_object())
      message = Field(doc["error"], "message");
    return Errorf("impersonate: status code {}{}{}", resp.status, message.empty() ? "" : ": ",
                  message);
  }
  // This answer cannot go through ParseTokenAnswer: its fields are accessToken and expireTime, and
  // the expiry is an absolute timestamp instead of a number of seconds.
  if (!doc.is_object() || Field(doc, "accessToken").empty()) {
    return Error("impersonate: unable to parse the generateAccessToken answer");
  }
  Token tok;
  tok.access_token = Field(doc, "accessToken");
  tok.token_type = "Bearer";
  // A missing or unreadable expireTime does not fail the call; the token is returned without an
  // expiry.
  if (auto exp = ParseRFC3339(Field(doc, "expireTime")); exp) tok.expiry = TimePoint(*exp);
  return tok;
}

// Works in up to three steps: read the subject token from its file or URL, exchange it at
// token_url for an access token and, if an impersonation URL is set, use that token to get one for
// the service account. The subject token is read again on every fetch, so a file renewed in the
// meantime is picked up.
class ExternalAccountSource : public TokenSource {
 public:
  ExternalAccountSource(CredentialsFile f, std::vector<std::string> scopes, AuthTransport t)
      : f_(std::move(f)), scopes_(std::move(scopes)), t_(std::move(t)) {}
  Result<Token> GetToken(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(std::string subject, SubjectToken(ctx, t_, f_.credential_source));
    const bool impersonate = !f_.service_account_impersonation_url.empty();
    std::vector<std::pair<std::string, std::string>> form = {
        {"audience", f_.audience},
        {"grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"},
        {"requested_token_type", "urn:ietf:params:oauth:token-type:access_token"},
        {"scope", impersonate ? std::string(kCloudPlatformScope) : strings::Join(scopes_, " ")},
        {"subject_token", subject},
        {"subject_token_type", f_.subject_token_type}};
    // The user project is sent only when no client id identifies the caller. Inserting at index 2,
    // after audience and grant_type, keeps the form fields in alphabetical order.
    if (!f_.workforce_pool_user_project.empty() && f_.client_id.empty()) {
      form.insert(
          form.begin() + 2,
          {"options", nlohmann::json{{"userProject", f_.workforce_pool_user_project}}.dump()});
    }
    http::Request req;
    req.method = "POST";
    req.url = f_.token_url;
    req.headers.Set("Content-Type", "application/x-www-form-urlencoded");
    // A client id switches on HTTP Basic authentication with "id:secret"; without one the exchange
    // is sent unauthenticated.
    if (!f_.client_id.empty()) {
      req.headers.Set("Authorization",
                      "Basic " + encoding::Base64Encode(f_.client_id + ":" + f_.client_secret));
    }
    req.body = http::EncodeForm(form);
    req.context = ctx;
    TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(t_).Do(req));
    TQ_ASSIGN_OR_RETURN(Token sts, ParseTokenAnswer(ctx, resp, f_.token_url));
    if (!impersonate) return sts;
    return ImpersonateToken(ctx, t_, f_.service_account_impersonation_url, sts, scopes_, {},
                            f_.token_lifetime_seconds);
  }

 private:
  CredentialsFile f_;
  std::vector<std::string> scopes_;
  AuthTransport t_;
};

// Fetches a token from source_ and uses it to ask for one of the target service account. source_
// has its own cache, so renewing the outer token need not renew the inner one.
class ImpersonatedSource : public TokenSource {
 public:
  ImpersonatedSource(CredentialsFile f, std::vector<std::string> scopes, TokenSourcePtr source,
                     AuthTransport t)
      : f_(std::move(f)),
        scopes_(std::move(scopes)),
        source_(std::move(source)),
        t_(std::move(t)) {}
  Result<Token> GetToken(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Token base, source_->GetToken(ctx));
    return ImpersonateToken(ctx, t_, f_.service_account_impersonation_url, base, scopes_,
                            f_.delegates, f_.token_lifetime_seconds);
  }

 private:
  CredentialsFile f_;
  std::vector<std::string> scopes_;
  TokenSourcePtr source_;
  AuthTransport t_;
};

// Returns the raw RSA signature over the SHA-256 digest of data. Callers must check *ok before
// using the result, because a failed second signing call can leave a buffer of zero bytes in it.
// The key is borrowed and not freed here.
std::string SignRS256(EVP_PKEY* key, std::string_view data, bool* ok) {
  *ok = false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig;
  size_t len = 0;
  // Signing takes two calls: the one without a buffer reports the largest possible size, the
  // second writes the signature and sets len to the real size, to which the string is then cut.
  if (md && EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 &&
      EVP_DigestSign(md, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) == 1) {
    sig.resize(len);
    if (EVP_DigestSign(md, reinterpret_cast<unsigned char*>(sig.data()), &len,
                       reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1) {
      sig.resize(len);
      *ok = true;
    }
  }
  // Reached on success and failure alike; freeing a null context does nothing.
  EVP_MD_CTX_free(md);
  return sig;
}

Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("open {}: no such file or not readable", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Tests by opening the file, so one that exists but cannot be read counts as absent.
bool FileExists(const std::string& path) {
  std::ifstream in(path);
  return static_cast<bool>(in);
}

}  // namespace

bool Token::Valid(TimePoint now) const {
  if (access_token.empty()) return false;
  // A token without an expiry stays valid. The comparison is strict: exactly at the start of the
  // margin the token is already refused.
  return !expiry || *expiry - kExpiryMargin > now;
}

std::string Token::AuthorizationValue() const {
  // An answer may leave out the type, and Bearer is then assumed. Types other than bearer keep the
  // spelling they came with.
  std::string type = token_type.empty() ? "Bearer" : token_type;
  // Servers answer "bearer" in lower case; the header wants the scheme name.
  if (strings::EqualFold(type, "bearer")) type = "Bearer";
  return type + " " + access_token;
}

TokenSourcePtr StaticTokenSource(Token token) {
  return std::make_shared<StaticSource>(std::move(token));
}

TokenSourcePtr ReuseTokenSource(TokenSourcePtr source) {
  return std::make_shared<ReuseSource>(std::move(source));
}

// Reads the fields of all credential types into one struct and checks only that the text is a JSON
// object. Missing fields stay empty; whether a required one is there is decided by the code that
// builds the source for the type.
Result<CredentialsFile> ParseCredentialsFile(std::string_view json) {
  nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
  if (!doc.is_object()) return Error("google: credentials are not a JSON object");
  CredentialsFile f;
  f.type = Field(doc, "type");
  f.project_id = Field(doc, "project_id");
  f.private_key_id = Field(doc, "private_key_id");
  f.private_key = Field(doc, "private_key");
  f.client_email = Field(doc, "client_email");
  f.client_id = Field(doc, "client_id");
  f.client_secret = Field(doc, "client_secret");
  f.refresh_token = Field(doc, "refresh_token");
  f.token_uri = Field(doc, "token_uri");
  f.quota_project_id = Field(doc, "quota_project_id");
  // Set before the struct is used, so the refresh request and the JWT's "aud" claim have an
  // endpoint even when the file names none.
  if (f.token_uri.empty()) f.token_uri = kDefaultTokenURI;
  f.audience = Field(doc, "audience");
  f.subject_token_type = Field(doc, "subject_token_type");
  f.token_url = Field(doc, "token_url");
  f.workforce_pool_user_project = Field(doc, "workforce_pool_user_project");
  f.service_account_impersonation_url = Field(doc, "service_account_impersonation_url");
  // Nested objects are kept as JSON text and parsed again where they are needed: credential_source
  // on each fetch, source_credentials when the impersonated source is built.
  if (auto cs = doc.find("credential_source"); cs != doc.end() && cs->is_object())
    f.credential_source = cs->dump();
  if (auto sc = doc.find("source_credentials"); sc != doc.end() && sc->is_object())
    f.source_credentials = sc->dump();
  if (auto d = doc.find("delegates"); d != doc.end() && d->is_array()) {
    for (const auto& x : *d)
      if (x.is_string()) f.delegates.push_back(x.get<std::string>());
  }
  if (auto imp = doc.find("service_account_impersonation"); imp != doc.end() && imp->is_object()) {
    auto life = imp->find("token_lifetime_seconds");
    // Only an integer replaces the lifetime that CredentialsFile starts out with.
    if (life != imp->end() && life->is_number_integer()) {
      f.token_lifetime_seconds = life->get<int64_t>();
    }
  }
  return f;
}

Result<std::string> MakeJWTAssertion(const CredentialsFile& key,
                                     const std::vector<std::string>& scopes, TimePoint now) {
  // The BIO reads the key text in place without copying it, so key must outlive it. The parsed
  // pkey is independent of the BIO, which can therefore be freed right after the read, even when
  // that failed.
  BIO* bio = BIO_new_mem_buf(key.private_key.data(), static_cast<int>(key.private_key.size()));
  EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (pkey == nullptr) return Error("google: private key of the credentials cannot be read");
  // Times in a JWT are whole seconds since the epoch, and the assertion lasts one hour: iat
  // 1700000000 gives exp 1700003600.
  const int64_t iat =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  // ordered_json writes the keys in the order given here, where the plain json type would sort
  // them.
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key.private_key_id.empty()) header["kid"] = key.private_key_id;
  nlohmann::ordered_json claims = {{"iss", key.client_email},
                                   {"scope", strings::Join(scopes, " ")},
                                   {"aud", key.token_uri},
                                   {"exp", iat + 3600},
                                   {"iat", iat}};
  // A JWT is signed over its encoded header and claims joined by a dot, in the URL alphabet
  // without padding. The same string must open the final result, since the server verifies the
  // signature against exactly those characters.
  std::string signing = encoding::Base64Encode(header.dump(), encoding::Base64::kRawURL) + "." +
                        encoding::Base64Encode(claims.dump(), encoding::Base64::kRawURL);
  bool ok = false;
  std::string sig = SignRS256(pkey, signing, &ok);
  // Freed before ok is looked at, so the error return does not leak the key.
  EVP_PKEY_free(pkey);
  if (!ok) return Error("google: signing the token request failed");
  return signing + "." + encoding::Base64Encode(sig, encoding::Base64::kRawURL);
}

// Missing fields are reported here, before a request is made. Whether the key text can be parsed
// shows only at the first GetToken, when it is used for signing.
Result<TokenSourcePtr> JWTTokenSource(CredentialsFile key, std::vector<std::string> scopes,
                                      AuthTransport transport) {
  if (key.client_email.empty()) return Error("google: credentials have no client_email");
  if (key.private_key.empty()) return Error("google: credentials have no private_key");
  return ReuseTokenSource(
      std::make_shared<JWTSource>(std::move(key), std::move(scopes), std::move(transport)));
}

TokenSourcePtr RefreshTokenSource(CredentialsFile user, AuthTransport transport) {
  return ReuseTokenSource(std::make_shared<RefreshSource>(std::move(user), std::move(transport)));
}

Result<TokenSourcePtr> ExternalAccountTokenSource(CredentialsFile file,
                                                  std::vector<std::string> scopes,
                                                  AuthTransport transport) {
  if (file.audience.empty()) return Errorf("{}missing audience", kExternalPrefix);
  if (file.subject_token_type.empty()) {
    return Errorf("{}missing subject_token_type", kExternalPrefix);
  }
  // Unlike token_uri, this URL gets no default from ParseCredentialsFile, so a file without it is
  // rejected.
  if (file.token_url.empty()) return Errorf("{}missing token_url", kExternalPrefix);
  if (file.credential_source.empty()) {
    return Errorf("{}missing credential_source", kExternalPrefix);
  }
  return ReuseTokenSource(std::make_shared<ExternalAccountSource>(
      std::move(file), std::move(scopes), std::move(transport)));
}

Result<TokenSourcePtr> ImpersonatedTokenSource(CredentialsFile file,
                                               std::vector<std::string> scopes,
                                               AuthTransport transport) {
  if (file.service_account_impersonation_url.empty()) {
    return Error("google: impersonated credentials have no service_account_impersonation_url");
  }
  if (file.source_credentials.empty()) {
    return Error("google: impersonated credentials have no source_credentials");
  }
  // Parsed here only to look at the type. Refusing an impersonated source limits the nesting to
  // one level and ends the mutual recursion with CredentialsFromJSON, which parses the same text
  // again below.
  TQ_ASSIGN_OR_RETURN(CredentialsFile source, ParseCredentialsFile(file.source_credentials));
  if (source.type == "impersonated_service_account") {
    return Error("google: impersonated credentials cannot have impersonated source credentials");
  }
  // The source asks with the scope IAM Credentials needs.
  TQ_ASSIGN_OR_RETURN(
      Credentials base,
      CredentialsFromJSON(file.source_credentials, {std::string(kCloudPlatformScope)}, transport));
  // transport was handed to CredentialsFromJSON as a copy because it is still needed here. The
  // base credentials give up only their token source; their project id and JSON are dropped.
  return ReuseTokenSource(std::make_shared<ImpersonatedSource>(
      std::move(file), std::move(scopes), std::move(base.token_source), std::move(transport)));
}

TokenSourcePtr MetadataTokenSource(std::vector<std::string> scopes, AuthTransport transport) {
  return ReuseTokenSource(
      std::make_shared<MetadataSource>(std::move(scopes), std::move(transport)));
}

std::string MetadataHost(const os::EnvLookup& env) {
  std::string host = Env(env, "GCE_METADATA_HOST");
  return host.empty() ? "169.254.169.254" : host;
}

// Returns the body unchanged for a path below computeMetadata/v1/, such as "project/project-id".
// Only status 200 is accepted, whereas the token requests take the whole 2xx range.
Result<std::string> MetadataGet(const Context& ctx, std::string_view suffix,
                                const AuthTransport& transport) {
  http::Request req;
  req.url = "http://" + MetadataHost(transport.env) + "/computeMetadata/v1/" + std::string(suffix);
  req.headers.Set("Metadata-Flavor", "Google");
  req.context = ctx;
  TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(transport).Do(req));
  if (resp.status != 200) {
    return Errorf("metadata: GET {}: status {}", suffix, resp.status);
  }
  return resp.body;
}

Result<Credentials> CredentialsFromJSON(std::string_view json, std::vector<std::string> scopes,
                                        AuthTransport transport) {
  TQ_ASSIGN_OR_RETURN(CredentialsFile f, ParseCredentialsFile(json));
  Credentials c;
  // Copied before f is moved into one of the sources below. It stays empty when the file names no
  // project.
  c.project_id = f.project_id;
  c.json = std::string(json);
  if (f.type == "service_account") {
    TQ_ASSIGN_OR_RETURN(c.token_source,
                        JWTTokenSource(std::move(f), std::move(scopes), std::move(transport)));
  } else if (f.type == "authorized_user") {
    // Checked here because RefreshTokenSource returns a plain pointer and cannot report an error.
    // The scopes are not used for this type.
    if (f.refresh_token.empty()) return Error("google: credentials have no refresh_token");
    c.token_source = RefreshTokenSource(std::move(f), std::move(transport));
  } else if (f.type == "external_account") {
    TQ_ASSIGN_OR_RETURN(c.token_source, ExternalAccountTokenSource(std::move(f), std::move(scopes),
                                                                   std::move(transport)));
  } else if (f.type == "impersonated_service_account") {
    TQ_ASSIGN_OR_RETURN(c.token_source, ImpersonatedTokenSource(std::move(f), std::move(scopes),
                                                                std::move(transport)));
  } else if (f.type.empty()) {
    return Error("google: credentials file has no type");
  } else {
    return Errorf("google: unknown credential type: {:?}", f.type);
  }
  return c;
}

// The separator and the default directory follow os_name, not the system the code runs on. For
// "linux" and the home directory /home/u the result is
// /home/u/.config/gcloud/application_default_credentials.json. CLOUDSDK_CONFIG, when set, replaces
// the directory on either system.
std::string WellKnownFile(std::string_view os_name, const os::EnvLookup& env) {
  constexpr std::string_view kFile = "application_default_credentials.json";
  const bool windows = os_name == "windows";
  const char sep = windows ? '\\' : '/';
  std::string dir = Env(env, "CLOUDSDK_CONFIG");
  if (dir.empty()) {
    if (windows) {
      dir = Env(env, "APPDATA") + "\\gcloud";
    } else {
      std::string home = os::PosixHomeDir(env ? env : os::ProcessEnv());
      dir = home + "/.config/gcloud";
    }
  }
  return dir + sep + std::string(kFile);
}

// Tries the file named by the environment, then the well-known file, then the metadata server, and
// stops at the first that is present. A file that is present but unusable is an error and does not
// lead on to the next place, so a broken configuration is not hidden behind another identity.
Result<Credentials> FindDefaultCredentials(const Context& ctx, const FindOptions& options) {
  const os::EnvLookup& env = options.transport.env;
  if (std::string path = Env(env, "GOOGLE_APPLICATION_CREDENTIALS"); !path.empty()) {
    auto text = ReadWhole(path);
    if (!text) {
      return text.error().Wrap(
          fmt::format("google: error getting credentials using GOOGLE_APPLICATION_CREDENTIALS "
                      "environment variable"));
    }
    auto c = CredentialsFromJSON(*text, options.scopes, options.transport);
    if (!c) return c.error().Wrap(fmt::format("google: error getting credentials from {}", path));
    return c;
  }
#ifdef _WIN32
  std::string well_known = WellKnownFile("windows", env);
#else
  std::string well_known = WellKnownFile("linux", env);
#endif
  if (FileExists(well_known)) {
    TQ_ASSIGN_OR_RETURN(std::string text, ReadWhole(well_known));
    auto c = CredentialsFromJSON(text, options.scopes, options.transport);
    if (!c)
      return c.error().Wrap(fmt::format("google: error getting credentials from {}", well_known));
    return c;
  }
  // A configured metadata host is taken as proof enough, and no probe is sent.
  bool on_gce = !Env(env, "GCE_METADATA_HOST").empty();
  if (!on_gce && options.probe_metadata) {
    http::Request req;
    req.url = "http://" + MetadataHost(env) + "/";
    req.headers.Set("Metadata-Flavor", "Google");
    req.context = ctx;
    // Short limits, because off Google Cloud the address may not answer at all: at most 1 second
    // to connect and 1.5 seconds in total.
    req.timeout = std::chrono::milliseconds(1500);
    req.connect_timeout = std::chrono::milliseconds(1000);
    auto resp = HttpOf(options.transport).Do(req);
    // A failed request just means there is no metadata server. The header must come back in the
    // answer, since some other machine could reply at that address; the status is not looked at.
    on_gce = resp && resp->headers.Value("Metadata-Flavor") == "Google";
  }
  if (on_gce) {
    Credentials c;
    c.token_source = MetadataTokenSource(options.scopes, options.transport);
    // The project id is optional: if it cannot be read, the credentials are returned without it.
    if (auto project = MetadataGet(ctx, "project/project-id", options.transport)) {
      c.project_id = *project;
    }
    return c;
  }
  return Error(ErrNoDefaultCredentials);
}

}  // namespace tq::gcp
