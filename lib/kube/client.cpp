/*
 * Talks to a Kubernetes API server over HTTP and JSON. Object operations turn a kind into a URL
 * through PathFor, which asks ResourceFor for the plural name and scope; that answer comes from a
 * discovery cache filled on demand or by Discover. Requests pass through Raw, which adds
 * credentials, and mostly through Call, which turns statuses outside 2xx into errors and parses
 * the body. The cache is shared under a mutex that is not held while a request runs. The merge
 * patch functions at the end work on JSON values alone and need no client.
 */
#include "lib/kube/client.h"

#include <cstdio>
#include <map>
#include <mutex>

#include "lib/base/encoding.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "lib/kube/status.h"

namespace tq::kube {
namespace {

// The core group has an empty name and its own root: "" and v1 give /api/v1, while apps and v1
// give /apis/apps/v1.
std::string GroupVersionPath(const std::string& group, const std::string& version) {
  if (group.empty()) return "/api/" + version;
  return "/apis/" + group + "/" + version;
}

// Request paths begin with a slash, so one left on the host would be doubled.
std::string TrimSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The result includes the question mark, or is empty without options, so it can be appended to a
// path that has no query yet.
std::string WriteQuery(const WriteOptions& o) {
  http::QueryValues q;
  if (o.dry_run) q["dryRun"] = {"All"};
  if (!o.field_manager.empty()) q["fieldManager"] = {o.field_manager};
  return q.empty() ? "" : "?" + http::EncodeQuery(q);
}

}  // namespace

// New fills creds and http, NewWithTransport fills transport instead; Raw picks between them by
// whether transport is set.
struct Client::Impl {
  RestConfig config;
  Credentials creds;
  std::unique_ptr<http::Client> http;
  Transport transport;  // when set, answers instead of `http`
  std::string base;
  Context ctx;
  // Guards the discovery maps and groups_read. The context is read and replaced without it, so set
  // it before other threads use the client.
  mutable std::mutex mu;
  // group/version -> resources; an entry exists once its discovery was read.
  std::map<std::string, std::vector<APIResource>> resources;
  bool groups_read = false;
  std::map<std::string, std::vector<std::string>> group_versions;  // group -> versions
};

Client::Client() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr can destroy Impl only where the type is complete.
Client::~Client() = default;

Result<std::unique_ptr<Client>> Client::New(const RestConfig& config) {
  std::unique_ptr<Client> c(new Client());
  Impl& m = *c->impl_;
  m.config = config;
  if (config.host.empty()) return Error("invalid configuration: no server address");
  TQ_ASSIGN_OR_RETURN(m.creds, ResolveCredentials(config));
  http::ClientOptions o;
  if (!m.creds.ca_pem.empty()) {
    // With the system roots turned off below, a bundle without certificates would leave no root to
    // verify a server against, so it is refused at once.
    if (http::CountPemCertificates(m.creds.ca_pem) == 0) {
      return Error("unable to load root certificates: unable to parse bytes as PEM block");
    }
    o.extra_ca_pem = m.creds.ca_pem;
    // A configured authority replaces the system roots rather than adding to them.
    o.system_roots = false;
  }
  if (config.insecure) {
    o.insecure_skip_verify = true;
    std::string w = fmt::format(
        "WARNING: the server certificate of {} is not verified (insecure-skip-tls-verify)",
        config.host);
    // The warning goes to the caller's hook when there is one, so a program can keep its stderr
    // clean.
    if (config.warn) {
      config.warn(w);
    } else {
      std::fprintf(stderr, "%s\n", w.c_str());
    }
  }
  // A client certificate is useless without its key and the reverse, so half a pair is an error
  // instead of a connection without client identity.
  if (!m.creds.cert_pem.empty() || !m.creds.key_pem.empty()) {
    if (m.creds.cert_pem.empty() || m.creds.key_pem.empty()) {
      return Error("tls: client certificate and key must both be given");
    }
    o.client_cert_pem = m.creds.cert_pem;
    o.client_key_pem = m.creds.key_pem;
  }
  if (config.timeout.count() > 0) o.timeout = config.timeout;
  // A timeout of zero or less becomes 60 seconds.
  o.timeout = config.timeout.count() > 0 ? config.timeout : std::chrono::seconds(60);
  o.trace = config.trace;
  m.http = std::make_unique<http::Client>(std::move(o));
  m.base = TrimSlash(config.host);
  return c;
}

// Skips the host check and credential resolution, so creds stays empty and Raw adds an
// Authorization header only when the config has a token source.
std::unique_ptr<Client> Client::NewWithTransport(const RestConfig& config, Transport transport) {
  std::unique_ptr<Client> c(new Client());
  c->impl_->config = config;
  c->impl_->transport = std::move(transport);
  c->impl_->base = TrimSlash(config.host);
  return c;
}

const RestConfig& Client::Config() const { return impl_->config; }
void Client::SetContext(Context ctx) { impl_->ctx = std::move(ctx); }

// Sends one request and returns the response whatever its status; judging it is left to the
// caller. The path is appended to the base unchanged, so it must start with a slash, be escaped
// already and carry its own query.
Result<http::Response> Client::Raw(std::string_view method, std::string_view path,
                                   std::string_view body, std::string_view content_type) {
  http::Request r;
  r.method = std::string(method);
  r.url = impl_->base + std::string(path);
  r.context = impl_->ctx;
  r.headers.Set("Accept", "application/json");
  r.headers.Set("User-Agent", "tq");
  // The first source present wins: token source, bearer token, then basic login. The token source
  // is asked on every request, so a renewed token is picked up, and its failure ends the call
  // before anything is sent.
  if (impl_->config.token_source) {
    TQ_ASSIGN_OR_RETURN(std::string token, impl_->config.token_source(impl_->ctx));
    r.headers.Set("Authorization", "Bearer " + token);
  } else if (!impl_->creds.bearer_token.empty()) {
    r.headers.Set("Authorization", "Bearer " + impl_->creds.bearer_token);
  } else if (!impl_->creds.basic_user.empty()) {
    r.headers.Set("Authorization", "Basic " + encoding::Base64Encode(impl_->creds.basic_user + ":" +
                                                                     impl_->creds.basic_password));
  }
  // Without body and content type neither is set. A body without a type is sent as
  // application/json.
  if (!body.empty() || !content_type.empty()) {
    r.headers.Set("Content-Type",
                  content_type.empty() ? "application/json" : std::string(content_type));
    r.body = std::string(body);
  }
  if (impl_->transport) return impl_->transport(r);
  return impl_->http->Do(r);
}

// Prefers the Status object the server sent, which keeps its own reason and message. When the body
// is something else, such as a proxy's HTML page, an error is built from the HTTP code so that
// callers can still test the reason.
Error StatusErrorFromResponse(const http::Response& resp, std::string_view method,
                              std::string_view path) {
  auto v = json::Parse(resp.body);
  if (v && v->is_object() && v->value("kind", "") == "Status") {
    auto st = DecodeStatus(resp.body);
    if (st) {
      // A Status without a code takes the HTTP one, so code checks work for it as well.
      if (st->code == 0) st->code = resp.status;
      return NewStatusError(std::move(*st));
    }
  }
  Status s;
  s.type_meta = {"Status", "v1"};
  s.status = kStatusFailure;
  s.code = resp.status;
  switch (resp.status) {
    case 401:
      s.reason = kReasonUnauthorized;
      s.message = "Unauthorized";
      break;
    case 403:
      s.reason = kReasonForbidden;
      s.message = "forbidden";
      break;
    case 404:
      s.reason = kReasonNotFound;
      s.message = "the server could not find the requested resource";
      break;
    case 409:
      s.reason = kReasonConflict;
      s.message = "the server reported a conflict";
      break;
    case 429:
      s.reason = kReasonTooManyRequests;
      s.message = "the server has received too many requests and has asked us to try again later";
      break;
    case 500:
      s.reason = kReasonInternalError;
      s.message = "an error on the server has prevented the request from succeeding";
      break;
    case 503:
      s.reason = kReasonServiceUnavailable;
      s.message = "the server is currently unable to handle the request";
      break;
    // No reason is set for other codes; a 418, say, can be recognised by its code alone.
    default:
      s.message = fmt::format(
          "the server responded with the status code {} but did not return more information",
          resp.status);
  }
  // Names the request that failed, as in "forbidden (GET /version)". A Status taken from the
  // server does not get this suffix.
  s.message += fmt::format(" ({} {})", method, path);
  return NewStatusError(std::move(s));
}

// Statuses outside 200 to 299 become status errors. An empty body on success gives a null value,
// not a decoding error, so callers that need an object must check.
Result<json::Value> Client::Call(std::string_view method, std::string_view path,
                                 std::string_view body, std::string_view content_type) {
  TQ_ASSIGN_OR_RETURN(http::Response resp, Raw(method, path, body, content_type));
  if (resp.status < 200 || resp.status > 299) {
    return StatusErrorFromResponse(resp, method, path);
  }
  if (resp.body.empty()) return json::Value();
  auto v = json::Parse(resp.body);
  if (!v) return v.error().Wrap(fmt::format("decoding the answer of {} {}", method, path));
  return v;
}

Result<json::Value> Client::ServerVersion() { return Call("GET", "/version"); }

namespace {

// Group and version come from the caller, who knows which list was asked for. A document without a
// resources array gives an empty list, not an error.
std::vector<APIResource> ParseResourceList(const json::Value& list, const std::string& group,
                                           const std::string& version) {
  std::vector<APIResource> out;
  if (!list.contains("resources") || !list["resources"].is_array()) return out;
  for (const auto& r : list["resources"]) {
    APIResource a;
    a.name = r.value("name", "");
    // Names such as "pods/status" are left out: they share the list with the main resource and
    // could otherwise be found first for a kind.
    if (a.name.empty() || a.name.find('/') != std::string::npos) continue;  // subresources
    a.group = group;
    a.version = version;
    a.kind = r.value("kind", "");
    a.namespaced = r.value("namespaced", false);
    if (r.contains("verbs") && r["verbs"].is_array()) {
      for (const auto& v : r["verbs"]) {
        if (v.is_string()) a.verbs.push_back(v);
      }
    }
    if (r.contains("shortNames") && r["shortNames"].is_array()) {
      for (const auto& v : r["shortNames"]) {
        if (v.is_string()) a.short_names.push_back(v);
      }
    }
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace

// Reads all group versions with one request each, after two for the lists of groups. Results are
// gathered in local maps and swapped in at the end, so other threads do not see a half-built set.
// One failed request fails the whole run and leaves out everything gathered so far.
Result<void> Client::Discover() {
  {
    // The lock is released before the requests start, so cache readers do not wait on the network.
    std::lock_guard lock(impl_->mu);
    impl_->resources.clear();
    impl_->groups_read = false;
  }
  TQ_ASSIGN_OR_RETURN(json::Value core, Call("GET", "/api"));
  TQ_ASSIGN_OR_RETURN(json::Value groups, Call("GET", "/apis"));
  std::vector<std::pair<std::string, std::string>> gvs;
  if (core.contains("versions")) {
    // The empty group makes GroupVersionPath choose the /api root for these versions.
    for (const auto& v : core["versions"]) gvs.emplace_back("", v.get<std::string>());
  }
  std::map<std::string, std::vector<std::string>> group_versions;
  if (groups.contains("groups")) {
    for (const auto& g : groups["groups"]) {
      std::string name = g.value("name", "");
      if (!g.contains("versions")) continue;
      for (const auto& v : g["versions"]) {
        std::string ver = v.value("version", "");
        gvs.emplace_back(name, ver);
        group_versions[name].push_back(ver);
      }
    }
  }
  std::map<std::string, std::vector<APIResource>> all;
  for (const auto& [g, v] : gvs) {
    TQ_ASSIGN_OR_RETURN(json::Value list, Call("GET", GroupVersionPath(g, v)));
    // The key must have the same form as the one ResourceFor looks up, or the entry would not be
    // found.
    all[GroupVersion{g, v}.String()] = ParseResourceList(list, g, v);
  }
  std::lock_guard lock(impl_->mu);
  impl_->resources = std::move(all);
  impl_->group_versions = std::move(group_versions);
  impl_->groups_read = true;
  return Ok();
}

// Forgets what was read, including group versions noted as absent, so the next lookup asks the
// server again.
void Client::ResetDiscovery() {
  std::lock_guard lock(impl_->mu);
  impl_->resources.clear();
  impl_->groups_read = false;
}

// Returns a copy taken under the lock, ordered by group version text. It holds only what has been
// read so far and sends no request.
std::vector<APIResource> Client::KnownResources() const {
  std::lock_guard lock(impl_->mu);
  std::vector<APIResource> out;
  for (const auto& [gv, list] : impl_->resources) out.insert(out.end(), list.begin(), list.end());
  return out;
}

// Finds the resource for a kind, reading just its one group version on first use. Later lookups in
// that group version, successful or not, are answered from the cache.
Result<APIResource> Client::ResourceFor(const GroupVersionKind& gvk) {
  std::string gv = gvk.GetGroupVersion().String();
  // Three outcomes: nullopt means the group version was not read yet, an entry with an empty name
  // means it was read but lacks the kind, and otherwise the entry is the match. Only the first
  // leads to a request.
  auto find = [&]() -> std::optional<APIResource> {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->resources.find(gv);
    if (it == impl_->resources.end()) return std::nullopt;
    for (const auto& r : it->second) {
      if (r.kind == gvk.kind) return r;
    }
    return APIResource{};  // read, but no such kind
  };
  auto found = find();
  if (!found) {
    // Raw is used instead of Call because a 404 is an answer here, not a failure: the server does
    // not serve this group version.
    auto resp = Raw("GET", GroupVersionPath(gvk.group, gvk.version));
    if (!resp) return resp.error();
    std::vector<APIResource> list;
    if (resp->status == 200) {
      auto v = json::Parse(resp->body);
      if (v) list = ParseResourceList(*v, gvk.group, gvk.version);
    } else if (resp->status != 404) {
      return StatusErrorFromResponse(*resp, "GET", GroupVersionPath(gvk.group, gvk.version));
    }
    {
      std::lock_guard lock(impl_->mu);
      // After a 404 an empty list is stored, so a kind installed later stays unknown until
      // ResetDiscovery or Discover. Two threads may both get here for one key; the later write
      // replaces the earlier.
      impl_->resources[gv] = std::move(list);
    }
    // Another thread may have cleared the cache since the store, so the second lookup can come
    // back empty and is checked again below.
    found = find();
  }
  if (!found || found->name.empty()) {
    return Errorf("no matches for kind \"{}\" in version \"{}\"", gvk.kind, gv);
  }
  return *found;
}

// Builds the path from discovery data: an apps/v1 Deployment "web" in "default" with "status"
// gives /apis/apps/v1/namespaces/default/deployments/web/status. The namespace is ignored for
// cluster-scoped kinds, and leaving it empty for a namespaced kind addresses all namespaces. The
// subresource is not escaped.
Result<std::string> Client::PathFor(const GroupVersionKind& gvk, std::string_view ns,
                                    std::string_view name, std::string_view subresource) {
  TQ_ASSIGN_OR_RETURN(APIResource r, ResourceFor(gvk));
  std::string p = GroupVersionPath(gvk.group, gvk.version);
  if (r.namespaced && !ns.empty()) p += "/namespaces/" + http::PathEscape(ns);
  p += "/" + r.name;
  if (!name.empty()) p += "/" + http::PathEscape(name);
  if (!subresource.empty()) p += "/" + std::string(subresource);
  return p;
}

namespace {

// Objects keep their type after a call even when an answer lacks it.
Unstructured Typed(json::Value v, const GroupVersionKind& gvk) {
  Unstructured u(std::move(v));
  // An empty answer arrives as null and is replaced by an empty object, so the type can be set on
  // it.
  if (!u.Object().is_object()) u = Unstructured();
  if (u.GetKind().empty() || u.GetAPIVersion().empty()) u.SetGroupVersionKind(gvk);
  return u;
}

// Only reads the name; the callers refuse an empty one.
std::string RequireName(const Unstructured& obj) { return obj.GetName(); }

}  // namespace

Result<Unstructured> Client::Get(const GroupVersionKind& gvk, std::string_view ns,
                                 std::string_view name) {
  // With an empty name the path would be that of the collection, and the answer a list.
  if (name.empty()) return Error("resource name may not be empty");
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, ns, name));
  TQ_ASSIGN_OR_RETURN(json::Value v, Call("GET", p));
  return Typed(std::move(v), gvk);
}

// Fetches page after page and merges them into one list. The limit is the size of a page, not a
// cap on the total: with limit 2 and five objects, three requests return all five.
Result<json::Value> Client::List(const GroupVersionKind& gvk, std::string_view ns,
                                 const ListOptions& options) {
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, ns, ""));
  json::Value all;
  std::string cont;
  for (;;) {
    http::QueryValues q;
    if (!options.label_selector.empty()) q["labelSelector"] = {options.label_selector};
    if (!options.field_selector.empty()) q["fieldSelector"] = {options.field_selector};
    if (options.limit > 0) q["limit"] = {std::to_string(options.limit)};
    // The selectors and limit are sent again with each token, so that the pages belong to the same
    // query.
    if (!cont.empty()) q["continue"] = {cont};
    std::string path = q.empty() ? p : p + "?" + http::EncodeQuery(q);
    TQ_ASSIGN_OR_RETURN(json::Value page, Call("GET", path));
    if (!page.is_object()) return Errorf("decoding the answer of GET {}: not an object", path);
    if (all.is_null()) {
      all = std::move(page);
      // Go servers can encode an empty list as null; an array is needed for the appends and the
      // loop at the end.
      if (!all["items"].is_array()) all["items"] = json::Value::array();
    } else if (page.contains("items") && page["items"].is_array()) {
      for (auto& it : page["items"]) all["items"].push_back(std::move(it));
      // The newest page's metadata replaces the old, since it holds the token that decides whether
      // the loop goes on.
      all["metadata"] = page.value("metadata", json::Value::object());
    }
    const json::Value& meta = all.contains("metadata") ? all["metadata"] : json::Value();
    cont = meta.is_object() ? meta.value("continue", "") : "";
    if (cont.empty()) break;
  }
  if (all.is_object() && all.contains("metadata") && all["metadata"].is_object()) {
    // The merged list is complete, so a leftover token must not make it look like a partial one.
    all["metadata"].erase("continue");
  }
  // Servers usually leave kind and apiVersion off the items of a typed list. They are filled in
  // from gvk, which names the kind of an item, not of the list.
  for (auto& item : all["items"]) {
    if (!item.is_object()) continue;
    if (!item.contains("kind")) item["kind"] = gvk.kind;
    if (!item.contains("apiVersion")) item["apiVersion"] = gvk.GetGroupVersion().String();
  }
  return all;
}

// Posts to the collection, so the name stays in the body and may be empty, as it is when the
// server makes one from generateName.
Result<Unstructured> Client::Create(const Unstructured& obj, const WriteOptions& options) {
  GroupVersionKind gvk = obj.GetGroupVersionKind();
  if (gvk.kind.empty()) return Error("Object 'Kind' is missing");
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, obj.GetNamespace(), ""));
  TQ_ASSIGN_OR_RETURN(json::Value v, Call("POST", p + WriteQuery(options), obj.Object().dump()));
  return Typed(std::move(v), gvk);
}

// PUT replaces the stored object, so obj must be complete: fields left out are not kept as they
// would be with Patch.
Result<Unstructured> Client::Update(const Unstructured& obj, const WriteOptions& options) {
  GroupVersionKind gvk = obj.GetGroupVersionKind();
  if (gvk.kind.empty()) return Error("Object 'Kind' is missing");
  std::string name = RequireName(obj);
  if (name.empty()) return Error("resource name may not be empty");
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, obj.GetNamespace(), name));
  TQ_ASSIGN_OR_RETURN(json::Value v, Call("PUT", p + WriteQuery(options), obj.Object().dump()));
  return Typed(std::move(v), gvk);
}

// Sends the whole object to the status subresource, where the server takes the status and ignores
// changes to the spec.
Result<Unstructured> Client::UpdateStatus(const Unstructured& obj, const WriteOptions& options) {
  GroupVersionKind gvk = obj.GetGroupVersionKind();
  std::string name = RequireName(obj);
  if (name.empty()) return Error("resource name may not be empty");
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, obj.GetNamespace(), name, "status"));
  TQ_ASSIGN_OR_RETURN(json::Value v, Call("PUT", p + WriteQuery(options), obj.Object().dump()));
  return Typed(std::move(v), gvk);
}

// The patch type is sent as the content type, which tells the server how to read the patch, for
// example application/merge-patch+json.
Result<Unstructured> Client::Patch(const GroupVersionKind& gvk, std::string_view ns,
                                   std::string_view name, std::string_view patch_type,
                                   std::string_view patch, const WriteOptions& options) {
  if (name.empty()) return Error("resource name may not be empty");
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, ns, name));
  TQ_ASSIGN_OR_RETURN(json::Value v, Call("PATCH", p + WriteQuery(options), patch, patch_type));
  return Typed(std::move(v), gvk);
}

Result<void> Client::Delete(const GroupVersionKind& gvk, std::string_view ns, std::string_view name,
                            const DeleteOptions& options) {
  // Without this check the request would go to the collection and could delete every object in it.
  if (name.empty()) return Error("resource name may not be empty");
  TQ_ASSIGN_OR_RETURN(std::string p, PathFor(gvk, ns, name));
  json::Value body = json::Value::object();
  http::QueryValues q;
  if (options.dry_run) q["dryRun"] = {"All"};
  if (!options.propagation_policy.empty()) {
    body["kind"] = "DeleteOptions";
    body["apiVersion"] = "v1";
    body["propagationPolicy"] = options.propagation_policy;
  }
  // An optional, so that zero, which asks for deletion without a grace period, can be told from
  // not set.
  if (options.grace_period_seconds) {
    body["kind"] = "DeleteOptions";
    body["apiVersion"] = "v1";
    body["gracePeriodSeconds"] = *options.grace_period_seconds;
  }
  std::string path = q.empty() ? p : p + "?" + http::EncodeQuery(q);
  // With no options set no body is sent, and the server's defaults apply. Success means the server
  // accepted the request; the object may remain for its grace period or until finalizers are done.
  auto r = Call("DELETE", path, body.empty() ? "" : body.dump());
  if (!r) return r.error();
  return Ok();
}

// Builds the smallest merge patch leading from one value to the other; equal objects give {}. From
// {"a":1,"b":{"c":2,"d":3}} to {"b":{"c":2,"d":4}} the patch is {"a":null,"b":{"d":4}}: a is gone,
// c is equal and left out, d changed.
json::Value CreateMergePatch(const json::Value& from, const json::Value& to) {
  if (!from.is_object() || !to.is_object()) return to;
  json::Value patch = json::Value::object();
  for (const auto& [k, v] : from.items()) {
    // Null in a merge patch means remove, so a member that is itself null in the target state
    // cannot be expressed.
    if (!to.contains(k)) patch[k] = nullptr;
  }
  for (const auto& [k, v] : to.items()) {
    auto it = from.find(k);
    if (it == from.end()) {
      patch[k] = v;
    } else if (*it != v) {
      // Only two objects are compared member by member; arrays and scalars are replaced whole.
      patch[k] = (it->is_object() && v.is_object()) ? CreateMergePatch(*it, v) : v;
    }
  }
  return patch;
}

// Works on its own copy of target and returns it. A patch that is not an object replaces the
// target altogether, and a target that is not an object is dropped before members are merged in.
json::Value ApplyMergePatch(json::Value target, const json::Value& patch) {
  if (!patch.is_object()) return patch;
  if (!target.is_object()) target = json::Value::object();
  for (const auto& [k, v] : patch.items()) {
    if (v.is_null()) {
      target.erase(k);
    } else {
      // Recursing even for an absent key strips nulls from new objects: {"a":{"b":null,"c":1}}
      // applied to {} gives {"a":{"c":1}}.
      target[k] = ApplyMergePatch(target.contains(k) ? target[k] : json::Value(), v);
    }
  }
  return target;
}

}  // namespace tq::kube
