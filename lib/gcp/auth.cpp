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
#include "lib/http/url.h"
#include "lib/os/home.h"

namespace tq::gcp {
namespace {

constexpr auto kExpiryMargin = std::chrono::seconds(10);

std::string Env(const os::EnvLookup& env, std::string_view name) {
  std::optional<std::string> v = env ? env(name) : os::LookupEnv(name);
  return v.value_or("");
}

const http::Client& HttpOf(const AuthTransport& t) {
  static const http::Client* fallback = new http::Client();
  return t.http ? *t.http : *fallback;
}

std::string Field(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

class StaticSource : public TokenSource {
 public:
  explicit StaticSource(Token t) : token_(std::move(t)) {}
  Result<Token> GetToken(const Context&) override { return token_; }

 private:
  Token token_;
};

class ReuseSource : public TokenSource {
 public:
  explicit ReuseSource(TokenSourcePtr src) : src_(std::move(src)) {}
  Result<Token> GetToken(const Context& ctx) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (token_ && token_->Valid(ctx.GetClock().Now())) return *token_;
    TQ_ASSIGN_OR_RETURN(Token t, src_->GetToken(ctx));
    token_ = t;
    return t;
  }

 private:
  TokenSourcePtr src_;
  std::mutex mu_;
  std::optional<Token> token_;
};

// Reads a token endpoint's answer ({access_token, token_type, expires_in}).
Result<Token> ParseTokenAnswer(const Context& ctx, const http::Response& resp,
                               std::string_view what) {
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (resp.status < 200 || resp.status > 299) {
    std::string detail;
    if (doc.is_object()) {
      detail = Field(doc, "error");
      std::string desc = Field(doc, "error_description");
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
  auto exp = doc.find("expires_in");
  if (exp != doc.end() && exp->is_number() && exp->get<double>() > 0) {
    t.expiry = ctx.GetClock().Now() + std::chrono::seconds(exp->get<int64_t>());
  }
  return t;
}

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
    if (!scopes_.empty()) suffix += "?scopes=" + http::QueryEscape(strings::Join(scopes_, ","));
    http::Request req;
    req.url = "http://" + MetadataHost(t_.env) + "/computeMetadata/v1/" + suffix;
    req.headers.Set("Metadata-Flavor", "Google");
    req.context = ctx;
    TQ_ASSIGN_OR_RETURN(http::Response resp, HttpOf(t_).Do(req));
    return ParseTokenAnswer(ctx, resp, "the metadata server");
  }

 private:
  std::vector<std::string> scopes_;
  AuthTransport t_;
};

std::string SignRS256(EVP_PKEY* key, std::string_view data, bool* ok) {
  *ok = false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  std::string sig;
  size_t len = 0;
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

bool FileExists(const std::string& path) {
  std::ifstream in(path);
  return static_cast<bool>(in);
}

}  // namespace

bool Token::Valid(TimePoint now) const {
  if (access_token.empty()) return false;
  return !expiry || *expiry - kExpiryMargin > now;
}

std::string Token::AuthorizationValue() const {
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
  if (f.token_uri.empty()) f.token_uri = kDefaultTokenURI;
  return f;
}

Result<std::string> MakeJWTAssertion(const CredentialsFile& key,
                                     const std::vector<std::string>& scopes, TimePoint now) {
  BIO* bio = BIO_new_mem_buf(key.private_key.data(), static_cast<int>(key.private_key.size()));
  EVP_PKEY* pkey = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(bio);
  if (pkey == nullptr) return Error("google: private key of the credentials cannot be read");
  const int64_t iat =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  nlohmann::ordered_json header = {{"alg", "RS256"}, {"typ", "JWT"}};
  if (!key.private_key_id.empty()) header["kid"] = key.private_key_id;
  nlohmann::ordered_json claims = {{"iss", key.client_email},
                                   {"scope", strings::Join(scopes, " ")},
                                   {"aud", key.token_uri},
                                   {"exp", iat + 3600},
                                   {"iat", iat}};
  std::string signing = encoding::Base64Encode(header.dump(), encoding::Base64::kRawURL) + "." +
                        encoding::Base64Encode(claims.dump(), encoding::Base64::kRawURL);
  bool ok = false;
  std::string sig = SignRS256(pkey, signing, &ok);
  EVP_PKEY_free(pkey);
  if (!ok) return Error("google: signing the token request failed");
  return signing + "." + encoding::Base64Encode(sig, encoding::Base64::kRawURL);
}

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

TokenSourcePtr MetadataTokenSource(std::vector<std::string> scopes, AuthTransport transport) {
  return ReuseTokenSource(
      std::make_shared<MetadataSource>(std::move(scopes), std::move(transport)));
}

std::string MetadataHost(const os::EnvLookup& env) {
  std::string host = Env(env, "GCE_METADATA_HOST");
  return host.empty() ? "169.254.169.254" : host;
}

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
  c.project_id = f.project_id;
  c.json = std::string(json);
  if (f.type == "service_account") {
    TQ_ASSIGN_OR_RETURN(c.token_source,
                        JWTTokenSource(std::move(f), std::move(scopes), std::move(transport)));
  } else if (f.type == "authorized_user") {
    if (f.refresh_token.empty()) return Error("google: credentials have no refresh_token");
    c.token_source = RefreshTokenSource(std::move(f), std::move(transport));
  } else if (f.type.empty()) {
    return Error("google: credentials file has no type");
  } else {
    return Errorf("google: unknown credential type: {:?}", f.type);
  }
  return c;
}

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
  bool on_gce = !Env(env, "GCE_METADATA_HOST").empty();
  if (!on_gce && options.probe_metadata) {
    http::Request req;
    req.url = "http://" + MetadataHost(env) + "/";
    req.headers.Set("Metadata-Flavor", "Google");
    req.context = ctx;
    req.timeout = std::chrono::milliseconds(1500);
    req.connect_timeout = std::chrono::milliseconds(1000);
    auto resp = HttpOf(options.transport).Do(req);
    on_gce = resp && resp->headers.Value("Metadata-Flavor") == "Google";
  }
  if (on_gce) {
    Credentials c;
    c.token_source = MetadataTokenSource(options.scopes, options.transport);
    if (auto project = MetadataGet(ctx, "project/project-id", options.transport)) {
      c.project_id = *project;
    }
    return c;
  }
  return Error(ErrNoDefaultCredentials);
}

}  // namespace tq::gcp
