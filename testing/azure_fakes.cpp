/*
 * Answers HTTPS requests as Azure Resource Manager and AD Graph would, from JSON records held in
 * memory. Start brings up a TLS server whose fallback hands requests to Serve, which tries one
 * route after another and reads or changes the same containers that the Add, Put and Set methods
 * fill and the getters copy out. One mutex guards that state: Serve holds it for the whole
 * request, so the handlers it calls must not lock it again. Generated ids come from one shared
 * counter, so they depend on the order of calls. Routes with their own records are tried before
 * the generic resource store, and a request nothing claims ends in a 404.
 */
#include "testing/azure_fakes.h"

// GCC 12 warns inside <regex> at -O1.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include <fmt/format.h>

#include <algorithm>
#include <regex>

#include "lib/base/encoding.h"

namespace tq::testing {
namespace {

using JsonDoc = nlohmann::json;

// Ids are lowered for use as map keys and on both sides of a comparison, while the stored records
// keep the caller's spelling.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// The Resource Manager error shape, with code and message directly under "error". Graph failures
// mostly go through GraphErr, whose envelope differs.
Answer Err(int status, const std::string& code, const std::string& message) {
  return Answer::Json(status, JsonDoc{{"error", {{"code", code}, {"message", message}}}}.dump());
}

// The AD Graph error shape: the top key is the literal "odata.error", and the message is an object
// holding a language and a value, not a plain string.
Answer GraphErr(int status, const std::string& code, const std::string& message) {
  return Answer::Json(
      status,
      JsonDoc{{"odata.error", {{"code", code}, {"message", {{"lang", "en"}, {"value", message}}}}}}
          .dump());
}

// The value inside "<key> eq '<value>'" with doubled quotes undone.
std::optional<std::string> FilterValue(const std::string& filter, const std::string& key) {
  std::string prefix = key + " eq '";
  // The size test matters when the filter stops right after the opening quote: that quote would
  // also pass as the closing one, and the length computed below would wrap around. "appId eq ''"
  // passes and gives an empty string, which differs from no value.
  if (filter.rfind(prefix, 0) != 0 || filter.size() < prefix.size() + 1 || filter.back() != '\'') {
    return std::nullopt;
  }
  std::string inner = filter.substr(prefix.size(), filter.size() - prefix.size() - 1);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\'') {
      // Two quotes stand for one, and the extra step skips the second. With key displayName,
      // "displayName eq 'O''Neil'" has the inner text O''Neil and yields O'Neil.
      if (i + 1 < inner.size() && inner[i + 1] == '\'') {
        out += '\'';
        ++i;
        continue;
      }
      return std::nullopt;  // a lone quote would end the literal
    }
    out += inner[i];
  }
  return out;
}

// Pads n to twelve decimal digits, so 42 gives 00000000-0000-4000-8000-000000000042. A positive
// int has at most ten digits, so the result keeps the GUID length, and distinct numbers give
// distinct ids.
std::string Guid(int n) { return fmt::format("00000000-0000-4000-8000-{:012d}", n); }

}  // namespace

// Returns the server's error when it can't start. The default hooks are in place before the caller
// gets the object and can learn its URL.
Result<std::unique_ptr<AzureFake>> AzureFake::Start() {
  FakeServer::Options o;
  o.tls = true;
  auto s = FakeServer::Start(o);
  if (!s) return s.error();
  // The constructor is private, so std::make_unique can't call it.
  std::unique_ptr<AzureFake> f(new AzureFake());
  f->server_ = std::move(*s);
  // The callback keeps a raw pointer. That works because the object stays at its heap address when
  // the unique_ptr is moved out to the caller.
  AzureFake* self = f.get();
  f->server_->SetFallback([self](const RecordedRequest& r) { return self->Serve(r); });
  f->AddDefaultHooks();
  return f;
}

// Sets the countdown instead of adding to it, so calling it with 0 cancels failures still pending.
void AzureFake::PrincipalNotFoundFor(int n) {
  std::lock_guard l(mu_);
  principal_not_found_ = n;
}
void AzureFake::SetAssignmentPageSize(int n) {
  std::lock_guard l(mu_);
  page_size_ = n;
}
void AzureFake::AddSubscription(std::string id, std::string tenant, std::string display_name) {
  std::lock_guard l(mu_);
  subscriptions_.push_back({{"subscriptionId", id}, {"tenantId", tenant}});
  // An empty name leaves the key out altogether, so clients meet a subscription without
  // "displayName" rather than one with an empty string.
  if (!display_name.empty()) subscriptions_.back()["displayName"] = display_name;
}
// Ids the caller supplies are kept, and only missing ones draw from the counter. An application
// created by POST always gets new ids instead.
void AzureFake::AddApplication(JsonDoc app) {
  std::lock_guard l(mu_);
  if (!app.contains("objectId")) app["objectId"] = Guid(next_id_++);
  if (!app.contains("appId")) app["appId"] = Guid(next_id_++);
  apps_.push_back(app);
}
// Seeds a record directly: unlike a PUT it neither checks for an equal assignment nor uses up the
// PrincipalNotFound countdown.
void AzureFake::AddAssignment(std::string scope, std::string name, std::string def, std::string p) {
  std::lock_guard l(mu_);
  assignments_.push_back(
      {{"id", scope + "/providers/Microsoft.Authorization/roleAssignments/" + name},
       {"name", name},
       {"properties", {{"scope", scope}, {"roleDefinitionId", def}, {"principalId", p}}}});
}
// Returns copies taken under the lock, ordered by lower-case id because that is the map's key.
// Later requests don't change them.
std::vector<JsonDoc> AzureFake::Definitions() const {
  std::lock_guard l(mu_);
  std::vector<JsonDoc> out;
  for (auto& [k, v] : definitions_) out.push_back(v);
  return out;
}
std::vector<JsonDoc> AzureFake::Assignments() const {
  std::lock_guard l(mu_);
  return assignments_;
}
std::vector<JsonDoc> AzureFake::Applications() const {
  std::lock_guard l(mu_);
  return apps_;
}
std::vector<JsonDoc> AzureFake::ServicePrincipals() const {
  std::lock_guard l(mu_);
  return sps_;
}
std::vector<JsonDoc> AzureFake::PasswordsOf(const std::string& id) const {
  std::lock_guard l(mu_);
  // Uses find because operator[] would insert an entry, which a const method can't do. An unknown
  // application gives an empty list.
  auto it = passwords_.find(id);
  return it == passwords_.end() ? std::vector<JsonDoc>{} : it->second;
}

// Runs with the lock held from start to end, so a check such as the duplicate search and the
// insertion after it are one step for concurrent clients. A route whose path matches but whose
// method doesn't falls through to the routes below.
Answer AzureFake::Serve(const RecordedRequest& r) {
  std::lock_guard l(mu_);
  static const std::regex kToken("^/[^/]+/oauth2/token$");
  // Comes before the bearer check because a client asking for its first token has none to send.
  if (r.method == "POST" && std::regex_match(r.path, kToken)) return ServeToken(r);
  if (r.Header("Authorization").rfind("Bearer ", 0) != 0) {
    return Err(401, "AuthenticationFailed", "no bearer token");
  }
  const std::string& p = r.path;
  std::smatch m;
  // An empty body becomes JSON null, and malformed text becomes a discarded value instead of
  // throwing, so routes that ignore the body still work.
  JsonDoc body = JsonDoc::parse(r.body.empty() ? "null" : r.body, nullptr, false);
  std::string filter = r.Param("$filter");
  static const std::regex kDefs("^(.*)/providers/Microsoft\\.Authorization/roleDefinitions$");
  static const std::regex kDef(
      "^(.*)/providers/Microsoft\\.Authorization/roleDefinitions/([^/]+)$");
  static const std::regex kAssigns("^(.*)/providers/Microsoft\\.Authorization/roleAssignments$");
  static const std::regex kAssign(
      "^(.*)/providers/Microsoft\\.Authorization/roleAssignments/([^/]+)$");
  static const std::regex kApps("^/graph/([^/]+)/applications$");
  static const std::regex kApp("^/graph/([^/]+)/applications/([^/]+)$");
  static const std::regex kAppPw("^/graph/([^/]+)/applications/([^/]+)/passwordCredentials$");
  static const std::regex kSps("^/graph/([^/]+)/servicePrincipals$");
  static const std::regex kSp("^/graph/([^/]+)/servicePrincipals/([^/]+)$");
  static const std::regex kSpByApp("^/graph/([^/]+)/servicePrincipalsByAppId/([^/]+)/objectId$");
  static const std::regex kSpRoles(
      "^/graph/([^/]+)/servicePrincipals/([^/]+)/(appRoleAssignments|appRoleAssignedTo)$");
  static const std::regex kIdentity(
      "^/subscriptions/[^/]+/resourceGroups/[^/]+/providers/Microsoft\\.ManagedIdentity/"
      "userAssignedIdentities/([^/]+)$");

  if (std::regex_match(p, m, kDefs) && r.method == "GET") {
    std::string scope = m[1];
    JsonDoc value = JsonDoc::array();
    auto want = FilterValue(filter, "roleName");
    // A filter that isn't a well-formed roleName comparison is refused here, while the other lists
    // ignore filters they don't recognise.
    if (!filter.empty() && !want) return Err(400, "InvalidFilter", "bad filter " + filter);
    for (auto& [k, d] : definitions_) {
      if (want && d["properties"].value("roleName", "") != *want) continue;
      value.push_back(d);
    }
    return Answer::Json(200, JsonDoc{{"value", value}}.dump());
  }
  if (std::regex_match(p, m, kDef)) {
    // The whole match is the request path, which serves as the full resource id, scope included.
    std::string id = m[0];
    if (r.method == "PUT") {
      std::string role_name = body["properties"].value("roleName", "");
      // Role names must be unique across ids. A PUT to the same id, even in other letter case,
      // passes this check and replaces the record; another id with the same roleName gets 409.
      for (auto& [k, d] : definitions_) {
        if (d["properties"].value("roleName", "") == role_name && Lower(d["id"]) != Lower(id)) {
          return Err(409, "RoleDefinitionWithSameNameExists",
                     "A custom role with the same name already exists in this directory.");
        }
      }
      JsonDoc d = {{"id", id},
                   {"name", m[2]},
                   {"type", "Microsoft.Authorization/roleDefinitions"},
                   {"properties", body["properties"]}};
      definitions_[Lower(id)] = d;
      return Answer::Json(201, d.dump());
    }
    if (r.method == "DELETE") {
      // erase returns the number of entries removed, so deleting an absent definition answers 204
      // rather than an error.
      if (!definitions_.erase(Lower(id))) return Answer::Json(204, "");
      return Answer::Json(200, "{}");
    }
  }
  if (std::regex_match(p, m, kAssigns) && r.method == "GET") {
    std::string scope = m[1];
    auto principal = FilterValue(filter, "principalId");
    std::vector<JsonDoc> hits;
    for (const JsonDoc& a : assignments_) {
      if (principal && a["properties"]["principalId"] != *principal) continue;
      std::string as = a["properties"]["scope"];
      // Keeps assignments at or below the requested scope. With a principalId filter it also keeps
      // those above it: a query on /subscriptions/s/resourceGroups/g then includes an assignment
      // made at /subscriptions/s, which an unfiltered query leaves out.
      if (Lower(as).rfind(Lower(scope), 0) != 0 &&
          !(principal && Lower(scope).rfind(Lower(as), 0) == 0))
        continue;
      hits.push_back(a);
    }
    size_t start = r.HasParam("skip") ? std::stoul(r.Param("skip")) : 0;
    // Without a page size, n is one more than the number of hits, so everything fits and the
    // nextLink test below can't succeed.
    size_t n = page_size_ > 0 ? static_cast<size_t>(page_size_) : hits.size() + 1;
    JsonDoc value = JsonDoc::array();
    for (size_t i = start; i < hits.size() && i < start + n; ++i) value.push_back(hits[i]);
    JsonDoc page = {{"value", value}};
    // With 5 hits and a page size of 2, the pages start at 0, 2 and 4. The first two link to
    // skip=2 and skip=4, and the last has no link since 4 + 2 is not below 5. The filter goes into
    // the link because skip counts positions among the filtered hits.
    if (start + n < hits.size()) {
      page["nextLink"] = server_->Url() + p +
                         "?api-version=2018-09-01-preview&skip=" + std::to_string(start + n) +
                         (filter.empty() ? "" : "&%24filter=" + filter);
    }
    return Answer::Json(200, page.dump());
  }
  if (std::regex_match(p, m, kAssign)) {
    std::string id = m[0];
    if (r.method == "PUT") {
      // Checked before anything is stored, and each failed PUT uses up one count. After
      // PrincipalNotFoundFor(2), the first two creations fail and the third goes on to the
      // duplicate check.
      if (principal_not_found_ > 0) {
        --principal_not_found_;
        return Err(400, "PrincipalNotFound",
                   "Principal 1234 does not exist in the directory 5678.");
      }
      std::string def = body["properties"].value("roleDefinitionId", "");
      std::string principal = body["properties"].value("principalId", "");
      // Equality is by scope, role definition and principal, not by assignment name, so a retry
      // under a new name still gets 409. Only the scope ignores letter case.
      for (const JsonDoc& a : assignments_) {
        if (Lower(a["properties"]["scope"]) == Lower(m[1]) &&
            a["properties"]["roleDefinitionId"] == def &&
            a["properties"]["principalId"] == principal) {
          return Err(409, "RoleAssignmentExists", "The role assignment already exists.");
        }
      }
      JsonDoc a = {
          {"id", id},
          {"name", m[2]},
          {"properties", {{"scope", m[1]}, {"roleDefinitionId", def}, {"principalId", principal}}}};
      assignments_.push_back(a);
      return Answer::Json(201, a.dump());
    }
    if (r.method == "DELETE") {
      auto it = std::find_if(assignments_.begin(), assignments_.end(),
                             [&](const JsonDoc& a) { return Lower(a["id"]) == Lower(id); });
      if (it == assignments_.end()) return Answer::Json(204, "");
      // Copied first because erase invalidates the iterator, and the answer returns the deleted
      // record.
      JsonDoc a = *it;
      assignments_.erase(it);
      return Answer::Json(200, a.dump());
    }
  }
  if (p == "/subscriptions" && r.method == "GET") {
    return Answer::Json(200, JsonDoc{{"value", subscriptions_}}.dump());
  }
  // Identities are keyed by the path exactly as sent, so later calls must repeat the spelling used
  // at creation.
  if (std::regex_match(p, m, kIdentity)) {
    std::string name = m[1];
    if (r.method == "PUT") {
      // An update keeps the identity's principal and client ids.
      auto old = identities_.find(p);
      JsonDoc props = old != identities_.end() ? old->second["properties"]
                                               : JsonDoc{{"principalId", Guid(next_id_++)},
                                                         {"clientId", Guid(next_id_++)}};
      JsonDoc id = {{"id", p},
                    {"name", name},
                    {"location", body.is_object() ? body.value("location", "") : ""},
                    {"properties", props}};
      if (body.is_object() && body.contains("tags")) id["tags"] = body["tags"];
      identities_[p] = id;
      // The iterator is still usable after the insertion: std::map keeps its iterators valid,
      // end() included, so this still tells an update (200) from a creation (201).
      return Answer::Json(old != identities_.end() ? 200 : 201, id.dump());
    }
    auto it = identities_.find(p);
    if (it == identities_.end()) return Err(404, "ResourceNotFound", "identity not found");
    if (r.method == "GET") return Answer::Json(200, it->second.dump());
    if (r.method == "DELETE") {
      identities_.erase(it);
      return Answer::Json(200, "");
    }
  }
  static const std::regex kCredential(
      "^(/subscriptions/[^/]+/resourceGroups/[^/]+/providers/Microsoft\\.ContainerService/"
      "managedClusters/[^/]+)/listClusterAdminCredential$",
      std::regex::icase);
  if (std::regex_match(p, m, kCredential) && r.method == "POST") {
    auto it = admin_kubeconfigs_.find(Lower(m[1]));
    // Needs both a stored cluster and a kubeconfig for it. The kubeconfig may be set before the
    // cluster is created through the API, and until both exist the answer is 404.
    if (!arm_.count(Lower(m[1])) || it == admin_kubeconfigs_.end()) {
      return Err(404, "ResourceNotFound", "The Resource 'managedClusters' was not found.");
    }
    JsonDoc creds = {
        {"kubeconfigs", JsonDoc::array({{{"name", "clusterAdmin"},
                                         {"value", encoding::Base64Encode(it->second)}}})}};
    return Answer::Json(200, creds.dump());
  }
  // These handlers return no value to pass a request on, and the first answer wins. The generic
  // store comes last so that it can't claim paths with their own handling, and Graph paths never
  // reach it.
  if (auto a = ServeTenant(r)) return *a;
  if (p.rfind("/graph/", 0) != 0) {
    if (auto a = ServeRegistrations(r)) return *a;
    if (auto a = ServeArm(r)) return *a;
  }
  // AD Graph
  if (p.rfind("/graph/", 0) == 0 && r.Param("api-version") != "1.6") {
    return GraphErr(400, "Request_BadRequest", "api-version 1.6 expected");
  }
  // Removal: an application or service principal by object id, and the
  // principal's object id by application id.
  auto erase_by_object_id = [&](std::vector<JsonDoc>& list, const std::string& id) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const JsonDoc& o) { return o.value("objectId", "") == id; });
    if (it == list.end()) {
      return GraphErr(404, "Request_ResourceNotFound",
                      "Resource '" + id +
                          "' does not exist or one of its queried reference-"
                          "property objects are not present.");
    }
    list.erase(it);
    return Answer::Json(204, "");
  };
  if (std::regex_match(p, m, kApp) && r.method == "DELETE") {
    // Passwords live in their own map, so they must go too, or PasswordsOf would still report them
    // for a removed application.
    passwords_.erase(m[2]);
    return erase_by_object_id(apps_, m[2]);
  }
  if (std::regex_match(p, m, kSp) && r.method == "DELETE") return erase_by_object_id(sps_, m[2]);
  if (std::regex_match(p, m, kSpByApp) && r.method == "GET") {
    // Turns an application id into the object id that the service principal DELETE above expects.
    for (const JsonDoc& s : sps_) {
      if (s.value("appId", "") != m[2]) continue;
      return Answer::Json(200, JsonDoc{{"odata.metadata", "https://graph.windows.net/" +
                                                              m[1].str() + "/$metadata#Edm.String"},
                                       {"value", s.value("objectId", "")}}
                                   .dump());
    }
    return GraphErr(404, "Request_ResourceNotFound",
                    "Resource '" + m[2].str() +
                        "' does not exist or one of its queried "
                        "reference-property objects are not present.");
  }
  if (std::regex_match(p, m, kApps)) {
    if (r.method == "GET") {
      JsonDoc value = JsonDoc::array();
      auto name = FilterValue(filter, "displayName");
      auto app_id = FilterValue(filter, "appId");
      for (const JsonDoc& a : apps_) {
        // Display names of applications match in any letter case, while appId must match exactly.
        // Service principals, further down, compare both exactly.
        if (name && Lower(a.value("displayName", "")) != Lower(*name)) continue;
        if (app_id && a.value("appId", "") != *app_id) continue;
        value.push_back(a);
      }
      return Answer::Json(200, JsonDoc{{"value", value}}.dump());
    }
    if (r.method == "POST") {
      JsonDoc a = body;
      // Overwrites ids sent in the body. With the counter at 7, objectId ends in 7 and appId in 8.
      a["objectId"] = Guid(next_id_++);
      a["appId"] = Guid(next_id_++);
      a["objectType"] = "Application";
      JsonDoc pw = a.value("passwordCredentials", JsonDoc::array());
      // Must run before the loop below strips "value", the only place the secret text appears. The
      // remaining metadata is then stored by object id, and the application record itself carries
      // no credentials.
      KeepPasswordValues(a["objectId"], pw);
      for (JsonDoc& c : pw) c.erase("value");
      passwords_[a["objectId"]] = pw.get<std::vector<JsonDoc>>();
      a.erase("passwordCredentials");
      apps_.push_back(a);
      return Answer::Json(201, a.dump());
    }
  }
  if (std::regex_match(p, m, kAppPw)) {
    std::string id = m[2];
    // Indexing creates an empty entry for an id not seen before, so the answer is an empty list,
    // not a 404.
    if (r.method == "GET") return Answer::Json(200, JsonDoc{{"value", passwords_[id]}}.dump());
    if (r.method == "PATCH") {
      // The PATCH replaces the whole list: a credential left out of the body is gone from it
      // afterwards, so a client adding one must send the existing ones as well. The values are
      // recorded before the copies lose them.
      KeepPasswordValues(id, body["value"]);
      std::vector<JsonDoc> creds;
      for (JsonDoc c : body["value"]) {
        c.erase("value");
        creds.push_back(c);
      }
      passwords_[id] = creds;
      return Answer::Json(204, "");
    }
  }
  if (std::regex_match(p, m, kSpRoles)) {
    // Both path forms use the one list of the principal in the path: appRoleAssignments adds to it
    // and appRoleAssignedTo reads it. A principal without assignments gets an empty list.
    auto& list = app_role_assignments_[m[2]];
    if (r.method == "GET" && m[3] == "appRoleAssignedTo") {
      return Answer::Json(200, JsonDoc{{"value", list}}.dump());
    }
    if (r.method == "POST" && m[3] == "appRoleAssignments") {
      // The role id and the resource id together identify an assignment, so the same role on
      // another resource is accepted.
      for (const JsonDoc& a : list) {
        if (a.value("id", "") == body.value("id", "") &&
            a.value("resourceId", "") == body.value("resourceId", "")) {
          return Err(400, "Request_BadRequest",
                     "Permission being assigned already exists on the object");
        }
      }
      JsonDoc a = body;
      a["objectId"] = Guid(next_id_++);
      list.push_back(a);
      return Answer::Json(201, a.dump());
    }
  }
  if (std::regex_match(p, m, kSps)) {
    if (r.method == "GET") {
      JsonDoc value = JsonDoc::array();
      auto app_id = FilterValue(filter, "appId");
      auto display = FilterValue(filter, "displayName");
      for (const JsonDoc& s : sps_) {
        if (app_id && s.value("appId", "") != *app_id) continue;
        if (display && s.value("displayName", "") != *display) continue;
        value.push_back(s);
      }
      return Answer::Json(200, JsonDoc{{"value", value}}.dump());
    }
    if (r.method == "POST") {
      JsonDoc s = body;
      // Only the object id is generated. The appId stays as the client sent it, since it ties the
      // principal to its application and the lookups search by it.
      s["objectId"] = Guid(next_id_++);
      s["objectType"] = "ServicePrincipal";
      sps_.push_back(s);
      return Answer::Json(201, s.dump());
    }
  }
  // The message names the method and path, which shows a failing test which call had no route.
  return Err(404, "NotFound", r.method + " " + p + " is not served");
}

// Stored as given, with no ids generated. Without an "objectId" the record can't be deleted by its
// id, and the lookup by application id returns an empty string.
void AzureFake::AddServicePrincipal(nlohmann::json sp) {
  std::lock_guard l(mu_);
  sps_.push_back(std::move(sp));
}

std::vector<nlohmann::json> AzureFake::AppRoleAssignmentsOf(const std::string& principal) const {
  std::lock_guard l(mu_);
  auto it = app_role_assignments_.find(principal);
  return it == app_role_assignments_.end() ? std::vector<nlohmann::json>{} : it->second;
}

void AzureFake::AddManagedCluster(nlohmann::json record, std::string admin_kubeconfig) {
  // Read before the record is moved away. No lock is taken here because SetAdminKubeconfig locks
  // the mutex itself, and locking it twice on one thread is not allowed.
  std::string id = record.value("id", "");
  PutArmResource(std::move(record));
  SetAdminKubeconfig(id, std::move(admin_kubeconfig));
}

void AzureFake::SetAdminKubeconfig(const std::string& cluster_id, std::string admin_kubeconfig) {
  std::lock_guard l(mu_);
  // Lower-cased to match the lookup in Serve. Setting it again replaces the earlier kubeconfig.
  admin_kubeconfigs_[Lower(cluster_id)] = std::move(admin_kubeconfig);
}

void AzureFake::PutDefinition(nlohmann::json definition) {
  std::lock_guard l(mu_);
  // Copied out before the move empties the definition. The record must have a string "id", since
  // the conversion throws otherwise.
  std::string id = definition["id"];
  definitions_[Lower(id)] = std::move(definition);
}

void AzureFake::AddIdentity(nlohmann::json identity) {
  std::lock_guard l(mu_);
  // Ids are made only when "properties" is missing as a whole; a given object is kept as it is,
  // even without a principalId.
  if (!identity.contains("properties")) {
    identity["properties"] = {{"principalId", Guid(next_id_++)}, {"clientId", Guid(next_id_++)}};
  }
  std::string id = identity["id"];
  // The name defaults to the last path segment, so an id ending in /userAssignedIdentities/web
  // gives "web". An id without a slash is used whole, because npos + 1 is 0.
  if (!identity.contains("name")) identity["name"] = id.substr(id.rfind('/') + 1);
  identities_[id] = std::move(identity);
}

std::vector<nlohmann::json> AzureFake::Identities() const {
  std::lock_guard l(mu_);
  std::vector<JsonDoc> out;
  for (const auto& [k, v] : identities_) out.push_back(v);
  return out;
}

}  // namespace tq::testing
