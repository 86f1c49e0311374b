// Secrets as the declarative commands use them:
// - GET secretsdata and workspaces/<ws>/secretsdata: the stored secrets
//   (resource "secrets") with their data, of all workspaces or of one;
// - POST of a secret that exists, with apply=true, replaces it: apply
//   always creates secrets, so the platform takes that as an update.
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

std::optional<Answer> SecretsData(PlatformServer::Impl& s, const ApiRequest& req) {
  if (req.rest.size() != 1 || req.rest[0] != "secretsdata") return std::nullopt;
  if (req.r.method != "GET") return ErrorAnswer(405, "", req.r.method);
  JsonDoc list = s.List("secrets", req.workspace, req.workspace.empty());
  list["apiVersion"] = "v1";
  list["kind"] = "SecretList";
  return JsonAnswer(200, list);
}

std::optional<Answer> ApplySecret(PlatformServer::Impl& s, const ApiRequest& req) {
  if (req.r.method != "POST" || req.rest.size() != 1 || req.rest[0] != "secrets" ||
      req.r.Param("apply") != "true") {
    return std::nullopt;
  }
  JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
  if (!body.is_object() || !body.contains("metadata") || !body["metadata"].is_object()) {
    return std::nullopt;
  }
  std::string name = body["metadata"].value("name", "");
  if (name.empty() || !s.objects.count({"secrets", req.workspace, name})) return std::nullopt;
  RecordedRequest put = req.r;
  put.method = "PUT";
  std::vector<std::string> parts = req.parts;
  parts.push_back(name);
  return s.Objects(parts, put);
}

}  // namespace

void RegisterExportRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(SecretsData);
  routes.push_back(ApplySecret);
}

}  // namespace tq::testing::platform
