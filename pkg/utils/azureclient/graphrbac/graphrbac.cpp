/*
 * Sends AD Graph requests for applications and service principals, with the tenant as the first
 * path segment. Each method builds a call with its path and, where needed, a body, filter or
 * expected status, and passes it to SendJson with the client made in the constructor. List answers
 * go through one shared helper that unwraps their "value" array. The classes stay private to this
 * file, and callers reach them through the two factory functions at the end.
 */
#include "pkg/utils/azureclient/graphrbac/graphrbac.h"

namespace tq::utils::azureclient::graphrbac {
namespace {

using ::tq::azure::BaseClient;
using ::tq::azure::Call;
using ::tq::azure::NewCall;
using ::tq::azure::PathJoin;
using ::tq::azure::SendJson;

// Copies the items out of a list answer. An answer that is not an object, or whose "value" is
// missing or not an array, gives an empty list and not an error.
std::vector<Json> Values(const Json& page) {
  std::vector<Json> out;
  if (page.is_object() && page.contains("value") && page["value"].is_array()) {
    for (const Json& v : page["value"]) out.push_back(v);
  }
  return out;
}

// Keeps the tenant and a ready client; the methods change neither, as each builds its own Call.
class Applications : public ApplicationsClient {
 public:
  Applications(std::string_view tenant, AuthorizerPtr a)
      : tenant_(tenant), c_(NewGraphClient(std::move(a), "graphrbac")) {}
  Result<Json> Create(const Context& ctx, const Json& p) override {
    // The last argument lists the expected status, 201 here because a create answers with the new
    // object.
    Call call = NewCall("graphrbac.ApplicationsClient", "Create", "POST",
                        PathJoin({tenant_, "applications"}), {201});
    call.body = p.dump();
    return SendJson(ctx, c_, call);
  }
  Result<void> Delete(const Context& ctx, std::string_view id) override {
    // Success is 204 with no content, so the JSON result is dropped and only an error is passed
    // on.
    TQ_TRY(SendJson(ctx, c_,
                    NewCall("graphrbac.ApplicationsClient", "Delete", "DELETE",
                            PathJoin({tenant_, "applications", id}), {204})));
    return Ok();
  }
  // Resolves an application ID to the object ID of its service principal in a single GET.
  Result<std::string> GetServicePrincipalsIDByAppID(const Context& ctx,
                                                    std::string_view app_id) override {
    TQ_ASSIGN_OR_RETURN(
        Json doc,
        SendJson(ctx, c_,
                 NewCall("graphrbac.ApplicationsClient", "GetServicePrincipalsIDByAppID", "GET",
                         PathJoin({tenant_, "servicePrincipalsByAppId", app_id, "objectId"}))));
    // An answer without a string "value" gives an empty ID and not an error, so callers should
    // check for empty.
    return Str(doc, "value");
  }
  Result<std::vector<Json>> List(const Context& ctx, std::string_view filter) override {
    Call call =
        NewCall("graphrbac.ApplicationsClient", "List", "GET", PathJoin({tenant_, "applications"}));
    // An empty filter leaves the parameter out altogether. A filter is passed on as given, so
    // values inside it must already be quoted, for example with ODataQuote.
    if (!filter.empty()) call.query["$filter"] = {std::string(filter)};
    TQ_ASSIGN_OR_RETURN(Json page, SendJson(ctx, c_, call));
    return Values(page);
  }
  Result<std::vector<Json>> ListPasswordCredentials(const Context& ctx,
                                                    std::string_view id) override {
    TQ_ASSIGN_OR_RETURN(
        Json page,
        SendJson(ctx, c_,
                 NewCall("graphrbac.ApplicationsClient", "ListPasswordCredentials", "GET",
                         PathJoin({tenant_, "applications", id, "passwordCredentials"}))));
    return Values(page);
  }
  // Sends the credentials as one complete list, in the same "value" shape that
  // ListPasswordCredentials reads. To keep existing entries, list them first and include them in
  // creds.
  Result<void> UpdatePasswordCredentials(const Context& ctx, std::string_view id,
                                         const std::vector<Json>& creds) override {
    Call call = NewCall("graphrbac.ApplicationsClient", "UpdatePasswordCredentials", "PATCH",
                        PathJoin({tenant_, "applications", id, "passwordCredentials"}), {204});
    // The inner pair makes an object with one key; an empty vector is sent as {"value":[]}.
    call.body = Json{{"value", creds}}.dump();
    TQ_TRY(SendJson(ctx, c_, call));
    return Ok();
  }

 private:
  std::string tenant_;
  BaseClient c_;
};

// Follows the same pattern as Applications under the "servicePrincipals" path, with its own client
// and tenant copy.
class ServicePrincipals : public ServicePrincipalClient {
 public:
  ServicePrincipals(std::string_view tenant, AuthorizerPtr a)
      : tenant_(tenant), c_(NewGraphClient(std::move(a), "graphrbac")) {}
  Result<Json> Create(const Context& ctx, const Json& p) override {
    Call call = NewCall("graphrbac.ServicePrincipalsClient", "Create", "POST",
                        PathJoin({tenant_, "servicePrincipals"}), {201});
    call.body = p.dump();
    return SendJson(ctx, c_, call);
  }
  // The id is the last path segment, and as with applications only 204 is listed as success.
  Result<void> Delete(const Context& ctx, std::string_view id) override {
    TQ_TRY(SendJson(ctx, c_,
                    NewCall("graphrbac.ServicePrincipalsClient", "Delete", "DELETE",
                            PathJoin({tenant_, "servicePrincipals", id}), {204})));
    return Ok();
  }
  Result<std::vector<Json>> List(const Context& ctx, std::string_view filter) override {
    Call call = NewCall("graphrbac.ServicePrincipalsClient", "List", "GET",
                        PathJoin({tenant_, "servicePrincipals"}));
    // Without a filter the request asks for service principals of the whole tenant.
    if (!filter.empty()) call.query["$filter"] = {std::string(filter)};
    TQ_ASSIGN_OR_RETURN(Json page, SendJson(ctx, c_, call));
    return Values(page);
  }

 private:
  std::string tenant_;
  BaseClient c_;
};

}  // namespace

// The tenant is copied into the object, so the caller's text need not outlive this call; the
// authorizer is moved in.
std::unique_ptr<ApplicationsClient> NewApplicationsClient(std::string_view tenant_id,
                                                          AuthorizerPtr authorizer) {
  return std::make_unique<Applications>(tenant_id, std::move(authorizer));
}
// Independent of any applications client: the two share no state, even for the same tenant.
std::unique_ptr<ServicePrincipalClient> NewServicePrincipalsClient(std::string_view tenant_id,
                                                                   AuthorizerPtr authorizer) {
  return std::make_unique<ServicePrincipals>(tenant_id, std::move(authorizer));
}

}  // namespace tq::utils::azureclient::graphrbac
