// What an installer asks of a new platform:
// - GET /healthz (outside the API, no sign-in): 200 once the API is up;
// - GET / (the portal's root): a page;
// - GET and POST idpconfig: the identity-provider settings, stored whole.
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

std::optional<Answer> IdpConfig(PlatformServer::Impl& s, const ApiRequest& req) {
  if (req.parts.size() != 1 || req.parts[0] != "idpconfig") return std::nullopt;
  if (req.r.method == "GET") return JsonAnswer(200, s.idp_config);
  if (req.r.method != "POST") return ErrorAnswer(405, "", req.r.method);
  JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
  if (!body.is_object()) return ErrorAnswer(400, "idpconfig: not an object", req.r.method);
  s.idp_config = body;
  return JsonAnswer(200, s.idp_config);
}

}  // namespace

void RegisterInstallRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(IdpConfig);
}

void RegisterInstallPaths(FakeServer& fake) {
  fake.Handle("GET", "/healthz", [](const RecordedRequest&) {
    return Answer{.status = 200, .body = "ok", .content_type = "text/plain"};
  });
  fake.Handle("GET", "/", [](const RecordedRequest&) {
    return Answer{.status = 200, .body = "<html></html>", .content_type = "text/html"};
  });
}

}  // namespace tq::testing::platform
