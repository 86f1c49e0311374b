/*
 * Turns a cluster id and AWS credentials into a bearer token by presigning an STS
 * GetCallerIdentity request and encoding the URL. The shorter Get variants only fill in options
 * and hand them to GetWithOptions, which makes a session if none was given, switches to role
 * credentials if a role is named, and ends in GetWithSTS, where the signing happens. A session
 * made here can have its credentials wrapped in a file cache, and asks for MFA codes through
 * StdinStderrTokenProvider. FormatJSON stands apart and renders a finished token.
 */
#include "aws-iam-authenticator/pkg/token/token.h"

#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "aws-iam-authenticator/pkg/token/filecache.h"
#include "lib/aws/client.h"
#include "lib/aws/credentials.h"
#include "lib/aws/iam.h"
#include "lib/base/encoding.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"

namespace tq::authenticator::token {
namespace {

// Presigned for 60 ns, which the URL carries as whole seconds: "0".
constexpr std::chrono::nanoseconds kPresignExpiry{60};
// Added to the clock reading to give Token::Expiration; it does not enter the signed URL.
constexpr std::chrono::minutes kTokenLifetime{14};
// 900 s is the shortest session AssumeRole grants, and still outlasts the 14 minutes reported for
// a token.
constexpr std::chrono::seconds kAssumeRoleDuration{900};

class generator : public Generator {  // NOLINT: the type's own name
 public:
  generator(bool forward_session_name, bool cache, Environment e)
      : forward_session_name_(forward_session_name), cache_(cache), env_(std::move(e)) {
    // Filling in the lookup here lets FormatJSON and NewSession call env_.env without checking it.
    if (!env_.env) env_.env = os::ProcessEnv();
  }

  std::string FormatJSON(const Token& token) const override {
    std::string api_version(kDefaultExecAPIVersion);
    if (auto info = env_.env("KUBERNETES_EXEC_INFO"); info && !info->empty()) {
      // With exceptions switched off, text that is not JSON gives a discarded value, which is not
      // an object, so the default version stays.
      auto doc = nlohmann::json::parse(*info, nullptr, false);
      if (doc.is_object()) {
        auto it = doc.find("apiVersion");
        // An object without a string apiVersion clears the default, and the key is then left out
        // of the output.
        api_version = it != doc.end() && it->is_string() ? it->get<std::string>() : "";
      }
    }
    // ordered_json keeps insertion order, so the keys come out as kind, apiVersion, spec, status.
    nlohmann::ordered_json out;
    out["kind"] = kExecCredentialKind;
    if (!api_version.empty()) out["apiVersion"] = api_version;
    out["spec"] = {{"interactive", false}};
    out["status"] = {{"expirationTimestamp",
                      FormatRFC3339(std::chrono::floor<std::chrono::seconds>(token.Expiration))},
                     {"token", token.Token}};
    try {
      // dump() throws on text that is not valid UTF-8; the caller then gets an empty string.
      return out.dump();
    } catch (...) {
      return "";
    }
  }

  Result<Token> Get(const Context& ctx, const std::string& cluster_id) const override {
    GetTokenOptions o;
    o.ClusterID = cluster_id;
    // The options are local, so a session made for this call is not handed back to the caller.
    return GetWithOptions(ctx, o);
  }

  Result<Token> GetWithRole(const Context& ctx, const std::string& cluster_id,
                            const std::string& role_arn) const override {
    GetTokenOptions o;
    o.ClusterID = cluster_id;
    o.AssumeRoleARN = role_arn;
    return GetWithOptions(ctx, o);
  }

  Result<Token> GetWithRoleForSession(const Context& ctx, const std::string& cluster_id,
                                      const std::string& role_arn,
                                      std::shared_ptr<aws::Session> session) const override {
    GetTokenOptions o;
    o.ClusterID = cluster_id;
    o.AssumeRoleARN = role_arn;
    // A null session is accepted: GetWithOptions then makes one, as for GetWithRole.
    o.Session = std::move(session);
    return GetWithOptions(ctx, o);
  }

  Result<Token> GetWithOptions(const Context& ctx, GetTokenOptions& options) const override {
    if (options.ClusterID.empty()) return Error("ClusterID is required");
    if (!options.Session) {
      // Writes into the caller's options, so a second call with the same object reuses this
      // session and no longer looks at Region.
      TQ_ASSIGN_OR_RETURN(options.Session, NewSession(ctx, options));
    }
    aws::STS client(options.Session);
    if (!options.AssumeRoleARN.empty()) {
      std::string session_name;
      if (forward_session_name_) {
        // Sends a real request with the base credentials, so forwarding a name costs a round trip
        // and can fail before any role is assumed.
        TQ_ASSIGN_OR_RETURN(aws::CallerIdentity id, client.GetCallerIdentity(ctx));
        std::vector<std::string> parts = strings::Split(id.UserId, ":");
        // Only an id of exactly two parts yields a name: "AROA1:alice" gives "alice", while
        // "AIDA1" and "AROA1:a:b" give none. SessionName is not consulted as a substitute.
        if (parts.size() == 2) session_name = parts[1];
      } else {
        session_name = options.SessionName;
      }
      if (session_name.empty()) {
        // STS needs a name; the time makes one that differs per call.
        session_name = std::to_string(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Now(ctx).time_since_epoch())
                .count());
      }
      // The role provider goes on a copy, so the session in the options keeps its base credentials
      // and a later call assumes the role from those again.
      auto assumed = std::make_shared<aws::Session>(*options.Session);
      assumed->SetCredentials(aws::NewAssumeRoleProvider(*options.Session, options.AssumeRoleARN,
                                                         session_name, kAssumeRoleDuration,
                                                         options.AssumeRoleExternalID));
      return GetWithSTS(ctx, options.ClusterID, aws::STS(assumed));
    }
    return GetWithSTS(ctx, options.ClusterID, client);
  }

  Result<Token> GetWithSTS(const Context& ctx, const std::string& cluster_id,
                           const aws::STS& client) const override {
    aws::Request r;
    r.service = &aws::kSTS;
    r.operation = "GetCallerIdentity";
    r.ctx = ctx;
    r.http.method = "GET";
    r.http.url = "/?Action=GetCallerIdentity&Version=2011-06-15";
    std::string bound = cluster_id;
    if (auto had = r.http.headers.Get(kClusterIDHeader); had && !had->empty()) {
      bound = *had + "," + cluster_id;
    }
    // The header has to be set before Presign, because only then does the signature cover it and
    // tie the token to this cluster.
    r.http.headers.Set(std::string(kClusterIDHeader), bound);
    TQ_ASSIGN_OR_RETURN(std::string url,
                        client.GetSession()->Presign(
                            r, std::chrono::duration_cast<std::chrono::seconds>(kPresignExpiry)));
    Token t;
    // Reads the session's clock first, so a session frozen at 10:00:00 gives an expiry of
    // 10:14:00.
    t.Expiration = Now(ctx, client.GetSession().get()) + kTokenLifetime;
    // The raw URL alphabet has no "+", "/" or "=" padding, so the token needs no escaping in a
    // header or URL.
    t.Token = std::string(kTokenPrefix) + encoding::Base64Encode(url, encoding::Base64::kRawURL);
    return t;
  }

 private:
  static TimePoint Now(const Context& ctx, const aws::Session* s = nullptr) {
    if (s && s->GetConfig().clock) return s->GetConfig().clock->Now();
    return ctx.GetClock().Now();
  }

  std::ostream& Err() const { return env_.err ? *env_.err : std::cerr; }

  Result<std::shared_ptr<aws::Session>> NewSession(const Context& ctx,
                                                   const GetTokenOptions& options) const {
    aws::Config cfg;
    cfg.env = env_.env;
    std::istream* in = env_.in ? env_.in : &std::cin;
    std::ostream* err = &Err();
    // Captures bare stream pointers, so streams passed in Environment must outlive the session and
    // its copies.
    cfg.mfa_token_provider = [in, err]() { return StdinStderrTokenProvider(*in, *err); };
    auto session = std::make_shared<aws::Session>(aws::Session::New(cfg));
    if (const auto& e = session->BuildError()) {
      return Errorf("could not create session: {}", e->Text());
    }
    session->handlers.build.PushFront(std::string(kUserAgentHandler), [](aws::Request& r) {
      aws::AddToUserAgent(r, "aws-iam-authenticator/unversioned");
    });
    if (!options.Region.empty()) session->SetRegion(options.Region);
    if (cache_) {
      std::string profile = env_.env("AWS_PROFILE").value_or("");
      if (profile.empty()) profile = "default";
      CacheEnvironment ce;
      ce.env = env_.env;
      ce.err = err;
      // Wraps the credentials the session already resolved, so this must come after it is built.
      // Cluster, profile and role are all passed along to the cache.
      auto provider = NewFileCacheProvider(ctx, options.ClusterID, profile, options.AssumeRoleARN,
                                           session->GetConfig().credentials, ce);
      if (!provider) {
        // A cache that cannot be opened is only a warning; the session goes on with its uncached
        // credentials.
        Err() << "unable to use cache: " << provider.error().Text() << "\n";
      } else {
        session->SetCredentials(std::move(*provider));
      }
    }
    return session;
  }

  bool forward_session_name_;
  bool cache_;
  Environment env_;
};

}  // namespace

std::unique_ptr<Generator> NewGenerator(bool forward_session_name, bool cache,
                                        Environment environment) {
  return std::make_unique<generator>(forward_session_name, cache, std::move(environment));
}

Result<std::string> StdinStderrTokenProvider(std::istream& in, std::ostream& err) {
  // Flushed so that the prompt is visible before getline blocks.
  err << kMfaPrompt << std::flush;
  std::string line;
  // Fails only when nothing at all could be read; a last line without a newline still counts.
  if (!std::getline(in, line)) return Error("unable to read the MFA token code: end of input");
  std::istringstream words(line);
  std::string first, more;
  words >> first;
  if (first.empty()) return Error("expected 1 word of MFA token code, got none");
  // Extraction skips blanks, so "  654321  " is one word, while "12 34" leaves a second one and is
  // refused.
  if (words >> more) {
    return Errorf("expected 1 word of MFA token code, got more (first: {})", first);
  }
  return first;
}

}  // namespace tq::authenticator::token
