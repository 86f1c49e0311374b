// Pods of workspace clusters: GET
// workspaces/<ws>/resources/clusters/<cluster>/namespaces/<ns>/pods and
// .../pods/<pod>/logs[?tail=N]. The data is seeded as an object of the
// resource "clusterpods" in <ws>, named by the cluster segment as sent:
//   {"metadata":{"name":"<cluster>"},"pods":{"<ns>":[pod, ...]},
//    "logs":{"<ns>/<pod>":"text"}}
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

Answer Text(std::string body) {
  Answer a;
  a.status = 200;
  a.body = std::move(body);
  a.content_type = "text/plain";
  return a;
}

// The last `n` lines of `text`.
std::string Tail(const std::string& text, long n) {
  // A negative count sets no limit, so "tail=-1" gives the whole log.
  if (n < 0) return text;
  if (n == 0) return "";
  size_t at = text.size();
  // A final newline ends the last line and does not start an empty one, so it is stepped over
  // before counting; it still appears in the result.
  if (at > 0 && text[at - 1] == '\n') --at;
  // Walks back to the newline just before the wanted lines. For "a\nb\nc\n" and n = 2, `at` starts
  // at 5, meets newlines at index 3 and 1, and stops at 2, giving "b\nc\n". With fewer lines than
  // `n` it reaches 0 and the whole text is returned.
  for (long seen = 0; at > 0; --at) {
    if (text[at - 1] == '\n' && ++seen == n) break;
  }
  return text.substr(at);
}

std::optional<Answer> Pods(PlatformServer::Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  // The size test comes first because the later ones index up to p[5].
  if (req.workspace.empty() || p.size() < 6 || p[0] != "resources" || p[1] != "clusters" ||
      p[3] != "namespaces" || p[5] != "pods") {
    return std::nullopt;
  }
  if (req.r.method != "GET") return ErrorAnswer(405, "", req.r.method);
  auto it = s.objects.find({"clusterpods", req.workspace, p[2]});
  if (it == s.objects.end()) {
    return ErrorAnswer(404, fmt::format("cluster \"{}\" not found", p[2]), req.r.method);
  }
  const JsonDoc& data = it->second;
  const std::string& ns = p[4];
  if (p.size() == 6) {
    JsonDoc items = JsonDoc::array();
    // A known cluster whose namespace has no seeded pods answers 200 with an empty list, not 404.
    if (data.contains("pods") && data["pods"].contains(ns)) items = data["pods"][ns];
    return JsonAnswer(200, JsonDoc{{"apiVersion", "v1"},
                                   {"kind", "PodList"},
                                   {"metadata", JsonDoc::object()},
                                   {"items", items}});
  }
  // A path to one pod without "logs" has seven segments and falls through to the 404 at the end.
  if (p.size() == 8 && p[7] == "logs") {
    std::string key = ns + "/" + p[6];
    if (!data.contains("logs") || !data["logs"].contains(key)) {
      return ErrorAnswer(404, fmt::format("pod \"{}\" not found", p[6]), req.r.method);
    }
    std::string text = data["logs"][key].get<std::string>();
    if (req.r.HasParam("tail")) {
      try {
        // std::stol throws both for text such as "abc" or "" and for a number too large for a
        // long; each becomes a 400.
        text = Tail(text, std::stol(req.r.Param("tail")));
      } catch (...) {
        return ErrorAnswer(400, "tail must be a number", req.r.method);
      }
    }
    return Text(std::move(text));
  }
  return ErrorAnswer(404, "no such path", req.r.method);
}

}  // namespace

void RegisterPodsRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(Pods);
}

}  // namespace tq::testing::platform
