/*
 * Turns a list of client options into a REST service and sends JSON calls through it. Service::New
 * folds the options into one Settings, fixes the base URL and HTTP client, then settles a token
 * source; Call reads these on each request and changes none of them. ListAll gives ForEachPage one
 * callback that performs Call for a page token and another that collects the items. Failures come
 * back as Result errors, so the first one ends a call or a page walk.
 */
#include "lib/gcp/service.h"

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/gcp/error.h"
#include "lib/http/url.h"

namespace tq::gcp {
namespace {

// Maps a to z only, so the result does not depend on the locale: "compute" becomes "COMPUTE", and
// digits pass through.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Call joins base URL and path by plain concatenation, so the slash has to be there already. An
// empty string stays empty instead of becoming "/".
std::string Slashed(std::string url) {
  if (!url.empty() && url.back() != '/') url += '/';
  return url;
}

}  // namespace

ClientOption WithTokenSource(TokenSourcePtr source) {
  // The lambda keeps its own value and copies it into Settings, so one option list can be applied
  // more than once.
  return {[source = std::move(source)](Settings& s) { s.token_source = source; }};
}
ClientOption WithCredentialsJSON(std::string json) {
  return {[json = std::move(json)](Settings& s) { s.credentials_json = json; }};
}
ClientOption WithCredentialsFile(std::string path) {
  return {[path = std::move(path)](Settings& s) { s.credentials_file = path; }};
}
ClientOption WithScopes(std::vector<std::string> scopes) {
  return {[scopes = std::move(scopes)](Settings& s) { s.scopes = scopes; }};
}
ClientOption WithEndpoint(std::string base_url) {
  return {[url = std::move(base_url)](Settings& s) { s.endpoint = url; }};
}
ClientOption WithHTTPClient(std::shared_ptr<const http::Client> client) {
  return {[client = std::move(client)](Settings& s) { s.http = client; }};
}
ClientOption WithEnv(os::EnvLookup env) {
  return {[env = std::move(env)](Settings& s) { s.env = env; }};
}
ClientOption WithoutAuthentication() {
  // This only skips the credential lookup in New. Call looks at the token source alone.
  return {[](Settings& s) { s.without_authentication = true; }};
}
ClientOption WithUserAgent(std::string user_agent) {
  return {[ua = std::move(user_agent)](Settings& s) { s.user_agent = ua; }};
}

Settings ApplyOptions(const ClientOptions& options) {
  Settings s;
  for (const ClientOption& o : options) {
    // Each option overwrites its field, so a second WithScopes replaces the first list and does
    // not add to it. Calling an empty std::function would throw, hence the test.
    if (o.apply) o.apply(s);
  }
  return s;
}

std::string BaseURL(const Api& api, const Settings& settings) {
  if (!settings.endpoint.empty()) return Slashed(settings.endpoint);
  std::string var = "CLOUDSDK_API_ENDPOINT_OVERRIDES_" + Upper(api.name);
  // A lookup given in the settings replaces the process environment: a name it lacks is not
  // searched for there.
  std::optional<std::string> v = settings.env ? settings.env(var) : os::LookupEnv(var);
  // A variable set to an empty string counts as unset.
  if (v && !v->empty()) return Slashed(*v);
  // Taken as it stands, so the base_url of an Api must already end in a slash.
  return std::string(api.base_url);
}

Result<Service> Service::New(const Context& ctx, const Api& api, const ClientOptions& options) {
  Service svc;
  svc.settings_ = ApplyOptions(options);
  // A reference, so the default scopes and the token source set below end up in the returned
  // service.
  Settings& s = svc.settings_;
  svc.base_url_ = BaseURL(api, s);
  svc.http_ = s.http ? s.http : std::make_shared<const http::Client>();
  if (s.scopes.empty()) s.scopes = {std::string(kCloudPlatformScope)};
  // Sign-in gets the same HTTP client and environment as the service, so a client or lookup given
  // by the caller covers both.
  AuthTransport transport{svc.http_, s.env};
  // The order of these checks ranks the sources: a given token source beats JSON text, which beats
  // a file, which beats the default lookup.
  if (s.without_authentication || s.token_source) return svc;
  if (s.credentials_json || s.credentials_file) {
    std::string json;
    if (s.credentials_json) {
      json = *s.credentials_json;
    } else {
      // A file named by the caller: read as GOOGLE_APPLICATION_CREDENTIALS is.
      auto env = [&](std::string_view name) -> std::optional<std::string> {
        // Only this name is answered with the caller's path; other names still reach the usual
        // lookup.
        if (name == "GOOGLE_APPLICATION_CREDENTIALS") return *s.credentials_file;
        return s.env ? s.env(name) : os::LookupEnv(name);
      };
      TQ_ASSIGN_OR_RETURN(Credentials c, FindDefaultCredentials(ctx, {.scopes = s.scopes,
                                                                      .transport = {svc.http_, env},
                                                                      .probe_metadata = false}));
      s.token_source = c.token_source;
      return svc;
    }
    TQ_ASSIGN_OR_RETURN(Credentials c, CredentialsFromJSON(json, s.scopes, transport));
    s.token_source = c.token_source;
    return svc;
  }
  TQ_ASSIGN_OR_RETURN(Credentials c,
                      FindDefaultCredentials(ctx, {.scopes = s.scopes, .transport = transport}));
  s.token_source = c.token_source;
  return svc;
}

Result<nlohmann::json> Service::Call(const Context& ctx, std::string_view method,
                                     std::string_view path, const Query& query,
                                     const nlohmann::json* body) const {
  http::Request req;
  req.method = std::string(method);
  req.url = base_url_ + std::string(path);
  std::string q = "alt=json";
  for (const auto& [k, v] : query) q += "&" + http::QueryEscape(k) + "=" + http::QueryEscape(v);
  // The path may carry a query of its own: "v1/x?a=b" becomes "v1/x?a=b&alt=json", while "v1/x"
  // gets "?alt=json".
  req.url += (req.url.find('?') == std::string::npos ? "?" : "&") + q;
  req.context = ctx;
  req.headers.Set("Accept", "application/json");
  req.headers.Set("User-Agent",
                  settings_.user_agent.empty() ? "tq google-api-client" : settings_.user_agent);
  if (body != nullptr) {
    req.headers.Set("Content-Type", "application/json");
    req.body = body->dump();
  }
  if (settings_.token_source) {
    // Asked for on each call, not once in New, so the source can hand out a new token. A failure
    // ends the call before the request is sent.
    auto token = settings_.token_source->GetToken(ctx);
    if (!token) return token.error();
    req.headers.Set("Authorization", token->AuthorizationValue());
  }
  TQ_ASSIGN_OR_RETURN(http::Response resp, http_->Do(req));
  if (resp.status >= 300) return NewGoogleError(resp.status, resp.body);
  // Has to come before the parse, because empty text is not valid JSON.
  if (resp.body.empty()) return nlohmann::json::object();
  // The false turns off exceptions: bad text gives a discarded value, which becomes an error
  // result below.
  nlohmann::json doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (doc.is_discarded()) {
    return Errorf("{} {}: answer is not JSON", method, base_url_ + std::string(path));
  }
  return doc;
}

std::string PathSegment(std::string_view text) { return http::PathEscape(text); }

std::string ResourcePath(std::string_view name) {
  std::string out;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    // For the last segment slash is npos, and substr cuts the huge count down to what is left.
    out += http::PathEscape(name.substr(start, slash - start));
    if (slash == std::string_view::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

Result<void> ForEachPage(const std::function<Result<nlohmann::json>(const std::string&)>& fetch,
                         const std::function<Result<void>(const nlohmann::json&)>& page) {
  std::string token;
  while (true) {
    TQ_ASSIGN_OR_RETURN(nlohmann::json doc, fetch(token));
    // The page is handed over before its token is checked, so its items are already delivered when
    // a repeated token ends the walk.
    TQ_TRY(page(doc));
    std::string next;
    if (auto it = doc.find("nextPageToken"); it != doc.end() && it->is_string()) next = *it;
    if (next.empty()) return {};
    if (next == token) return Errorf("the service repeated the page token {:?}", next);
    token = next;
  }
}

Result<std::vector<nlohmann::json>> ListAll(const Service& svc, const Context& ctx,
                                            std::string_view path, Query query,
                                            std::string_view key) {
  std::vector<nlohmann::json> items;
  TQ_TRY(ForEachPage(
      [&](const std::string& token) {
        // Copied for each page, so a request holds one pageToken at most; appending to the shared
        // query would pile them up.
        Query q = query;
        if (!token.empty()) q.emplace_back("pageToken", token);
        return svc.Call(ctx, "GET", path, q);
      },
      [&](const nlohmann::json& doc) -> Result<void> {
        auto it = doc.find(key);
        // A page without the field, or with null there, counts as empty, and the walk goes on to
        // the next token.
        if (it == doc.end() || it->is_null()) return {};
        if (!it->is_array()) return Errorf("answer field {:?} is not a list", key);
        for (const auto& item : *it) items.push_back(item);
        return {};
      }));
  return items;
}

}  // namespace tq::gcp
