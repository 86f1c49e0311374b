// Application deployment endpoints and the access role binding filters.
//
// POST workspaces/<ws>/applications/<app>/eject|prepare answer the manifest
// list seeded as an object of the resource "appmanifests" named after the
// application: {"metadata":{"name":"<app>"},"eject":{"items":[...]},
// "prepare":{"items":[...]}} (an empty list when not seeded). POST .../deploy
// answers {}. All three need the application to exist.
//
// GET workspaces/<ws>/appenvs/<env>/deploystatus answers, on its n-th read,
// the n-th entry (holding at the last) of "answers" of the object of the
// resource "appdeploystatus" named after the environment; POST refreshes
// (answers {}).
//
// GET workspaces/<ws>/accessrolebindings with "subject" and "role" lists
// the bindings whose spec.subject name (and kind, with "subjectkind") and
// role match, expired ones included; without "role" every binding is listed. A POSTed binding
// without a subject gets the caller as a "User".
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

std::optional<Answer> Deployments(PlatformServer::Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (req.workspace.empty() || p.size() != 3 || p[0] != "applications") return std::nullopt;
  const std::string& op = p[2];
  if (op != "eject" && op != "prepare" && op != "deploy") return std::nullopt;
  if (req.r.method != "POST") return ErrorAnswer(405, "", req.r.method);
  if (!s.objects.count({"applications", req.workspace, p[1]})) {
    return ErrorAnswer(404, fmt::format("applications \"{}\" not found", p[1]), req.r.method);
  }
  JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
  if (body.is_discarded() || !body.is_object() || !body.contains("appEnv")) {
    return ValidationAnswer("invalid request", {{"appEnv", "required", "appEnv is required"}});
  }
  if (op == "deploy") return JsonAnswer(200, JsonDoc::object());
  JsonDoc list = {{"items", JsonDoc::array()}};
  auto it = s.objects.find({"appmanifests", req.workspace, p[1]});
  if (it != s.objects.end() && it->second.contains(op)) list = it->second[op];
  return JsonAnswer(200, list);
}

std::optional<Answer> DeployStatus(PlatformServer::Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (req.workspace.empty() || p.size() != 3 || p[0] != "appenvs" || p[2] != "deploystatus") {
    return std::nullopt;
  }
  if (req.r.method == "POST") return JsonAnswer(200, JsonDoc::object());
  if (req.r.method != "GET") return ErrorAnswer(405, "", req.r.method);
  PlatformServer::Impl::Key key{"appdeploystatus", req.workspace, p[1]};
  auto it = s.objects.find(key);
  if (it == s.objects.end() || !it->second.contains("answers") ||
      !it->second["answers"].is_array() || it->second["answers"].empty()) {
    return ErrorAnswer(404, fmt::format("deployment status of \"{}\" not found", p[1]),
                       req.r.method);
  }
  const JsonDoc& answers = it->second["answers"];
  size_t n = static_cast<size_t>(++s.reads[key]);
  return JsonAnswer(200, answers[std::min(n, answers.size()) - 1]);
}

std::string At(const JsonDoc& obj, std::initializer_list<const char*> path) {
  const JsonDoc* cur = &obj;
  for (const char* k : path) {
    if (!cur->is_object() || !cur->contains(k)) return "";
    cur = &(*cur)[k];
  }
  return cur->is_string() ? cur->get<std::string>() : "";
}

std::optional<Answer> RoleBindings(PlatformServer::Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (req.workspace.empty() || p.size() != 1 || p[0] != "accessrolebindings") return std::nullopt;
  if (req.r.method == "GET" && req.r.HasParam("subject") && req.r.HasParam("role")) {
    JsonDoc list = s.List("accessrolebindings", req.workspace, false, &req.r);
    JsonDoc kept = JsonDoc::array();
    for (const auto& b : list["items"]) {
      if (At(b, {"spec", "subject", "name"}) != req.r.Param("subject")) continue;
      if (req.r.HasParam("subjectkind") &&
          At(b, {"spec", "subject", "kind"}) != req.r.Param("subjectkind")) {
        continue;
      }
      if (At(b, {"spec", "accessRoleRef"}) != req.r.Param("role")) continue;
      kept.push_back(b);
    }
    list["items"] = kept;
    return JsonAnswer(200, list);
  }
  if (req.r.method == "POST") {
    JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
    if (!body.is_object() || !At(body, {"spec", "subject", "name"}).empty()) return std::nullopt;
    auto caller = s.Caller(req.r);
    body["spec"]["subject"] = {{"kind", "User"}, {"name", caller.value_or("")}};
    RecordedRequest filled = req.r;
    filled.body = body.dump();
    return s.Objects(req.parts, filled);
  }
  return std::nullopt;
}

}  // namespace

void RegisterAppsRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(Deployments);
  routes.push_back(DeployStatus);
  routes.push_back(RoleBindings);
}

}  // namespace tq::testing::platform
