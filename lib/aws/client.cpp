/*
 * Turns a service call into a signed HTTP exchange. The Call functions encode a Request for their
 * protocol, Session::Send resolves the endpoint and drives Attempt under a retry policy, and the
 * Call function then decodes the body as XML or JSON. The Request is the shared state: each
 * attempt clears and refills its error and response, which the policy hooks and the handlers read.
 * Session::New has to settle the configuration first, and a failure there is kept and returned by
 * later sends.
 */
#include "lib/aws/client.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <random>

#include "lib/aws/credentials.h"
#include "lib/base/gofmt.h"
#include "lib/base/retry.h"
#include "lib/base/strings.h"
#include "lib/http/redact.h"

namespace tq::aws {
using namespace ::tq::strings;
namespace {

constexpr std::string_view kThrottleCodes[] = {
    "Throttling",
    "ThrottlingException",
    "ThrottledException",
    "RequestThrottledException",
    "TooManyRequestsException",
    "ProvisionedThroughputExceededException",
    "TransactionInProgressException",
    "RequestLimitExceeded",
    "BandwidthLimitExceeded",
    "LimitExceededException",
    "RequestThrottled",
    "SlowDown",
    "PriorRequestNotComplete",
    "EC2ThrottledException",
};

constexpr std::string_view kRetryableCodes[] = {
    "RequestError",          "RequestTimeout", "RequestTimeoutException",
    "IDPCommunicationError", "InternalError",  "ServiceUnavailable",
};

constexpr Duration kMinRetryDelay = std::chrono::milliseconds(30);
constexpr Duration kMinThrottleDelay = std::chrono::milliseconds(500);
constexpr Duration kMaxRetryDelay = std::chrono::seconds(300);
constexpr Duration kMaxThrottleDelay = std::chrono::seconds(300);

// The error of an answer keeps its status, so 429 is seen there too.
bool IsThrottle(const Error& err) {
  const AwsError* e = FindAwsError(err);
  if (!e) return false;
  if (e->status_code == 429) return true;
  return std::find(std::begin(kThrottleCodes), std::end(kThrottleCodes), e->code) !=
         std::end(kThrottleCodes);
}

// Decides from the AWS error alone; an error without one is not retried. Cancellation and a
// missing region are refused first, whatever status they carry. After that a known code outweighs
// the status: a 400 with code "Throttling" is retried, while a 400 with an unlisted code is not.
// An unlisted code with 503 is retried, with 501 it is not.
bool ShouldRetry(const Error& err) {
  const AwsError* e = FindAwsError(err);
  if (!e) return false;
  if (e->code == kRequestCanceled || e->code == kMissingRegion) return false;
  if (IsThrottle(err)) return true;
  if (std::find(std::begin(kRetryableCodes), std::end(kRetryableCodes), e->code) !=
      std::end(kRetryableCodes)) {
    return true;
  }
  return e->status_code >= 500 && e->status_code != 501;
}

void Log(const Config& c, LogLevel level, const std::string& text) {
  // Levels rise with detail, so one-line messages pass at both debug levels and body traces only
  // at kDebugWithBody.
  if (!c.logger || c.log_level == LogLevel::kOff || level > c.log_level) return;
  c.logger(text.ends_with('\n') ? text : text + "\n");
}

std::string Source(const Request& r) {
  return std::string(r.service ? r.service->id : "?") + "/" +
         (r.operation.empty() ? std::string("?") : r.operation);
}

// Built on first use and shared by the sessions that bring no transport. The language runs the
// initialiser once even when threads arrive together.
std::shared_ptr<const http::Client> DefaultHttp() {
  static std::shared_ptr<const http::Client> client = [] {
    http::ClientOptions o;
    o.timeout = std::chrono::seconds(60);
    return std::make_shared<const http::Client>(o);
  }();
  return client;
}

}  // namespace

bool IsThrottleError(const Request& r) {
  // The response is read before the error, so a 429 still counts after a handler has replaced or
  // cleared the error.
  if (r.response && r.response->status == 429) return true;
  return r.error && IsThrottle(*r.error);
}

// The first send is added to the retries, so 3 gives 4 attempts. A negative count is clamped to 0
// and still gives one attempt, and the upper clamp keeps the addition from overflowing an int.
RetryPolicy DefaultRetryPolicy(int max_retries) {
  return {
      .attempts = std::clamp(max_retries, 0, 1 << 30) + 1,
      .permanent = [](const Error& err) { return !ShouldRetry(err); },
      .delay =
          [](const Error& err, int retries) {
            bool throttle = IsThrottle(err);
            BackoffPolicy backoff{
                .interval = throttle ? kMinThrottleDelay : kMinRetryDelay,
                .max = throttle ? kMaxThrottleDelay : kMaxRetryDelay,
                .factor = 2,
                .jitter = Jitter::kUpward,
            };
            // Holding the count at 13 bounds the exponent: thirteen doublings of 30 ms are 245.76
            // s, still under the 300 s ceiling, while 500 ms passes it after ten (512 s).
            return backoff.Delay(std::min(retries, 13));
          },
  };
}

// Send sets its default only when the header is missing. A build handler calling this with "x/1"
// therefore gets "tq-aws/1 x/1", whereas a call made before Send leaves "x/1" alone.
void AddToUserAgent(Request& r, std::string_view token) {
  std::string ua = r.http.headers.Value("User-Agent");
  r.http.headers.Set("User-Agent", ua.empty() ? std::string(token) : ua + " " + std::string(token));
}

void HandlerList::PushBack(std::string name, Handler h) {
  list_.push_back({std::move(name), std::move(h)});
}
void HandlerList::PushFront(std::string name, Handler h) {
  list_.insert(list_.begin(), {std::move(name), std::move(h)});
}
bool HandlerList::Remove(std::string_view name) {
  // Names need not be unique; every entry with this name goes.
  auto n = std::erase_if(list_, [&](const Entry& e) { return e.name == name; });
  return n > 0;
}
void HandlerList::Run(Request& r) const {
  for (const Entry& e : list_) {
    e.fn(r);
    if (r.error) return;
  }
}
std::vector<std::string> HandlerList::Names() const {
  std::vector<std::string> names;
  for (const Entry& e : list_) names.push_back(e.name);
  return names;
}

Session Session::New(Config config) {
  Session s;
  // Environment and transport are settled first because the chain options below copy them.
  if (!config.env) config.env = os::ProcessEnv();
  if (!config.http) config.http = DefaultHttp();
  // A configuration that gives both credentials and region does not load the shared files here.
  if (!config.credentials || !config.region) {
    ChainOptions o{config.env, config.profile, config.clock, config.http,
                   config.mfa_token_provider};
    auto shared = LoadSharedConfig(o);
    if (!shared) {
      s.error_ = shared.error();
      // Credentials are set even after a failed load, from the same error that the session keeps.
      if (!config.credentials) config.credentials = std::make_shared<FailingProvider>(*s.error_);
    } else {
      // An explicit region wins, and an empty one from the files is left unset.
      if (!config.region && !shared->region.empty()) config.region = shared->region;
      if (!config.credentials) config.credentials = shared->credentials;
    }
  }
  s.config_ = std::move(config);
  return s;
}

namespace {

// One attempt: signs and sends the request, leaving the answer or the
// error in `r`; `stop` when the error is not worth another attempt.
void Attempt(Request& r, const Config& c, const http::Client& transport, Clock& clock, bool& stop) {
  // Without this reset, the error of an earlier attempt would make a later success look like a
  // failure to Send.
  r.error.reset();
  r.response.reset();
  // Signing changes a copy, so each attempt starts from the unsigned request with a new time and
  // does not stack signatures on r.http.
  http::Request h = r.http;
  h.context = r.ctx;
  if (!r.anonymous) {
    if (!c.credentials) {
      r.error = MakeError(std::string(kNoCredentialProviders), "no valid providers in chain");
      stop = true;
      return;
    }
    auto creds = c.credentials->Retrieve(r.ctx);
    if (!creds) {
      r.error = creds.error();
      // Set here because the policy alone could judge this error worth retrying, for instance if
      // it carries a 5xx status.
      stop = true;
      return;
    }
    SignV4(h, *creds, r.service->signing_name, r.endpoint.signing_region, clock.Now());
  }
  Log(c, LogLevel::kDebug,
      fmt::format("DEBUG: Request {} attempt {}", Source(r), r.retry_count + 1));
  if (c.log_level == LogLevel::kDebugWithBody) {
    http::TraceEvent ev;
    ev.method = h.method;
    // The trace is built from the signed copy, so URL, headers and body each pass through
    // redaction before they reach the logger.
    ev.url = http::RedactUrl(h.url);
    ev.headers = http::RedactHeaders(h.headers);
    ev.body = http::RedactBody(h.body, {h.headers.Value("Content-Type"), h.url});
    Log(c, LogLevel::kDebugWithBody, http::FormatTrace(ev));
  }
  auto resp = transport.Do(h);
  if (!resp) {
    // The context is asked as well, since a transport may report its end as some other failure.
    // The distinction matters because ShouldRetry refuses a cancelled request.
    bool cancelled = Is(resp.error(), http::kErrCancelled) || r.ctx.IsDone();
    AwsError e;
    e.code = std::string(cancelled ? kRequestCanceled : kRequestError);
    e.message = cancelled ? "request context canceled" : "send request failed";
    e.cause = resp.error().Text();
    // The transport failure stays reachable, with its OS error number.
    e.orig_err = resp.error();
    r.error = MakeError(std::move(e));
  } else {
    if (c.log_level == LogLevel::kDebugWithBody) {
      http::TraceEvent ev;
      ev.kind = http::TraceEvent::Kind::kResponse;
      ev.status = resp->status;
      ev.headers = http::RedactHeaders(resp->headers);
      ev.body = http::RedactBody(resp->body, {resp->headers.Value("Content-Type"), h.url});
      Log(c, LogLevel::kDebugWithBody, http::FormatTrace(ev));
    }
    if (resp->status >= 300) {
      ProtocolAnswer a;
      a.status = resp->status;
      a.body = resp->body;
      std::string type = resp->headers.Value("x-amzn-ErrorType");
      std::string rid = resp->headers.Value("x-amzn-RequestId");
      // The second header name is read only when the first gives nothing.
      if (rid.empty()) rid = resp->headers.Value("x-amz-request-id");
      a.error_type_header = type;
      a.request_id_header = rid;
      a.json = r.service->protocol == Protocol::kJson || r.service->protocol == Protocol::kRestJson;
      r.error = MakeError(ParseErrorAnswer(a));
    }
    // The answer is kept for error statuses too, so that handlers and IsThrottleError can read its
    // status. The move comes last because the code above still reads resp.
    r.response = std::move(*resp);
  }
}

}  // namespace

Result<std::string> Session::Presign(Request& r, std::chrono::seconds expires) const {
  if (error_) return *error_;
  if (!r.service) return Error("aws: request without a service");
  const Config& c = config_;
  TQ_ASSIGN_OR_RETURN(r.endpoint, ResolveEndpoint(*r.service, Region(), c.env));
  // The joined URL is written back into the request, so r.http.url must be relative on entry; a
  // second call with the same request would put the endpoint in front twice.
  r.http.url = r.endpoint.url + (r.http.url.empty() ? "/" : r.http.url);
  if (!c.credentials) {
    return MakeError(std::string(kNoCredentialProviders), "no valid providers in chain");
  }
  TQ_ASSIGN_OR_RETURN(Credentials creds, c.credentials->Retrieve(r.ctx));
  Clock& clock = c.clock ? *c.clock : r.ctx.GetClock();
  return PresignV4(r.http, creds, r.service->signing_name, r.endpoint.signing_region, clock.Now(),
                   expires);
}

Result<http::Response> Session::Send(Request& r) const {
  if (error_) return *error_;
  if (!r.service) return Error("aws: request without a service");
  const Config& c = config_;
  TQ_ASSIGN_OR_RETURN(r.endpoint, ResolveEndpoint(*r.service, Region(), c.env));
  r.http.url = r.endpoint.url + (r.http.url.empty() ? "/" : r.http.url);
  // Set before the build handlers run, so that they can append to it or replace it.
  if (!r.http.headers.Has("User-Agent")) r.http.headers.Set("User-Agent", "tq-aws/1");
  // Handlers see the absolute URL, and their changes are part of what every attempt signs and
  // sends.
  handlers.build.Run(r);
  if (r.error) return *r.error;

  Clock& clock = c.clock ? *c.clock : r.ctx.GetClock();
  const http::Client& transport = c.http ? *c.http : *DefaultHttp();

  // Errors that end the retry: the policy's, and a signing failure.
  bool stop = false;
  RetryPolicy policy = c.retry ? *c.retry : DefaultRetryPolicy(c.max_retries.value_or(3));
  // Wraps the policy's own test so that `stop` ends the retry even under a caller's policy that
  // would go on. A policy without a test is accepted. The lambda refers to the local `stop`, so it
  // must not outlive this call.
  policy.permanent = [&stop, permanent = std::move(policy.permanent)](const Error& e) {
    return stop || (permanent && permanent(e));
  };
  RetryHooks hooks{
      .before_wait =
          [&](const Error&, int failed, Duration delay) {
            // Called before the next attempt resets the request, so the callback still sees the
            // failed attempt's error and response.
            if (c.on_retry) c.on_retry(r, delay);
            Log(c, LogLevel::kDebug,
                fmt::format("DEBUG: Retrying Request {}, attempt {}", Source(r), failed));
          },
      .wait_cut =
          [&](const Error& slept, int) {
            // Replaces the failure that was being retried, so the caller learns that the wait was
            // cancelled.
            r.error =
                MakeError(std::string(kRequestCanceled), "request context canceled", slept.Text());
            return *r.error;
          },
  };
  (void)RetryWithPolicy(
      r.ctx, clock, policy,
      [&](int attempt) -> Result<void> {
        // Stored before the attempt because its log line reads the count.
        r.retry_count = attempt;
        Attempt(r, c, transport, clock, stop);
        if (r.error) return *r.error;
        return Ok();
      },
      hooks);
  // The retry loop's result is dropped because the outcome is already in r.error, where complete
  // handlers can read or change it before it is returned.
  handlers.complete.Run(r);
  if (r.error) return *r.error;
  return *r.response;
}

std::string EncodeQueryBody(const Service& service, std::string_view op, const Params& params) {
  // Appended piece by piece: GCC 12 warns falsely (-Wstringop-overflow) on
  // a literal joined to a temporary string.
  std::string body = "Action=";
  body.append(UriEncode(op)).append("&Version=").append(UriEncode(service.api_version));
  // Keys are encoded as well as values, and order and repeated keys are kept: {"Name", "a b"} adds
  // "&Name=a%20b".
  for (const auto& [k, v] : params)
    body.append("&").append(UriEncode(k)).append("=").append(UriEncode(v));
  return body;
}

Result<XmlAnswer> CallQuery(const Session& s, const Context& ctx, const Service& service,
                            std::string_view op, const Params& params) {
  Request r;
  r.service = &service;
  r.operation = std::string(op);
  r.ctx = ctx;
  r.http.method = "POST";
  r.http.url = "/";
  r.http.headers.Set("Content-Type", "application/x-www-form-urlencoded; charset=utf-8");
  r.http.body = EncodeQueryBody(service, op, params);
  TQ_ASSIGN_OR_RETURN(http::Response resp, s.Send(r));
  XmlAnswer a;
  // Nodes are handles into the document, so the answer carries it along to keep `result` valid.
  // load_buffer copies the bytes, so `resp` may go.
  a.doc = std::make_shared<pugi::xml_document>();
  if (!a.doc->load_buffer(resp.body.data(), resp.body.size())) {
    return MakeError(std::string(kSerializationError),
                     fmt::format("failed decoding {} answer of {}", service.id, op));
  }
  pugi::xml_node response = a.doc->child((std::string(op) + "Response").c_str());
  if (service.protocol == Protocol::kEc2) {
    a.result = response;
  } else {
    // For "GetUser" this looks for GetUserResult inside GetUserResponse. A missing element gives a
    // null node, not an error, and reads as empty later.
    pugi::xml_node result = response.child((std::string(op) + "Result").c_str());
    a.result = result ? result : response;
  }
  return a;
}

namespace {

// A JSON answer's document; an empty body reads as an empty object.
Result<nlohmann::json> DecodeJsonAnswer(const http::Response& resp, const Service& service,
                                        std::string_view op) {
  if (resp.body.empty()) return nlohmann::json::object();
  // With exceptions off, malformed text comes back as a discarded value, tested next.
  auto doc = nlohmann::json::parse(resp.body, nullptr, false);
  if (doc.is_discarded()) {
    return MakeError(std::string(kSerializationError),
                     fmt::format("failed decoding {} answer of {}", service.id, op));
  }
  return doc;
}

}  // namespace

Result<nlohmann::json> CallJson(const Session& s, const Context& ctx, const Service& service,
                                std::string_view op, const nlohmann::json& body) {
  Request r;
  r.service = &service;
  r.operation = std::string(op);
  r.ctx = ctx;
  r.http.method = "POST";
  r.http.url = "/";
  r.http.headers.Set("Content-Type",
                     fmt::format("application/x-amz-json-{}", service.json_version));
  r.http.headers.Set("X-Amz-Target", fmt::format("{}.{}", service.target_prefix, op));
  // Dumping a null value would send the text "null" where an object is expected.
  r.http.body = body.is_null() ? "{}" : body.dump();
  TQ_ASSIGN_OR_RETURN(http::Response resp, s.Send(r));
  return DecodeJsonAnswer(resp, service, op);
}

Result<nlohmann::json> CallRest(const Session& s, const Context& ctx, const Service& service,
                                std::string_view op, std::string_view method, std::string path,
                                const nlohmann::json* body) {
  Request r;
  r.service = &service;
  r.operation = std::string(op);
  r.ctx = ctx;
  r.http.method = std::string(method);
  r.http.url = std::move(path);
  // The pointer tells no body from a JSON null, which would be sent as "null". Without a body no
  // Content-Type is set.
  if (body) {
    r.http.headers.Set("Content-Type", "application/json");
    r.http.body = body->dump();
  }
  TQ_ASSIGN_OR_RETURN(http::Response resp, s.Send(r));
  return DecodeJsonAnswer(resp, service, op);
}

// A missing child and an empty one both give an empty string; OptText tells them apart.
std::string Text(pugi::xml_node node, const char* child) { return node.child_value(child); }

std::optional<std::string> OptText(pugi::xml_node node, const char* child) {
  pugi::xml_node c = node.child(child);
  if (!c) return std::nullopt;
  return std::string(c.child_value());
}

std::vector<pugi::xml_node> Members(pugi::xml_node node, const char* child) {
  std::vector<pugi::xml_node> out;
  // A missing list has no children to walk, so it gives an empty vector. Element names are not
  // compared, which lets one loop serve both protocols; text and comments between elements are
  // passed over.
  for (pugi::xml_node m : node.child(child).children()) {
    if (m.type() == pugi::node_element) out.push_back(m);
  }
  return out;
}

}  // namespace tq::aws

namespace tq::aws {
std::string NewIdempotencyToken() {
  // One generator per thread, seeded on that thread's first call, so no lock is needed.
  thread_local std::mt19937_64 gen{std::random_device{}()};
  uint64_t a = gen(), b = gen();
  // Writes the version digit at the head of the third group: 0xffff there becomes 0x4fff.
  a = (a & 0xffffffffffff0fffULL) | 0x0000000000004000ULL;
  // Fixes the top two bits to 10, the variant, so the fourth group starts with 8, 9, a or b:
  // 0xffff becomes 0xbfff.
  b = (b & 0x3fffffffffffffffULL) | 0x8000000000000000ULL;
  // The first number supplies the groups of 8, 4 and 4 digits, the second those of 4 and 12; zero
  // padding keeps the length constant.
  return fmt::format("{:08x}-{:04x}-{:04x}-{:04x}-{:012x}", a >> 32, (a >> 16) & 0xffff, a & 0xffff,
                     b >> 48, b & 0xffffffffffffULL);
}
}  // namespace tq::aws
