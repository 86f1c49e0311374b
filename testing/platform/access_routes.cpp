// Time-limited access: access role bindings listed by subject and role, the
// caller put in as the subject of a binding it creates, and clusters of
// another workspace read as "<workspace>.<name>".
//   GET  workspaces/<ws>/accessrolebindings?subject=&subjectkind=&role=...
//        ("*" for any subject; "role" may repeat: any of them; a binding
//        without spec.subject matches every query)
//   POST workspaces/<ws>/accessrolebindings (an empty spec.subject becomes
//        the caller as a User; put in force as the platform would with
//        Options::provision)
//   GET  workspaces/<ws>/clusters/<other>.<name>
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

std::string At(const JsonDoc& obj, std::string_view path) {
  JsonDoc copy = obj;
  JsonDoc* f = FieldAt(copy, path, false);
  return f != nullptr && f->is_string() ? f->get<std::string>() : "";
}

bool Matches(const JsonDoc& binding, const RecordedRequest& r) {
  // Seeded bindings without a subject are listed for any query.
  JsonDoc copy = binding;
  if (FieldAt(copy, "spec.subject", false) == nullptr) return true;
  if (r.HasParam("subject") && r.Param("subject") != "*" &&
      At(binding, "spec.subject.name") != r.Param("subject")) {
    return false;
  }
  if (r.HasParam("subjectkind") && At(binding, "spec.subject.kind") != r.Param("subjectkind")) {
    return false;
  }
  auto [from, to] = r.params.equal_range("role");
  if (from == to) return true;
  for (auto it = from; it != to; ++it) {
    if (At(binding, "spec.accessRoleRef") == it->second) return true;
  }
  return false;
}

std::optional<Answer> Access(PlatformServer::Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (req.workspace.empty() || p.empty()) return std::nullopt;
  if (p[0] == "clusters" && p.size() == 2 && req.r.method == "GET") {
    auto dot = p[1].find('.');
    if (dot == std::string::npos || p[1].find('.', dot + 1) != std::string::npos) {
      return std::nullopt;
    }
    std::vector<std::string> parts = {"workspaces", p[1].substr(0, dot), "clusters",
                                      p[1].substr(dot + 1)};
    return s.Objects(parts, req.r);
  }
  if (p[0] != "accessrolebindings" || p.size() != 1) return std::nullopt;
  if (req.r.method == "GET") {
    JsonDoc list = s.List("accessrolebindings", req.workspace, false, &req.r);
    JsonDoc kept = JsonDoc::array();
    for (const auto& b : list["items"]) {
      if (Matches(b, req.r)) kept.push_back(b);
    }
    list["items"] = kept;
    return JsonAnswer(200, list);
  }
  if (req.r.method == "POST") {
    JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
    if (!body.is_object()) return std::nullopt;
    JsonDoc& subject = body["spec"]["subject"];
    if (!subject.is_object() || subject.value("name", "").empty()) {
      subject = {{"kind", "User"}, {"name", s.Caller(req.r).value_or("")}};
    }
    RecordedRequest filled = req.r;
    filled.body = body.dump();
    return CreateObject(s, req, filled);
  }
  return std::nullopt;
}

}  // namespace

void RegisterAccessRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(Access);
}

}  // namespace tq::testing::platform
