/*
 * Sends calls to Azure's management API and turns the answers into JSON, pages or finished
 * operations. Everything goes through Send, which builds the URL, retries, and registers a missing
 * resource provider once; SendJson, ListAll, Start and WaitForCompletion build on it. Links taken
 * from answers become absolute calls and are followed only on the client's own host, because
 * requests carry its authorization. Service failures travel as a ServiceError payload inside the
 * error, so callers can ask for code and status after more text has been wrapped around it.
 */
#include "lib/azure/client.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <set>

#include "lib/base/clock.h"
#include "lib/base/retry.h"

namespace tq::azure {
namespace {

using JsonDoc = nlohmann::json;

struct HostPart {
  std::string scheme, host;
  int port = 0;
};

std::optional<HostPart> ParseHost(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return std::nullopt;
  HostPart h;
  h.scheme = std::string(url.substr(0, sep));
  std::transform(h.scheme.begin(), h.scheme.end(), h.scheme.begin(), ::tolower);
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return std::nullopt;  // no user info
  std::string_view host = rest;
  // When the text ends in "]", the last colon is part of a bare IPv6 address and not a port
  // separator.
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos && rest.back() != ']') {
    host = rest.substr(0, colon);
    std::string port(rest.substr(colon + 1));
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
      return std::nullopt;
    }
    h.port = std::stoi(port);
  }
  h.host = std::string(host);
  std::transform(h.host.begin(), h.host.end(), h.host.begin(), ::tolower);
  if (h.host.empty()) return std::nullopt;
  if (h.port == 0) h.port = h.scheme == "https" ? 443 : h.scheme == "http" ? 80 : 0;
  return h;
}

bool Contains(const std::vector<int>& v, int x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

std::string Trim(std::string s, size_t max) {
  if (s.size() > max) s = s.substr(0, max) + "...";
  return s;
}

// Parses the service's error body into code and message.
void ParseServiceBody(std::string_view body, std::string& code, std::string& message) {
  auto doc = JsonDoc::parse(body, nullptr, false);
  if (!doc.is_object()) return;
  const JsonDoc* e = nullptr;
  if (auto it = doc.find("error"); it != doc.end() && it->is_object()) e = &*it;
  // Looked up second, so it wins when both forms are present.
  if (auto it = doc.find("odata.error"); it != doc.end() && it->is_object()) e = &*it;
  if (!e) {
    // Some answers carry code and message at the top level without a wrapper.
    if (doc.contains("code") || doc.contains("message")) e = &doc;
  }
  if (!e) return;
  if (auto c = e->find("code"); c != e->end() && c->is_string()) code = c->get<std::string>();
  if (auto m = e->find("message"); m != e->end()) {
    if (m->is_string()) {
      // The message is either plain text or an object whose "value" holds the text.
      message = m->get<std::string>();
    } else if (m->is_object() && m->contains("value") && (*m)["value"].is_string()) {
      message = (*m)["value"].get<std::string>();
    }
  }
}

// Call paths begin with a slash, so the base must not end in one.
std::string Base(const BaseClient& c) {
  std::string b = c.base_uri;
  while (!b.empty() && b.back() == '/') b.pop_back();
  return b;
}

// Searches a lower-case copy but cuts from the original, so the id keeps its case:
// "/Subscriptions/AbC/x" gives "AbC". The 15 is the length of "/subscriptions/".
std::string SubscriptionFromPath(std::string_view path) {
  std::string lower(path);
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  auto p = lower.find("/subscriptions/");
  if (p == std::string::npos) return "";
  size_t start = p + 15;
  size_t end = path.find_first_of("/?", start);
  return std::string(
      path.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

std::string NamespaceOf(const std::string& message, std::string_view path) {
  // "The subscription is not registered to use namespace 'Microsoft.X'."
  auto q1 = message.find('\'');
  // The quoted name in the message is preferred; with no quotes, or nothing between them, the path
  // decides.
  if (q1 != std::string::npos) {
    auto q2 = message.find('\'', q1 + 1);
    if (q2 != std::string::npos && q2 > q1 + 1) return message.substr(q1 + 1, q2 - q1 - 1);
  }
  std::string p(path);
  std::string lower = p;
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  // The last "/providers/" is taken, so for a resource nested under another provider's resource
  // the inner namespace is found. The 11 is the length of that marker.
  auto at = lower.rfind("/providers/");
  if (at == std::string::npos) return "";
  size_t start = at + 11;
  return p.substr(start, p.find_first_of("/?", start) - start);
}

// One attempt, with a request built afresh and authorized each time, so a retry can pick up a
// renewed token. Any HTTP answer counts as success here; judging the status is left to Send.
// Errors carry status 0 because no answer was received.
Result<http::Response> SendOnce(const Context& ctx, const BaseClient& c, const Call& call,
                                const std::string& url) {
  http::Request req;
  req.method = call.method;
  req.url = url;
  req.context = ctx;
  req.headers.Set("Accept", "application/json");
  if (!c.user_agent.empty()) req.headers.Set("User-Agent", c.user_agent);
  if (call.body) {
    req.headers.Set("Content-Type", call.content_type);
    req.body = *call.body;
  } else if (call.content_type_without_body) {
    req.headers.Set("Content-Type", call.content_type);
  }
  // Authorization comes after the headers and body are set, so the authorizer sees the request as
  // it will be sent.
  if (c.authorizer) {
    if (auto a = c.authorizer->Authorize(ctx, req); !a) {
      return DetailedError(call.client, call.op, "Failure preparing request", 0, a.error());
    }
  }
  auto t = c.transport ? c.transport : DefaultTransport();
  auto r = t->Do(req);
  if (!r) return DetailedError(call.client, call.op, "Failure sending request", 0, r.error());
  return r;
}

// Asks for the registration and then polls until the provider reports "Registered". Any other
// state, or none, counts as not ready yet.
Result<void> RegisterProvider(const Context& ctx, const BaseClient& c, const std::string& sub,
                              const std::string& ns) {
  if (sub.empty() || ns.empty()) return Error("no subscription or namespace to register");
  Call reg = NewCall("resources.ProvidersClient", "Register", "POST",
                     PathJoin({"subscriptions", sub, "providers", ns, "register"}));
  reg.query = {{"api-version", {"2016-02-01"}}};
  // These calls bring their own api-version; without this flag the client's version would
  // overwrite it in CallUrl.
  reg.no_api_version = true;
  BaseClient plain = c;
  // Both calls go through Send, which could otherwise try to register again and recurse.
  plain.register_providers = false;
  TQ_TRY(SendJson(ctx, plain, reg));
  Call get = NewCall("resources.ProvidersClient", "Get", "GET",
                     PathJoin({"subscriptions", sub, "providers", ns}));
  get.query = {{"api-version", {"2016-02-01"}}};
  get.no_api_version = true;
  // A caller's deadline is respected as it is; without one, polling_duration keeps the wait from
  // going on forever.
  Context bounded =
      ctx.Deadline() ? ctx : WithDeadline(ctx, ctx.GetClock().Now() + c.polling_duration);
  RetryPolicy poll = RetryPolicy::Poll(c.polling_delay);
  poll.keep_zero_waits = true;
  return PollWithPolicy(bounded, bounded.GetClock(), poll, Error("provider not registered"),
                        [&](int) -> Result<bool> {
                          TQ_ASSIGN_OR_RETURN(JsonDoc doc, SendJson(bounded, plain, get));
                          std::string state;
                          if (doc.is_object() && doc.contains("registrationState") &&
                              doc["registrationState"].is_string()) {
                            state = doc["registrationState"].get<std::string>();
                          }
                          return state == "Registered";
                        });
}

bool Terminal(std::string_view s) { return s == "Succeeded" || s == "Failed" || s == "Canceled"; }

// An empty result means the document states no provisioning state, which WaitForCompletion treats
// as finished.
std::string ProvisioningState(const JsonDoc& doc) {
  if (!doc.is_object()) return "";
  if (auto p = doc.find("properties"); p != doc.end() && p->is_object()) {
    if (auto s = p->find("provisioningState"); s != p->end() && s->is_string()) {
      return s->get<std::string>();
    }
  }
  return "";
}

// Builds the error for an operation that was accepted but then failed. An error under "properties"
// wins over one at the top level, and without a code the final state, such as "Canceled", serves
// as the code.
Error OperationFailed(const JsonDoc& doc, std::string_view state, int status) {
  ServiceError se;
  se.status = status;
  se.client = "azure.Future";
  se.op = "WaitForCompletion";
  const JsonDoc* e = nullptr;
  if (doc.is_object() && doc.contains("error") && doc["error"].is_object()) e = &doc["error"];
  if (doc.is_object() && doc.contains("properties") && doc["properties"].is_object() &&
      doc["properties"].contains("error") && doc["properties"]["error"].is_object()) {
    e = &doc["properties"]["error"];
  }
  if (e) {
    se.code = e->value("code", "");
    se.message = e->value("message", "");
  }
  if (se.code.empty()) se.code = std::string(state);
  std::string text = fmt::format("the asynchronous operation ended {}: Code={:?} Message={:?}",
                                 state, se.code, se.message);
  return Error::WithPayload(std::move(text), std::move(se));
}

// Understands only the form in seconds: "120" gives two minutes. The date form and an empty value
// give nothing, and the caller falls back to its own delay.
std::optional<Duration> RetryAfter(const http::Headers& h) {
  auto v = h.Get("Retry-After");
  if (!v || v->empty() || v->find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::chrono::seconds(std::stoll(*v));
}

}  // namespace

Error DetailedError(std::string client, std::string op, std::string step, int status,
                    const Error& cause) {
  // The cause stays reachable (its service error, a cancellation).
  return cause.Within(fmt::format("{}#{}: {}: StatusCode={} -- Original Error: {}", client, op,
                                  step, status, cause.Text()));
}

Error ErrorFromAnswer(const http::Response& r, std::string client, std::string op,
                      std::string step) {
  ServiceError se;
  se.status = r.status;
  ParseServiceBody(r.body, se.code, se.message);
  std::string original;
  // Only an answer with neither code nor message gets its body quoted, cut to 2000 characters, as
  // there is nothing better to show.
  if (se.code.empty() && se.message.empty()) {
    se.code = "Unknown";
    se.message = "Unknown service error";
    original = fmt::format(
        "autorest/azure: Service returned an error. Status={} Code={:?} Message={:?} Details={}",
        r.status, se.code, se.message, Trim(r.body, 2000));
  } else {
    original =
        fmt::format("autorest/azure: Service returned an error. Status={} Code={:?} Message={:?}",
                    r.status, se.code, se.message);
  }
  se.client = client;
  se.op = op;
  se.step = step;
  std::string text = fmt::format("{}#{}: {}: StatusCode={} -- Original Error: {}", client, op, step,
                                 r.status, original);
  return Error::WithPayload(std::move(text), std::move(se));
}

const ServiceError* FindServiceError(const Error& err) { return As<ServiceError>(err); }

// Gives 0 when no ServiceError is attached. That includes an answer that was not valid JSON, whose
// status appears only in the text.
int StatusOf(const Error& err) {
  const ServiceError* se = FindServiceError(err);
  return se ? se->status : 0;
}

BaseClient NewBaseClient(std::string base_uri, AuthorizerPtr authorizer, std::string_view service,
                         std::string api_version) {
  BaseClient c;
  c.base_uri = std::move(base_uri);
  c.authorizer = std::move(authorizer);
  // Must come before the next line, which moves api_version away.
  c.user_agent = UserAgent(service, api_version);
  c.api_version = std::move(api_version);
  return c;
}

Call NewCall(std::string client, std::string op, std::string method, std::string path,
             std::vector<int> accepted) {
  Call c;
  c.client = std::move(client);
  c.op = std::move(op);
  c.method = std::move(method);
  c.path = std::move(path);
  c.accepted = std::move(accepted);
  return c;
}

// The whole URL is kept in the path field, and the flag makes CallUrl return it unchanged, with no
// api-version added. Send checks its host in exchange.
Call AbsoluteCall(std::string client, std::string op, std::string url, std::vector<int> accepted) {
  Call c = NewCall(std::move(client), std::move(op), "GET", std::move(url), std::move(accepted));
  c.absolute = true;
  return c;
}

std::string PathJoin(std::initializer_list<std::string_view> segments) {
  std::string out;
  // Each segment is escaped on its own and the separators are added outside the escaping:
  // {"subscriptions", "s1"} gives "/subscriptions/s1".
  for (auto s : segments) out.append(1, '/').append(http::PathEscape(s));
  return out;
}

std::string CallUrl(const BaseClient& c, const Call& call) {
  if (call.absolute) return call.path;
  http::QueryValues q = call.query;
  // Replaces an api-version in the call's own query unless the call opts out.
  if (!call.no_api_version && !c.api_version.empty()) q["api-version"] = {c.api_version};
  std::string url = Base(c) + call.path;
  // A next link appended to a path may bring its own query.
  if (!q.empty())
    url += (call.path.find('?') == std::string::npos ? "?" : "&") + http::EncodeQuery(q);
  return url;
}

// Scheme, host and port must all agree, so a link from https to http on the same host is refused.
// A URL that cannot be parsed matches nothing, not even itself.
bool SameHost(std::string_view base_uri, std::string_view url) {
  auto a = ParseHost(base_uri), b = ParseHost(url);
  return a && b && a->scheme == b->scheme && a->host == b->host && a->port == b->port;
}

Result<http::Response> Send(const Context& ctx, const BaseClient& c, const Call& call) {
  std::string url = CallUrl(c, call);
  // Checked before the first attempt, so the authorizer is not even asked. Relative calls need no
  // check, since their URL starts with the base.
  if (call.absolute && !SameHost(c.base_uri, url)) {
    return Errorf("{}#{}: refusing to send the bearer token to another host than {}", call.client,
                  call.op, c.base_uri);
  }
  // Transport failures and the retried statuses wait as `retry` says; a
  // call sent again after registering the provider goes at once.
  bool stop = false, registered = false, again_now = false;
  std::optional<http::Response> answer;
  RetryPolicy policy = c.retry;
  // The attempt below reports through its error and these flags together: stop ends the retries
  // whatever the client's policy says, and again_now cancels the wait before the next one.
  policy.permanent = [&](const Error& e) { return stop || c.retry.IsPermanent(e); };
  policy.delay = [&](const Error& e, int failed) {
    if (again_now) return Duration::zero();
    return c.retry.delay ? c.retry.delay(e, failed) : c.retry.backoff.Delay(failed);
  };
  TQ_TRY(RetryWithPolicy(ctx, ctx.GetClock(), policy, [&](int attempt) -> Result<void> {
    // Attempts count from 0, so with a limit of 3 the last is number 2. A limit of 0 or less never
    // counts as last.
    const bool last = policy.attempts > 0 && attempt + 1 >= policy.attempts;
    again_now = false;
    auto r = SendOnce(ctx, c, call, url);
    if (!r) {
      // A cancelled call must not be retried, whatever the retry policy thinks of the error.
      if (ctx.IsDone() || Is(r.error(), http::kErrCancelled)) stop = true;
      return r.error();
    }
    if (Contains(call.accepted, r->status)) {
      answer = std::move(*r);
      return Ok();
    }
    // Registration is tried at most once per Send. If the service still answers 409 afterwards,
    // the status is judged like any other.
    if (r->status == 409 && c.register_providers && !registered) {
      std::string code, message;
      ParseServiceBody(r->body, code, message);
      if (code == "MissingSubscriptionRegistration") {
        std::string sub =
            c.subscription_id.empty() ? SubscriptionFromPath(call.path) : c.subscription_id;
        // Set before the attempt to register, so the outcome does not matter for the once-only
        // rule.
        registered = true;
        auto reg = RegisterProvider(ctx, c, sub, NamespaceOf(message, call.path));
        if (!reg) {
          stop = true;
          Error original = ErrorFromAnswer(*r, call.client, call.op);
          // Wrapping the original answer keeps its code and status reachable, while the text also
          // tells why registering failed.
          return original.Within(
              fmt::format("failed auto registering Resource Provider: {}. Original error: {}",
                          reg.error().Text(), original.Text()));
        }
        // With no attempt left there is nothing to resend, so the 409 falls through to the
        // ordinary handling below.
        if (!last) {
          again_now = true;
          return ErrorFromAnswer(*r, call.client, call.op);
        }
      }
    }
    // Statuses outside retry_statuses end the loop at once. The error is returned either way, so
    // when attempts run out the caller gets the service's own answer.
    if (!Contains(c.retry_statuses, r->status)) stop = true;
    return ErrorFromAnswer(*r, call.client, call.op);
  }));
  // Success is returned only by the branch that fills answer, so it holds a value here.
  return std::move(*answer);
}

// An empty body, as with 204, becomes JSON null and not an error. Callers must therefore check the
// type before looking up a key.
Result<JsonDoc> SendJson(const Context& ctx, const BaseClient& c, const Call& call) {
  TQ_ASSIGN_OR_RETURN(http::Response r, Send(ctx, c, call));
  if (r.body.empty()) return JsonDoc(nullptr);
  auto doc = JsonDoc::parse(r.body, nullptr, false);
  if (doc.is_discarded()) {
    return DetailedError(call.client, call.op, "Failure responding to request", r.status,
                         Error("the answer is not valid JSON"));
  }
  return doc;
}

// Collects the items of all pages into one list, in the order received. An error on any page
// discards what was gathered, so a partial list is never returned. A page that is not an object
// adds nothing and ends the listing.
Result<std::vector<JsonDoc>> ListAll(const Context& ctx, const BaseClient& c, const Call& first,
                                     std::string_view next_key, std::string_view value_key) {
  std::vector<JsonDoc> out;
  std::set<std::string> seen;
  Call call = first;
  for (;;) {
    TQ_ASSIGN_OR_RETURN(JsonDoc page, SendJson(ctx, c, call));
    if (page.is_object()) {
      if (auto v = page.find(value_key); v != page.end() && v->is_array()) {
        for (auto& item : *v) out.push_back(std::move(item));
      }
    }
    std::string next;
    if (page.is_object()) {
      if (auto n = page.find(next_key); n != page.end() && n->is_string())
        next = n->get<std::string>();
    }
    if (next.empty()) return out;
    // Send would refuse the link as well; checking here lets the error say that a page link was
    // the cause.
    if (!SameHost(c.base_uri, next)) {
      return Errorf("{}#{}: the next page is on another host than {}", first.client, first.op,
                    c.base_uri);
    }
    // A link seen before would make the loop run forever, so it is an error. The first call's URL
    // is not in the set, only the links that followed.
    if (!seen.insert(next).second) {
      return Errorf("{}#{}: the service repeated a next link", first.client, first.op);
    }
    // The name is built from the first call, so page three is still "ListNextResults" and the
    // suffix does not pile up.
    call = AbsoluteCall(first.client, first.op + "NextResults", next);
  }
}

// Only sends the call and records the answer; the waiting is done by WaitForCompletion. The
// recorded URL includes the query, so the resource can be fetched later with the same api-version.
Result<Future> Start(const Context& ctx, const BaseClient& c, const Call& call) {
  TQ_ASSIGN_OR_RETURN(http::Response r, Send(ctx, c, call));
  Future f;
  f.method = call.method;
  f.resource_url = CallUrl(c, call);
  f.status = r.status;
  f.headers = r.headers;
  f.body = r.body;
  return f;
}

// Follows an operation to its end and returns its JSON. The start answer decides how to poll: an
// Azure-AsyncOperation header first, then Location, then, for PUT and PATCH, the provisioning
// state of the resource itself. With none of these the start answer is already the result.
Result<JsonDoc> WaitForCompletion(const Context& ctx, const BaseClient& c, const Future& f) {
  const bool put = f.method == "PUT" || f.method == "PATCH";
  std::string async = f.headers.Value("Azure-AsyncOperation");
  std::string location = f.headers.Value("Location");
  auto parse = [](const std::string& body) {
    auto d = JsonDoc::parse(body, nullptr, false);
    return d.is_discarded() ? JsonDoc(nullptr) : d;
  };
  // Text that is not JSON becomes null here, as many start answers have no useful body.
  JsonDoc last = parse(f.body);
  enum { kAsync, kLocation, kResource, kDone } mode = kDone;
  if (!async.empty()) {
    mode = kAsync;
  } else if (!location.empty()) {
    mode = kLocation;
  } else if (put) {
    std::string s = ProvisioningState(last);
    // "Creating" leads to polling the resource, while "Succeeded" or no state at all leaves the
    // mode at done.
    if (!s.empty() && !Terminal(s)) mode = kResource;
    if (s == "Failed" || s == "Canceled") return OperationFailed(last, s, f.status);
  }
  std::string poll_url = mode == kAsync ? async : mode == kLocation ? location : f.resource_url;
  // The polling address comes from the service's headers, and the polls are authorized like any
  // other call.
  if (mode != kDone && !SameHost(c.base_uri, poll_url)) {
    return Errorf("azure.Future#WaitForCompletion: the polling address is on another host than {}",
                  c.base_uri);
  }
  Context bounded =
      ctx.Deadline() ? ctx : WithDeadline(ctx, ctx.GetClock().Now() + c.polling_duration);
  // The delay function reads this variable by reference, and each look replaces it, so every wait
  // follows the newest answer.
  http::Headers headers = f.headers;
  int status = f.status;
  if (mode == kDone) return last;
  // The first look comes one wait after the start; each wait is the last
  // answer's Retry-After, else the polling delay.
  RetryPolicy policy = RetryPolicy::Poll(c.polling_delay);
  policy.keep_zero_waits = true;
  policy.delay = [&](const Error&, int) { return RetryAfter(headers).value_or(c.polling_delay); };
  std::optional<JsonDoc> answer;  // the operation's result, when a look gives it
  TQ_TRY(PollWithPolicy(bounded, bounded.GetClock(), policy, Error("operation not done"),
                        [&](int attempt) -> Result<bool> {
                          // Attempt 0 sends nothing and only brings on the first wait.
                          if (attempt == 0) return false;
                          Call poll = AbsoluteCall("azure.Future", "WaitForCompletion", poll_url,
                                                   {200, 201, 202, 204});
                          TQ_ASSIGN_OR_RETURN(http::Response r, Send(bounded, c, poll));
                          headers = r.headers;
                          status = r.status;
                          JsonDoc doc = parse(r.body);
                          if (mode == kAsync) {
                            std::string s = doc.is_object() ? doc.value("status", "") : "";
                            // The status document is not the resource, so answer stays empty and
                            // the code after the loop picks the result.
                            if (s == "Succeeded") return true;
                            if (s == "Failed" || s == "Canceled")
                              return OperationFailed(doc, s, r.status);
                          } else if (mode == kLocation) {
                            // At a Location address 202 means still running, and any other
                            // accepted status means done. For PUT and PATCH the answer is left
                            // unset, so that the resource itself is fetched afterwards.
                            if (r.status != 202) {
                              last = doc;
                              if (!put) answer = last;
                              return true;
                            }
                          } else {
                            std::string s = ProvisioningState(doc);
                            // Resources without a provisioning state count as ready. The polled
                            // document is already the resource, so no further GET is needed.
                            if (s == "Succeeded" || s.empty()) {
                              answer = std::move(doc);
                              return true;
                            }
                            if (s == "Failed" || s == "Canceled")
                              return OperationFailed(doc, s, r.status);
                          }
                          return false;
                        },
                        {.wait_cut = [&](const Error& slept, int) {
                          // Reports the status of the latest answer, so a cut-off wait shows how
                          // far the operation had got.
                          return DetailedError("azure.Future", "WaitForCompletion",
                                               "context has been cancelled", status, slept);
                        }}));
  if (answer) return std::move(*answer);
  // Other methods have no resource to read back, for example after a DELETE, so the last body kept
  // is returned: the start answer's when the status address was polled.
  if (!put) return last;
  Call get = AbsoluteCall("azure.Future", "GetResult", f.resource_url);
  // The final read shares the deadline of the polling, so the whole wait stays within one limit.
  return SendJson(bounded, c, get);
}

}  // namespace tq::azure
