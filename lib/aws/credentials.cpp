/*
 * Finds the credentials and region for an AWS session and renews the credentials as they run out.
 * LoadSharedConfig reads the two shared files, picks the profile and the region, and settles on a
 * source: keys in the environment, then what the profile gives, then a web identity token named in
 * the environment, and last a chain of container endpoint and instance metadata. Resolver turns a
 * profile into a provider, following source_profile from one profile to the next. Building a
 * provider only stores settings; files, processes and the network are used in Retrieve. The chosen
 * provider is wrapped in a CachingProvider, because the ones that fetch keep no credentials
 * themselves.
 */
#include "lib/aws/credentials.h"

#include <openssl/evp.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "lib/aws/client.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/http/url.h"
#include "lib/os/home.h"
#include "lib/os/process.h"

namespace tq::aws {
using namespace ::tq::strings;
namespace {

// Credentials are renewed this long before they expire, so that a request signed with them does
// not outlive them: keys valid until 12:00 are last handed out just before 11:55.
constexpr auto kExpiryWindow = std::chrono::minutes(5);

Error NoCredentials(std::string why) {
  return MakeError(std::string(kNoCredentialProviders), "no valid providers in chain", why);
}

// Empty and unreadable dates both give no value, and callers differ in what that means:
// CachingProvider keeps credentials without an expiry for good, while SsoProvider takes a token
// without a readable date as expired.
std::optional<TimePoint> ParseExpiry(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto t = ParseRFC3339(text);
  if (!t) return std::nullopt;
  return TimePoint(*t);
}

// An unset variable and an empty one look the same to callers, so an empty AWS_PROFILE falls
// through to the next choice.
std::string Lookup(const os::EnvLookup& env, std::string_view name) {
  auto v = env(name);
  return v ? *v : "";
}

// Reads a file; a missing file is an empty text, other failures an error.
Result<std::optional<std::string>> ReadOptional(const std::string& path) {
  // A file that cannot be opened gives nullopt, which callers can tell from a file that is there
  // but empty. Only a failure while reading an opened file is an error.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::optional<std::string>();
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Errorf("read {}: i/o error", path);
  return std::optional<std::string>(ss.str());
}

// Credentials of an XML answer's <Credentials> element (STS).
Result<Credentials> FromStsAnswer(const XmlAnswer& a, std::string provider) {
  pugi::xml_node c = a.result.child("Credentials");
  Credentials creds;
  creds.access_key_id = Text(c, "AccessKeyId");
  creds.secret_access_key = Text(c, "SecretAccessKey");
  creds.session_token = Text(c, "SessionToken");
  creds.expires = ParseExpiry(Text(c, "Expiration"));
  creds.provider = std::move(provider);
  // Looking up a missing element in pugixml gives a null node rather than a failure, so this check
  // is what turns down an answer of an unexpected shape.
  if (!creds.HasKeys()) return Error("sts answer without credentials");
  return creds;
}

// Credentials of a JSON document with AccessKeyId, SecretAccessKey, Token or
// SessionToken and Expiration (container, instance metadata, processes).
Result<Credentials> FromJson(std::string_view body, std::string provider) {
  // With exceptions turned off, malformed text gives a discarded value, which is not an object;
  // bad JSON and JSON of another type thus end in the same error.
  auto doc = nlohmann::json::parse(body, nullptr, false);
  if (!doc.is_object()) return Errorf("{}: answer is not a JSON object", provider);
  // A member that is missing or not a string counts as empty, which leaves the decision to HasKeys
  // below.
  auto str = [&](const char* k) {
    auto it = doc.find(k);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  Credentials c;
  c.access_key_id = str("AccessKeyId");
  c.secret_access_key = str("SecretAccessKey");
  c.session_token = str("Token");
  // Container and instance metadata answers call it Token, while processes print SessionToken.
  if (c.session_token.empty()) c.session_token = str("SessionToken");
  c.expires = ParseExpiry(str("Expiration"));
  c.provider = std::move(provider);
  // The message has to use c.provider, as provider was moved from on the line before.
  if (!c.HasKeys()) return Errorf("{}: answer without AccessKeyId and SecretAccessKey", c.provider);
  return c;
}

// Trades the credentials of one session for those of a role, by an AssumeRole call that source_
// signs. Each Retrieve is a new call to STS, so it is meant to sit inside a CachingProvider.
class AssumeRoleProvider : public CredentialsProvider {
 public:
  AssumeRoleProvider(Session source, std::string role_arn, std::string session_name,
                     std::chrono::seconds duration, std::string external_id,
                     std::string mfa_serial = "", MfaTokenProvider mfa = nullptr)
      : source_(std::move(source)),
        role_arn_(std::move(role_arn)),
        session_name_(std::move(session_name)),
        duration_(duration),
        external_id_(std::move(external_id)),
        mfa_serial_(std::move(mfa_serial)),
        mfa_(std::move(mfa)) {}

  Result<Credentials> Retrieve(const Context& ctx) override {
    Params p{{"DurationSeconds", std::to_string(duration_.count())},
             {"RoleArn", role_arn_},
             {"RoleSessionName", session_name_}};
    // Optional parameters are left out when empty rather than sent as empty values.
    if (!external_id_.empty()) p.emplace_back("ExternalId", external_id_);
    if (!mfa_serial_.empty()) {
      if (!mfa_) {
        return MakeError("AssumeRoleTokenProviderNotSetError",
                         "assume role with MFA enabled, but AssumeRoleTokenProvider session "
                         "option not set.");
      }
      // The code is asked for on each Retrieve, since an MFA code is short-lived and cannot be
      // stored for the next renewal. The cache around this provider keeps a user from being asked
      // on each request.
      TQ_ASSIGN_OR_RETURN(std::string code, mfa_());
      p.emplace_back("SerialNumber", mfa_serial_);
      p.emplace_back("TokenCode", code);
    }
    TQ_ASSIGN_OR_RETURN(XmlAnswer a, CallQuery(source_, ctx, kSTS, "AssumeRole", p));
    return FromStsAnswer(a, "AssumeRoleProvider");
  }

 private:
  Session source_;
  std::string role_arn_, session_name_;
  std::chrono::seconds duration_;
  std::string external_id_;
  std::string mfa_serial_;
  MfaTokenProvider mfa_;
};

// Trades a token from a file for the credentials of a role. The token itself proves who is
// calling, so no AWS keys are needed beforehand.
class WebIdentityProvider : public CredentialsProvider {
 public:
  WebIdentityProvider(Session sts, std::string token_file, std::string role_arn,
                      std::string session_name)
      : sts_(std::move(sts)),
        token_file_(std::move(token_file)),
        role_arn_(std::move(role_arn)),
        session_name_(std::move(session_name)) {}

  Result<Credentials> Retrieve(const Context& ctx) override {
    // The file is read again on each Retrieve, so a token that was replaced on disk is picked up
    // at the next renewal.
    TQ_ASSIGN_OR_RETURN(auto token, ReadOptional(token_file_));
    if (!token) {
      return MakeError("WebIdentityErr", "failed to read token file " + token_file_);
    }
    Request r;
    r.service = &kSTS;
    r.operation = "AssumeRoleWithWebIdentity";
    r.ctx = ctx;
    // The request must go out unsigned: the session comes from StsSession(nullptr), whose provider
    // fails whenever it is asked for credentials. This is also why the request is put together
    // here instead of through CallQuery, as in AssumeRoleProvider.
    r.anonymous = true;
    r.http.method = "POST";
    r.http.url = "/";
    r.http.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
    // Trimming matters because a newline at the end of the file would otherwise be encoded and
    // sent as part of the token.
    Params params{{"RoleArn", role_arn_},
                  {"RoleSessionName", session_name_},
                  {"WebIdentityToken", std::string(TrimSpace(*token))}};
    r.http.body = EncodeQueryBody(kSTS, r.operation, params);
    TQ_ASSIGN_OR_RETURN(http::Response resp, sts_.Send(r));
    XmlAnswer a;
    // A pugixml node is only a handle into its document, so the document travels in the answer and
    // must live as long as a.result is used.
    a.doc = std::make_shared<pugi::xml_document>();
    a.doc->load_buffer(resp.body.data(), resp.body.size());
    // STS wraps its results in a Response and a Result element named after the operation. If
    // either is missing, the node is null and FromStsAnswer reports an answer without credentials.
    a.result =
        a.doc->child("AssumeRoleWithWebIdentityResponse").child("AssumeRoleWithWebIdentityResult");
    return FromStsAnswer(a, "WebIdentityCredentials");
  }

 private:
  Session sts_;
  std::string token_file_, role_arn_, session_name_;
};

// Splits a command line as a POSIX shell would split words: blanks
// separate, quotes group, a backslash escapes (no expansion of any kind).
Result<std::vector<std::string>> SplitCommand(std::string_view line) {
  std::vector<std::string> argv;
  std::string cur;
  // Kept apart from cur so that an empty quoted word counts: the line a "" 'b c' gives three
  // arguments, the second of them empty.
  bool in_word = false;
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    char c = line[i];
    if (quote == '\'') {
      // Between single quotes a backslash is an ordinary character; only the closing quote ends
      // the group.
      if (c == '\'')
        quote = 0;
      else
        cur += c;
    } else if (quote == '"') {
      // Between double quotes a backslash escapes only a double quote, a backslash, '$' and a
      // backquote, and stays in the text before anything else: "C:\dir" keeps its backslash.
      if (c == '"') {
        quote = 0;
      } else if (c == '\\' && i + 1 < line.size() &&
                 std::string_view("\"\\$`").find(line[i + 1]) != std::string_view::npos) {
        cur += line[++i];
      } else {
        cur += c;
      }
    } else if (c == ' ' || c == '\t' || c == '\n') {
      // The clear() gives cur a known state again after the move. Runs of blanks add no empty
      // words, because in_word is false after the first one.
      if (in_word) argv.push_back(std::move(cur)), cur.clear(), in_word = false;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      cur += line[++i];
      in_word = true;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (quote) return Error("credential_process: unterminated quote");
  if (in_word) argv.push_back(std::move(cur));
  if (argv.empty()) return Error("credential_process: empty command");
  return argv;
}

// Gets credentials from the output of a configured command. The line is split here and passed on
// as an argument list, so in "a | b" the bar is just an argument of a.
class ProcessProvider : public CredentialsProvider {
 public:
  explicit ProcessProvider(std::string command) : command_(std::move(command)) {}
  Result<Credentials> Retrieve(const Context&) override {
    TQ_ASSIGN_OR_RETURN(std::vector<std::string> argv, SplitCommand(command_));
    os::Command cmd;
    cmd.argv = argv;
    cmd.capture_stdout = true;
    cmd.capture_stderr = true;
    cmd.stdin_data = "";
    auto run = os::Run(cmd);
    if (!run)
      return MakeError("ProcessProviderExecutionError", "error in credential_process",
                       run.error().Text());
    // Running the command can fail in two ways: above, it could not be run at all; here it ran and
    // ended badly, and its error output goes into the message.
    if (!run->Success()) {
      return MakeError("ProcessProviderExecutionError", "error in credential_process",
                       os::StatusText(*run) + ": " + std::string(TrimSpace(run->err)));
    }
    auto doc = nlohmann::json::parse(run->out, nullptr, false);
    // A missing Version counts as 0 and is refused like any other version than 1.
    if (!doc.is_object() || doc.value("Version", 0) != 1) {
      return MakeError("ProcessProviderParseError",
                       "credential_process must print a JSON object with \"Version\": 1");
    }
    return FromJson(run->out, "ProcessProvider");
  }

 private:
  std::string command_;
};

bool LoopbackHost(std::string_view url) {
  auto rest = Cut(url, "://").after;
  std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  // Bracketed IPv6 hosts are settled before the port is cut off, since the address itself contains
  // colons.
  if (host.starts_with('[')) return host.starts_with("[::1]");
  host = host.substr(0, host.find(':'));
  // The two 169.254 addresses are not loopback but link-local: they are where ECS and EKS serve
  // credentials to containers over plain HTTP.
  return host == "localhost" || host.starts_with("127.") || host == "169.254.170.2" ||
         host == "169.254.170.23";
}

// Fetches credentials with one request to the endpoint that the container platform names in the
// environment; Resolver::Container chooses the URL.
class ContainerProvider : public CredentialsProvider {
 public:
  ContainerProvider(std::string url, std::string auth, std::shared_ptr<const http::Client> http)
      : url_(std::move(url)), auth_(std::move(auth)), http_(std::move(http)) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    http::Request r;
    r.url = url_;
    r.context = ctx;
    r.timeout = std::chrono::seconds(5);
    // The header is left out when no token is configured, rather than sent empty.
    if (!auth_.empty()) r.headers.Set("Authorization", auth_);
    auto resp = http_->Do(r);
    if (!resp)
      return MakeError("CredentialsEndpointError", "failed to load credentials",
                       resp.error().Text());
    if (resp->status != 200) {
      return MakeError("CredentialsEndpointError",
                       fmt::format("failed to load credentials: status {}", resp->status));
    }
    return FromJson(resp->body, "CredentialsEndpointProvider");
  }

 private:
  std::string url_, auth_;
  std::shared_ptr<const http::Client> http_;
};

// Gets the keys of an EC2 instance role in three requests: a PUT for a session token, a listing
// that names the role, and a read of that role's credentials. The last two must carry the token of
// the first. Any failure ends the attempt with an EC2RoleRequestError, and an answer without keys
// with the error of FromJson.
class ImdsProvider : public CredentialsProvider {
 public:
  ImdsProvider(std::string endpoint, std::shared_ptr<const http::Client> http)
      : endpoint_(std::string(TrimRight(endpoint, "/"))), http_(std::move(http)) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    auto fail = [](std::string why) {
      return MakeError("EC2RoleRequestError", "no EC2 instance role found", std::move(why));
    };
    http::Request tok;
    tok.method = "PUT";
    // The constructor removed trailing slashes from endpoint_, so each path here starts with its
    // own.
    tok.url = endpoint_ + "/latest/api/token";
    // The token may live for 21600 s, or six hours, but it is used only for the two requests below
    // and not stored.
    tok.headers.Set("X-aws-ec2-metadata-token-ttl-seconds", "21600");
    tok.context = ctx;
    // Outside EC2 there may be nothing at this address that answers, so short limits keep the
    // search for credentials from hanging.
    tok.timeout = std::chrono::seconds(1);
    tok.connect_timeout = std::chrono::seconds(1);
    auto t = http_->Do(tok);
    if (!t) return fail(t.error().Text());
    if (t->status != 200) return fail(fmt::format("token request: status {}", t->status));
    // Reads the token through t, so it may only be called after the checks above have passed.
    auto get = [&](std::string path) {
      http::Request r;
      r.url = endpoint_ + path;
      r.headers.Set("X-aws-ec2-metadata-token", t->body);
      r.context = ctx;
      r.timeout = std::chrono::seconds(1);
      r.connect_timeout = std::chrono::seconds(1);
      return http_->Do(r);
    };
    auto roles = get("/latest/meta-data/iam/security-credentials/");
    if (!roles) return fail(roles.error().Text());
    if (roles->status != 200) return fail(fmt::format("status {}", roles->status));
    // The listing has one role per line; only the first is used.
    std::string role(TrimSpace(Cut(roles->body, "\n").before));
    if (role.empty()) return fail("no role");
    auto creds = get("/latest/meta-data/iam/security-credentials/" + role);
    if (!creds) return fail(creds.error().Text());
    if (creds->status != 200) return fail(fmt::format("status {}", creds->status));
    return FromJson(creds->body, "EC2RoleProvider");
  }

 private:
  std::string endpoint_;
  std::shared_ptr<const http::Client> http_;
};

// The lower-case hex SHA-1 of a text (the SSO token cache's file names).
std::string Sha1Hex(std::string_view text) {
  // The buffer is sized for the largest digest OpenSSL has, and n receives the actual length: 20
  // bytes for SHA-1, which become 40 hex digits.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), md, &n, EVP_sha1(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < n; ++i) out += fmt::format("{:02x}", md[i]);
  return out;
}

// An IAM Identity Center (SSO) profile: the access token `aws sso login`
// left in ~/.aws/sso/cache/<sha1 of the session name or start URL>.json is
// exchanged at the portal's GetRoleCredentials for the role's keys.
class SsoProvider : public CredentialsProvider {
 public:
  struct Settings {
    std::string cache_file, cache_name;  // the token's file and what named it
    std::string portal;                  // https://portal.sso.<region>.amazonaws.com
    std::string account_id, role_name;
  };
  SsoProvider(Settings s, const ChainOptions& o)
      : s_(std::move(s)), http_(o.http), clock_(o.clock) {}
  Result<Credentials> Retrieve(const Context& ctx) override {
    auto text = ReadOptional(s_.cache_file);
    if (!text) return text.error();
    // There is no file until a login has written one, so this is reported apart from a file whose
    // content is unusable.
    if (!*text) {
      return MakeError("SSOTokenLoadError", "Error loading SSO Token",
                       "Token for " + s_.cache_name + " does not exist");
    }
    auto doc = nlohmann::json::parse(**text, nullptr, false);
    // The order of the tests matters: only once doc is known to be an object with both members can
    // they be looked up by name and read as strings.
    if (!doc.is_object() || !doc.contains("accessToken") || !doc.contains("expiresAt") ||
        !doc["accessToken"].is_string() || !doc["expiresAt"].is_string()) {
      return MakeError("SSOTokenLoadError", "Error loading SSO Token",
                       "Token for " + s_.cache_name + " is invalid");
    }
    auto expires = ParseExpiry(doc["expiresAt"].get<std::string>());
    // A clock from the options wins; without one, the clock of the context is used.
    Clock& clock = clock_ ? *clock_ : ctx.GetClock();
    // The token is only read here, not renewed, so once it has expired the user has to log in
    // again. An unreadable date counts as expired.
    if (!expires || clock.Now() >= *expires) {
      return MakeError("UnauthorizedSSOTokenError",
                       "The SSO session associated with this profile has expired or is otherwise "
                       "invalid. To refresh this SSO session run aws sso login with the "
                       "corresponding profile.");
    }
    http::Request r;
    // Role names may contain characters such as '+', '=' and '@', which would change the meaning
    // of the query if they were not escaped.
    r.url = fmt::format("{}/federation/credentials?role_name={}&account_id={}", s_.portal,
                        http::QueryEscape(s_.role_name), http::QueryEscape(s_.account_id));
    r.headers.Set("x-amz-sso_bearer_token", doc["accessToken"].get<std::string>());
    r.context = ctx;
    r.timeout = std::chrono::seconds(30);
    auto resp = http_->Do(r);
    if (!resp) return MakeError("SSOProviderError", "GetRoleCredentials", resp.error().Text());
    // The portal can refuse a token that still looks valid by its date. The error is the same as
    // for an expired one, because the remedy is the same.
    if (resp->status == 401) {
      return MakeError("UnauthorizedSSOTokenError",
                       "The SSO session associated with this profile has expired or is otherwise "
                       "invalid. To refresh this SSO session run aws sso login with the "
                       "corresponding profile.");
    }
    if (resp->status != 200) {
      return MakeError("SSOProviderError",
                       fmt::format("GetRoleCredentials: status {}", resp->status),
                       std::string(TrimSpace(resp->body)));
    }
    auto answer = nlohmann::json::parse(resp->body, nullptr, false);
    // rc points into answer, which therefore has to stay in scope until the keys are copied out.
    // The contains test comes first so that the lookup does not add the member.
    const nlohmann::json* rc = answer.is_object() && answer.contains("roleCredentials")
                                   ? &answer["roleCredentials"]
                                   : nullptr;
    if (!rc || !rc->is_object()) return Error("GetRoleCredentials: answer without roleCredentials");
    auto str = [&](const char* k) {
      auto it = rc->find(k);
      return it != rc->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    Credentials c;
    c.access_key_id = str("accessKeyId");
    c.secret_access_key = str("secretAccessKey");
    c.session_token = str("sessionToken");
    // Here the expiry is a number of milliseconds since 1970, not a date text as in the other
    // answers: 1893456000000 is the start of 2030 in UTC.
    if (auto e = rc->find("expiration"); e != rc->end() && e->is_number()) {
      c.expires = TimePoint(std::chrono::milliseconds(e->get<int64_t>()));
    }
    c.provider = "SSOProvider";
    if (!c.HasKeys()) return Error("GetRoleCredentials: answer without keys");
    return c;
  }

 private:
  Settings s_;
  std::shared_ptr<const http::Client> http_;
  Clock* clock_;
};

// Tries its providers in order; the first that gives credentials wins.
class ChainProvider : public CredentialsProvider {
 public:
  explicit ChainProvider(std::vector<std::shared_ptr<CredentialsProvider>> list)
      : list_(std::move(list)) {}
  // Failures are collected and only shown if no provider succeeds, one per line. An empty list
  // goes straight to the same error, without reasons. The chain does not remember which provider
  // won, so each Retrieve starts again from the first.
  Result<Credentials> Retrieve(const Context& ctx) override {
    std::vector<std::string> why;
    for (const auto& p : list_) {
      auto c = p->Retrieve(ctx);
      if (c) return c;
      why.push_back(c.error().Text());
    }
    return NoCredentials(Join(why, "\n"));
  }

 private:
  std::vector<std::shared_ptr<CredentialsProvider>> list_;
};

// The two files stay apart after parsing, because ForProfile ranks keys by the file they came
// from; Profile gives the merged view.
struct Files {
  IniFile config;
  IniFile credentials;
};

// Builds providers from the parsed files and the environment. It refers to the options and files
// of its caller and must not outlive them. The providers it returns copy the settings they need
// and may live longer, but the clock is passed on as a plain pointer and has to outlive them.
struct Resolver {
  const ChainOptions& o;
  const Files& files;
  // Has to be set before a provider that calls STS is built, since StsSession copies it.
  std::string region;

  // Merges key by key, with the credentials file winning: a region in the config file survives
  // next to keys from the credentials file, while a key present in both takes the latter's value.
  // The found flag tells an empty profile from one that does not exist.
  std::map<std::string, std::string> Profile(const std::string& name, bool* found) const {
    std::map<std::string, std::string> merged;
    *found = false;
    if (auto it = files.config.find(name); it != files.config.end()) {
      merged = it->second;
      *found = true;
    }
    if (auto it = files.credentials.find(name); it != files.credentials.end()) {
      for (const auto& [k, v] : it->second) merged[k] = v;
      *found = true;
    }
    return merged;
  }

  // Makes a session for calls to STS. Without credentials it gets a provider that always fails, so
  // that a request which is not marked anonymous ends in an error.
  Session StsSession(std::shared_ptr<CredentialsProvider> creds) const {
    Config c;
    c.region = region;
    c.credentials =
        creds ? std::move(creds) : std::make_shared<FailingProvider>(Error("unsigned request"));
    c.env = o.env;
    c.http = o.http;
    c.clock = o.clock;
    return Session::New(std::move(c));
  }

  // STS requires a session name, so without a configured one the current time in nanoseconds makes
  // one that differs from run to run.
  std::string SessionName(const std::map<std::string, std::string>& p) const {
    if (auto it = p.find("role_session_name"); it != p.end()) return it->second;
    Clock& clock = o.clock ? *o.clock : RealClock();
    return fmt::format("tq-{}", std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    clock.Now().time_since_epoch())
                                    .count());
  }

  // Gives null unless both keys are present, so the caller can go on to the next source. Only
  // presence is tested here; StaticProvider checks the values when the credentials are asked for.
  std::shared_ptr<CredentialsProvider> Static(const std::map<std::string, std::string>& p,
                                              std::string provider) const {
    auto key = p.find("aws_access_key_id");
    auto secret = p.find("aws_secret_access_key");
    if (key == p.end() || secret == p.end()) return nullptr;
    Credentials c;
    c.access_key_id = key->second;
    c.secret_access_key = secret->second;
    if (auto t = p.find("aws_session_token"); t != p.end()) c.session_token = t->second;
    c.provider = std::move(provider);
    return std::make_shared<StaticProvider>(c);
  }

  // The credentials a profile gives, or null when it gives none.
  Result<std::shared_ptr<CredentialsProvider>> ForProfile(const std::string& name,
                                                          std::set<std::string>& seen) const {
    // The order of the branches is the order of precedence: a role, then SSO, keys in the
    // credentials file, credential_process, and keys in the config file. An error stops the whole
    // search, whereas null lets the caller try other sources.
    bool found = false;
    auto p = Profile(name, &found);
    if (!found) {
      return MakeError("SharedConfigProfileNotExistsError",
                       "failed to get shared config profile, " + name);
    }
    // The role comes first because a profile may hold keys as well; those then serve at most to
    // sign the AssumeRole call.
    if (auto role = p.find("role_arn"); role != p.end()) {
      std::chrono::seconds duration(3600);
      if (auto d = p.find("duration_seconds"); d != p.end()) {
        // std::stoi throws both on text that does not start with a number and on one that does not
        // fit an int; both become an error of the profile.
        try {
          duration = std::chrono::seconds(std::stoi(d->second));
        } catch (...) {
          return Errorf("profile {}: invalid duration_seconds {}", name, d->second);
        }
      }
      std::string external = p.contains("external_id") ? p["external_id"] : "";
      if (auto wif = p.find("web_identity_token_file"); wif != p.end()) {
        return std::shared_ptr<CredentialsProvider>(std::make_shared<WebIdentityProvider>(
            StsSession(nullptr), wif->second, role->second, SessionName(p)));
      }
      std::shared_ptr<CredentialsProvider> source;
      if (auto sp = p.find("source_profile"); sp != p.end()) {
        // A profile may name itself, which means that its own keys are the source. This must be
        // tested before the loop check, since the name is already in seen and would be reported as
        // a loop.
        if (sp->second == name) {
          source = Static(p, "SharedConfigCredentials");
          if (!source)
            return Errorf("profile {}: source_profile refers to itself without keys", name);
        } else {
          // The set holds the profiles visited so far. With a pointing to b and b back to a, it
          // starts as {a}, gains b, and the step back to a is refused instead of recursing without
          // end.
          if (seen.contains(sp->second)) {
            return Errorf("profile {}: source_profile loop through {}", name, sp->second);
          }
          seen.insert(sp->second);
          TQ_ASSIGN_OR_RETURN(source, ForProfile(sp->second, seen));
          if (!source)
            return Errorf("profile {}: source_profile {} has no credentials", name, sp->second);
        }
      } else if (auto cs = p.find("credential_source"); cs != p.end()) {
        // An unknown name leaves source null, just as a known one does that has nothing to offer,
        // and both end in the error below.
        if (cs->second == "Environment") {
          source = EnvKeys();
        } else if (cs->second == "EcsContainer") {
          source = Container();
        } else if (cs->second == "Ec2InstanceMetadata") {
          source = Imds();
        }
        if (!source)
          return Errorf("profile {}: credential_source {} gives no credentials", name, cs->second);
      } else {
        return Errorf("profile {}: role_arn without source_profile or credential_source", name);
      }
      // The source gets a cache of its own, so renewing the role does not also fetch the source's
      // credentials again while they are still good. This matters for chains of roles and for
      // sources that ask for an MFA code.
      return std::shared_ptr<CredentialsProvider>(std::make_shared<AssumeRoleProvider>(
          StsSession(std::make_shared<CachingProvider>(source, o.clock)), role->second,
          SessionName(p), duration, external, p.contains("mfa_serial") ? p["mfa_serial"] : "",
          o.mfa_token_provider));
    }
    if (p.contains("sso_session") || p.contains("sso_start_url")) return Sso(name, p);
    // The keys are read from the single file and not from the merged profile, so that each file
    // has its own rank, with credential_process between them, and the provider name tells where
    // the keys came from.
    if (auto it = files.credentials.find(name); it != files.credentials.end()) {
      if (auto s = Static(it->second, "SharedCredentialsProvider")) return s;
    }
    if (auto cp = p.find("credential_process"); cp != p.end()) {
      return std::shared_ptr<CredentialsProvider>(std::make_shared<ProcessProvider>(cp->second));
    }
    if (auto it = files.config.find(name); it != files.config.end()) {
      if (auto s = Static(it->second, "SharedConfigCredentials")) return s;
    }
    return std::shared_ptr<CredentialsProvider>();
  }

  // An SSO profile: sso_session naming an [sso-session] section (which gives
  // sso_region and sso_start_url) or the legacy keys in the profile itself.
  Result<std::shared_ptr<CredentialsProvider>> Sso(const std::string& name,
                                                   std::map<std::string, std::string> p) const {
    std::string cache_name;
    if (auto sn = p.find("sso_session"); sn != p.end()) {
      // The \x01 prefix is the one ParseIni puts before such sections, which keeps them apart from
      // a profile of the same name.
      auto it = files.config.find("\x01sso-session " + sn->second);
      if (it == files.config.end()) {
        return MakeError("InvalidConfigError",
                         "The specified sso-session does not exist: \"" + sn->second + "\"");
      }
      for (const auto& [k, v] : it->second) {
        // A key set in both places must have the same value; a difference is an error rather than
        // a silent choice. Keys that pass are copied into p, which is this method's own copy.
        if (auto mine = p.find(k); mine != p.end() && mine->second != v) {
          return MakeError("InvalidConfigError",
                           fmt::format("The value for {} associated with the SSO session {} does "
                                       "not match the value for {} in profile {}",
                                       k, sn->second, k, name));
        }
        p[k] = v;
      }
      // The token file is named after the session here; for the legacy form cache_name stays empty
      // and the start URL takes its place below.
      cache_name = sn->second;
    }
    std::vector<std::string> missing;
    // All missing keys are gathered first, so that one message names them together.
    for (const char* k : {"sso_start_url", "sso_region", "sso_role_name", "sso_account_id"}) {
      if (!p.contains(k)) missing.push_back(k);
    }
    if (!missing.empty()) {
      return MakeError("InvalidConfigError",
                       fmt::format("The profile \"{}\" is configured to use SSO but is missing "
                                   "required configuration: {}",
                                   name, Join(missing, ", ")));
    }
    if (cache_name.empty()) cache_name = p["sso_start_url"];
#ifdef _WIN32
    std::string home = os::WindowsHomeDir(o.env);
#else
    std::string home = os::PosixHomeDir(o.env);
#endif
    SsoProvider::Settings s;
    // The hash has to be taken over the same text that the login command used, or the file will
    // not be found.
    s.cache_file = home + "/.aws/sso/cache/" + Sha1Hex(cache_name) + ".json";
    s.cache_name = cache_name;
    // Regions in China belong to a separate partition with its own domain: cn-north-1 gives
    // portal.sso.cn-north-1.amazonaws.com.cn.
    s.portal =
        fmt::format("https://portal.sso.{}.{}", p["sso_region"],
                    p["sso_region"].starts_with("cn-") ? "amazonaws.com.cn" : "amazonaws.com");
    // The variable for this service is tried before the general one, and the first that is not
    // empty wins. The trailing slash goes because SsoProvider appends a path that starts with one.
    for (const char* env : {"AWS_ENDPOINT_URL_SSO", "AWS_ENDPOINT_URL"}) {
      if (std::string v = Lookup(o.env, env); !v.empty()) {
        s.portal = std::string(TrimRight(v, "/"));
        break;
      }
    }
    s.account_id = p["sso_account_id"];
    s.role_name = p["sso_role_name"];
    return std::shared_ptr<CredentialsProvider>(std::make_shared<SsoProvider>(std::move(s), o));
  }

  // Each half falls back to its older variable name on its own. If either is still empty the
  // result is null, so half a pair does not stop the search.
  std::shared_ptr<CredentialsProvider> EnvKeys() const {
    std::string key = Lookup(o.env, "AWS_ACCESS_KEY_ID");
    if (key.empty()) key = Lookup(o.env, "AWS_ACCESS_KEY");
    std::string secret = Lookup(o.env, "AWS_SECRET_ACCESS_KEY");
    if (secret.empty()) secret = Lookup(o.env, "AWS_SECRET_KEY");
    if (key.empty() || secret.empty()) return nullptr;
    Credentials c;
    c.access_key_id = key;
    c.secret_access_key = secret;
    c.session_token = Lookup(o.env, "AWS_SESSION_TOKEN");
    c.provider = "EnvConfigCredentials";
    return std::make_shared<StaticProvider>(c);
  }

  std::shared_ptr<CredentialsProvider> Container() const {
    std::string auth = Lookup(o.env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
    // The relative form wins when both are set. It is appended to the host as it is, so it has to
    // start with a slash.
    if (std::string rel = Lookup(o.env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI"); !rel.empty()) {
      return std::make_shared<ContainerProvider>("http://169.254.170.2" + rel, auth, o.http);
    }
    std::string full = Lookup(o.env, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
    if (full.empty()) return nullptr;
    // Credentials over plain HTTP only from the machine itself.
    if (!full.starts_with("https://") && !LoopbackHost(full)) {
      // A failing provider is returned instead of null so that the reason reaches the user:
      // ChainProvider adds it to its list of failures and still goes on to instance metadata.
      return std::make_shared<FailingProvider>(MakeError(
          "CredentialsEndpointError",
          "AWS_CONTAINER_CREDENTIALS_FULL_URI must use https or a loopback host: " + full));
    }
    return std::make_shared<ContainerProvider>(full, auth, o.http);
  }

  std::shared_ptr<CredentialsProvider> Imds() const {
    // Null takes instance metadata out of the search altogether, without a request; upper and
    // lower case do not matter.
    if (EqualFold(Lookup(o.env, "AWS_EC2_METADATA_DISABLED"), "true")) return nullptr;
    std::string ep = Lookup(o.env, "AWS_EC2_METADATA_SERVICE_ENDPOINT");
    if (ep.empty()) ep = "http://169.254.169.254/";
    return std::make_shared<ImdsProvider>(ep, o.http);
  }
};

}  // namespace

Result<Credentials> StaticProvider::Retrieve(const Context&) {
  if (!creds_.HasKeys()) {
    return MakeError("EmptyStaticCreds", "static credentials are empty");
  }
  return creds_;
}

// The lock is held while the inner provider works, so callers that arrive during a renewal wait
// for it and then share its result instead of each starting their own.
Result<Credentials> CachingProvider::Retrieve(const Context& ctx) {
  std::lock_guard lock(mu_);
  Clock& clock = clock_ ? *clock_ : ctx.GetClock();
  // Credentials without an expiry are kept for as long as this object lives. Those that live for
  // less than the five-minute window never pass this test and are fetched on each call.
  if (cached_ && (!cached_->expires || clock.Now() < *cached_->expires - kExpiryWindow)) {
    return *cached_;
  }
  auto c = inner_->Retrieve(ctx);
  // A failure is not remembered: the error goes to this caller, and the next call tries again. The
  // old credentials stay in cached_ but are not handed out in place of the error.
  if (!c) return c;
  cached_ = *c;
  return c;
}

// The way for other code to assume a role from a session it already has. The result is cached and
// judges expiry by the same clock as the source session.
std::shared_ptr<CredentialsProvider> NewAssumeRoleProvider(
    const Session& source, std::string role_arn, std::string session_name,
    std::chrono::seconds duration, std::string external_id, std::string mfa_serial,
    MfaTokenProvider mfa) {
  return std::make_shared<CachingProvider>(
      std::make_shared<AssumeRoleProvider>(source, std::move(role_arn), std::move(session_name),
                                           duration, std::move(external_id), std::move(mfa_serial),
                                           std::move(mfa)),
      source.GetConfig().clock);
}

// Reads the INI dialect of the AWS files into sections of lower-case keys. A section or key that
// appears again is merged into the earlier one, and the last value wins. The first bad line makes
// the whole file an error, with its number.
Result<IniFile> ParseIni(std::string_view text, bool config_file) {
  IniFile out;
  std::string section;
  bool have_section = false;
  bool in_sub = false;  // below "key =" with indented lines
  int lineno = 0;
  for (const std::string& raw : Split(text, "\n")) {
    ++lineno;
    std::string_view line = TrimRight(raw, "\r");
    std::string_view trimmed = TrimSpace(line);
    // Blank lines and comments are skipped before anything else, so they do not end a nested
    // block. They also guarantee that line is not empty when its first character is read below.
    if (trimmed.empty() || trimmed.starts_with('#') || trimmed.starts_with(';')) continue;
    bool indented = line.front() == ' ' || line.front() == '\t';
    // Nested settings are dropped: after "s3 =" an indented "region = x" must not overwrite the
    // region of the profile. An indented line elsewhere is read like any other.
    if (indented && in_sub) continue;
    in_sub = false;
    if (trimmed.starts_with('[')) {
      if (!trimmed.ends_with(']')) return Errorf("line {}: unterminated section header", lineno);
      std::string name(TrimSpace(trimmed.substr(1, trimmed.size() - 2)));
      // Only the config file marks its sections by kind: "[profile dev]" there and "[dev]" in the
      // credentials file both become "dev", which is what lets Profile merge them. The default
      // section needs no prefix.
      if (config_file && name != "default") {
        if (name.starts_with("profile ") || name.starts_with("profile\t")) {
          name = std::string(TrimSpace(std::string_view(name).substr(8)));
        } else if (name.starts_with("sso-session ") || name.starts_with("services ")) {
          name = "\x01" + name;  // not a profile
        }
      }
      section = name;
      have_section = true;
      // Creates the section even if no key follows, so that an empty profile counts as found.
      out[section];
      continue;
    }
    // Only the first '=' separates, so a value such as a base64 text may contain more of them.
    auto eq = trimmed.find('=');
    if (eq == std::string_view::npos) return Errorf("line {}: expected key = value", lineno);
    if (!have_section) return Errorf("line {}: key outside of any section", lineno);
    std::string key = ToLower(TrimSpace(trimmed.substr(0, eq)));
    std::string value(TrimSpace(trimmed.substr(eq + 1)));
    if (value.empty()) in_sub = true;
    out[section][key] = value;
  }
  return out;
}

Result<SharedConfig> LoadSharedConfig(const ChainOptions& in) {
  // The defaults are filled into a copy, to which the Resolver below refers.
  ChainOptions o = in;
  if (!o.env) o.env = os::ProcessEnv();
  if (!o.http) {
    // One client is shared by all calls that bring none of their own; it is created on first use.
    static const auto client = std::make_shared<const http::Client>();
    o.http = client;
  }
#ifdef _WIN32
  std::string home = os::WindowsHomeDir(o.env);
#else
  std::string home = os::PosixHomeDir(o.env);
#endif
  std::string config_path = Lookup(o.env, "AWS_CONFIG_FILE");
  if (config_path.empty()) config_path = home + "/.aws/config";
  std::string creds_path = Lookup(o.env, "AWS_SHARED_CREDENTIALS_FILE");
  if (creds_path.empty()) creds_path = home + "/.aws/credentials";

  Files files;
  for (auto [path, target, is_config] : {std::tuple{config_path, &files.config, true},
                                         std::tuple{creds_path, &files.credentials, false}}) {
    TQ_ASSIGN_OR_RETURN(auto text, ReadOptional(path));
    // Either file may be absent; its map then stays empty, and the search goes on with what is
    // left.
    if (!text) continue;
    auto parsed = ParseIni(*text, is_config);
    if (!parsed) return parsed.error().Wrap("failed to load shared config file " + path);
    *target = std::move(*parsed);
  }

  SharedConfig out;
  bool explicit_profile = !o.profile.empty();
  out.profile = o.profile;
  if (out.profile.empty()) {
    out.profile = Lookup(o.env, "AWS_PROFILE");
    if (out.profile.empty()) out.profile = Lookup(o.env, "AWS_DEFAULT_PROFILE");
    // A profile named by the caller or the environment has to exist, while the fallback "default"
    // may be missing without an error.
    explicit_profile = !out.profile.empty();
  }
  if (out.profile.empty()) out.profile = "default";

  // The region is left empty at first because it may come from the profile, which this object is
  // needed to read.
  Resolver r{o, files, ""};
  bool found = false;
  auto profile = r.Profile(out.profile, &found);
  if (!found && explicit_profile) {
    return MakeError("SharedConfigProfileNotExistsError",
                     "failed to get shared config profile, " + out.profile);
  }
  // The environment beats the profile's region. If none is set the region stays empty, which is
  // not an error here.
  out.region = Lookup(o.env, "AWS_REGION");
  if (out.region.empty()) out.region = Lookup(o.env, "AWS_DEFAULT_REGION");
  if (out.region.empty() && profile.contains("region")) out.region = profile["region"];
  r.region = out.region;

  // Keys in the environment win even over a profile that was asked for by name; the profile then
  // still supplies the region.
  std::shared_ptr<CredentialsProvider> chosen = r.EnvKeys();
  if (!chosen && found) {
    // Starts with the chosen profile itself, so that a chain leading back to it is recognised as a
    // loop.
    std::set<std::string> seen{out.profile};
    TQ_ASSIGN_OR_RETURN(chosen, r.ForProfile(out.profile, seen));
  }
  if (!chosen) {
    std::string wif = Lookup(o.env, "AWS_WEB_IDENTITY_TOKEN_FILE");
    std::string role = Lookup(o.env, "AWS_ROLE_ARN");
    // Both variables are needed; one alone is ignored and the search goes on.
    if (!wif.empty() && !role.empty()) {
      std::string name = Lookup(o.env, "AWS_ROLE_SESSION_NAME");
      if (name.empty()) name = r.SessionName({});
      chosen = std::make_shared<WebIdentityProvider>(r.StsSession(nullptr), wif, role, name);
    }
  }
  if (chosen) {
    out.credentials = std::make_shared<CachingProvider>(chosen, o.clock);
    return out;
  }
  std::vector<std::shared_ptr<CredentialsProvider>> remote;
  // The container endpoint is asked before instance metadata, so a container on an EC2 instance
  // gets its own role rather than that of the host. If neither applies the chain is empty, and the
  // lack of credentials shows only when they are first asked for.
  if (auto c = r.Container()) remote.push_back(c);
  if (auto i = r.Imds()) remote.push_back(i);
  out.credentials = std::make_shared<CachingProvider>(
      std::make_shared<ChainProvider>(std::move(remote)), o.clock);
  return out;
}

}  // namespace tq::aws
