// The organisation area: platform group members
// (tessarygroups/<g>/members/<user>), workspace members
// (workspaces/<ws>/members/<user>) and invitations
// (workspaces/<ws>/invites/generate/<user>), identities
// (identities?all=true, identities/<user>?all=false, identities/<name>/basicauth|sso),
// access-token secrets ([workspaces/<ws>/]<tokens>/<name>/token, exchangeable
// at /exchange) and cluster capabilities
// (workspaces/<ws>/clusters/<cluster>/capabilities, first filled from a
// seeded object of the resource "clustercapabilities" named by the cluster:
// {"metadata":{"name":"<cluster>"},"items":[capability, ...]}).
#include "testing/platform/state.h"

namespace tq::testing::platform {
namespace {

using Impl = PlatformServer::Impl;

// Matches platform-wide users only: a subject with a non-empty "workspace" is another subject,
// even under the same name. The is_object() test comes first because value() throws on anything
// but an object.
bool IsUserSubject(const JsonDoc& s, const std::string& user) {
  return s.is_object() && s.value("kind", "") == "User" && s.value("name", "") == user &&
         s.value("workspace", "").empty();
}

// Changes the stored object in place, with a new version.
void Touch(Impl& s, JsonDoc& obj) { obj["metadata"]["resourceVersion"] = s.NextVersion(); }

// An empty result means the path is not this handler's. Once the path matches, every outcome is an
// answer, including the errors for a wrong method or an unknown group. The members live inside the
// group object itself, at spec.members, so each real change must also give the object a new
// version.
std::optional<Answer> GroupMembers(Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (!req.workspace.empty() || p.size() != 4 || p[0] != "tessarygroups" || p[2] != "members") {
    return std::nullopt;
  }
  const std::string& method = req.r.method;
  if (method != "PUT" && method != "DELETE") return ErrorAnswer(405, "", method);
  auto it = s.objects.find({"tessarygroups", "", p[1]});
  if (it == s.objects.end()) {
    return ErrorAnswer(404, fmt::format("tessarygroups \"{}\" not found", p[1]), method);
  }
  // A reference into the stored group, so the edits below change it in place. A missing or
  // odd-typed list becomes an empty array first, which push_back and the loops rely on.
  JsonDoc& members = it->second["spec"]["members"];
  if (!members.is_array()) members = JsonDoc::array();
  bool present = false;
  for (const auto& m : members) present = present || IsUserSubject(m, p[3]);
  // Adding a member twice succeeds but changes nothing: no second entry and no new version.
  if (method == "PUT" && !present) {
    members.push_back({{"kind", "User"}, {"name", p[3]}});
    Touch(s, it->second);
  }
  if (method == "DELETE") {
    if (!present) return ErrorAnswer(404, fmt::format("user {} is not a member", p[3]), method);
    // Builds a new list instead of erasing while iterating. Every matching entry is dropped, so a
    // user listed twice in a seeded group is gone after one DELETE.
    JsonDoc kept = JsonDoc::array();
    for (const auto& m : members) {
      if (!IsUserSubject(m, p[3])) kept.push_back(m);
    }
    members = kept;
    Touch(s, it->second);
  }
  return JsonAnswer(200, JsonDoc::object());
}

// Members and invitations are kept as sub-resources keyed by the workspace and user, not in the
// workspace object, so its resource version stays as it is. The workspace itself must exist, which
// is checked before the method.
std::optional<Answer> WorkspaceMembers(Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (req.workspace.empty()) return std::nullopt;
  const std::string& method = req.r.method;
  const bool members = p.size() == 2 && p[0] == "members";
  const bool invite = p.size() == 3 && p[0] == "invites" && p[1] == "generate";
  if (!members && !invite) return std::nullopt;
  if (!s.objects.count({"workspaces", "", req.workspace})) {
    return ErrorAnswer(404, fmt::format("workspaces \"{}\" not found", req.workspace), method);
  }
  if (invite) {
    if (method != "GET") return ErrorAnswer(405, "", method);
    std::string code = RandomHex(16);
    // One code is kept for each workspace and user: asking again overwrites the earlier one.
    s.subresources[{"workspaces", "", req.workspace, "invites", p[2]}] = code;
    return JsonAnswer(
        200, JsonDoc(fmt::format("https://tessary.local/invite/{}?code={}", req.workspace, code)));
  }
  // The second part is empty because workspaces are platform-wide objects, and the workspace's own
  // name is the third. The explicit strings make make_tuple deduce a tuple of strings rather than
  // of char pointers.
  auto key = std::make_tuple(std::string("workspaces"), std::string(), req.workspace,
                             std::string("members"), p[1]);
  if (method == "PUT") {
    // Overwrites an existing entry, so a repeated PUT also answers 200.
    s.subresources[key] = JsonDoc{{"kind", "User"}, {"name", p[1]}};
    return JsonAnswer(200, JsonDoc::object());
  }
  if (method == "DELETE") {
    // erase() gives the number of removed entries; zero means the user was no member.
    if (!s.subresources.erase(key)) {
      return ErrorAnswer(404, fmt::format("user {} is not a member", p[1]), method);
    }
    return JsonAnswer(200, JsonDoc::object());
  }
  return ErrorAnswer(405, "", method);
}

// Three path parts address a login method of one identity, and any method not handled there is a
// 405. Shorter paths are claimed only for a GET with the "all" parameter; other requests get an
// empty result.
std::optional<Answer> Identities(Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (!req.workspace.empty() || p.empty() || p[0] != "identities") return std::nullopt;
  const std::string& method = req.r.method;
  if (p.size() == 3) {
    auto key = std::make_tuple(std::string("identities"), std::string(), p[1], p[2], std::string());
    if (method == "PUT" && p[2] == "basicauth") {
      JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
      // Text that is not JSON parses to a discarded value instead of throwing. That is no object
      // either, so it gets the same 400 as a body lacking a field.
      if (!body.is_object() || !body.contains("username") || !body.contains("password") ||
          !body.contains("oldPassword")) {
        return ErrorAnswer(400, "username, password and oldPassword are required", method);
      }
      s.subresources[key] = body;
      return JsonAnswer(200, JsonDoc::object());
    }
    if (method == "DELETE" && (p[2] == "basicauth" || p[2] == "sso")) {
      // Unlike removing a workspace member, this answers 200 even when nothing was stored.
      s.subresources.erase(key);
      return JsonAnswer(200, JsonDoc::object());
    }
    return ErrorAnswer(405, "", method);
  }
  if (method != "GET" || !req.r.HasParam("all")) return std::nullopt;
  if (p.size() == 1 && req.r.Param("all") == "true") {
    return JsonAnswer(200, s.List("identities", "", false));
  }
  if (p.size() == 2) {
    // Filters the full list and puts the kept items back into it, so the answer has the same list
    // head as the unfiltered one.
    JsonDoc list = s.List("identities", "", false);
    JsonDoc kept = JsonDoc::array();
    for (const auto& item : list["items"]) {
      const JsonDoc spec = item.value("spec", JsonDoc::object());
      // The contains() test must come first, since operator[] on a const document may not be used
      // with a missing key. An identity matches by its subject's name or by its username, so
      // {"subject":{"name":"ann"}} and {"username":"ann"} are both found for "ann".
      std::string owner = spec.contains("subject") && spec["subject"].is_object()
                              ? spec["subject"].value("name", "")
                              : "";
      if (owner == p[1] || spec.value("username", "") == p[1]) kept.push_back(item);
    }
    list["items"] = kept;
    return JsonAnswer(200, list);
  }
  return std::nullopt;
}

// Issues a new secret for an existing access token. The resource must fit the scope:
// "platformaccesstokens" only without a workspace, "workspaceaccesstokens" only within one.
std::optional<Answer> TokenSecret(Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (p.size() != 3 || p[2] != "token") return std::nullopt;
  const bool platform = req.workspace.empty() && p[0] == "platformaccesstokens";
  const bool workspace = !req.workspace.empty() && p[0] == "workspaceaccesstokens";
  if (!platform && !workspace) return std::nullopt;
  const std::string& method = req.r.method;
  if (method != "POST") return ErrorAnswer(405, "", method);
  if (!s.objects.count({p[0], req.workspace, p[1]})) {
    return ErrorAnswer(404, fmt::format("{} \"{}\" not found", p[0], p[1]), method);
  }
  // A new secret replaces every earlier one of the token.
  std::string subject = "token:" + (req.workspace.empty() ? "" : req.workspace + ":") + p[1];
  // Has to run before the new secret is added, which carries the same subject and would be erased
  // too. The subject holds the workspace, "token:dev:ci" against "token:ci", so equal names in
  // different scopes keep their own secrets.
  std::erase_if(s.exchange_tokens, [&](const auto& kv) { return kv.second == subject; });
  std::string secret = s.IssueJwt(subject, std::chrono::hours(24 * 365), true);
  s.exchange_tokens[secret] = subject;
  return JsonAnswer(200, JsonDoc(secret));
}

std::optional<Answer> Capabilities(Impl& s, const ApiRequest& req) {
  const auto& p = req.rest;
  if (req.workspace.empty() || p.size() != 3 || p[0] != "clusters" || p[2] != "capabilities") {
    return std::nullopt;
  }
  const std::string& method = req.r.method;
  if (!s.objects.count({"clusters", req.workspace, p[1]})) {
    return ErrorAnswer(404, fmt::format("clusters \"{}\" not found", p[1]), method);
  }
  auto key = std::make_tuple(std::string("clusters"), req.workspace, p[1],
                             std::string("capabilities"), std::string());
  // operator[] creates a null entry on first use, which the next test recognises as not yet
  // filled.
  JsonDoc& stored = s.subresources[key];
  // Filled once: when "items" is there, later changes to the seeded object are no longer read, so
  // switched capabilities are not reset.
  if (!stored.is_object() || !stored.contains("items")) {
    stored = JsonDoc{{"items", JsonDoc::array()}};
    auto seeded = s.objects.find({"clustercapabilities", req.workspace, p[1]});
    if (seeded != s.objects.end() && seeded->second.contains("items")) {
      stored["items"] = seeded->second["items"];
    }
  }
  if (method == "GET") return JsonAnswer(200, stored);
  if (method != "POST") return ErrorAnswer(405, "", method);
  JsonDoc body = JsonDoc::parse(req.r.body, nullptr, false);
  if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) {
    return ErrorAnswer(400, "a capability list is required", method);
  }
  JsonDoc answer = JsonDoc{{"items", JsonDoc::array()}};
  for (JsonDoc item : body["items"]) {
    std::string name = item.value("name", "");
    JsonDoc* known = nullptr;
    for (auto& c : stored["items"]) {
      // The loop runs on after a match, so the last of several equal names is used.
      if (c.value("name", "") == name) known = &c;
    }
    if (known == nullptr) {
      return ErrorAnswer(404, fmt::format("capability {} not found", name), method);
    }
    if ((*known)["spec"].value("readOnly", false)) {
      return ErrorAnswer(400, fmt::format("capability {} is read only", name), method);
    }
    (*known)["spec"]["enabled"] = item["spec"].value("enabled", false);
    (*known)["status"] = JsonDoc{{"status", "Pending"}};
    // The answer holds the requested capabilities only, copied after the change, while the stored
    // list keeps them all.
    answer["items"].push_back(*known);
  }
  return JsonAnswer(200, answer);
}

}  // namespace

// The five handlers claim paths with different first parts, so their order among themselves does
// not matter.
void RegisterOrgRoutes(std::vector<PlatformServer::Impl::Route>& routes) {
  routes.push_back(GroupMembers);
  routes.push_back(WorkspaceMembers);
  routes.push_back(Identities);
  routes.push_back(TokenSecret);
  routes.push_back(Capabilities);
}

}  // namespace tq::testing::platform
