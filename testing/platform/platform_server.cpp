/*
 * Wires the in-memory state to a FakeServer: paths below "/_admin/" go to Impl::Admin, and the
 * fallback goes to Impl::Api. The public methods and the admin endpoints do the same work through
 * shared helpers, so a test in the same process and a separate one script the server alike.
 * Objects, tokens and progressions are guarded by mu, which is taken after the input is parsed.
 * Faults and the request log belong to the FakeServer and are reached here without mu.
 */
#include "testing/platform/platform_server.h"

#include <fstream>

#include "testing/platform/state.h"

namespace tq::testing::platform {

// "Gateway" gives "gateways", since a vowel stands before the y, while "Switch" gives "switches".
// An empty kind stays empty rather than becoming "s".
std::string ResourceOfKind(std::string_view kind) {
  std::string k = Lower(kind);
  if (k.empty()) return k;
  auto vowel = [](char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u'; };
  // The length test keeps k.size() - 2 in range for a one-letter kind.
  if (k.size() > 1 && k.back() == 'y' && !vowel(k[k.size() - 2])) {
    return k.substr(0, k.size() - 1) + "ies";
  }
  if (k.ends_with("s") || k.ends_with("x") || k.ends_with("z") || k.ends_with("ch") ||
      k.ends_with("sh")) {
    return k + "es";
  }
  return k + "s";
}

namespace {

// Gives JSON as it was written, a single object or a list, but YAML as an array even for one
// document. Blank text gives null.
Result<JsonDoc> ParseDocuments(std::string_view text) {
  auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return JsonDoc();
  // A leading brace or bracket may also open YAML in flow style, so text that fails as JSON falls
  // through to the YAML reader instead of being refused here.
  if (text[first] == '{' || text[first] == '[') {
    JsonDoc doc = JsonDoc::parse(text.begin(), text.end(), nullptr, false);
    if (!doc.is_discarded()) return doc;
  }
  // YAML documents, split on lines of exactly "---".
  JsonDoc docs = JsonDoc::array();
  std::string current;
  std::istringstream in{std::string(text)};
  std::string line;
  // Turns the collected lines into one document. Blank chunks are skipped, so a leading "---" or
  // two in a row add nothing.
  auto flush = [&]() -> Result<void> {
    if (current.find_first_not_of(" \t\r\n") != std::string::npos) {
      auto v = tq::yaml::ToValue(current);
      if (!v) return v.error().Wrap("seed");
      docs.push_back(*v);
    }
    current.clear();
    return Ok();
  };
  while (std::getline(in, line)) {
    // getline leaves the carriage return of a CRLF file on the line, hence the second form. An
    // indented "---" stays part of its document.
    if (line == "---" || line == "---\r") {
      TQ_TRY(flush());
    } else {
      current += line;
      current += '\n';
    }
  }
  // The last document has no separator after it, so it is still waiting in `current`.
  TQ_TRY(flush());
  return docs;
}

// Absent fields take the same defaults as in Fault. The path is the one field that must be given,
// and the count must be at least 1.
Result<Fault> FaultFromJson(const JsonDoc& j) {
  if (!j.is_object()) return Error("fault: not an object");
  Fault f;
  f.method = j.value("method", "*");
  f.path = j.value("path", "");
  f.status = j.value("status", 500);
  f.count = j.value("count", 1);
  f.message = j.value("message", "");
  f.object_modified = j.value("objectModified", false);
  // A string is sent as its plain text and any other value as its JSON text. Even an empty string
  // sets the optional, so it still replaces the made-up body.
  if (j.contains("body"))
    f.body = j["body"].is_string() ? j["body"].get<std::string>() : j["body"].dump();
  if (j.contains("headers") && j["headers"].is_object()) {
    for (const auto& [k, v] : j["headers"].items()) {
      f.headers.emplace_back(k, v.is_string() ? v.get<std::string>() : v.dump());
    }
  }
  if (j.contains("fieldErrors") && j["fieldErrors"].is_array()) {
    for (const auto& e : j["fieldErrors"]) {
      f.field_errors.push_back(
          {e.value("field", ""), e.value("errCode", ""), e.value("message", "")});
    }
  }
  // Fractions are kept to the millisecond: 0.25 becomes 250 ms.
  f.delay = std::chrono::milliseconds(static_cast<long long>(j.value("delaySeconds", 0.0) * 1000));
  if (f.path.empty()) return Error("fault: path is missing");
  if (f.count < 1) return Error("fault: count must be positive");
  return f;
}

}  // namespace

// `what` is the path behind the prefix, so "/_admin/seed" gives "seed"; the pattern this is
// registered under makes sure the prefix is there. Requests with GET or DELETE are matched first,
// because everything after the method test is POST only.
Answer PlatformServer::Impl::Admin(const RecordedRequest& r) {
  std::string what = r.path.substr(std::string_view("/_admin/").size());
  // Parsed without exceptions and judged later: a seed body may be YAML, so the "not JSON" answer
  // must wait until "seed" has been dealt with.
  JsonDoc body = r.body.empty() ? JsonDoc() : JsonDoc::parse(r.body, nullptr, false);
  if (what == "requests" && r.method == "GET") {
    JsonDoc out = JsonDoc::array();
    for (const auto& q : fake->Requests()) {
      JsonDoc headers = JsonDoc::object();
      // An object holds one value per name, so the last of repeated headers is shown.
      for (const auto& [k, v] : q.headers) headers[k] = v;
      out.push_back({{"method", q.method},
                     {"path", q.path},
                     {"query", q.query},
                     {"headers", headers},
                     {"body", q.body}});
    }
    return JsonAnswer(200, out);
  }
  if (what == "requests" && r.method == "DELETE") {
    fake->ClearRequests();
    return JsonAnswer(200, JsonDoc::object());
  }
  if (what == "objects" && r.method == "GET") {
    std::lock_guard lock(mu);
    JsonDoc out = JsonDoc::array();
    for (const auto& [key, obj] : objects) {
      out.push_back(
          {{"resource", std::get<0>(key)}, {"workspace", std::get<1>(key)}, {"object", obj}});
    }
    return JsonAnswer(200, out);
  }
  // A GET of an unknown endpoint therefore answers 405; the 404 at the end is for POST.
  if (r.method != "POST") return ErrorAnswer(405, "", r.method);
  if (what == "seed") {
    auto docs = ParseDocuments(r.body);
    if (!docs) return ErrorAnswer(400, docs.error().Text(), r.method);
    std::lock_guard lock(mu);
    auto ok = SeedValue(*docs);
    if (!ok) return ErrorAnswer(400, ok.error().Text(), r.method);
    return JsonAnswer(200, JsonDoc::object());
  }
  if (body.is_discarded()) return ErrorAnswer(400, "body is not JSON", r.method);
  if (what == "fault") {
    auto f = FaultFromJson(body);
    if (!f) return ErrorAnswer(400, f.error().Text(), r.method);
    self->AddFault(*f);
    return JsonAnswer(200, JsonDoc::object());
  }
  if (what == "progress") {
    if (!body.is_object()) return ErrorAnswer(400, "progress: not an object", r.method);
    StatusProgression p;
    p.resource = body.value("resource", "");
    p.workspace = body.value("workspace", "");
    p.name = body.value("name", "");
    p.field = body.value("field", "status.status");
    p.reads_per_step = body.value("readsPerStep", 1);
    if (body.contains("values") && body["values"].is_array()) {
      for (const auto& v : body["values"]) {
        if (v.is_string()) p.values.push_back(v.get<std::string>());
      }
    }
    // A progression without values would have nothing to show, so it is refused before it is
    // stored.
    if (p.resource.empty() || p.values.empty()) {
      return ErrorAnswer(400, "progress: resource and values are required", r.method);
    }
    std::lock_guard lock(mu);
    progressions.push_back(std::move(p));
    return JsonAnswer(200, JsonDoc::object());
  }
  if (what == "token") {
    if (!body.is_object()) return ErrorAnswer(400, "token: not an object", r.method);
    std::string user = body.value("username", options.username);
    std::lock_guard lock(mu);
    std::string token = body.value("token", "");
    // A token given by the caller is always a plain API token; "ttlSeconds" and "exchange" count
    // only for one made here. The two maps keep exchangeable tokens apart from those for API
    // calls.
    if (token.empty()) {
      long long ttl = body.value("ttlSeconds", 3600LL);
      bool exchange = body.value("exchange", false);
      token = IssueJwt(user, std::chrono::seconds(ttl), exchange);
      (exchange ? exchange_tokens : tokens)[token] = user;
    } else {
      tokens[token] = user;
    }
    return JsonAnswer(200, JsonDoc{{"token", token}});
  }
  return ErrorAnswer(404, "no such admin endpoint", r.method);
}

PlatformServer::PlatformServer() : impl_(std::make_unique<Impl>()) {}
PlatformServer::~PlatformServer() {
  // The handlers hold a reference to the Impl, so the server has to stop before the Impl is
  // destroyed. `fake` is null when Start failed early.
  if (impl_ && impl_->fake) impl_->fake->Stop();
}

Result<std::unique_ptr<PlatformServer>> PlatformServer::Start(Options options) {
  // The constructor is private, so make_unique cannot call it.
  std::unique_ptr<PlatformServer> s(new PlatformServer());
  // The Impl lives on the heap, so this reference, captured by the handlers below, stays valid
  // when the pointer is handed to the caller.
  Impl& impl = *s->impl_;
  impl.options = std::move(options);
  for (const auto& t : impl.options.tokens) impl.tokens[t] = impl.options.username;
  impl.server_info = {{"version", {{"release", impl.options.release}, {"sha", impl.options.sha}}},
                      {"instanceIdentifier", impl.options.instance_identifier},
                      {"namespace", "tessary"},
                      {"features", JsonDoc::object()}};
  if (!impl.options.cluster_trust_provider.empty()) {
    impl.server_info["clusterTrustProvider"] = impl.options.cluster_trust_provider;
  }
  if (!impl.options.cloud_access_features.empty()) {
    JsonDoc features = JsonDoc::array();
    for (const auto& [feature, description] : impl.options.cloud_access_features) {
      features.push_back({{"feature", feature}, {"description", description}});
    }
    impl.server_info["cloudAccessFeatures"] = features;
  }
  FakeServer::Options fo;
  fo.tls = impl.options.tls;
  fo.port = impl.options.port;
  fo.certificates = impl.options.certificates;
  // Keeps the admin calls out of the request log, which then shows only what the client under test
  // sent.
  fo.unlogged_prefix = "/_admin/";
  TQ_ASSIGN_OR_RETURN(impl.fake, FakeServer::Start(fo));
  // Admin needs this to reach AddFault.
  impl.self = s.get();
  impl.fake->Handle("*", "/_admin/*", [&impl](const RecordedRequest& r) { return impl.Admin(r); });
  RegisterAreas(impl.routes);
  RegisterAreaPaths(*impl.fake);
  impl.fake->SetFallback([&impl](const RecordedRequest& r) { return impl.Api(r); });
  return s;
}

std::string PlatformServer::Url() const { return impl_->fake->Url(); }
int PlatformServer::Port() const { return impl_->fake->Port(); }
FakeServer& PlatformServer::Fake() { return *impl_->fake; }
Result<std::string> PlatformServer::CaFile() { return impl_->fake->CaFile(); }

// Text that cannot be parsed returns before the lock is taken, with the stored objects unchanged.
Result<void> PlatformServer::Seed(std::string_view text) {
  TQ_ASSIGN_OR_RETURN(JsonDoc docs, ParseDocuments(text));
  std::lock_guard lock(impl_->mu);
  return impl_->SeedValue(docs);
}

Result<void> PlatformServer::SeedFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Errorf("seed: cannot read {}", path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return Seed(ss.str());
}

// The resource and workspace are taken as given, not worked out from the object's kind or
// namespace as in a seed.
Result<std::string> PlatformServer::Put(std::string_view resource, std::string_view workspace,
                                        std::string_view object_json) {
  JsonDoc obj = JsonDoc::parse(object_json.begin(), object_json.end(), nullptr, false);
  if (obj.is_discarded()) return Error("put: not JSON");
  std::lock_guard lock(impl_->mu);
  TQ_ASSIGN_OR_RETURN(JsonDoc stored,
                      impl_->Store(std::string(resource), std::string(workspace), obj));
  return stored.dump();
}

std::optional<std::string> PlatformServer::Get(std::string_view resource,
                                               std::string_view workspace,
                                               std::string_view name) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->objects.find({std::string(resource), std::string(workspace), std::string(name)});
  if (it == impl_->objects.end()) return std::nullopt;
  return it->second.dump();
}

// Builds the whole answer now and queues it `count` times. "users" becomes "/api/v1alpha1/users",
// while "/slow" is used as it stands.
void PlatformServer::AddFault(const Fault& f) {
  std::string path = f.path;
  if (!path.starts_with("/")) path = std::string(kApiPrefix) + "/" + path;
  Answer a;
  a.status = f.status;
  a.headers = f.headers;
  a.delay = f.delay;
  if (f.object_modified) a.headers.push_back({"x-tessary-objectmodified", "true"});
  // An explicit body wins over every status. A plain 409 gets "dependents"; with object_modified
  // it gets only the code and message, and the header tells a stale version from an object that
  // already exists.
  if (f.body) {
    a.body = *f.body;
  } else if (f.status == 400) {
    a.body = ValidationAnswer(f.message, f.field_errors).body;
  } else if (f.status == 409 && !f.object_modified) {
    a.body =
        JsonDoc{{"code", 409}, {"message", f.message}, {"dependents", JsonDoc::array()}}.dump();
  } else {
    a.body = JsonDoc{{"code", f.status}, {"message", f.message}}.dump();
  }
  impl_->fake->Enqueue(f.method.empty() ? "*" : f.method, path, a, f.count);
}

void PlatformServer::AddProgression(StatusProgression p) {
  std::lock_guard lock(impl_->mu);
  impl_->progressions.push_back(std::move(p));
}

void PlatformServer::AddToken(std::string token, std::string username) {
  std::lock_guard lock(impl_->mu);
  // An empty name stands for the configured default user.
  impl_->tokens[std::move(token)] = username.empty() ? impl_->options.username : username;
}

std::string PlatformServer::IssueToken(std::string_view username, std::chrono::seconds ttl,
                                       bool exchange) {
  std::lock_guard lock(impl_->mu);
  std::string token = impl_->IssueJwt(username, ttl, exchange);
  (exchange ? impl_->exchange_tokens : impl_->tokens)[token] = std::string(username);
  return token;
}

std::vector<RecordedRequest> PlatformServer::Requests() const { return impl_->fake->Requests(); }
void PlatformServer::ClearRequests() { impl_->fake->ClearRequests(); }

}  // namespace tq::testing::platform
