/*
 * Implements clients for Azure role assignments and role definitions on top of the shared ARM
 * client. Methods that take a scope or id first pass it through ScopePath and return its error
 * before anything is sent. They then build a Call, add a filter if there is one, and send it with
 * SendJson for a single reply or with ListAll for a vector of items. Creating a missing assignment
 * and removing all assignments of a role are built from these simpler calls. The two factories at
 * the end return the classes behind their interfaces.
 */
#include "pkg/utils/azureclient/authorization/authorization.h"

#include <fmt/format.h>

#include "pkg/utils/random/random.h"

namespace tq::utils::azureclient::authorization {
namespace {

using ::tq::azure::BaseClient;
using ::tq::azure::Call;
using ::tq::azure::NewCall;
using ::tq::azure::PathJoin;

constexpr char kRA[] = "authorization.RoleAssignmentsClient";
constexpr char kRD[] = "authorization.RoleDefinitionsClient";

// An empty filter leaves the parameter out of the query altogether, so callers can pass "" to list
// without a condition.
void Filter(Call& c, std::string_view filter) {
  if (!filter.empty()) c.query["$filter"] = {std::string(filter)};
}

// Role assignments bind a principal to a role at a scope. Most methods work on the scope they are
// given; sub_ is used by the lists that cover the subscription, a group or a resource.
class RoleAssignments : public RoleAssignmentsClient {
 public:
  RoleAssignments(std::string_view sub, AuthorizerPtr auth)
      : sub_(sub),
        c_(NewArmClient(sub, std::move(auth), "authorization",
                        std::string(kRoleAssignmentsApiVersion))) {}

  // The caller chooses the name, which becomes the last part of the path. Azure expects a GUID
  // there.
  Result<Json> Create(const Context& ctx, std::string_view scope, std::string_view name,
                      std::string_view role_definition_id, std::string_view principal_id) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    Call call =
        NewCall(kRA, "Create", "PUT",
                s + "/providers/Microsoft.Authorization/roleAssignments" + PathJoin({name}), {201});
    Json props = Json::object();
    // An empty id is left out of the body instead of being sent as an empty string, so the service
    // sees the property as missing.
    if (!role_definition_id.empty()) props["roleDefinitionId"] = role_definition_id;
    if (!principal_id.empty()) props["principalId"] = principal_id;
    call.body = Json{{"properties", props}}.dump();
    return ::tq::azure::SendJson(ctx, c_, call);
  }

  // Returns true only if this call created the assignment and false if it was there already. Other
  // failures come back as errors that name the scope.
  Result<bool> CreateRoleIfNotExistWithRetry(const Context& ctx, std::string_view scope,
                                             std::string_view role_definition_id,
                                             std::string_view principal_id) override {
    // The principal id is placed inside a quoted OData literal, so it has to go through ODataQuote
    // first.
    std::string filter = fmt::format("principalId eq '{}'", ODataQuote(principal_id));
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    Call call = NewCall(kRA, "ListForScope", "GET",
                        s + "/providers/Microsoft.Authorization/roleAssignments");
    Filter(call, filter);
    auto all = ::tq::azure::ListAll(ctx, c_, call);
    if (!all) {
      return all.error().Wrap(
          fmt::format("unable to process role assignment results for scope {}", scope));
    }
    for (const Json& a : *all) {
      if (!a.contains("properties")) continue;
      // The filter only narrows the list to the principal, so role and scope are compared here. An
      // assignment inherited from /subscriptions/s does not match the scope
      // /subscriptions/s/resourceGroups/g, and a new one is created. The comparison is exact, so
      // ids that differ only in case don't match either; the create call then decides.
      if (Str(a, "properties", "roleDefinitionId") == role_definition_id &&
          Str(a, "properties", "scope") == scope) {
        return false;
      }
    }
    // A new random name is drawn for each attempt, so it can't be used to find the assignment
    // again later.
    TQ_ASSIGN_OR_RETURN(std::string name, random::RandomUUID());
    auto created = Create(ctx, scope, name, role_definition_id, principal_id);
    if (created) return true;
    // Covers an assignment that the list did not match, or that someone else created between the
    // list and the PUT. The wanted state exists, so this is not an error.
    if (created.error().Text().find("RoleAssignmentExists") != std::string::npos) return false;
    return created.error().Wrap(
        fmt::format("unable to create role assignment for scope {}", scope));
  }

  // 204 is listed beside 200 because ARM answers that when the assignment is already gone, so a
  // repeated delete succeeds.
  Result<Json> Delete(const Context& ctx, std::string_view scope, std::string_view name) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    return ::tq::azure::SendJson(
        ctx, c_,
        NewCall(kRA, "Delete", "DELETE",
                s + "/providers/Microsoft.Authorization/roleAssignments" + PathJoin({name}),
                {200, 204}));
  }

  // The id is the full path of an assignment, as found in the "id" field of a listed one, so
  // nothing is appended to it.
  Result<Json> DeleteByID(const Context& ctx, std::string_view id) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(id));
    return ::tq::azure::SendJson(ctx, c_, NewCall(kRA, "DeleteByID", "DELETE", s, {200, 204}));
  }

  Result<std::vector<Json>> ListComplete(const Context& ctx, std::string_view filter) override {
    Call call = NewCall(
        kRA, "List", "GET",
        PathJoin({"subscriptions", sub_}) + "/providers/Microsoft.Authorization/roleAssignments");
    Filter(call, filter);
    return ::tq::azure::ListAll(ctx, c_, call);
  }

  Result<std::vector<Json>> ListForResource(const Context& ctx, std::string_view group,
                                            std::string_view ns, std::string_view parent,
                                            std::string_view type, std::string_view name,
                                            std::string_view filter) override {
    std::string path = PathJoin({"subscriptions", sub_, "resourcegroups", group, "providers", ns});
    // The check for empty avoids a double slash in the path.
    if (!parent.empty()) path += "/" + std::string(parent);  // a path of its own, sent as given
    // Type is appended like parent, without PathJoin. With the namespace Microsoft.Network, parent
    // virtualNetworks/vnet, type subnets and name a, the resource part reads
    // Microsoft.Network/virtualNetworks/vnet/subnets/a.
    path += "/" + std::string(type) + PathJoin({name}) +
            "/providers/Microsoft.Authorization/roleAssignments";
    Call call = NewCall(kRA, "ListForResource", "GET", path);
    Filter(call, filter);
    return ::tq::azure::ListAll(ctx, c_, call);
  }

  Result<std::vector<Json>> ListForResourceGroup(const Context& ctx, std::string_view group,
                                                 std::string_view filter) override {
    Call call = NewCall(kRA, "ListForResourceGroup", "GET",
                        PathJoin({"subscriptions", sub_, "resourceGroups", group}) +
                            "/providers/Microsoft.Authorization/roleAssignments");
    Filter(call, filter);
    return ::tq::azure::ListAll(ctx, c_, call);
  }

  // Returns the service's reply as it is, unlike the other lists. CreateRoleIfNotExistWithRetry
  // therefore sends its own call through ListAll instead of using this method.
  Result<Json> ListForScope(const Context& ctx, std::string_view scope,
                            std::string_view filter) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    Call call = NewCall(kRA, "ListForScope", "GET",
                        s + "/providers/Microsoft.Authorization/roleAssignments");
    Filter(call, filter);
    return ::tq::azure::SendJson(ctx, c_, call);
  }

  // Deletes the subscription's assignments whose role definition has the given name, and returns
  // how many. It stops at the first error; deletions made up to then stay in effect and their
  // count is not reported. A later call lists afresh and goes on with what is left.
  Result<int> RemoveAllRoleAssignments(const Context& ctx, std::string_view def_name) override {
    TQ_ASSIGN_OR_RETURN(auto all, ListComplete(ctx, ""));
    int count = 0;
    for (const Json& a : all) {
      std::string def_id = Str(a, "properties", "roleDefinitionId");
      // An assignment without a role definition id can't match and is skipped, while an id that
      // doesn't parse ends the whole run with an error.
      if (def_id.empty()) continue;
      auto parsed = ParseRoleDefinitionName(def_id);
      if (!parsed) return parsed.error();
      // def_name is compared with the last part of the definition's id, not with the role's
      // display name. GetRoleIDByDisplayName turns one into the other.
      if (*parsed != def_name) continue;
      auto del = DeleteByID(ctx, Str(a, "id"));
      if (!del) return del.error();
      ++count;
    }
    return count;
  }

 private:
  std::string sub_;
  BaseClient c_;
};

class RoleDefinitions : public RoleDefinitionsClient {
 public:
  RoleDefinitions(std::string_view sub, AuthorizerPtr auth)
      : sub_(sub),
        c_(NewArmClient(sub, std::move(auth), "authorization",
                        std::string(kRoleDefinitionsApiVersion))) {}

  // The definition is sent exactly as given, so the caller must supply the complete body.
  Result<Json> CreateOrUpdate(const Context& ctx, std::string_view scope, std::string_view id,
                              const Json& definition) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    Call call =
        NewCall(kRD, "CreateOrUpdate", "PUT",
                s + "/providers/Microsoft.Authorization/roleDefinitions" + PathJoin({id}), {201});
    call.body = definition.dump();
    return ::tq::azure::SendJson(ctx, c_, call);
  }

  Result<Json> Delete(const Context& ctx, std::string_view scope, std::string_view id) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    return ::tq::azure::SendJson(
        ctx, c_,
        NewCall(kRD, "Delete", "DELETE",
                s + "/providers/Microsoft.Authorization/roleDefinitions" + PathJoin({id}),
                {200, 204}));
  }

  // Finds the name of a role definition from its display name within this subscription. No match
  // is a normal result with found set to false, while two or more are an error because the choice
  // would be ambiguous.
  Result<RoleLookup> GetRoleIDByDisplayName(const Context& ctx,
                                            std::string_view display_name) override {
    TQ_ASSIGN_OR_RETURN(auto all,
                        ListComplete(ctx, "/subscriptions/" + sub_,
                                     fmt::format("roleName eq '{}'", ODataQuote(display_name))));
    if (all.size() >= 2) {
      return Errorf("expected to find at most 1 role with display name {:?}, but found {} roles",
                    display_name, all.size());
    }
    RoleLookup out;
    // At most one element is left at this point, so back() is the only match. A match without a
    // name counts as not found.
    if (!all.empty()) out.name = Str(all.back(), "name");
    out.found = !out.name.empty();
    return out;
  }

  // Gives the same result as ListComplete, so callers of either method get the items as a vector.
  Result<std::vector<Json>> List(const Context& ctx, std::string_view scope,
                                 std::string_view filter) override {
    return ListComplete(ctx, scope, filter);
  }

  Result<std::vector<Json>> ListComplete(const Context& ctx, std::string_view scope,
                                         std::string_view filter) override {
    TQ_ASSIGN_OR_RETURN(std::string s, ScopePath(scope));
    Call call =
        NewCall(kRD, "List", "GET", s + "/providers/Microsoft.Authorization/roleDefinitions");
    Filter(call, filter);
    return ::tq::azure::ListAll(ctx, c_, call);
  }

 private:
  std::string sub_;
  BaseClient c_;
};

}  // namespace

// Takes the text after the separator as the name. The separator must occur exactly once: the
// second search starts one character after the first hit, and finding another is an error just
// like finding none. An id that ends with the separator gives an empty name, not an error.
Result<std::string> ParseRoleDefinitionName(std::string_view id) {
  size_t at = id.find(kRoleDefinitionsSeparator);
  if (at == std::string_view::npos ||
      id.find(kRoleDefinitionsSeparator, at + 1) != std::string_view::npos) {
    // The doubled braces print as single ones, so the message shows {scope} and {name} literally
    // around the separator.
    return Errorf(
        "expected Role Definition ID to be in the format `{{scope}}{}{{name}}` but got {:?}",
        kRoleDefinitionsSeparator, id);
  }
  return std::string(id.substr(at + kRoleDefinitionsSeparator.size()));
}

// The caller owns the returned client. The authorizer is moved on into the ARM client that the
// object holds.
std::unique_ptr<RoleAssignmentsClient> NewRoleAssignmentsClient(std::string_view subscription_id,
                                                                AuthorizerPtr authorizer) {
  return std::make_unique<RoleAssignments>(subscription_id, std::move(authorizer));
}

std::unique_ptr<RoleDefinitionsClient> NewRoleDefinitionsClient(std::string_view subscription_id,
                                                                AuthorizerPtr authorizer) {
  return std::make_unique<RoleDefinitions>(subscription_id, std::move(authorizer));
}

}  // namespace tq::utils::azureclient::authorization
