/*
 * Answers Kubernetes API requests from an in-memory object map behind a TLS test server. The
 * fallback handler installed by Start hands requests to Serve, which authorizes them, resolves the
 * path to a kind and dispatches by method. Create runs FillMeta, AfterCreate and Settle before it
 * stores, while Update and Patch both end in Store. Test code reaches the same maps through the
 * public methods at the end, and one mutex guards that state. The kinds table decides which
 * resource paths exist, so storing or deleting a CustomResourceDefinition changes what is served.
 */
#include "testing/kube/api_server.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <mutex>
#include <random>
#include <set>
#include <sstream>

#include "lib/base/encoding.h"
#include "lib/kube/strategic_merge.h"
#include "testing/kube/protobuf.h"

namespace tq::testing::kube {
namespace {

using JsonDoc = nlohmann::json;

// UTC in whole seconds, the form Kubernetes uses for timestamps. Two writes in the same second get
// equal times, so resourceVersion is what tells them apart.
std::string Now() {
  std::time_t t = std::time(nullptr);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&t));
  return buf;
}

// Lower case letters and digits only, so the result can be appended to an object name. The
// generator is per thread and needs no lock.
std::string RandomText(size_t n) {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  static const char kChars[] = "bcdfghjklmnpqrstvwxz2456789";
  std::string s;
  // sizeof counts the terminating null of the literal; without the minus one a null byte could end
  // up in a name.
  for (size_t i = 0; i < n; ++i) s += kChars[rng() % (sizeof kChars - 1)];
  return s;
}

// The core group has an empty name and is written without a slash: "v1" for pods, "apps/v1" for
// deployments.
std::string GroupVersion(const KindInfo& k) {
  return k.group.empty() ? k.version : k.group + "/" + k.version;
}

// Errors go out as a Status object because Kubernetes clients read the reason and code from the
// body, not just the HTTP status. Null details are left out.
Answer StatusAnswer(int code, const std::string& reason, const std::string& message,
                    const JsonDoc& details = nullptr) {
  JsonDoc s = {{"kind", "Status"},    {"apiVersion", "v1"}, {"metadata", JsonDoc::object()},
               {"status", "Failure"}, {"message", message}, {"reason", reason},
               {"code", code}};
  if (!details.is_null()) s["details"] = details;
  return Answer::Json(code, s.dump());
}

Answer JsonAnswer(int code, const JsonDoc& body) { return Answer::Json(code, body.dump()); }

// The name used in error messages: "pods" for the core group, "deployments.apps" for a named one.
std::string Qualified(const KindInfo& k) {
  return k.group.empty() ? k.resource : k.resource + "." + k.group;
}

// As in the real API, details.kind carries the plural resource name ("pods") and not the kind
// ("Pod").
Answer NotFound(const KindInfo& k, const std::string& name) {
  return StatusAnswer(404, "NotFound", Qualified(k) + " \"" + name + "\" not found",
                      {{"name", name}, {"group", k.group}, {"kind", k.resource}});
}

// Label selectors: "a=b", "a==b", "a!=b", "a", "!a", "a in (x,y)",
// "a notin (x)".
bool MatchLabels(const std::string& selector, const JsonDoc& labels) {
  // Gives nullopt for an absent key, a value that is not a string, or labels that are not an
  // object. List passes null for objects without labels, so that case is common.
  auto label = [&](const std::string& k) -> std::optional<std::string> {
    if (!labels.is_object() || !labels.contains(k) || !labels[k].is_string()) return std::nullopt;
    return labels[k].get<std::string>();
  };
  auto trim = [](std::string s) {
    while (!s.empty() && s.front() == ' ') s.erase(0, 1);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  };
  // Splits at commas outside parentheses only: "a in (x,y),b" becomes "a in (x,y)" and "b". All
  // terms must hold for the selector to match.
  std::vector<std::string> terms;
  int depth = 0;
  std::string cur;
  for (char c : selector) {
    if (c == '(') depth++;
    if (c == ')') depth--;
    if (c == ',' && depth == 0) {
      terms.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) terms.push_back(cur);
  for (std::string t : terms) {
    t = trim(t);
    if (t.empty()) continue;
    size_t sp;
    // sp ends up at whichever operator was found, and the compare below tells which of the two it
    // was.
    if ((sp = t.find(" notin ")) != std::string::npos ||
        (sp = t.find(" in ")) != std::string::npos) {
      bool notin = t.compare(sp, 7, " notin ") == 0;
      std::string key = trim(t.substr(0, sp));
      std::string list = t.substr(t.find('(') + 1);
      list = list.substr(0, list.find(')'));
      std::set<std::string> values;
      std::stringstream ss(list);
      for (std::string v; std::getline(ss, v, ',');) values.insert(trim(v));
      auto have = label(key);
      bool in = have && values.count(*have);
      // A missing label is in no set, so "env notin (dev)" accepts an object without env, while
      // "env in (dev)" rejects it.
      if (notin ? in : !in) return false;
    } else if ((sp = t.find("!=")) != std::string::npos) {
      // This has to be tested before the plain '=': "a!=b" contains one too and would be read as
      // the key "a!". An object without the label passes.
      auto have = label(trim(t.substr(0, sp)));
      if (have && *have == trim(t.substr(sp + 2))) return false;
    } else if ((sp = t.find('=')) != std::string::npos) {
      // For "a==b" sp is 1 and the value starts at 3; for "a=b" it starts at 2.
      size_t vs = t.compare(sp, 2, "==") == 0 ? sp + 2 : sp + 1;
      auto have = label(trim(t.substr(0, sp)));
      if (!have || *have != trim(t.substr(vs))) return false;
    } else if (t[0] == '!') {
      // Bare terms ask about presence only: "!a" fails when the label exists with whatever value,
      // and "a" fails when it does not.
      if (label(trim(t.substr(1)))) return false;
    } else if (!label(t)) {
      return false;
    }
  }
  return true;
}

// Walks a dotted path such as "spec.nodeName" through nested objects. A missing step and a null
// both give an empty string, so "spec.nodeName=" selects pods that have no node yet. Values that
// are not strings are compared by their JSON text, so a boolean matches "true".
std::string FieldValue(const JsonDoc& obj, const std::string& path) {
  const JsonDoc* cur = &obj;
  std::stringstream ss(path);
  for (std::string part; std::getline(ss, part, '.');) {
    if (!cur->is_object() || !cur->contains(part)) return "";
    cur = &(*cur)[part];
  }
  if (cur->is_string()) return cur->get<std::string>();
  if (cur->is_null()) return "";
  return cur->dump();
}

// Terms are joined by "and", and an empty selector matches everything. The "!=" form is looked for
// first for the same reason as in MatchLabels.
bool MatchFields(const std::string& selector, const JsonDoc& obj) {
  std::stringstream ss(selector);
  for (std::string t; std::getline(ss, t, ',');) {
    if (t.empty()) continue;
    size_t sp = t.find("!=");
    if (sp != std::string::npos) {
      if (FieldValue(obj, t.substr(0, sp)) == t.substr(sp + 2)) return false;
      continue;
    }
    sp = t.find('=');
    // Fields have no presence test, so a term without an operator makes the whole selector match
    // nothing.
    if (sp == std::string::npos) return false;
    size_t vs = t.compare(sp, 2, "==") == 0 ? sp + 2 : sp + 1;
    if (FieldValue(obj, t.substr(0, sp)) != t.substr(vs)) return false;
  }
  return true;
}

// Empty segments are dropped, so "/api/v1/" and "/api/v1" both give {"api", "v1"}, and "/" gives
// an empty vector, which Serve checks for before it reads parts[0].
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::stringstream ss(path);
  for (std::string p; std::getline(ss, p, '/');) {
    if (!p.empty()) parts.push_back(p);
  }
  return parts;
}

// Each row holds group, version, kind, plural resource, whether it is namespaced, short names, and
// whether it has a status subresource. Start copies the table, so kinds added to one server do not
// show up in another.
const std::vector<KindInfo>& BuiltinKinds() {
  static const std::vector<KindInfo> kinds = {
      {"", "v1", "Namespace", "namespaces", false, {"ns"}, true},
      {"", "v1", "ConfigMap", "configmaps", true, {"cm"}, false},
      {"", "v1", "Secret", "secrets", true, {}, false},
      {"", "v1", "ServiceAccount", "serviceaccounts", true, {"sa"}, false},
      {"", "v1", "Service", "services", true, {"svc"}, true},
      {"", "v1", "Endpoints", "endpoints", true, {"ep"}, false},
      {"", "v1", "Pod", "pods", true, {"po"}, true},
      {"", "v1", "Node", "nodes", false, {"no"}, true},
      {"rbac.authorization.k8s.io", "v1", "Role", "roles", true, {}, false},
      {"rbac.authorization.k8s.io", "v1", "RoleBinding", "rolebindings", true, {}, false},
      {"rbac.authorization.k8s.io", "v1", "ClusterRole", "clusterroles", false, {}, false},
      {"rbac.authorization.k8s.io",
       "v1",
       "ClusterRoleBinding",
       "clusterrolebindings",
       false,
       {},
       false},
      {"apps", "v1", "Deployment", "deployments", true, {"deploy"}, true},
      {"apps", "v1", "StatefulSet", "statefulsets", true, {"sts"}, true},
      {"apps", "v1", "DaemonSet", "daemonsets", true, {"ds"}, true},
      {"apps", "v1", "ReplicaSet", "replicasets", true, {"rs"}, true},
      {"apiextensions.k8s.io",
       "v1",
       "CustomResourceDefinition",
       "customresourcedefinitions",
       false,
       {"crd", "crds"},
       true},
      {"apiregistration.k8s.io", "v1", "APIService", "apiservices", false, {}, true},
  };
  return kinds;
}

}  // namespace

// Of these methods only Serve locks mu. The others run under a lock that Serve or a public method
// already holds; since std::mutex is not recursive, locking again in one of them would deadlock.
struct FakeApiServer::Impl {
  Options options;
  std::unique_ptr<FakeServer> http;
  // Mutable so that const readers such as Object and Snapshot can lock it.
  mutable std::mutex mu;
  // FindKind and FindResource return pointers into this vector. Appending or erasing a kind can
  // invalidate them, so callers copy the KindInfo before a step that may change the table.
  std::vector<KindInfo> kinds;
  std::map<std::string, std::string> tokens;                        // token -> user
  std::vector<std::pair<std::string, std::string>> token_prefixes;  // prefix -> user
  using Key = std::tuple<std::string, std::string, std::string, std::string>;
  // The namespace part is empty for cluster-scoped objects. The map's order makes lists come out
  // sorted by namespace and then name, which the continue tokens of List depend on.
  std::map<Key, JsonDoc> objects;  // group, resource, ns, name
  // Token Secrets that still wait for their data, with a countdown that Get runs down.
  std::map<Key, int> pending_token_reads;
  // Encoded objects by key, with the resourceVersion they were encoded at:
  // large lists are served without encoding every item again.
  std::map<Key, std::pair<std::string, std::string>> texts;
  // One counter for all objects, bumped before use, so the first version handed out is "101".
  long long version = 100;
  // Last part of the next Service address. It only moves forward, so the address of a deleted
  // Service is not handed out again.
  int next_ip = 10;
  ReadinessHook ready;

  // The hook's status on `obj`, and its extra objects stored.
  void Settle(JsonDoc& obj) {
    // Without a hook, objects keep the status they were given.
    if (!ready) return;
    for (JsonDoc& extra : ready(obj)) {
      // Extras of a kind that is not registered are dropped without an error.
      const KindInfo* ek = FindKind(extra.value("apiVersion", ""), extra.value("kind", ""));
      if (ek == nullptr) continue;
      // Copied because AfterCreate may append to kinds and leave ek dangling.
      KindInfo kind = *ek;
      std::string ns = kind.namespaced ? extra["metadata"].value("namespace", "") : "";
      Key key{kind.group, kind.resource, ns, extra["metadata"].value("name", "")};
      FillMeta(extra, kind);
      // Only the first appearance of an extra triggers creation side effects. The hook runs again
      // on later writes, and without this test a ServiceAccount extra would gain another token
      // Secret each time under legacy_tokens.
      if (!objects.count(key)) AfterCreate(kind, extra);
      // AfterCreate may have used up versions of its own for a token Secret, so the extra takes a
      // fresh one last. Extras are stored directly and do not go through Settle, so the hook is
      // not called on its own output.
      extra["metadata"]["resourceVersion"] = NextVersion();
      objects[key] = extra;
    }
  }

  // Versions never repeat, which lets the conflict checks and the text cache compare them for
  // equality alone.
  std::string NextVersion() { return std::to_string(++version); }

  // The version has to match exactly, and the first match wins if a kind was registered twice.
  const KindInfo* FindResource(const std::string& group, const std::string& version,
                               const std::string& resource) const {
    for (const auto& k : kinds) {
      if (k.group == group && k.version == version && k.resource == resource) return &k;
    }
    return nullptr;
  }
  const KindInfo* FindKind(const std::string& api_version, const std::string& kind) const {
    for (const auto& k : kinds) {
      if (GroupVersion(k) == api_version && k.kind == kind) return &k;
    }
    return nullptr;
  }

  // Distinct versions in registration order. Discovery offers the first one as the preferred
  // version.
  std::vector<std::string> GroupVersions(const std::string& group) const {
    std::vector<std::string> out;
    for (const auto& k : kinds) {
      if (k.group == group && std::find(out.begin(), out.end(), k.version) == out.end()) {
        out.push_back(k.version);
      }
    }
    return out;
  }

  // Overwrites whatever the client sent for these server-owned fields. It must run before
  // AfterCreate, which copies the uid of a ServiceAccount into its token Secret.
  void FillMeta(JsonDoc& obj, const KindInfo& k) {
    JsonDoc& m = obj["metadata"];
    if (!m.is_object()) m = JsonDoc::object();
    m["uid"] = "uid-" + RandomText(12);
    m["resourceVersion"] = NextVersion();
    m["creationTimestamp"] = Now();
    // Only objects that arrive with a spec start a generation. AfterCreate gives a Namespace its
    // spec later, so one sent without a spec has none.
    if (obj.contains("spec")) m["generation"] = 1;
    obj["apiVersion"] = GroupVersion(k);
    obj["kind"] = k.kind;
  }

  // False for a namespace that does not exist, so CheckNamespace tests for existence first.
  bool NamespaceTerminating(const std::string& ns) const {
    auto it = objects.find({"", "namespaces", "", ns});
    return it != objects.end() && it->second["metadata"].contains("deletionTimestamp");
  }

  // The token is registered as it is made, so a client can use it at once. Each call makes a new
  // one, and earlier tokens stay accepted until RemoveToken drops them.
  std::string TokenFor(const std::string& ns, const std::string& sa) {
    std::string t = "sa-token-" + RandomText(24);
    tokens[t] = "system:serviceaccount:" + ns + ":" + sa;
    return t;
  }

  // Needs http to be running, because the CA certificate comes from it. Values are base64 encoded,
  // as the data field of a Secret requires.
  void FillTokenSecret(JsonDoc& secret, const std::string& ns) {
    std::string sa =
        secret["metadata"]["annotations"].value("kubernetes.io/service-account.name", "");
    // Only the three keys below are replaced; other data in the Secret stays.
    JsonDoc& data = secret["data"];
    if (!data.is_object()) data = JsonDoc::object();
    data["token"] = encoding::Base64Encode(TokenFor(ns, sa));
    data["ca.crt"] = encoding::Base64Encode(http->Certificates().ca_pem);
    data["namespace"] = encoding::Base64Encode(ns);
  }

  // Side effects of a stored create: controllers that act at once.
  void AfterCreate(const KindInfo& k, JsonDoc& obj) {
    std::string ns = obj["metadata"].value("namespace", "");
    std::string name = obj["metadata"].value("name", "");
    // Copies the behaviour of older clusters, where each ServiceAccount gets a token Secret and a
    // reference to it in its secrets list.
    if (k.kind == "ServiceAccount" && options.legacy_tokens) {
      std::string sname = name + "-token-" + RandomText(5);
      JsonDoc secret = {{"apiVersion", "v1"},
                        {"kind", "Secret"},
                        {"type", "kubernetes.io/service-account-token"},
                        {"metadata",
                         {{"name", sname},
                          {"namespace", ns},
                          {"annotations",
                           {{"kubernetes.io/service-account.name", name},
                            {"kubernetes.io/service-account.uid", obj["metadata"]["uid"]}}}}}};
      const KindInfo* sk = FindKind("v1", "Secret");
      FillMeta(secret, *sk);
      FillTokenSecret(secret, ns);
      // Stored directly and not through AfterCreate, whose Secret branch would register a second
      // token for it.
      objects[{"", "secrets", ns, sname}] = secret;
      obj["secrets"] = JsonDoc::array({{{"name", sname}}});
    }
    if (k.kind == "Secret" && obj.value("type", "") == "kubernetes.io/service-account-token") {
      if (options.legacy_tokens) {
        FillTokenSecret(obj, ns);
      } else {
        // Without legacy tokens the data arrives late, so that clients have to poll: the first GET
        // still returns the Secret without a token and the second one returns it filled.
        pending_token_reads[{"", "secrets", ns, name}] = 1;
      }
    }
    if (k.kind == "Service") {
      JsonDoc& spec = obj["spec"];
      if (!spec.is_object()) spec = JsonDoc::object();
      if (spec.value("clusterIP", "").empty()) {
        std::string ip = "10.96.0." + std::to_string(next_ip++);
        spec["clusterIP"] = ip;
        spec["clusterIPs"] = JsonDoc::array({ip});
      }
      if (!spec.contains("type")) spec["type"] = "ClusterIP";
    }
    if (k.kind == "Namespace") {
      obj["status"] = {{"phase", "Active"}};
      obj["spec"] = {{"finalizers", JsonDoc::array({"kubernetes"})}};
    }
    if (k.kind == "CustomResourceDefinition") {
      const JsonDoc& spec = obj["spec"];
      for (const auto& v : spec.value("versions", JsonDoc::array())) {
        // A version that does not say whether it is served counts as served.
        if (!v.value("served", true)) continue;
        // Kinds from a definition are given a status subresource whatever the definition says, so
        // a plain update of such an object cannot change its status.
        KindInfo nk{spec.value("group", ""),
                    v.value("name", ""),
                    spec["names"].value("kind", ""),
                    spec["names"].value("plural", ""),
                    spec.value("scope", "Namespaced") == "Namespaced",
                    {},
                    true};
        // A kind that is already registered is left as it is, including its has_status. This keeps
        // the table free of duplicates when a definition is put twice or its kind was added by
        // AddKind beforehand.
        if (!FindResource(nk.group, nk.version, nk.resource)) kinds.push_back(nk);
      }
      // Clients wait for Established before they use a new kind. It is true at once because the
      // kind was registered just above.
      obj["status"] = {
          {"conditions", JsonDoc::array({{{"type", "NamesAccepted"}, {"status", "True"}},
                                         {{"type", "Established"}, {"status", "True"}}})},
          {"acceptedNames", spec.value("names", JsonDoc::object())}};
    }
    if (k.kind == "APIService") {
      obj["status"] = {
          {"conditions", JsonDoc::array({{{"type", "Available"}, {"status", "True"}}})}};
    }
  }

  // Server-owned parts survive writes: uid, creation time, the status of
  // kinds with a status subresource, a Service's allocated addresses.
  std::optional<Answer> Carry(const KindInfo& k, const JsonDoc& old, JsonDoc& obj) {
    JsonDoc& m = obj["metadata"];
    // Taken from the stored object in both directions: a changed uid is put back, and a
    // deletionTimestamp the stored object lacks is removed, so an update cannot mark an object as
    // deleted.
    for (const char* key : {"uid", "creationTimestamp", "deletionTimestamp"}) {
      if (old["metadata"].contains(key)) {
        m[key] = old["metadata"][key];
      } else {
        m.erase(key);
      }
    }
    // A plain write cannot touch the status here, only a write to "/status" can. Kinds without the
    // subresource take the status as sent.
    if (k.has_status) {
      if (old.contains("status")) {
        obj["status"] = old["status"];
      } else {
        obj.erase("status");
      }
    }
    // Only a change of spec raises the generation: at generation 1, editing a label leaves 1 and
    // editing the spec gives 2. Dropping the spec altogether counts as a change.
    if (old.contains("spec") && obj.value("spec", JsonDoc()) != old["spec"]) {
      m["generation"] = old["metadata"].value("generation", 1) + 1;
    } else if (old["metadata"].contains("generation")) {
      m["generation"] = old["metadata"]["generation"];
    }
    if (k.kind == "Service") {
      JsonDoc& spec = obj["spec"];
      if (!spec.is_object()) spec = JsonDoc::object();
      const JsonDoc& os = old["spec"];
      for (const char* f : {"clusterIP", "clusterIPs"}) {
        if (!spec.contains(f) || spec[f] == "" || spec[f].is_null()) {
          if (os.contains(f)) spec[f] = os[f];
        } else if (os.contains(f) && spec[f] != os[f]) {
          return StatusAnswer(422, "Invalid",
                              "Service \"" + obj["metadata"].value("name", "") +
                                  "\" is invalid: spec." + f +
                                  ": Invalid value: " + spec[f].dump() + ": field is immutable");
        }
      }
    }
    obj["apiVersion"] = GroupVersion(k);
    obj["kind"] = k.kind;
    return std::nullopt;
  }

  // Any one proof is enough: a client certificate name, a registered token or a token with a
  // registered prefix. There are no permissions per user, so an accepted caller may do everything.
  bool Authorized(const RecordedRequest& r) const {
    if (!options.require_auth) return true;
    if (!r.client_cn.empty()) return true;
    std::string auth = r.Header("Authorization");
    // The scheme must be written exactly like this, and 7 is its length with the space.
    if (auth.rfind("Bearer ", 0) != 0) return false;
    std::string token = auth.substr(7);
    if (tokens.count(token) > 0) return true;
    for (const auto& [prefix, user] : token_prefixes) {
      // The token must be longer than the prefix: "abc-" admits "abc-1" but not "abc-" itself.
      if (token.size() > prefix.size() && token.starts_with(prefix)) return true;
    }
    return false;
  }

  // Everything is computed from kinds on each call, so a kind shows up in discovery as soon as its
  // definition is stored.
  Answer Discovery(const std::vector<std::string>& parts) {
    if (parts.size() == 1 && parts[0] == "api") {
      return JsonAnswer(
          200, {{"kind", "APIVersions"},
                {"versions", JsonDoc::array({"v1"})},
                {"serverAddressByClientCIDRs",
                 JsonDoc::array({{{"clientCIDR", "0.0.0.0/0"}, {"serverAddress", "127.0.0.1"}}})}});
    }
    if (parts.size() == 1 && parts[0] == "apis") {
      std::vector<std::string> groups;
      for (const auto& k : kinds) {
        // The core group is left out because it is served under /api, not /apis.
        if (!k.group.empty() && std::find(groups.begin(), groups.end(), k.group) == groups.end()) {
          groups.push_back(k.group);
        }
      }
      JsonDoc list = JsonDoc::array();
      for (const auto& g : groups) {
        JsonDoc versions = JsonDoc::array();
        for (const auto& v : GroupVersions(g)) {
          versions.push_back({{"groupVersion", g + "/" + v}, {"version", v}});
        }
        // versions has at least one entry here, since each group name was taken from a registered
        // kind.
        list.push_back({{"name", g}, {"versions", versions}, {"preferredVersion", versions[0]}});
      }
      return JsonAnswer(200, {{"kind", "APIGroupList"}, {"apiVersion", "v1"}, {"groups", list}});
    }
    // {"api", "v1"} gives the empty group and "v1"; {"apis", "apps", "v1"} gives "apps" and "v1".
    std::string group = parts[0] == "api" ? "" : parts[1];
    std::string version = parts[0] == "api" ? parts[1] : parts[2];
    JsonDoc resources = JsonDoc::array();
    for (const auto& k : kinds) {
      if (k.group != group || k.version != version) continue;
      JsonDoc verbs = JsonDoc::array(
          {"create", "delete", "deletecollection", "get", "list", "patch", "update", "watch"});
      JsonDoc r = {{"name", k.resource},
                   {"singularName", ""},
                   {"namespaced", k.namespaced},
                   {"kind", k.kind},
                   {"verbs", verbs}};
      if (!k.short_names.empty()) r["shortNames"] = k.short_names;
      resources.push_back(r);
      // The extra "/status" entry is how clients learn that the status can be written separately.
      if (k.has_status) {
        resources.push_back({{"name", k.resource + "/status"},
                             {"singularName", ""},
                             {"namespaced", k.namespaced},
                             {"kind", k.kind},
                             {"verbs", JsonDoc::array({"get", "patch", "update"})}});
      }
    }
    // A group version exists only while some kind uses it, so it answers 404 again once its last
    // definition is deleted.
    if (resources.empty()) {
      return StatusAnswer(404, "NotFound", "the server could not find the requested resource");
    }
    return JsonAnswer(200, {{"kind", "APIResourceList"},
                            {"apiVersion", "v1"},
                            {"groupVersion", group.empty() ? version : group + "/" + version},
                            {"resources", resources}});
  }

  Answer Serve(const RecordedRequest& r) {
    // Held for the whole request, so requests run one at a time and nothing can change an object
    // between a resourceVersion check and the write that follows it.
    std::lock_guard lock(mu);
    std::vector<std::string> parts = Split(r.path);
    // Comes before authorization so that health probes work without credentials.
    if (r.path == "/healthz" || r.path == "/livez" || r.path == "/readyz") {
      Answer a;
      a.body = "ok";
      a.content_type = "text/plain";
      return a;
    }
    // Comes before the path is looked at, so a caller without credentials gets 401 even for a path
    // that does not exist.
    if (!Authorized(r)) return StatusAnswer(401, "Unauthorized", "Unauthorized");
    if (r.path == "/version") {
      return JsonAnswer(200, {{"major", "1"},
                              {"minor", "32"},
                              {"gitVersion", options.git_version},
                              {"platform", "linux/amd64"}});
    }
    if (parts.empty())
      return StatusAnswer(404, "NotFound", "the server could not find the requested resource");
    bool core = parts[0] == "api";
    if (!core && parts[0] != "apis") {
      return StatusAnswer(404, "NotFound", "the server could not find the requested resource");
    }
    // Length of the group and version prefix: 2 for /api/v1, 3 for /apis/apps/v1. For
    // /apis/apps/v1/namespaces/a/deployments/b/status the rest is {namespaces, a, deployments, b,
    // status}, which resolves to namespace "a", resource "deployments", name "b" and subresource
    // "status".
    size_t gv_len = core ? 2 : 3;
    if (parts.size() < gv_len) {
      if (r.method != "GET") return StatusAnswer(405, "MethodNotAllowed", "method not allowed");
      return Discovery(parts);
    }
    if (parts.size() == gv_len) {
      if (r.method != "GET") return StatusAnswer(405, "MethodNotAllowed", "method not allowed");
      return Discovery(parts);
    }
    std::string group = core ? "" : parts[1];
    std::string version = core ? parts[1] : parts[2];
    std::vector<std::string> rest(parts.begin() + static_cast<long>(gv_len), parts.end());
    std::string ns;
    // Three segments are needed for a namespace prefix: /api/v1/namespaces/a has only two after
    // the version and means the Namespace object itself.
    if (rest.size() >= 3 && rest[0] == "namespaces") {
      ns = rest[1];
      rest.erase(rest.begin(), rest.begin() + 2);
    }
    const KindInfo* k = FindResource(group, version, rest[0]);
    if (k == nullptr) {
      return StatusAnswer(404, "NotFound", "the server could not find the requested resource");
    }
    // Cluster-scoped objects are stored under an empty namespace, so one given in the path must
    // not reach the key.
    if (!k->namespaced) ns.clear();
    std::string name = rest.size() > 1 ? rest[1] : "";
    std::string sub = rest.size() > 2 ? rest[2] : "";
    bool dry = r.Param("dryRun") == "All";
    // Copied because creating a definition may append to kinds and deleting one erases from it,
    // while the handlers still use the kind afterwards.
    KindInfo kind = *k;
    if (r.method == "GET" && name.empty()) return List(kind, ns, r);
    if (r.method == "GET") return Get(kind, ns, name);
    if (r.method == "POST" && name.empty()) return Create(kind, ns, r.body, dry);
    if (r.method == "PUT" && !name.empty()) return Update(kind, ns, name, sub, r.body, dry);
    if (r.method == "PATCH" && !name.empty()) {
      return Patch(kind, ns, name, sub, r.Header("Content-Type"), r.body, dry);
    }
    if (r.method == "DELETE" && !name.empty()) return Delete(kind, ns, name, r.body, dry);
    // Reached, for example, by a POST to a named object or a PUT without a name.
    return StatusAnswer(405, "MethodNotAllowed",
                        "the server does not allow this method on the requested resource");
  }

  Answer Get(const KindInfo& k, const std::string& ns, const std::string& name) {
    Key key{k.group, k.resource, ns, name};
    auto it = objects.find(key);
    if (it == objects.end()) return NotFound(k, name);
    auto pending = pending_token_reads.find(key);
    if (pending != pending_token_reads.end()) {
      // The count starts at 1. The first GET compares 1, leaves 0 and returns the Secret unfilled;
      // the second compares 0, fills in the token and removes the entry, so later reads return the
      // same token.
      if (pending->second-- <= 0) {
        FillTokenSecret(it->second, ns);
        // List caches encoded text by version, so without a new one it could go on returning the
        // Secret without its token.
        it->second["metadata"]["resourceVersion"] = NextVersion();
        pending_token_reads.erase(pending);
      }
    }
    return JsonAnswer(200, it->second);
  }

  // An empty namespace lists across all namespaces. Filters run before paging, so limit and
  // remainingItemCount count matching objects only.
  Answer List(const KindInfo& k, const std::string& ns, const RecordedRequest& r) {
    std::string labels = r.Param("labelSelector"), fields = r.Param("fieldSelector");
    std::vector<std::pair<Key, const JsonDoc*>> items;
    for (const auto& [key, obj] : objects) {
      const auto& [g, res, ons, oname] = key;
      if (g != k.group || res != k.resource) continue;
      if (!ns.empty() && ons != ns) continue;
      if (!labels.empty() && !MatchLabels(labels, obj["metadata"].value("labels", JsonDoc()))) {
        continue;
      }
      if (!fields.empty() && !MatchFields(fields, obj)) continue;
      // Pointers avoid copying each object. They stay valid because nothing below inserts into
      // objects or erases from it.
      items.emplace_back(key, &obj);
    }
    size_t start = 0;
    // The leading "0" makes an empty parameter read as 0, where std::stoul would throw. The token
    // is an index into the filtered items: with five items and limit 2 the pages start at 0, 2 and
    // 4, the first two carry continue "2" and "4" with 3 and 1 remaining, and the last has no
    // token. A start past the end gives an empty list.
    if (r.HasParam("continue")) start = std::stoul("0" + r.Param("continue"));
    size_t limit = r.HasParam("limit") ? std::stoul("0" + r.Param("limit")) : 0;
    size_t end = limit > 0 ? std::min(items.size(), start + limit) : items.size();
    // The newest version on the server, which may be higher than that of any listed item.
    JsonDoc meta = {{"resourceVersion", std::to_string(version)}};
    if (end < items.size()) {
      meta["continue"] = std::to_string(end);
      meta["remainingItemCount"] = items.size() - end;
    }
    // The body is put together as text so that cached items can be pasted in; building one JSON
    // document would encode every item again.
    std::string body = "{\"apiVersion\":" + JsonDoc(GroupVersion(k)).dump() + ",\"items\":[";
    for (size_t i = start; i < end; ++i) {
      if (i > start) body += ',';
      body += Text(items[i].first, *items[i].second);
    }
    body += "],\"kind\":" + JsonDoc(k.kind + "List").dump() + ",\"metadata\":" + meta.dump() + "}";
    return Answer::Json(200, std::move(body));
  }

  // The cached text is reused while the version is the same, so whoever changes a stored object
  // must also give it a new resourceVersion. An object created again under an old name has a new
  // version and replaces the leftover entry.
  const std::string& Text(const Key& key, const JsonDoc& obj) {
    std::string rv = obj["metadata"].value("resourceVersion", "");
    auto& slot = texts[key];
    if (slot.first != rv || slot.second.empty()) slot = {rv, obj.dump()};
    return slot.second;
  }

  // Create calls this; Update, Patch and Delete do not, so existing objects can still be changed
  // and removed while their namespace terminates.
  std::optional<Answer> CheckNamespace(const KindInfo& k, const std::string& ns) {
    if (!k.namespaced) return std::nullopt;
    if (ns.empty())
      return StatusAnswer(400, "BadRequest", "the namespace of the object is missing");
    if (!objects.count({"", "namespaces", "", ns})) {
      return StatusAnswer(404, "NotFound", "namespaces \"" + ns + "\" not found",
                          {{"name", ns}, {"kind", "namespaces"}});
    }
    if (NamespaceTerminating(ns)) {
      return StatusAnswer(403, "Forbidden",
                          Qualified(k) +
                              " is forbidden: unable to create new content in namespace " + ns +
                              " because it is being terminated");
    }
    return std::nullopt;
  }

  // JSON, or the protobuf envelope typed clients send for some core kinds.
  static JsonDoc ParseBody(const std::string& body) {
    if (auto pb = DecodeProtobufObject(body)) return *pb;
    // With exceptions turned off a syntax error gives a discarded value. It is not an object, so
    // the callers' is_object test turns it into a 400.
    return JsonDoc::parse(body, nullptr, false);
  }

  // All checks come before the first change to stored state, so a refused request leaves no object
  // behind.
  Answer Create(const KindInfo& k, const std::string& ns, const std::string& body, bool dry) {
    JsonDoc obj = ParseBody(body);
    if (!obj.is_object())
      return StatusAnswer(400, "BadRequest", "the body of the request is not a JSON object");
    // A body without a kind is accepted, and FillMeta sets the kind from the path.
    if (obj.contains("kind") && obj["kind"] != k.kind) {
      return StatusAnswer(400, "BadRequest", "the kind of the object does not match the path");
    }
    JsonDoc& m = obj["metadata"];
    if (!m.is_object()) m = JsonDoc::object();
    std::string name = m.value("name", "");
    // generateName counts only when no name is given: "web-" becomes "web-" plus five random
    // characters. The result is written back so that the object agrees with its key.
    if (name.empty() && !m.value("generateName", "").empty()) {
      name = m.value("generateName", "") + RandomText(5);
      m["name"] = name;
    }
    if (name.empty()) {
      return StatusAnswer(
          422, "Invalid",
          k.kind +
              " \"\" is invalid: metadata.name: Required value: name or generateName is required");
    }
    if (k.namespaced) {
      std::string ons = m.value("namespace", "");
      if (!ons.empty() && ons != ns) {
        return StatusAnswer(400, "BadRequest",
                            "the namespace of the provided object does not match the namespace "
                            "sent on the request");
      }
      // The path decides the namespace, and a body that leaves it out gets it filled in.
      m["namespace"] = ns;
    } else {
      m.erase("namespace");
    }
    if (auto bad = CheckNamespace(k, ns)) return *bad;
    Key key{k.group, k.resource, ns, name};
    if (objects.count(key)) {
      return StatusAnswer(409, "AlreadyExists", Qualified(k) + " \"" + name + "\" already exists",
                          {{"name", name}, {"group", k.group}, {"kind", k.resource}});
    }
    FillMeta(obj, k);
    // A dry run has passed all the checks but must stop before AfterCreate, which can store
    // Secrets, hand out addresses and register kinds.
    if (dry) {
      m.erase("uid");
      return JsonAnswer(201, obj);
    }
    AfterCreate(k, obj);
    // Runs after AfterCreate so that the hook sees the object with its defaults, such as a
    // Service's address.
    Settle(obj);
    objects[key] = obj;
    return JsonAnswer(201, obj);
  }

  // Common end of Update and Patch. old refers to the entry in objects and is overwritten by the
  // final assignment, so everything needed from it must be read before that; obj is a copy of its
  // own.
  Answer Store(const KindInfo& k, const Key& key, JsonDoc obj, const JsonDoc& old, bool dry,
               const std::string& sub) {
    // A status write takes only the status from the request and ignores changes to spec or
    // metadata. Other writes do the reverse through Carry.
    if (sub == "status") {
      JsonDoc merged = old;
      merged["status"] = obj.value("status", JsonDoc());
      obj = merged;
    } else if (auto bad = Carry(k, old, obj)) {
      return *bad;
    }
    // A dry run stores nothing, so it reports the version the object still has.
    obj["metadata"]["resourceVersion"] =
        dry ? old["metadata"]["resourceVersion"] : JsonDoc(NextVersion());
    // Name and namespace are restored from the stored object, since a patch could have altered
    // them and the object would then disagree with its key.
    if (old["metadata"].contains("namespace"))
      obj["metadata"]["namespace"] = old["metadata"]["namespace"];
    obj["metadata"]["name"] = old["metadata"]["name"];
    if (!dry) {
      // Runs after Carry has put back the old status, so what the hook sets is what gets stored.
      Settle(obj);
      objects[key] = obj;
    }
    return JsonAnswer(200, obj);
  }

  // Replaces an existing object and never creates one: a PUT to an unknown name answers 404.
  Answer Update(const KindInfo& k, const std::string& ns, const std::string& name,
                const std::string& sub, const std::string& body, bool dry) {
    JsonDoc obj = ParseBody(body);
    if (!obj.is_object())
      return StatusAnswer(400, "BadRequest", "the body of the request is not a JSON object");
    Key key{k.group, k.resource, ns, name};
    auto it = objects.find(key);
    if (it == objects.end()) return NotFound(k, name);
    if (obj["metadata"].value("name", name) != name) {
      return StatusAnswer(400, "BadRequest",
                          "the name of the object does not match the name on the URL");
    }
    // Optimistic locking: with "105" stored, a body that carries "104" gets 409. A body without a
    // version overwrites unconditionally.
    std::string rv = obj["metadata"].value("resourceVersion", "");
    if (!rv.empty() && rv != it->second["metadata"].value("resourceVersion", "")) {
      return StatusAnswer(409, "Conflict",
                          "Operation cannot be fulfilled on " + Qualified(k) + " \"" + name +
                              "\": the object has been modified; please apply your changes to "
                              "the latest version and try again",
                          {{"name", name}, {"group", k.group}, {"kind", k.resource}});
    }
    return Store(k, key, std::move(obj), it->second, dry, sub);
  }

  Answer Patch(const KindInfo& k, const std::string& ns, const std::string& name,
               const std::string& sub, const std::string& type, const std::string& body, bool dry) {
    Key key{k.group, k.resource, ns, name};
    auto it = objects.find(key);
    if (it == objects.end()) return NotFound(k, name);
    JsonDoc patch = JsonDoc::parse(body, nullptr, false);
    if (patch.is_discarded()) return StatusAnswer(400, "BadRequest", "the patch is not valid JSON");
    // The patch is applied to a copy, so one that fails midway leaves the stored object as it was.
    JsonDoc obj = it->second;
    // Cuts off parameters, as in "application/merge-patch+json; charset=utf-8".
    std::string t = type.substr(0, type.find(';'));
    if (t == "application/merge-patch+json") {
      obj.merge_patch(patch);
    } else if (t == "application/strategic-merge-patch+json") {
      // A strategic merge needs to know how each list of a kind is merged. Kinds without a
      // built-in schema get 415, as custom resources do on a real server, and clients can fall
      // back to a merge patch.
      const ::tq::kube::PatchSchema* schema =
          ::tq::kube::BuiltinPatchSchema(obj.value("apiVersion", ""), k.kind);
      if (schema == nullptr) {
        return StatusAnswer(415, "UnsupportedMediaType",
                            "the body of the request was in an unknown format - accepted media "
                            "types include: application/json-patch+json, "
                            "application/merge-patch+json, application/apply-patch+yaml");
      }
      auto merged = ::tq::kube::StrategicMergePatch(obj, patch, *schema);
      if (!merged) return StatusAnswer(400, "BadRequest", merged.error().Text());
      obj = std::move(*merged);
    } else if (t == "application/json-patch+json") {
      // The library throws when a path is missing or a "test" operation fails; that becomes a 422
      // here and does not escape the handler.
      try {
        obj = obj.patch(patch);
      } catch (const std::exception& e) {
        return StatusAnswer(422, "Invalid", std::string("the JSON patch failed: ") + e.what());
      }
    } else {
      return StatusAnswer(415, "UnsupportedMediaType",
                          "the body of the request was in an unknown format");
    }
    // Read from the patch and not from the result, which has the stored version even when the
    // client named none. A JSON patch is an array and so carries no version to check.
    std::string rv =
        patch.is_object() && patch.contains("metadata") && patch["metadata"].is_object()
            ? patch["metadata"].value("resourceVersion", "")
            : "";
    if (!rv.empty() && rv != it->second["metadata"].value("resourceVersion", "")) {
      return StatusAnswer(409, "Conflict",
                          "Operation cannot be fulfilled on " + Qualified(k) + " \"" + name +
                              "\": the object has been modified; please apply your changes to "
                              "the latest version and try again");
    }
    return Store(k, key, std::move(obj), it->second, dry, sub);
  }

  Answer Delete(const KindInfo& k, const std::string& ns, const std::string& name,
                const std::string& body, bool dry) {
    Key key{k.group, k.resource, ns, name};
    auto it = objects.find(key);
    if (it == objects.end()) return NotFound(k, name);
    (void)body;
    // A copy, because the answer still needs the uid and the definition's names after the entry
    // has been erased.
    JsonDoc obj = it->second;
    // Deletion in two steps, as on a real cluster: the Namespace stays in phase Terminating, and
    // Create refuses new content in it, until FinishNamespaceDeletion removes it.
    if (k.kind == "Namespace" && !options.namespaces_finish_at_once) {
      if (!dry) {
        obj["metadata"]["deletionTimestamp"] = Now();
        obj["status"]["phase"] = "Terminating";
        obj["metadata"]["resourceVersion"] = NextVersion();
        objects[key] = obj;
      }
      return JsonAnswer(200, obj);
    }
    if (dry) return JsonAnswer(200, obj);
    // An object with finalizers stays, marked for deletion, until they are
    // removed; a second delete changes nothing.
    if (auto f = obj["metadata"].find("finalizers");
        f != obj["metadata"].end() && f->is_array() && !f->empty()) {
      if (!obj["metadata"].contains("deletionTimestamp")) {
        obj["metadata"]["deletionTimestamp"] = Now();
        obj["metadata"]["resourceVersion"] = NextVersion();
        objects[key] = obj;
      }
      return JsonAnswer(200, obj);
    }
    objects.erase(it);
    if (k.kind == "Namespace") RemoveNamespaceContent(name);
    if (k.kind == "CustomResourceDefinition") {
      // Every version of the resource goes, since only group and plural are compared. Requests for
      // it then answer 404.
      std::string g = obj["spec"].value("group", ""),
                  plural = obj["spec"]["names"].value("plural", "");
      std::erase_if(kinds, [&](const KindInfo& x) { return x.group == g && x.resource == plural; });
    }
    // An object that is really gone is answered with a Status; one that stays behind for its
    // finalizers was returned itself above.
    return JsonAnswer(200, {{"kind", "Status"},
                            {"apiVersion", "v1"},
                            {"metadata", JsonDoc::object()},
                            {"status", "Success"},
                            {"details",
                             {{"name", name},
                              {"group", k.group},
                              {"kind", k.resource},
                              {"uid", obj["metadata"].value("uid", "")}}}});
  }

  // Compares the namespace part of the key. The Namespace object has that part empty and is not
  // matched, so callers erase it themselves. An empty ns would match every cluster-scoped object.
  void RemoveNamespaceContent(const std::string& ns) {
    std::erase_if(objects, [&](const auto& e) { return std::get<2>(e.first) == ns; });
  }
};

FakeApiServer::FakeApiServer() : impl_(std::make_unique<Impl>()) {}
// The handler holds a plain pointer to Impl, so the server must stop before impl_ is destroyed.
// http is still null when Start failed before the server came up.
FakeApiServer::~FakeApiServer() {
  if (impl_->http) impl_->http->Stop();
}

// The order matters: AfterCreate may need the certificates of a running server, and the handler is
// installed last so that no request meets a half-filled store.
Result<std::unique_ptr<FakeApiServer>> FakeApiServer::Start(Options options) {
  std::unique_ptr<FakeApiServer> s(new FakeApiServer());
  Impl& m = *s->impl_;
  m.options = options;
  m.kinds = BuiltinKinds();
  TQ_ASSIGN_OR_RETURN(TestCertificates certs, TestCertificates::Generate());
  FakeServer::Options o;
  o.tls = true;
  o.certificates = certs;
  // The same CA signs the server's certificate and vouches for client certificates.
  o.client_ca_pem = certs.ca_pem;
  o.keep_alive_seconds = 5;
  TQ_ASSIGN_OR_RETURN(m.http, FakeServer::Start(o));
  for (const char* ns : {"default", "kube-system", "kube-public"}) {
    // No lock is taken here because the handler that shares this state is not installed yet.
    JsonDoc obj = {{"metadata", {{"name", ns}}}};
    const KindInfo* k = m.FindKind("v1", "Namespace");
    m.FillMeta(obj, *k);
    m.AfterCreate(*k, obj);
    m.objects[{"", "namespaces", "", ns}] = obj;
  }
  // Impl sits on the heap, so this pointer stays valid when the unique_ptr is moved to the caller.
  Impl* impl = s->impl_.get();
  m.http->SetFallback([impl](const RecordedRequest& r) {
    Answer a = impl->Serve(r);
    // One request per connection: no idle connection holds up Stop().
    a.headers.emplace_back("Connection", "close");
    return a;
  });
  return s;
}

FakeServer& FakeApiServer::Http() { return *impl_->http; }
std::string FakeApiServer::Url() const { return impl_->http->Url(); }
const TestCertificates& FakeApiServer::Certificates() const { return impl_->http->Certificates(); }
Result<std::string> FakeApiServer::CaFile() { return impl_->http->CaFile(); }

void FakeApiServer::AddToken(const std::string& token, const std::string& user) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens[token] = user;
}

// Removes an exact token only; one that also begins with a registered prefix is still accepted.
void FakeApiServer::RemoveToken(const std::string& token) {
  std::lock_guard lock(impl_->mu);
  impl_->tokens.erase(token);
}

void FakeApiServer::AddTokenPrefix(const std::string& prefix, const std::string& user) {
  std::lock_guard lock(impl_->mu);
  impl_->token_prefixes.emplace_back(prefix, user);
}

// The hook is called with the mutex held, so it must not call methods of this server that lock it,
// such as Put or Object. Objects already stored are passed to it only at their next write.
void FakeApiServer::SetReadinessHook(ReadinessHook hook) {
  std::lock_guard lock(impl_->mu);
  impl_->ready = std::move(hook);
}

// No check for duplicates: if the resource is already registered, the earlier entry keeps winning
// lookups.
void FakeApiServer::AddKind(const KindInfo& kind) {
  std::lock_guard lock(impl_->mu);
  impl_->kinds.push_back(kind);
}

// Returns a copy that stays usable after the lock is released. Unlike a GET, this does not run
// down the countdown of a pending token Secret. Pass an empty group for core kinds and an empty ns
// for cluster-scoped ones.
std::optional<nlohmann::json> FakeApiServer::Object(const std::string& group,
                                                    const std::string& resource,
                                                    const std::string& ns,
                                                    const std::string& name) const {
  std::lock_guard lock(impl_->mu);
  auto it = impl_->objects.find({group, resource, ns, name});
  if (it == impl_->objects.end()) return std::nullopt;
  return it->second;
}

// Covers all namespaces, in order of namespace and then name.
std::vector<nlohmann::json> FakeApiServer::Objects(const std::string& group,
                                                   const std::string& resource) const {
  std::lock_guard lock(impl_->mu);
  std::vector<nlohmann::json> out;
  for (const auto& [k, v] : impl_->objects) {
    if (std::get<0>(k) == group && std::get<1>(k) == resource) out.push_back(v);
  }
  return out;
}

// Stores an object without a request: there is no authorization, namespace check or conflict
// check, and it does not pass through the HTTP server. An existing object of the same name is
// replaced and gets a new uid.
Result<nlohmann::json> FakeApiServer::Put(nlohmann::json object) {
  std::lock_guard lock(impl_->mu);
  const KindInfo* k = impl_->FindKind(object.value("apiVersion", ""), object.value("kind", ""));
  if (k == nullptr) return Error("fake API server: unknown kind");
  std::string ns = k->namespaced ? object["metadata"].value("namespace", "") : "";
  std::string name = object["metadata"].value("name", "");
  // Copied because storing a definition appends to kinds, and the key below still needs the kind.
  KindInfo kind = *k;
  impl_->FillMeta(object, kind);
  impl_->AfterCreate(kind, object);
  impl_->Settle(object);
  impl_->objects[{kind.group, kind.resource, ns, name}] = object;
  return object;
}

// Completes what Delete began, but also works on a namespace that was never marked for deletion.
void FakeApiServer::FinishNamespaceDeletion(const std::string& name) {
  std::lock_guard lock(impl_->mu);
  impl_->objects.erase({"", "namespaces", "", name});
  impl_->RemoveNamespaceContent(name);
}

// Drops the fields that differ from run to run, so that two snapshots are equal when the objects
// mean the same. Keys look like "apps/deployments/default/web"; empty parts stay, as in
// "/namespaces//default".
std::map<std::string, nlohmann::json> FakeApiServer::Snapshot() const {
  std::lock_guard lock(impl_->mu);
  std::map<std::string, nlohmann::json> out;
  for (const auto& [k, v] : impl_->objects) {
    const auto& [g, res, ns, name] = k;
    JsonDoc obj = v;
    for (const char* f :
         {"uid", "resourceVersion", "creationTimestamp", "generation", "managedFields"}) {
      obj["metadata"].erase(f);
    }
    if (obj["metadata"].contains("annotations")) {
      obj["metadata"]["annotations"].erase("kubectl.kubernetes.io/last-applied-configuration");
      // An annotations object left empty is removed too, so an applied object compares equal to
      // one created without annotations.
      if (obj["metadata"]["annotations"].empty()) obj["metadata"].erase("annotations");
    }
    out[g + "/" + res + "/" + ns + "/" + name] = obj;
  }
  return out;
}

// Selects by method alone, so dry runs and refused writes are not filtered out.
std::vector<RecordedRequest> FakeApiServer::Writes() const {
  std::vector<RecordedRequest> out;
  for (auto& r : impl_->http->Requests()) {
    if (r.method != "GET") out.push_back(std::move(r));
  }
  return out;
}

// user is inserted as given and decides how the client authenticates, for example with a token or
// a client certificate. The name "fake" ties context, cluster and user together, so it has to be
// the same in all of them.
std::string FakeApiServer::KubeConfigYaml(const nlohmann::json& user, const std::string& ns) const {
  JsonDoc context = {{"cluster", "fake"}, {"user", "fake"}};
  // Without a namespace in the context, clients use "default".
  if (!ns.empty()) context["namespace"] = ns;
  JsonDoc doc = {
      {"apiVersion", "v1"},
      {"kind", "Config"},
      {"clusters",
       JsonDoc::array(
           {{{"name", "fake"},
             {"cluster",
              {{"server", Url()},
               {"certificate-authority-data", encoding::Base64Encode(Certificates().ca_pem)}}}}})},
      {"users", JsonDoc::array({{{"name", "fake"}, {"user", user}}})},
      {"contexts", JsonDoc::array({{{"name", "fake"}, {"context", context}}})},
      {"current-context", "fake"}};
  // JSON is YAML: kubectl and our reader take it as it is.
  return doc.dump(2) + "\n";
}

}  // namespace tq::testing::kube
