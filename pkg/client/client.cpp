/*
 * Turns a chain of builder calls into an HTTP exchange with the platform API, and the answer into
 * a decoded result or a kept failure. Setters store values; a verb goes through Send to DoSend,
 * which finds the server, builds the address, calls Authorize before each attempt and gives the
 * last answer to HandleAnswer. Authorize may call RefreshIdentity, which for an identity entry
 * sends a request of its own with an explicit token, so the two do not call each other without
 * end. Client and builders share one configuration object, so later requests see a renewed token.
 */
#include "pkg/client/client.h"

#include "lib/base/gofmt.h"
#include "lib/base/log.h"
#include "lib/http/client.h"
#include "lib/http/redact.h"
#include "lib/http/url.h"
#include "pkg/apiserver/types/version.h"
#include "pkg/utils/httputils/httputils.h"
#include "pkg/utils/jwt/jwt.h"
#include "pkg/utils/openid/openid.h"
#include "pkg/utils/retry/retry.h"
#include "server/org/services/authentication/token.h"

namespace tq::client {
namespace {

namespace auth = ::tq::org::services::authentication;

// A token the API server issues (login, refresh, exchange).
struct IssuedToken {
  // One type serves both directions: the login request fills refresh_token alone, and the callers
  // here read only token from the answer.
  std::string refresh_token;
  std::string token;
  int64_t expires = 0;
  static constexpr auto kJsonFields = json::Fields{
      json::Opt("refresh-token", &IssuedToken::refresh_token),
      json::Opt("token", &IssuedToken::token), json::Opt("expires", &IssuedToken::expires)};
};

constexpr std::string_view kNoTokenToRefresh = "no token available to refresh";

// The fallback text for a failed answer that yielded no message of its own. A DELETE answered with
// 405 gives "resource does not support method DELETE".
std::string DefaultMessage(int status, std::string_view verb) {
  switch (status) {
    case 400:
      return "api responded with invalid request";
    case 401:
      return "authorization required";
    case 403:
      return "request denied, check permissions";
    case 404:
      return "kind or resource does not exist";
    case 405:
      return "resource does not support method " + std::string(verb);
    case 409:
      return std::string(kObjectModified);
    case 429:
      return "too many requests, please try again";
    case 503:
      return "api service is unavailable";
    default:
      return "invalid response from api server";
  }
}

Error ProfileInvalid(std::string message, std::string profile) {
  return ErrProfileInvalid{std::move(message), std::move(profile)}.ToError();
}

// Replaces in place and resumes after the inserted text, so a replacement that contains `from` is
// not expanded again. For "api/v1alpha1/x/{name}" and "dev" the match is at 15 and the search
// resumes at 18. `from` must not be empty, or the loop would match at every position without end;
// RequestURI passes at least the two braces.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size())) {
    s.replace(pos, from.size(), to);
  }
}

// Must be owned by a shared_ptr, as New arranges: Request calls shared_from_this, which throws on
// an object without such an owner.
class Client : public Interface, public std::enable_shared_from_this<Client> {
 public:
  Client(std::shared_ptr<config::Config> config, ClientOptions options)
      : config_(std::move(config)), options_(std::move(options)) {}

  config::Config& Config() override { return *config_; }
  std::string CurrentProfile() const override {
    return override_.empty() ? config_->current_profile : override_;
  }
  // An empty name removes the override, and CurrentProfile falls back to the configuration.
  // Builders already handed out keep the profile they were made with.
  Interface& OverrideProfile(std::string name) override {
    override_ = std::move(name);
    return *this;
  }
  Result<void> RefreshIdentity() override;
  // The builder holds a shared reference, so it keeps the client alive even when the caller drops
  // its own. The profile is fixed here, not at send time.
  RestInterface Request() override { return RestInterface(shared_from_this(), CurrentProfile()); }

 private:
  std::shared_ptr<config::Config> config_;
  ClientOptions options_;
  std::string override_;
};

// Renews the entry of the current profile in one of two ways: an oidc entry asks the identity
// provider, an identity entry asks the platform by exchange or login. The configuration is changed
// in memory only; storing it is left to the update handler. A failed renewal returns before the
// entry's access tokens are replaced.
Result<void> Client::RefreshIdentity() {
  std::string profile = CurrentProfile();
  config::AuthInfo* entry = config_->FindAuthInfo(profile);
  if (entry == nullptr) return ProfileInvalid("missing authentication profile", profile);
  auto log = BaseLogger();
  if (entry->oidc) {
    utils::openid::TokenRefresher fallback;
    // Both arms are lvalues, so the reference binds to the caller's refresher or to `fallback`
    // without a copy. `fallback` is declared outside the expression so that it lives through the
    // call.
    const utils::openid::TokenRefresher& refresher =
        options_.token_refresher ? *options_.token_refresher : fallback;
    TQ_ASSIGN_OR_RETURN(
        auto answer,
        refresher.RefreshToken(Background(), entry->oidc->refresh_token, entry->oidc->token_url,
                               entry->oidc->client_id, entry->oidc->client_secret));
    // The refresh may have moved the entry (the map is shared); look again.
    entry = config_->FindAuthInfo(profile);
    if (entry == nullptr || !entry->oidc)
      return ProfileInvalid("missing authentication profile", profile);
    entry->oidc->access_token = answer.access_token;
    entry->oidc->id_token = answer.id_token;
  } else {
    // Checked before the lock is taken, so an entry that cannot be refreshed does not wait for
    // other processes.
    if (!entry->identity || entry->identity->refresh_token.empty()) {
      return Error(std::string(kNoTokenToRefresh));
    }
    // Concurrent commands refresh one at a time under the file's lock, and
    // each first reads what an earlier one stored: a platform that issues
    // one-time refresh tokens would otherwise see the same one twice.
    std::optional<config::ConfigLock> lock;
    // An ephemeral configuration takes no lock and does not look at the file. The optional is
    // declared outside this block so that the lock lasts through the request and the update
    // handler below.
    if (!config_->ephemeral) {
      const std::string path = config::GetClientConfigurationPath();
      TQ_ASSIGN_OR_RETURN(auto held, config::ConfigLock::Acquire(path));
      lock.emplace(std::move(held));
      // An unreadable or absent file is not an error here: `theirs` stays null and the refresh
      // goes on with the values in memory.
      auto stored = config::ReadConfigFile(path);
      config::AuthInfo* theirs =
          stored.ok() && stored->has_value() ? (*stored)->FindAuthInfo(profile) : nullptr;
      // Takes over a newer stored refresh token first, since the stored access token may turn out
      // to be expired and the request below then needs it. An empty stored value does not replace
      // the one in memory.
      if (theirs != nullptr && theirs->identity &&
          theirs->identity->refresh_token != entry->identity->refresh_token &&
          !theirs->identity->refresh_token.empty()) {
        entry->identity->refresh_token = theirs->identity->refresh_token;
      }
      // A different stored token that is still valid ends the work without a request. The update
      // handler is not called, because the file already holds this token. If its expiry cannot be
      // read, the normal refresh follows.
      if (theirs != nullptr && theirs->identity &&
          theirs->identity->token != entry->identity->token) {
        if (auto expired = theirs->identity->IsExpired(); expired.ok() && !*expired) {
          log.Debug("using the identity token another process refreshed");
          entry->identity->token = theirs->identity->token;
          return Ok();
        }
      }
    }
    // Copied out of the entry, because the entry is looked up again after the request and the old
    // pointer is not relied on.
    std::string refresh_token = entry->identity->refresh_token;
    std::string token;
    // The kind of the stored token chooses the route: an exchange token goes to "/exchange" for 30
    // minutes, any other to "/login/token".
    if (entry->identity->IsExchangeToken()) {
      log.Debug("attempting to refresh access token via access token exchange");
      auto r = ExchangeAccessToken(*this, refresh_token, std::chrono::minutes(30));
      if (!r) {
        log.WithError(r.error()).Error("trying to exchange access token");
        return std::move(r).error();
      }
      token = std::move(*r);
    } else {
      log.Debug("attempting to refresh identity token");
      TQ_ASSIGN_OR_RETURN(token, RefreshTessaryIdentityToken(*this, refresh_token));
    }
    entry = config_->FindAuthInfo(profile);
    if (entry == nullptr || !entry->identity) {
      return ProfileInvalid("missing authentication profile", profile);
    }
    entry->identity->token = std::move(token);
    // Saved while the lock is held, so the next command reads this token.
    if (options_.update_handler) return options_.update_handler();
    return Ok();
  }
  // Only the oidc branch arrives here. The identity branch returns from inside its own block,
  // while its lock is still in scope.
  if (options_.update_handler) return options_.update_handler();
  return Ok();
}

// An answer that is no token would be stored and fail every later command
// offline; it is an error instead, and the old refresh token stays.
Result<void> CheckUsableToken(const std::string& token) {
  // The test is whether an expiry can be read from the token at all; the outcome of the expiry
  // check itself is not looked at.
  if (auth::IsTokenExpired(token).ok()) return Ok();
  return Error("the platform's answer to the token refresh holds no usable token");
}

ParameterFunc Query(std::string name, std::string value) {
  return QueryParameter(std::move(name), std::move(value));
}

}  // namespace

// ---- Parameters ----

ParameterFunc PathParameter(std::string name, std::string value) {
  // The checks run when the function is called by Parameters, not when it is made, so a bad value
  // shows up as the builder's kept failure. An empty value is refused because it would leave a
  // placeholder or segment with nothing in it.
  return [name = std::move(name), value = std::move(value)]() -> Result<Parameter> {
    if (name.empty()) return Error("path parameter name cannot be empty");
    if (value.empty()) return Errorf("{} path parameter cannot be empty", Quote(name));
    return Parameter{true, name, value};
  };
}

ParameterFunc QueryParameter(std::string name, std::string value) {
  // Only the name is checked. Unlike a path parameter, a query parameter may have an empty value.
  return [name = std::move(name), value = std::move(value)]() -> Result<Parameter> {
    if (name.empty()) return Errorf("{} query parameter not be empty", name);
    return Parameter{false, name, value};
  };
}

ParameterFunc ForceParameter() { return Query("force", "true"); }
ParameterFunc OwnerParameter(std::string owner) { return Query("owner", std::move(owner)); }
ParameterFunc DryRunParameter() { return Query("dryRun", "All"); }
ParameterFunc ApplyParameter() { return Query("apply", "true"); }
ParameterFunc OrphanParameter() { return Query("orphan", "true"); }
ParameterFunc CascadeParameter() { return Query("cascade", "true"); }

ObjectKey ObjectKeyFromObject(const Object& object) {
  std::string ns = object.GetNamespace();
  // Removes one prefix at most: "ws-dev" gives "dev", "ws-ws-a" gives "ws-a", and "dev" stays as
  // it is.
  if (ns.starts_with("ws-")) ns.erase(0, 3);
  return ObjectKey{ns, object.GetName()};
}

// ---- Client ----

Option WithUpdateHandler(UpdateHandlerFunc handler) {
  return [handler = std::move(handler)](ClientOptions& o) { o.update_handler = handler; };
}

// Only the pointer is stored, so the refresher must outlive the client made with this option.
Option WithTokenRefresher(const utils::openid::TokenRefresher* refresher) {
  return [refresher](ClientOptions& o) { o.token_refresher = refresher; };
}

// A null configuration is refused here, which lets Client dereference config_ without checks.
// Options run in order, so of two that set the same field the later one wins.
Result<std::shared_ptr<Interface>> New(std::shared_ptr<config::Config> config,
                                       std::vector<Option> options) {
  if (!config) return Error("no client configuration");
  ClientOptions o;
  for (const auto& opt : options) opt(o);
  return std::shared_ptr<Interface>(std::make_shared<Client>(std::move(config), std::move(o)));
}

Result<std::string> RefreshTessaryIdentityToken(Interface& client,
                                                const std::string& refresh_token) {
  // This check also guards against recursion: an empty token would make Authorize fall back to the
  // profile's entry, and an expired entry there would call RefreshIdentity again.
  if (refresh_token.empty()) return Error(std::string(kNoTokenToRefresh));
  IssuedToken request;
  request.refresh_token = refresh_token;
  IssuedToken answer;
  TQ_TRY(client.Request()
             .Authorization(refresh_token)
             .Endpoint("/login/token")
             .Payload(request)
             .Result(&answer)
             .Post()
             .Error());
  // Runs after the transport check, because a 2xx answer with an empty body leaves `answer`
  // untouched and would otherwise return a blank token as a success.
  TQ_TRY(CheckUsableToken(answer.token));
  return answer.token;
}

Result<std::string> ExchangeAccessToken(Interface& client, const std::string& access_token,
                                        std::chrono::nanoseconds lifetime) {
  // The token is inspected locally first, so one of the wrong kind is turned down without a
  // request. A token that cannot be inspected returns that error instead.
  TQ_ASSIGN_OR_RETURN(bool exchangeable, auth::IsExchangeToken(access_token));
  if (!exchangeable) return Error("not a valid exchange token");
  IssuedToken answer;
  auto r = client.Request()
               .Authorization(access_token)
               .Endpoint("/exchange")
               .Parameters({QueryParameter("ttl", FormatDuration(lifetime))})
               .Result(&answer)
               .Post()
               .Error();
  if (!r) {
    const Error& e = r.error();
    return e.Within(
        "failed to exchange access token for API token - please check the access token is valid: " +
        e.Text());
  }
  TQ_TRY(CheckUsableToken(answer.token));
  return answer.token;
}

// ---- Request builder ----

RestInterface::RestInterface(std::shared_ptr<Interface> client, std::string profile)
    : client_(std::move(client)), profile_(std::move(profile)) {}
// Starts as an empty builder and then assigns. The delegation gives watcher_ its null default
// before the assignment tests it.
RestInterface::RestInterface(RestInterface&& other) noexcept
    : RestInterface(std::shared_ptr<Interface>(), std::string()) {
  *this = std::move(other);
}
// Moves member by member, so a field added to the class must be added here too, or it is lost
// whenever a builder is moved.
RestInterface& RestInterface::operator=(RestInterface&& other) noexcept {
  // Without this, assigning a builder to itself would reset its watcher and then clear the
  // pointer.
  if (this == &other) return *this;
  // This body goes; the other's watcher follows its body.
  if (watcher_ != nullptr) watcher_->Reset();
  client_ = std::move(other.client_);
  profile_ = std::move(other.profile_);
  ctx_ = std::move(other.ctx_);
  authorization_ = std::move(other.authorization_);
  failure_ = std::move(other.failure_);
  endpoint_ = std::move(other.endpoint_);
  http_ = std::move(other.http_);
  path_params_ = std::move(other.path_params_);
  payload_ = std::move(other.payload_);
  result_ = std::move(other.result_);
  query_ = std::move(other.query_);
  follow_ = other.follow_;
  unauthenticated_ = other.unauthenticated_;
  // Leaves the source without a watcher, so its destructor does not reset the one that now follows
  // this builder's body.
  watcher_ = std::exchange(other.watcher_, nullptr);
  body_ = std::move(other.body_);
  content_type_ = std::move(other.content_type_);
  return *this;
}
// The body ends with the builder, so a watcher must let go of it first. After TakeBody the pointer
// is null and nothing is reset.
RestInterface::~RestInterface() {
  if (watcher_ != nullptr) watcher_->Reset();
}

// Later failures are dropped, so the caller sees the cause and not what followed from it.
RestInterface& RestInterface::Fail(::tq::Error err) {
  if (!failure_) failure_ = std::move(err);
  return *this;
}

RestInterface& RestInterface::Authorization(std::string token) {
  authorization_ = std::move(token);
  return *this;
}

RestInterface& RestInterface::Context(::tq::Context ctx) {
  ctx_ = std::move(ctx);
  return *this;
}

::tq::Result<void> RestInterface::Do() const {
  if (failure_) return *failure_;
  return Ok();
}

// The failure, context, HTTP client, watcher, explicit token and unauthenticated flag are not
// carried over, so the copy authenticates through its profile unless told otherwise. The result
// function holds the caller's pointer, so both builders decode into the same object.
RestInterface RestInterface::Duplicate() const {
  RestInterface d(client_, profile_);
  d.endpoint_ = endpoint_;
  d.payload_ = payload_;
  d.result_ = result_;
  d.query_ = query_;
  d.path_params_ = path_params_;
  d.follow_ = follow_;
  return d;
}

RestInterface& RestInterface::Endpoint(std::string path) {
  endpoint_ = std::move(path);
  return *this;
}

::tq::Result<void> RestInterface::Error() {
  if (!failure_) return Ok();
  ::tq::Error e = std::move(*failure_);
  // Moving the value out leaves the optional engaged, so without the reset the builder would still
  // count as failed and refuse to send.
  failure_.reset();
  return e;
}

::tq::Result<bool> RestInterface::Exists() {
  // Reading through Error clears the failure, so a 404 does not block the next send on this
  // builder. A failure kept from before this call is judged in place of a new answer, as Send does
  // nothing then.
  auto r = Get().Error();
  if (r) return true;
  const APIError* api = TopAPIError(r.error());
  if (api == nullptr) api = AsAPIError(r.error());
  // Only a 404 means absent. A refused or failed connection is returned as an error, so callers do
  // not take it for a missing object.
  if (api != nullptr && api->code == 404) return false;
  return std::move(r).error();
}

RestInterface& RestInterface::Follow(bool follow) {
  follow_ = follow;
  return *this;
}

std::optional<std::string> RestInterface::HasParameter(const std::string& name) const {
  auto it = path_params_.find(name);
  if (it == path_params_.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// An empty name is ignored and an earlier one stays, so a collection request can pass through
// here; Resource, by contrast, fails on an empty value.
RestInterface& RestInterface::Name(std::string name) {
  if (!name.empty()) path_params_["name"] = std::move(name);
  return *this;
}

// A failing parameter is recorded and the rest are still applied. A repeated path name keeps its
// last value, while repeated query names collect: two values for "owner" are both sent.
RestInterface& RestInterface::Parameters(const std::vector<ParameterFunc>& params) {
  for (const auto& f : params) {
    auto p = f();
    if (!p) {
      Fail(std::move(p).error());
      continue;
    }
    if (p->is_path) {
      path_params_[p->name] = p->value;
    } else {
      query_[p->name].push_back(p->value);
    }
  }
  return *this;
}

RestInterface& RestInterface::RawPayload(std::string json) {
  payload_ = std::move(json);
  return *this;
}

RestInterface& RestInterface::Resource(std::string name) {
  if (name.empty()) return Fail(Errorf("{} path parameter cannot be empty", Quote("resource")));
  path_params_["resource"] = std::move(name);
  return *this;
}

// An empty value is stored, which removes an earlier one in effect, since RequestURI skips empty
// segments.
RestInterface& RestInterface::SubResource(std::string name) {
  path_params_["subresource"] = std::move(name);
  return *this;
}

RestInterface& RestInterface::SubResourceName(std::string name) {
  path_params_["subresourcename"] = std::move(name);
  return *this;
}

// Takes precedence over a token given to Authorization, because Authorize tests this flag first.
RestInterface& RestInterface::Unauthenticated() {
  unauthenticated_ = true;
  return *this;
}

RestInterface& RestInterface::Workspace(std::string key) {
  path_params_["workspace"] = std::move(key);
  return *this;
}

// Without an endpoint the segments come in a fixed order, whatever the order of the setters:
// workspace "dev", resource "clusters" and name "a" give "api/v1alpha1/workspaces/dev/clusters/a".
// The result has no leading slash; DoSend adds it.
std::string RestInterface::RequestURI() const {
  std::string uri(kAPIPrefix);
  auto param = [&](const char* name) {
    auto it = path_params_.find(name);
    return it == path_params_.end() ? std::string() : it->second;
  };
  if (endpoint_.empty()) {
    // Each value is one path segment: escaped so it cannot add segments,
    // a query or a fragment.
    if (std::string ws = param("workspace"); !ws.empty()) {
      uri += "/workspaces/" + http::PathEscape(ws);
    }
    for (const char* part : {"resource", "name", "subresource", "subresourcename"}) {
      if (std::string v = param(part); !v.empty()) uri += "/" + http::PathEscape(v);
    }
  } else {
    // The endpoint is used as given, so it brings its own leading slash and escaping. Only values
    // put into its placeholders are escaped, and path parameters without a placeholder have no
    // effect.
    uri += endpoint_;
    for (const auto& [name, value] : path_params_) {
      ReplaceAll(uri, "{" + name + "}", http::PathEscape(value));
    }
  }
  if (!query_.empty()) uri += "?" + http::EncodeQuery(query_);
  return uri;
}

// Returns the builder in both cases, so the outcome is seen only through Error, Do or Exists.
RestInterface& RestInterface::Send(std::string_view method) {
  if (failure_) return *this;
  auto r = DoSend(method);
  if (!r) failure_ = std::move(r).error();
  return *this;
}

::tq::Result<void> RestInterface::Authorize(std::map<std::string, std::string>& headers) {
  // The first source that applies wins: the unauthenticated flag, the explicit token, then the
  // profile's oidc, token and identity entries. An entry with none of them sends no Authorization
  // header.
  if (unauthenticated_) return Ok();
  if (!authorization_.empty()) {
    headers["Authorization"] = "Bearer " + authorization_;
    return Ok();
  }
  config::Config& cfg = client_->Config();
  config::AuthInfo* entry = cfg.FindAuthInfo(profile_);
  if (entry == nullptr) return ProfileInvalid("missing authentication profile", profile_);
  if (entry->oidc) {
    auto claims = utils::jwt::NewClaimsFromRawToken(entry->oidc->id_token);
    // An ID token that cannot be parsed is not refreshed but sent as it is, leaving the verdict to
    // the server.
    if (claims && claims->HasExpired()) TQ_TRY(client_->RefreshIdentity());
    entry = cfg.FindAuthInfo(profile_);
    if (entry != nullptr && entry->oidc)
      headers["Authorization"] = "Bearer " + entry->oidc->id_token;
    return Ok();
  }
  if (entry->token) {
    headers["Authorization"] = "Bearer " + *entry->token;
    return Ok();
  }
  if (entry->identity) {
    // Unlike the oidc case, a token whose expiry cannot be read fails the request here.
    TQ_ASSIGN_OR_RETURN(bool expired, entry->identity->IsExpired());
    if (expired) TQ_TRY(client_->RefreshIdentity());
    // The refresh writes to the configuration, so the entry is fetched again to pick up the new
    // token.
    entry = cfg.FindAuthInfo(profile_);
    if (entry != nullptr && entry->identity) {
      headers["Authorization"] = "Bearer " + entry->identity->token;
    }
  }
  return Ok();
}

::tq::Result<void> RestInterface::DoSend(std::string_view method) {
  // A segment of "." or ".." would address the parent or the collection
  // (servers and proxies fold them), so such a name is never sent.
  for (const auto& [name, value] : path_params_) {
    // Only a value that is exactly one of these is refused; "v1..2" passes.
    if (value == "." || value == "..") {
      return Errorf("invalid {} {}: may not be '{}'", name, Quote(value), value);
    }
  }
  ::tq::Context ctx = ctx_.value_or(Background());
  auto log = BaseLogger();
  config::Config& cfg = client_->Config();
  if (!cfg.HasProfile(profile_)) return ::tq::Error("profile does not exist");
  config::Profile profile = cfg.GetProfile(profile_);
  const config::Server* server = cfg.FindServer(profile.server);
  if (server == nullptr) return ProfileInvalid("missing profile server", profile_);
  if (server->endpoint.empty()) return ProfileInvalid("missing endpoint", profile_);
  // Copied, because Authorize may refresh and change the configuration that `server` points into.
  // That pointer is not used once sending starts.
  std::string endpoint = server->endpoint;
  bool has_ca = !server->ca_certificate.empty();

  // Made on the first send and kept, so later sends of this builder reuse it.
  if (!http_) {
    if (!has_ca) {
      // Aliases an empty owner, so the pointer refers to the shared default client without owning
      // it and does not delete it.
      http_ = std::shared_ptr<const http::Client>(std::shared_ptr<void>(),
                                                  &utils::httputils::DefaultClient());
    } else {
      http::ClientOptions o = utils::httputils::DefaultOptions();
      if (http::CountPemCertificates(server->ca_certificate) == 0) {
        log.Debug("no certs appended, using system certs only");
      } else {
        o.extra_ca_pem = server->ca_certificate;
      }
      http_ = std::make_shared<const http::Client>(o);
    }
  }

  std::string uri = RequestURI();
  log.WithField("cacert", has_ca)
      .WithField("endpoint", http::RedactUrl(endpoint))
      .WithField("method", std::string(method))
      .WithField("uri", http::RedactUrl(uri))
      .Debug("making request to tessary api");
  std::string url = endpoint + "/" + uri;

  auto started = std::chrono::steady_clock::now();
  // Lives outside the step so that the last 429 answer is still there when the attempts run out.
  std::optional<http::Response> answer;
  // One attempt. A 429 gives false, which asks for another try; any other status gives true, a 500
  // included, and is judged by HandleAnswer.
  auto step = [&]() -> ::tq::Result<bool> {
    http::Request req;
    req.method = std::string(method);
    req.url = url;
    if (payload_) {
      if (log.Enabled(LogLevel::kTrace)) {
        log.WithField("payload", http::RedactBody(*payload_, {"application/json", uri}))
            .Trace("using the attached payload for request");
      }
      req.body = *payload_;
    }
    std::map<std::string, std::string> headers{
        {"Content-Type", "application/json"},
        {"X-Client-Version", std::string(apiserver::types::TQRelease())}};
    // Done on each attempt, so a token that expires during the waiting is renewed before the next
    // try.
    TQ_TRY(Authorize(headers));
    for (const auto& [k, v] : headers) req.headers.Set(k, v);
    req.cancelled = [ctx] { return ctx.IsDone(); };
    // The answer before (kept until this one comes) is not the one to watch.
    if (watcher_ != nullptr) watcher_->Reset();
    req.body_watcher = watcher_;
    TQ_ASSIGN_OR_RETURN(http::Response resp, http_->Do(req));
    answer = std::move(resp);
    if (answer->status == 429) {
      log.WithField("method", std::string(method))
          .WithField("uri", http::RedactUrl(uri))
          .Warn("Received 'Too many requests' error, backing off and retrying");
      return false;
    }
    return true;
  };
  auto retried = utils::retry::Retry(
      ctx, {.attempts = 3, .interval = std::chrono::seconds(1), .jitter = true}, step);
  log.WithField("time", FormatDuration(std::chrono::steady_clock::now() - started))
      .Debug("processing time for request");
  // Running out of attempts is not returned as such when an answer exists: after three 429s the
  // last one goes on to HandleAnswer and becomes an APIError with code 429. Other errors, such as
  // a failed connection, return here.
  if (!retried && !(Is(retried.error(), utils::retry::ErrReachedMaxAttempts) && answer)) {
    return std::move(retried).error();
  }

  // Kept for error answers too, so Body can show what the server said.
  body_ = std::move(answer->body);
  content_type_ = answer->headers.Value("Content-Type");
  return HandleAnswer(method, answer->status, answer->headers.Value("x-tessary-objectmodified"));
}

::tq::Result<void> RestInterface::HandleAnswer(std::string_view method, int status,
                                               const std::string& objectmodified_header) {
  auto log = BaseLogger();
  log.WithField("code", status).Debug("received the following http response code");
  if (status >= 200 && status <= 299) {
    // An empty success leaves the result target untouched, so callers see whatever it held before.
    if (body_.empty()) {
      log.Trace("request to api had no response body present");
      return Ok();
    }
    // Redacting a large answer costs far more than the request itself.
    if (log.Enabled(LogLevel::kTrace)) {
      log.WithField("body", http::RedactBody(body_, {content_type_, RequestURI()}))
          .Trace("we received the following response from api");
    }
    if (!result_) {
      log.Trace("no result has been set to save the payload");
      return Ok();
    }
    // A body that cannot be decoded makes the send fail even though the status was a success.
    return result_(body_);
  }

  APIError err;
  err.code = status;
  err.verb = std::string(method);
  // The validation and dependency texts are lines the client makes of the
  // server's parts; each part is made safe on its own.
  LineEnds line_ends = LineEnds::kEscape;
  auto safe = [](std::string& part) { part = SanitizeServerText(part); };
  if (status == 400) {
    ValidationError v;
    auto r = body_.empty() ? ::tq::Result<void>() : DecodeJson(body_, v);
    if (r) {
      safe(v.message);
      for (auto& f : v.field_errors) {
        safe(f.field);
        safe(f.message);
      }
      // Line ends may stay because Text joins parts that were each sanitized above, so the
      // remaining ones are the client's own.
      line_ends = LineEnds::kKeep;
      err.message = v.Text();
      err.validation = std::move(v);
    } else {
      log.WithError(r.error()).Debug("response cannot be decoded into a validation error");
    }
  } else if (status == 409) {
    // The header tells the two kinds of conflict apart: a changed object gets the fixed message
    // without a look at the body, otherwise the body is read as a list of dependents.
    if (objectmodified_header == "true") {
      err.message = std::string(kObjectModified);
    } else {
      DependencyViolation d;
      auto r = body_.empty() ? ::tq::Result<void>() : DecodeJson(body_, d);
      if (r) {
        safe(d.message);
        for (auto& dep : d.dependents) {
          safe(dep.kind);
          safe(dep.name);
          safe(dep.workspace);
        }
        line_ends = LineEnds::kKeep;
        err.message = d.Text();
        err.dependency_violation = std::move(d);
      } else {
        log.WithError(r.error()).Debug(
            "response cannot be decoded into a dependency validation error");
      }
    }
  } else if (!body_.empty()) {
    // Decodes straight into `err`. A failure is only logged, since the status alone still makes a
    // useful error through the default below.
    auto r = DecodeJson(body_, err);
    if (!r) log.WithError(r.error()).Debug("response cannot be decoded");
  }
  // Covers empty and undecodable bodies as well as decoded ones without a message; a 404 with no
  // body gives "kind or resource does not exist". Escaping is restored because this text is a
  // single line.
  if (err.message.empty()) {
    err.message = DefaultMessage(status, method);
    line_ends = LineEnds::kEscape;
  }
  // The message reaches a terminal: no escape sequences, no forged lines, no
  // megabytes.
  err.message = SanitizeServerText(err.message, kMaxServerMessage, line_ends);
  return err.ToError();
}

}  // namespace tq::client
