/*
 * Talks to the directory service of one tenant: it adds and lists group members, lists service
 * principals page by page, and adds and lists app role assignments. The paths built here start
 * with the tenant id, and requests go out with Settings, which lays the caller's current address
 * and authorizer over the shared client settings. The adding calls return the raw response, while
 * the listing calls read the JSON body. A service principal page keeps a copy of its client and
 * moves on through ListNext, which takes a full address or a path relative to the tenant.
 */
#include "pkg/utils/cloud/azure/sdk-forks/graphrbac/client.h"

#include <exception>

#include "lib/azure/environment.h"

namespace tq::utils::cloud::azure::graphrbac {
namespace {

using ::tq::azure::Call;
using ::tq::azure::DetailedError;
using ::tq::azure::NewCall;
using ::tq::azure::PathJoin;

constexpr std::string_view kSP = "graphrbac.ServicePrincipalsClient";

// The answer's body read as a record; a body of another shape is a
// failure to respond.
template <class T>
Result<T> Decode(const http::Response& r, const Call& call) {
  try {
    return Json::parse(r.body.empty() ? std::string("{}") : r.body).get<T>();
  } catch (const std::exception& e) {
    return DetailedError(call.client, call.op, "Failure responding to request", r.status,
                         Error(e.what()));
  }
}

// The accepted statuses come from the caller because they differ: 200 and 204 for a group member,
// 200 and 201 for a role assignment.
Call Post(std::string_view client, std::string op, std::string path, const Json& body,
          std::vector<int> accepted) {
  Call call =
      NewCall(std::string(client), std::move(op), "POST", std::move(path), std::move(accepted));
  call.body = body.dump();
  return call;
}

bool IsAbsolute(std::string_view link) {
  auto scheme = link.find("://");
  return scheme != std::string_view::npos && link.find_first_of("/?") > scheme;
}

}  // namespace

::tq::azure::BaseClient BaseClient::Settings() const {
  ::tq::azure::BaseClient c = Client;
  // Read at every call, so values assigned after construction are the ones used.
  c.base_uri = BaseURI;
  c.authorizer = Authorizer;
  return c;
}

BaseClient NewWithBaseURI(std::string base_uri, std::string tenant_id) {
  BaseClient b;
  b.Client = ::tq::azure::NewBaseClient(base_uri, nullptr, "graphrbac", "1.6");
  // Directory calls name a tenant and no subscription, so there is nowhere to register a resource
  // provider.
  b.Client.register_providers = false;
  b.BaseURI = std::move(base_uri);
  b.TenantID = std::move(tenant_id);
  return b;
}

std::vector<ServicePrincipal> ServicePrincipalListResultPage::Values() const {
  return result_.Value.value_or(std::vector<ServicePrincipal>{});
}

// Moves to the next result that has values, or to the last one. The page changes only after every
// fetch has succeeded, so an error leaves it where it was.
Result<void> ServicePrincipalListResultPage::NextWithContext(const Context& ctx) {
  if (!fn_) return Ok();
  ServicePrincipalListResult cur = result_;
  for (;;) {
    TQ_ASSIGN_OR_RETURN(ServicePrincipalListResult next, fn_(ctx, cur));
    bool more = next.OdataNextLink && !next.OdataNextLink->empty() && next.IsEmpty();
    // An empty result that repeats the link just followed would otherwise keep this loop running
    // without end.
    if (more && next.OdataNextLink == cur.OdataNextLink) {
      return Errorf("{}#ListNext: the service repeated the next link {:?}", kSP,
                    *next.OdataNextLink);
    }
    cur = std::move(next);
    if (!more) break;
  }
  result_ = std::move(cur);
  return Ok();
}

Result<http::Response> GroupsClient::AddMember(const Context& ctx, std::string_view group_object_id,
                                               const GroupAddMemberParameters& parameters) const {
  // Checked before anything is sent, so a missing URL costs no request.
  if (!parameters.URL) {
    return Error(
        "graphrbac.GroupsClient#AddMember: Invalid input: autorest/validation: validation failed: "
        "parameter=parameters.URL constraint=Null value=<nil> details: value can not be null; "
        "required parameter");
  }
  Call call = Post("graphrbac.GroupsClient", "AddMember",
                   PathJoin({TenantID, "groups", group_object_id}) + "/$links/members",
                   Json(parameters), {200, 204});
  return ::tq::azure::Send(ctx, Settings(), call);
}

// Reads leniently: JSON without a "value" array gives an empty list, and entries without a text
// "url" are skipped, so {"value":[{"url":"a"},{"x":1}]} gives just "a". One request is made and no
// next link is followed.
Result<std::vector<std::string>> GroupsClient::GetMemberLinks(
    const Context& ctx, std::string_view group_object_id) const {
  Call call = NewCall("graphrbac.GroupsClient", "GetMemberLinks", "GET",
                      PathJoin({TenantID, "groups", group_object_id}) + "/$links/members");
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  // The false makes a parse failure yield a discarded value instead of an exception; the else
  // branch below tests for it.
  Json doc = Json::parse(r.body.empty() ? std::string("{}") : r.body, nullptr, false);
  std::vector<std::string> out;
  if (doc.is_object() && doc.contains("value") && doc["value"].is_array()) {
    for (const Json& link : doc["value"]) {
      if (link.is_object() && link.contains("url") && link["url"].is_string()) {
        out.push_back(link["url"].get<std::string>());
      }
    }
  } else if (doc.is_discarded()) {
    return DetailedError(call.client, call.op, "Failure responding to request", r.status,
                         Error("the answer is not JSON"));
  }
  return out;
}

Result<ServicePrincipalListResultPage> ServicePrincipalsClient::List(
    const Context& ctx, std::string_view filter) const {
  Call call = NewCall(std::string(kSP), "List", "GET", PathJoin({TenantID, "servicePrincipals"}));
  // Without a filter the parameter is left out entirely, which lists the tenant's service
  // principals unfiltered.
  if (!filter.empty()) call.query["$filter"] = {std::string(filter)};
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  TQ_ASSIGN_OR_RETURN(ServicePrincipalListResult first,
                      Decode<ServicePrincipalListResult>(r, call));
  // Copied into the page's fetcher, so the page stays usable after this client is gone.
  ServicePrincipalsClient self = *this;
  ServicePrincipalListResultPage page(
      [self](const Context& c,
             const ServicePrincipalListResult& cur) -> Result<ServicePrincipalListResult> {
        if (!cur.OdataNextLink || cur.OdataNextLink->empty()) return ServicePrincipalListResult{};
        return self.ListNext(c, *cur.OdataNextLink);
      },
      std::move(first));
  // An empty first result with a next link would make the page look finished, so it is moved on
  // before the caller sees it.
  if (page.Response().IsEmpty() && page.Response().OdataNextLink &&
      !page.Response().OdataNextLink->empty()) {
    TQ_TRY(page.NextWithContext(ctx));
  }
  return page;
}

Result<ServicePrincipalListResult> ServicePrincipalsClient::ListNext(
    const Context& ctx, std::string_view next_link) const {
  Call call;
  if (IsAbsolute(next_link)) {
    // Only a link on the service's own host gets the token.
    if (!::tq::azure::SameHost(BaseURI, next_link)) {
      // The status is 0 because no request was made.
      return DetailedError(std::string(kSP), "ListNext", "Failure preparing request", 0,
                           Errorf("the next link is on another host than {}", BaseURI));
    }
    std::string url(next_link);
    // A full address bypasses the path building, so the version is added here: "?api-version=1.6"
    // when the link has no query, "&api-version=1.6" when it already has one.
    url += (url.find('?') == std::string::npos ? "?" : "&") + std::string("api-version=1.6");
    call = ::tq::azure::AbsoluteCall(std::string(kSP), "ListNext", url);
  } else {
    // A relative link is appended as it stands, since it may bring its own query.
    call = NewCall(std::string(kSP), "ListNext", "GET",
                   PathJoin({TenantID}) + "/" + std::string(next_link));
  }
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  return Decode<ServicePrincipalListResult>(r, call);
}

// The response is returned unread, so a caller who wants the created assignment parses the body.
Result<http::Response> ServicePrincipalsClient::AddAppRoleAssignment(
    const Context& ctx, std::string_view object_id,
    const ServicePrincipalAddRoleAssignmentParameters& parameters) const {
  Call call = Post(kSP, "AddAppRoleAssignment",
                   PathJoin({TenantID, "servicePrincipals", object_id, "appRoleAssignments"}),
                   Json(parameters), {200, 201});
  return ::tq::azure::Send(ctx, Settings(), call);
}

// Reads the appRoleAssignedTo collection, whereas AddAppRoleAssignment posts to
// appRoleAssignments. A single request is made, and its answer is returned as decoded.
Result<AppRoleAssignmentsListResult> ServicePrincipalsClient::ListAppRoleAssignments(
    const Context& ctx, std::string_view object_id) const {
  Call call = NewCall(std::string(kSP), "ListAppRoleAssignments", "GET",
                      PathJoin({TenantID, "servicePrincipals", object_id, "appRoleAssignedTo"}),
                      {200, 201});
  TQ_ASSIGN_OR_RETURN(http::Response r, ::tq::azure::Send(ctx, Settings(), call));
  return Decode<AppRoleAssignmentsListResult>(r, call);
}

}  // namespace tq::utils::cloud::azure::graphrbac
