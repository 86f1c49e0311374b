/*
 * Answers Kubernetes API requests from a map in memory. Serve cuts the URL down to its path,
 * answers discovery, turns the remaining parts into group version, namespace, resource and name,
 * and then reads or changes the map according to the method. One static table decides which kinds
 * exist, for storing, routing and discovery alike. Add fills the same map directly, and NewClient
 * connects an ordinary client to Serve. The map and the version counter share one mutex, and each
 * stored object takes the next counter value as its resourceVersion.
 */
#include "lib/kube/memory_server.h"

#include <array>
#include <string_view>
#include <vector>

#include "lib/base/strings.h"
#include "lib/http/url.h"
#include "lib/kube/status.h"

namespace tq::kube {
namespace {

// One served kind. The views point at string literals, so they stay valid for the whole run.
struct Served {
  std::string_view group_version;
  std::string_view resource;
  std::string_view kind;
  bool namespaced;
};

// A new row in a group listed here is served at once by Add, Serve and discovery. A new group also
// has to be added to the /apis answer and to the group check in Serve. The array size must match
// the number of rows.
constexpr std::array<Served, 11> kServed = {{
    {"v1", "namespaces", "Namespace", false},
    {"v1", "serviceaccounts", "ServiceAccount", true},
    {"v1", "secrets", "Secret", true},
    {"v1", "configmaps", "ConfigMap", true},
    {"v1", "services", "Service", true},
    {"v1", "pods", "Pod", true},
    {"v1", "nodes", "Node", false},
    {"rbac.authorization.k8s.io/v1", "clusterroles", "ClusterRole", false},
    {"rbac.authorization.k8s.io/v1", "clusterrolebindings", "ClusterRoleBinding", false},
    {"rbac.authorization.k8s.io/v1", "roles", "Role", true},
    {"rbac.authorization.k8s.io/v1", "rolebindings", "RoleBinding", true},
}};

// Finds the row for a URL, which names the plural resource. ByKind does the same for an object,
// which names its kind. The pointer leads into the static table, and null means not served.
const Served* ByResource(std::string_view gv, std::string_view resource) {
  for (const auto& s : kServed) {
    if (s.group_version == gv && s.resource == resource) return &s;
  }
  return nullptr;
}

const Served* ByKind(std::string_view gv, std::string_view kind) {
  for (const auto& s : kServed) {
    if (s.group_version == gv && s.kind == kind) return &s;
  }
  return nullptr;
}

// "rbac.authorization.k8s.io/v1" gives "rbac.authorization.k8s.io". The core "v1" has no slash and
// gives the empty group.
std::string GroupOf(std::string_view gv) {
  size_t slash = gv.find('/');
  return slash == std::string_view::npos ? "" : std::string(gv.substr(0, slash));
}

http::Response Answer(int status, const json::Value& body) {
  http::Response r;
  r.status = status;
  r.headers.Set("Content-Type", "application/json");
  r.body = body.dump();
  return r;
}

http::Response Failure(const Error& err) {
  const Status* st = StatusOf(err);
  http::Response r;
  // An error that carries no Status becomes a 500 with just its text as the message.
  r.status = st ? st->code : 500;
  r.headers.Set("Content-Type", "application/json");
  r.body = st ? EncodeStatus(*st) : json::Value{{"kind", "Status"}, {"message", err.Text()}}.dump();
  return r;
}

// For refusals that have no Error behind them. The body has the Status shape that API clients
// decode into an error.
http::Response Refusal(int code, std::string_view reason, const std::string& message) {
  return Answer(code, {{"kind", "Status"},
                       {"apiVersion", "v1"},
                       {"status", "Failure"},
                       {"message", message},
                       {"reason", reason},
                       {"code", code}});
}

http::Response BadRequest(const std::string& message) {
  return Refusal(400, "BadRequest", message);
}

json::Value ResourceList(std::string_view gv) {
  json::Value resources = json::Value::array();
  for (const auto& s : kServed) {
    if (s.group_version != gv) continue;
    resources.push_back({{"name", s.resource},
                         {"namespaced", s.namespaced},
                         {"kind", s.kind},
                         {"verbs", {"create", "delete", "get", "list", "patch", "update"}}});
  }
  return {{"kind", "APIResourceList"},
          {"apiVersion", "v1"},
          {"groupVersion", gv},
          {"resources", resources}};
}

// Equality ("a=b", "a==b", "a!=b") and existence ("a", "!a") terms.
Result<bool> MatchesSelector(std::string_view selector, const json::Value& labels) {
  // All terms must hold, so the first that fails decides. Empty terms are skipped, and an empty
  // selector therefore matches every object.
  for (std::string_view term : strings::Split(selector, ",")) {
    term = strings::TrimSpace(term);
    if (term.empty()) continue;
    auto label = [&](std::string_view key) -> const json::Value* {
      // An object without usable labels behaves as if it had none: "a!=b" and "!a" hold, "a" and
      // "a=b" do not.
      if (!labels.is_object()) return nullptr;
      auto it = labels.find(std::string(key));
      return it == labels.end() ? nullptr : &*it;
    };
    // Set terms are refused, not guessed. The split at commas cuts "a in (x,y)" into "a in (x" and
    // "y)", and the test for parentheses still catches both halves.
    if (term.find_first_of("()") != std::string_view::npos ||
        term.find(" in ") != std::string_view::npos ||
        term.find(" notin ") != std::string_view::npos) {
      return Errorf("unsupported label selector term \"{}\"", term);
    }
    size_t ne = term.find("!=");
    size_t eq = term.find('=');
    // Tested before "=", because "a!=b" contains that sign too and would otherwise be read as key
    // "a!" with value "b".
    if (ne != std::string_view::npos) {
      const json::Value* v = label(strings::TrimSpace(term.substr(0, ne)));
      // A missing label satisfies "!=", as it does on a real API server.
      if (v && *v == std::string(strings::TrimSpace(term.substr(ne + 2)))) return false;
    } else if (eq != std::string_view::npos) {
      // For "a==b" eq is 1 and the value starts at 3; for "a=b" it starts at 2.
      size_t from = term.substr(eq).starts_with("==") ? eq + 2 : eq + 1;
      const json::Value* v = label(strings::TrimSpace(term.substr(0, eq)));
      if (!v || *v != std::string(strings::TrimSpace(term.substr(from)))) return false;
    } else if (term.starts_with("!")) {
      if (label(strings::TrimSpace(term.substr(1)))) return false;
    } else if (!label(term)) {
      return false;
    }
  }
  return true;
}

}  // namespace

Result<void> MemoryServer::Add(const json::Value& obj) {
  std::string gv = obj.value("apiVersion", "");
  const Served* s = ByKind(gv, obj.value("kind", ""));
  if (!s) return Errorf("no resource for {} {}", gv, obj.value("kind", ""));
  const json::Value& meta = obj.value("metadata", json::Value::object());
  // Cluster-wide kinds are stored under an empty namespace even if the object names one, because
  // their URLs carry none and the keys have to match.
  std::string ns = s->namespaced ? meta.value("namespace", "") : "";
  std::lock_guard lock(mu_);
  json::Value stored = obj;
  // The stored copy gets its own resourceVersion, replacing any that `obj` brought along.
  stored["metadata"]["resourceVersion"] = std::to_string(++version_);
  // An object with the same key is replaced without a conflict check, unlike a POST.
  objects_[{gv, std::string(s->resource), ns, meta.value("name", "")}] = std::move(stored);
  return Ok();
}

http::Response MemoryServer::Serve(const http::Request& request) {
  std::string_view url = request.url;
  if (size_t scheme = url.find("://"); scheme != std::string_view::npos) {
    size_t path = url.find('/', scheme + 3);
    url = path == std::string_view::npos ? std::string_view("/") : url.substr(path);
  }
  std::string_view query;
  if (size_t q = url.find('?'); q != std::string_view::npos) {
    query = url.substr(q + 1);
    url = url.substr(0, q);
  }
  const std::string& method = request.method;
  if (url == "/version") {
    return Answer(200, {{"major", "1"}, {"minor", "32"}, {"gitVersion", "v1.32.0"}});
  }
  if (url == "/api") return Answer(200, {{"kind", "APIVersions"}, {"versions", {"v1"}}});
  if (url == "/apis") {
    json::Value rbac = {{"groupVersion", "rbac.authorization.k8s.io/v1"}, {"version", "v1"}};
    return Answer(200, {{"kind", "APIGroupList"},
                        {"apiVersion", "v1"},
                        {"groups",
                         {{{"name", "rbac.authorization.k8s.io"},
                           {"versions", {rbac}},
                           {"preferredVersion", rbac}}}}});
  }
  std::vector<std::string> parts;
  for (std::string_view p : strings::Split(url, "/")) {
    if (p.empty()) continue;
    // Unescaped only after the split, so an escaped slash (%2F) stays inside its name and does not
    // start a new part.
    auto unescaped = http::PathUnescape(p);
    if (!unescaped) return BadRequest(unescaped.error().Text());
    parts.push_back(std::move(*unescaped));
  }
  // /api/v1/... or /apis/<group>/<version>/...
  std::string gv;
  // Counts the leading parts that make up the group version: two for "/api/v1", three for
  // "/apis/<group>/<version>".
  size_t at = 0;
  if (parts.size() >= 2 && parts[0] == "api") {
    gv = parts[1];
    at = 2;
  } else if (parts.size() >= 3 && parts[0] == "apis") {
    gv = parts[1] + "/" + parts[2];
    at = 3;
  } else {
    return Failure(NewNotFound("", "", std::string(url)));
  }
  std::vector<std::string> rest(parts.begin() + static_cast<std::ptrdiff_t>(at), parts.end());
  // Nothing after the group version asks for its resource list. Unknown groups get NotFound here,
  // not an empty list.
  if (rest.empty()) {
    if (gv != "v1" && gv != "rbac.authorization.k8s.io/v1") {
      return Failure(NewNotFound("", "", std::string(url)));
    }
    return Answer(200, ResourceList(gv));
  }
  std::string ns;
  // Three parts are needed to tell a scope from an object. "namespaces/a" is the Namespace "a"
  // itself, while "namespaces/a/secrets" means the secrets in "a" and leaves just "secrets" in
  // `rest`.
  if (rest.size() >= 3 && rest[0] == "namespaces") {
    ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  // At most resource and name may be left, so a subresource such as "pods/p/log" is not found.
  if (rest.size() > 2) return Failure(NewNotFound("", "", std::string(url)));
  const Served* s = ByResource(gv, rest[0]);
  if (!s) return Failure(NewNotFound(GroupOf(gv), rest[0], rest.size() > 1 ? rest[1] : ""));
  std::string group = GroupOf(gv);
  std::string resource(s->resource);
  std::string name = rest.size() > 1 ? rest[1] : "";

  // Held until the answer is built, so the lookup, the version check and the write below act as
  // one step and `found` stays valid.
  std::lock_guard lock(mu_);
  Key key{gv, resource, ns, name};
  auto found = objects_.find(key);
  if (name.empty() && method == "GET") {
    std::string selector;
    if (!query.empty()) {
      auto values = http::ParseQuery(query);
      if (!values) return BadRequest(values.error().Text());
      // If the parameter is repeated, the first value counts.
      if (auto it = values->find("labelSelector"); it != values->end() && !it->second.empty()) {
        selector = it->second.front();
      }
    }
    json::Value items = json::Value::array();
    for (const auto& [k, obj] : objects_) {
      if (std::get<0>(k) != gv || std::get<1>(k) != resource) continue;
      // Without a namespace in the URL the list covers all namespaces. The map's key order sorts
      // it by namespace, then name.
      if (!ns.empty() && std::get<2>(k) != ns) continue;
      // "metadata" can be read without a check, because Add and `store` both write a
      // resourceVersion into it.
      auto match =
          MatchesSelector(selector, obj["metadata"].value("labels", json::Value::object()));
      if (!match) return BadRequest(match.error().Text());
      if (*match) items.push_back(obj);
    }
    return Answer(200, {{"kind", std::string(s->kind) + "List"},
                        {"apiVersion", gv},
                        {"metadata", {{"resourceVersion", std::to_string(version_)}}},
                        {"items", items}});
  }
  auto body = [&]() -> Result<json::Value> {
    // The last argument turns exceptions off, so malformed JSON comes back as a discarded value
    // and ends as a 400.
    auto v = json::Value::parse(request.body, nullptr, false);
    if (v.is_discarded() || !v.is_object()) return Error("the body is not a JSON object");
    return v;
  };
  // The URL decides what an object is: group version, kind, name and namespace from the request
  // replace what the body says. Returns the object as stored, with its new resourceVersion, for
  // the answer. Relies on the mutex held above.
  auto store = [&](json::Value obj, const std::string& obj_name) {
    obj["apiVersion"] = gv;
    obj["kind"] = s->kind;
    obj["metadata"]["name"] = obj_name;
    if (s->namespaced) obj["metadata"]["namespace"] = ns;
    obj["metadata"]["resourceVersion"] = std::to_string(++version_);
    objects_[{gv, resource, ns, obj_name}] = obj;
    return obj;
  };
  if (method == "POST" && name.empty()) {
    auto obj = body();
    if (!obj) return BadRequest(obj.error().Text());
    // A collection URL has no name, so a create takes it from the body.
    std::string obj_name = (*obj)["metadata"].value("name", "");
    if (obj_name.empty()) return BadRequest("name is required");
    if (objects_.contains({gv, resource, ns, obj_name})) {
      return Failure(NewAlreadyExists(group, resource, obj_name));
    }
    return Answer(201, store(std::move(*obj), obj_name));
  }
  if (name.empty()) return BadRequest("method " + method + " needs a name");
  // From here on the object has to exist, so a PUT to an unknown name does not create it.
  if (found == objects_.end()) return Failure(NewNotFound(group, resource, name));
  if (method == "GET") return Answer(200, found->second);
  if (method == "DELETE") {
    objects_.erase(found);
    return Answer(200, {{"kind", "Status"}, {"apiVersion", "v1"}, {"status", "Success"}});
  }
  if (method == "PUT") {
    auto obj = body();
    if (!obj) return BadRequest(obj.error().Text());
    // Optimistic locking: if the stored version is "2", an update that was read at "1" conflicts.
    // An update that sends no version skips the check and overwrites.
    std::string sent = (*obj)["metadata"].value("resourceVersion", "");
    if (!sent.empty() && sent != found->second["metadata"].value("resourceVersion", "")) {
      return Failure(NewConflict(group, resource, name,
                                 "the object has been modified; please apply your changes to the "
                                 "latest version and try again"));
    }
    return Answer(200, store(std::move(*obj), name));
  }
  if (method == "PATCH") {
    // The header is compared as a whole, so the other patch types of Kubernetes get 415.
    if (request.headers.Value("Content-Type") != kMergePatch) {
      return Refusal(415, "UnsupportedMediaType", "only merge patches are served here");
    }
    auto patch = json::Value::parse(request.body, nullptr, false);
    if (patch.is_discarded()) return BadRequest("the patch is not JSON");
    // The patched object goes through `store`, so a patch cannot rename or move it, and it gets a
    // new version like an update.
    return Answer(200, store(ApplyMergePatch(found->second, patch), name));
  }
  return Refusal(405, "MethodNotAllowed", "method not allowed");
}

std::unique_ptr<Client> MemoryServer::NewClient(std::shared_ptr<MemoryServer> server) {
  RestConfig config;
  // Only fills the URL. Requests go to the lambda and not to the network, and Serve drops the
  // host.
  config.host = "http://in-memory.invalid";
  return Client::NewWithTransport(
      config,
      [server](const http::Request& r) -> Result<http::Response> { return server->Serve(r); });
}

}  // namespace tq::kube
