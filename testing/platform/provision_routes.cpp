// What the platform's controllers do to objects, with Options::provision
// (tq-platform-server): a platform object that a POST creates is stored
// "Pending" and reads "Success" from the next read of it on (one object or
// a list), a cluster then with the address of its authentication proxy
// and that proxy ready;
// the status belongs to the platform, so a PUT keeps the stored one
// whatever the body says. Objects of the core group (Secret, ConfigMap)
// have no status and are left alone.
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

using Impl = PlatformServer::Impl;

bool PlatformKind(const JsonDoc& obj) {
  return obj.is_object() && obj.value("apiVersion", "").find(".corvane.io/") != std::string::npos;
}

std::optional<JsonDoc> Body(const ApiRequest& req) {
  JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) return std::nullopt;
  return body;
}

// The object a request names, split as the generic routes split it: a
// workspace is itself the object "workspaces/<ws>".
struct Target {
  std::string resource;
  std::string workspace;
  std::string name;  // from the path
  bool sub = false;  // a sub-resource or deeper
};

Target TargetOf(const ApiRequest& req) {
  const auto& p = req.parts;
  size_t at = p.size() >= 3 && p[0] == "workspaces" ? 2 : 0;
  Target t;
  t.resource = p[at];
  if (at == 2) t.workspace = p[1];
  if (p.size() > at + 1) t.name = p[at + 1];
  t.sub = p.size() > at + 2;
  return t;
}

std::string NameOf(const Target& t, const JsonDoc& body) {
  std::string name;
  if (body.contains("metadata") && body["metadata"].is_object()) {
    name = body["metadata"].value("name", "");
  }
  return name.empty() ? t.name : name;
}

// The answer of the generic routes to `req` with `body` in place of its own.
Answer WithBody(Impl& s, const ApiRequest& req, const JsonDoc& body) {
  RecordedRequest changed = req.r;
  changed.body = body.dump();
  return s.Objects(req.parts, changed);
}

Answer Create(Impl& s, const ApiRequest& req, const Target& t, JsonDoc body) {
  body["status"] = JsonDoc{{"status", "Pending"}};
  Answer a = WithBody(s, req, body);
  if (a.status == 201 && req.r.Param("dryRun") != "All") {
    s.provisioning.insert({t.resource, t.workspace, NameOf(t, body)});
  }
  return a;
}

std::optional<Answer> Create(Impl& s, const ApiRequest& req, const Target& t) {
  auto body = Body(req);
  if (!body || !PlatformKind(*body)) return std::nullopt;
  return Create(s, req, t, std::move(*body));
}

std::optional<Answer> Update(Impl& s, const ApiRequest& req, const Target& t) {
  auto body = Body(req);
  if (!body) return std::nullopt;
  auto it = s.objects.find({t.resource, t.workspace, NameOf(t, *body)});
  if (it == s.objects.end() || !PlatformKind(it->second)) return std::nullopt;
  if (it->second.contains("status")) {
    (*body)["status"] = it->second["status"];
  } else {
    body->erase("status");
  }
  return WithBody(s, req, *body);
}

// Moves the objects a read sees from "Pending" to "Success".
void Settle(Impl& s, const Target& t) {
  const bool every_workspace = t.name.empty() && t.workspace.empty();
  for (auto p = s.provisioning.begin(); p != s.provisioning.end();) {
    const auto& [resource, ws, name] = *p;
    bool seen = resource == t.resource && (every_workspace || ws == t.workspace) &&
                (t.name.empty() || name == t.name);
    if (!seen) {
      ++p;
      continue;
    }
    if (auto it = s.objects.find(*p); it != s.objects.end()) {
      JsonDoc& status = it->second["status"];
      if (!status.is_object()) status = JsonDoc::object();
      status["status"] = "Success";
      if (resource == "clusters" && !status.contains("authProxyEndpoint")) {
        status["authProxyEndpoint"] = fmt::format("{}.{}.invalid", name, ws);
        // Access is granted once the proxy answers.
        status["conditions"] = JsonDoc::array({{{"type", "AuthProxyReady"},
                                                {"status", "True"},
                                                {"name", "Authentication proxy"},
                                                {"reason", "Ready"},
                                                {"lastTransitionTime", NowRfc3339()}}});
      }
      it->second["metadata"]["resourceVersion"] = s.NextVersion();
    }
    p = s.provisioning.erase(p);
  }
}

std::optional<Answer> Provision(Impl& s, const ApiRequest& req) {
  if (!s.options.provision || req.parts.empty()) return std::nullopt;
  Target t = TargetOf(req);
  // Sub-resources keep what is sent.
  if (t.sub) return std::nullopt;
  const std::string& method = req.r.method;
  if (method == "POST") return Create(s, req, t);
  if (method == "PUT") return Update(s, req, t);
  if (method == "GET") Settle(s, t);
  return std::nullopt;
}

}  // namespace

Answer CreateObject(Impl& s, const ApiRequest& req, const RecordedRequest& filled) {
  ApiRequest changed{filled, req.parts, req.workspace, req.rest};
  auto body = Body(changed);
  if (s.options.provision && body && PlatformKind(*body)) {
    return Create(s, changed, TargetOf(changed), std::move(*body));
  }
  return s.Objects(req.parts, filled);
}

void RegisterProvisionRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(Provision);
}

}  // namespace tq::testing::platform
