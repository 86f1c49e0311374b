// Directory group members (AD Graph) and billing role definitions and
// assignments on MCA invoice sections (Resource Manager), as the tenant
// set-up of a cloud organisation uses them.
#include <algorithm>
#include <regex>

#include "lib/base/strings.h"
#include "testing/azure_fakes.h"

namespace tq::testing {
namespace {

using JsonDoc = nlohmann::json;

Answer ArmError(int status, const std::string& code, const std::string& message) {
  return Answer::Json(status, JsonDoc{{"error", {{"code", code}, {"message", message}}}}.dump());
}

// AD Graph wraps errors differently from Resource Manager: the key is "odata.error" and the
// message is an object with a language and a value.
Answer GraphError(int status, const std::string& code, const std::string& message) {
  return Answer::Json(
      status,
      JsonDoc{{"odata.error", {{"code", code}, {"message", {{"lang", "en"}, {"value", message}}}}}}
          .dump());
}

}  // namespace

// Indexing the map creates an empty member list, and having an entry is what makes a group exist
// for ServeTenant. Adding a group again keeps its members.
void AzureFake::AddGroup(const std::string& object_id) {
  std::lock_guard l(mu_);
  group_members_[object_id];
}

// Returns a copy taken under the lock. An unknown group and one without members both give an empty
// list.
std::vector<std::string> AzureFake::GroupMembers(const std::string& object_id) const {
  std::lock_guard l(mu_);
  auto it = group_members_.find(object_id);
  return it == group_members_.end() ? std::vector<std::string>{} : it->second;
}

// The first definition also brings the section into being, since ServeTenant answers 404 for a
// section with none.
void AzureFake::AddBillingRoleDefinition(const std::string& section, const std::string& role_name,
                                         const std::string& id) {
  std::lock_guard l(mu_);
  billing_definitions_[strings::ToLower(section)].push_back(
      {{"id", id},
       {"name", id.substr(id.rfind('/') + 1)},
       {"type",
        "Microsoft.Billing/billingAccounts/billingProfiles/invoiceSections/"
        "billingRoleDefinitions"},
       {"properties", {{"roleName", role_name}, {"description", role_name}}}});
}

// Returns a copy, empty both for an unknown section and for one where nothing has been assigned.
std::vector<JsonDoc> AzureFake::BillingRoleAssignments(const std::string& section) const {
  std::lock_guard l(mu_);
  auto it = billing_assignments_.find(strings::ToLower(section));
  return it == billing_assignments_.end() ? std::vector<JsonDoc>{} : it->second;
}

// Called with mu_ held.
std::optional<Answer> AzureFake::ServeTenant(const RecordedRequest& r) {
  // The first path segment after /graph/ may be anything and is not checked. The second capture is
  // the group's object id, matched with its case as given to AddGroup.
  static const std::regex kMembers("^/graph/([^/]+)/groups/([^/]+)/\\$links/members$");
  // Resource Manager paths are case-insensitive, hence icase. Capture 1 is the section's id and
  // capture 2 the operation on it.
  static const std::regex kSection(
      "^(/providers/Microsoft\\.Billing/billingAccounts/[^/]+/billingProfiles/[^/]+/"
      "invoiceSections/[^/]+)/(billingRoleDefinitions|billingRoleAssignments|"
      "createBillingRoleAssignment)$",
      std::regex::icase);
  std::smatch m;
  if (std::regex_match(r.path, m, kMembers)) {
    if (r.Param("api-version") != "1.6") {
      return GraphError(400, "Request_BadRequest", "api-version 1.6 expected");
    }
    auto group = group_members_.find(m[2]);
    if (group == group_members_.end()) {
      return GraphError(404, "Request_ResourceNotFound",
                        "Resource '" + m[2].str() +
                            "' does not exist or one of its queried reference-property objects "
                            "are not present.");
    }
    if (r.method == "GET") {
      JsonDoc value = JsonDoc::array();
      for (const auto& url : group->second) value.push_back({{"url", url}});
      return Answer::Json(200, JsonDoc{{"value", value}}.dump());
    }
    if (r.method == "POST") {
      // With exceptions turned off, a malformed body parses to a discarded value, which is not an
      // object, so it gets the same 400 as a missing url.
      JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
      if (!body.is_object() || !body.contains("url") || !body["url"].is_string()) {
        return GraphError(400, "Request_BadRequest", "a url is required");
      }
      std::string url = body["url"];
      auto& members = group->second;
      // Urls are compared exactly, and a repeat is refused rather than ignored, so callers must
      // cope with adding a member who is already there.
      if (std::find(members.begin(), members.end(), url) != members.end()) {
        return GraphError(400, "Request_BadRequest",
                          "One or more added object references already exist for the following "
                          "modified properties: 'members'.");
      }
      members.push_back(url);
      return Answer::Json(204, "");
    }
    // Other methods on this path are not handled here; nullopt leaves the answer to the caller.
    return std::nullopt;
  }
  if (!std::regex_match(r.path, m, kSection)) return std::nullopt;
  if (r.Param("api-version").empty()) {
    return ArmError(400, "MissingApiVersionParameter",
                    "The api-version query parameter is required.");
  }
  // The folded form serves only as the map key. Ids and scopes in answers use m[1], which keeps
  // the request's case.
  const std::string section = strings::ToLower(m[1].str());
  const std::string what = strings::ToLower(m[2].str());
  auto defs = billing_definitions_.find(section);
  if (defs == billing_definitions_.end()) {
    return ArmError(404, "InvoiceSectionNotFound", "The invoice section was not found.");
  }
  if (what == "billingroledefinitions" && r.method == "GET") {
    return Answer::Json(200, JsonDoc{{"value", defs->second}}.dump());
  }
  // Indexing creates an empty list, so a GET before the first assignment answers with no entries
  // instead of failing.
  auto& assigned = billing_assignments_[section];
  if (what == "billingroleassignments" && r.method == "GET") {
    return Answer::Json(200, JsonDoc{{"value", assigned}}.dump());
  }
  if (what == "createbillingroleassignment" && r.method == "POST") {
    JsonDoc body = JsonDoc::parse(r.body, nullptr, false);
    // The key is "Properties" with a capital P, and the lookup is case-sensitive. A body with
    // "properties" yields an empty object, so the principal is empty and the request gets the 400
    // below.
    JsonDoc props = body.is_object() ? body.value("Properties", JsonDoc::object()) : JsonDoc();
    std::string principal = props.is_object() ? props.value("principalId", "") : "";
    std::string role = props.is_object() ? props.value("roleDefinitionId", "") : "";
    // The role must equal the full id of a definition in this same section, case included.
    bool known = std::any_of(defs->second.begin(), defs->second.end(),
                             [&](const JsonDoc& d) { return d.value("id", "") == role; });
    if (principal.empty() || !known) {
      return ArmError(400, "InvalidBillingRoleAssignment", "unknown principal or role definition");
    }
    // The id joins the principal and the last segment of the role: principal "p1" with role
    // ".../billingRoleDefinitions/r1" ends in "/billingRoleAssignments/p1_r1".
    JsonDoc a = {{"id", m[1].str() + "/billingRoleAssignments/" + principal + "_" +
                            role.substr(role.rfind('/') + 1)},
                 {"name", principal},
                 {"type", "Microsoft.Billing/billingRoleAssignments"},
                 {"properties",
                  {{"principalId", principal}, {"roleDefinitionId", role}, {"scope", m[1].str()}}}};
    assigned.push_back(a);
    return Answer::Json(200, JsonDoc{{"value", {a}}}.dump());
  }
  return std::nullopt;
}

}  // namespace tq::testing
