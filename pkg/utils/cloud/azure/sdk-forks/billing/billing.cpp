/*
 * Builds billing requests for one invoice section, sends them through the shared Azure client and
 * turns the JSON answers into structs of optionals. For a section call, SectionPath makes the
 * path, Settings lays the caller's current address and authorizer over the shared settings, Send
 * does the exchange and Decode reads the body. Role definitions come back as a page that keeps a
 * copy of its client and fetches further results on demand, while role assignments come back as a
 * single result. The JSON converters are not mirror images: several write fewer fields than they
 * read.
 */
#include "pkg/utils/cloud/azure/sdk-forks/billing/billing.h"

#include <exception>

namespace tq::utils::cloud::azure::billing {
namespace {

using ::tq::azure::Call;
using ::tq::azure::DetailedError;
using ::tq::azure::NewCall;
using ::tq::azure::PathJoin;

constexpr std::string_view kDefs = "billing.RoleDefinitionsClient";

// A missing key and a JSON null both leave the optional untouched, hence empty, because the
// readers reset the record first. A value of the wrong type throws, and Decode turns that into an
// error.
template <class V>
void Get(const Json& j, const char* key, std::optional<V>& out) {
  auto it = j.find(key);
  if (it != j.end() && !it->is_null()) out = it->get<V>();
}
// An unset optional leaves no key at all instead of a null; a set but empty string is still
// written.
template <class V>
void Put(Json& j, const char* key, const std::optional<V>& v) {
  if (v) j[key] = *v;
}
// Looking up a key in a JSON array or string simply finds nothing, so without this check such an
// answer would pass as a record with no fields set.
void Object(const Json& j) {
  if (!j.is_object()) throw std::invalid_argument("expected a JSON object");
}

// Parsing and the converters report trouble by throwing; this is where it becomes a Result error
// carrying the client, operation, step and status. An empty body is read as {}, which gives a
// record with nothing set.
template <class T>
Result<T> Decode(const http::Response& r, const Call& call, std::string_view step) {
  try {
    return Json::parse(r.body.empty() ? std::string("{}") : r.body).get<T>();
  } catch (const std::exception& e) {
    return DetailedError(call.client, call.op, std::string(step), r.status, Error(e.what()));
  }
}

std::string SectionPath(std::string_view account, std::string_view profile,
                        std::string_view section, std::string_view last) {
  return PathJoin({"providers", "Microsoft.Billing", "billingAccounts", account, "billingProfiles",
                   profile, "invoiceSections", section, last});
}

}  // namespace

void to_json(Json& j, const RoleAssignmentCreateProperties& v) {
  j = Json::object();
  Put(j, "principalId", v.PrincipalID);
  Put(j, "roleDefinitionId", v.RoleDefinitionID);
}
// Reading ignores the input and just clears the record; the type serves as a request body here.
void from_json(const Json&, RoleAssignmentCreateProperties& v) { v = {}; }
// The Properties key is written even when both ids are unset, giving {"Properties":{}}.
void to_json(Json& j, const RoleAssignmentCreatePayload& v) {
  j = Json::object();
  j["Properties"] = v.Properties;
}
void from_json(const Json&, RoleAssignmentCreatePayload& v) { v = {}; }

// Written as an empty object: the service ignores what is sent.
void to_json(Json& j, const PermissionsProperties&) { j = Json::object(); }
// The reset comes before the check, as in the other readers, so a reused record keeps nothing from
// an earlier answer.
void from_json(const Json& j, PermissionsProperties& v) {
  v = {};
  Object(j);
  Get(j, "actions", v.Actions);
  Get(j, "notActions", v.NotActions);
}
// Only the permissions are written, and each of those becomes {}, so two permissions give [{},{}].
// Description and role name are read but never sent back.
void to_json(Json& j, const RoleDefinitionProperties& v) {
  j = Json::object();
  Put(j, "permissions", v.Permissions);
}
void from_json(const Json& j, RoleDefinitionProperties& v) {
  v = {};
  Object(j);
  Get(j, "description", v.Description);
  Get(j, "permissions", v.Permissions);
  Get(j, "roleName", v.RoleName);
}
void to_json(Json& j, const RoleDefinition& v) {
  j = Json::object();
  Put(j, "properties", v.RoleDefinitionProperties);
}
void from_json(const Json& j, RoleDefinition& v) {
  v = {};
  Object(j);
  Get(j, "properties", v.RoleDefinitionProperties);
  Get(j, "id", v.ID);
  Get(j, "name", v.Name);
  Get(j, "type", v.Type);
}
void to_json(Json& j, const RoleDefinitionListResult&) { j = Json::object(); }
void from_json(const Json& j, RoleDefinitionListResult& v) {
  v = {};
  Object(j);
  Get(j, "value", v.Value);
  Get(j, "nextLink", v.NextLink);
}
// Writes five of the ten fields that are read: the creation details and the scope are left out.
void to_json(Json& j, const RoleAssignmentProperties& v) {
  j = Json::object();
  Put(j, "principalId", v.PrincipalID);
  Put(j, "principalTenantId", v.PrincipalTenantID);
  Put(j, "roleDefinitionId", v.RoleDefinitionID);
  Put(j, "userAuthenticationType", v.UserAuthenticationType);
  Put(j, "userEmailAddress", v.UserEmailAddress);
}
void from_json(const Json& j, RoleAssignmentProperties& v) {
  v = {};
  Object(j);
  Get(j, "createdOn", v.CreatedOn);
  Get(j, "createdByPrincipalTenantId", v.CreatedByPrincipalTenantID);
  Get(j, "createdByPrincipalId", v.CreatedByPrincipalID);
  Get(j, "createdByUserEmailAddress", v.CreatedByUserEmailAddress);
  Get(j, "principalId", v.PrincipalID);
  Get(j, "principalTenantId", v.PrincipalTenantID);
  Get(j, "roleDefinitionId", v.RoleDefinitionID);
  Get(j, "scope", v.Scope);
  Get(j, "userAuthenticationType", v.UserAuthenticationType);
  Get(j, "userEmailAddress", v.UserEmailAddress);
}
void to_json(Json& j, const RoleAssignment& v) {
  j = Json::object();
  Put(j, "properties", v.RoleAssignmentProperties);
}
void from_json(const Json& j, RoleAssignment& v) {
  v = {};
  Object(j);
  Get(j, "properties", v.RoleAssignmentProperties);
  Get(j, "id", v.ID);
  Get(j, "name", v.Name);
  Get(j, "type", v.Type);
}
void to_json(Json& j, const RoleAssignmentListResult&) { j = Json::object(); }
void from_json(const Json& j, RoleAssignmentListResult& v) {
  v = {};
  Object(j);
  Get(j, "value", v.Value);
  Get(j, "nextLink", v.NextLink);
}

::tq::azure::BaseClient BaseClient::Settings() const {
  ::tq::azure::BaseClient c = Client;
  // Applied at every call, so a BaseURI or Authorizer assigned after construction takes effect on
  // the next request.
  c.base_uri = BaseURI;
  c.authorizer = Authorizer;
  return c;
}

BaseClient NewWithBaseURI(std::string base_uri, std::string subscription_id) {
  BaseClient b;
  // Must come before the move below, which leaves base_uri without a dependable value.
  b.Client = ::tq::azure::NewBaseClient(base_uri, nullptr, "billing", "2020-05-01-preview");
  b.BaseURI = std::move(base_uri);
  b.SubscriptionID = std::move(subscription_id);
  return b;
}

std::vector<RoleDefinition> RoleDefinitionListResultPage::Values() const {
  return result_.Value.value_or(std::vector<RoleDefinition>{});
}

// Works on a copy and stores it only at the end, so a failed fetch leaves the page on its current
// result. Results that are empty but have a next link are skipped: [] with link B leads straight
// on to B.
Result<void> RoleDefinitionListResultPage::NextWithContext(const Context& ctx) {
  if (!fn_) return Ok();
  RoleDefinitionListResult cur = result_;
  for (;;) {
    TQ_ASSIGN_OR_RETURN(RoleDefinitionListResult next, fn_(ctx, cur));
    bool more = next.NextLink && !next.NextLink->empty() && next.IsEmpty();
    // cur holds the link that was just followed. An empty result naming it again would make this
    // loop fetch the same address forever.
    if (more && next.NextLink == cur.NextLink) {
      return Errorf("{}#listByInvoiceSectionNextResults: the service repeated the next link {:?}",
                    kDefs, *next.NextLink);
    }
    cur = std::move(next);
    if (!more) break;
  }
  result_ = std::move(cur);
  return Ok();
}

Result<RoleDefinitionListResultPage> RoleDefinitionsClient::ListByInvoiceSection(
    const Context& ctx, std::string_view billing_account, std::string_view billing_profile,
    std::string_view invoice_section) const {
  Call call = NewCall(
      std::string(kDefs), "ListByInvoiceSection", "GET",
      SectionPath(billing_account, billing_profile, invoice_section, "billingRoleDefinitions"));
  // The version is set by hand because it differs by operation: 2020-05-01 here,
  // 2019-10-01-preview for role assignments.
  call.no_api_version = true;
  call.query["api-version"] = {"2020-05-01"};
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  TQ_ASSIGN_OR_RETURN(RoleDefinitionListResult first,
                      Decode<RoleDefinitionListResult>(r, call, "Failure responding to request"));
  // The page can outlive this client, so its fetcher captures a copy. Later changes to this
  // client's address or authorizer do not reach the page.
  RoleDefinitionsClient self = *this;
  RoleDefinitionListResultPage page(
      [self](const Context& c, const RoleDefinitionListResult& cur) {
        return self.listByInvoiceSectionNextResults(c, cur);
      },
      std::move(first));
  // NotDone looks only at whether the current result is empty, so an empty first result with a
  // next link would end a caller's loop before any data was seen.
  if (page.Response().IsEmpty() && page.Response().NextLink && !page.Response().NextLink->empty()) {
    TQ_TRY(page.NextWithContext(ctx));
  }
  return page;
}

Result<RoleDefinitionListResult> RoleDefinitionsClient::listByInvoiceSectionNextResults(
    const Context& ctx, const RoleDefinitionListResult& current) const {
  // This empty result is what ends paging: it has no values, so NotDone turns false.
  if (!current.NextLink || current.NextLink->empty()) return RoleDefinitionListResult{};
  // The link is a complete address; the token goes only to the service's host.
  Call call = ::tq::azure::AbsoluteCall(std::string(kDefs), "listByInvoiceSectionNextResults",
                                        *current.NextLink);
  call.content_type = "application/json";
  call.content_type_without_body = true;
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  return Decode<RoleDefinitionListResult>(r, call, "Failure responding to next results request");
}

Result<RoleAssignmentListResult> RoleAssignmentsClient::AddByInvoiceSectionName(
    const Context& ctx, std::string_view billing_account, std::string_view billing_profile,
    std::string_view invoice_section, const RoleAssignmentCreateProperties& properties) const {
  // Both 200 and 201 count as success here; for the list calls, which name no statuses, 201 is an
  // error.
  Call call = NewCall(
      "billing.RoleAssignmentsClient", "AddByInvoiceSectionName", "POST",
      SectionPath(billing_account, billing_profile, invoice_section, "createBillingRoleAssignment"),
      {200, 201});
  call.no_api_version = true;
  call.query["api-version"] = {"2019-10-01-preview"};
  call.body = Json(RoleAssignmentCreatePayload{properties}).dump();
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  return Decode<RoleAssignmentListResult>(r, call, "Failure responding to request");
}

Result<RoleAssignmentListResult> RoleAssignmentsClient::ListByInvoiceSection(
    const Context& ctx, std::string_view billing_account, std::string_view billing_profile,
    std::string_view invoice_section) const {
  // Any next link in the answer is handed to the caller in the result and not followed.
  Call call = NewCall(
      "billing.RoleAssignmentsClient", "ListByInvoiceSection", "GET",
      SectionPath(billing_account, billing_profile, invoice_section, "billingRoleAssignments"));
  call.no_api_version = true;
  call.query["api-version"] = {"2019-10-01-preview"};
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  return Decode<RoleAssignmentListResult>(r, call, "Failure responding to request");
}

}  // namespace tq::utils::cloud::azure::billing
