// Role assignments (2018-09-01-preview) and role definitions of a
// subscription. Role definitions are sent at 2018-01-01-preview: the
// service's published models have no 2018-09-01-preview role definitions.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/azureclient/base.h"

namespace tq::utils::azureclient::authorization {

// This version goes with role assignment calls only; role definitions have their own constant
// below, so the two can move independently.
inline constexpr std::string_view kRoleAssignmentsApiVersion = "2018-09-01-preview";
inline constexpr std::string_view kRoleDefinitionsApiVersion = "2018-01-01-preview";
// Both slashes belong to the separator, so the text right after a match starts with the GUID
// itself, with nothing left to trim in front of it.
inline constexpr std::string_view kRoleDefinitionsSeparator =
    "/providers/Microsoft.Authorization/roleDefinitions/";

// The GUID after "/providers/Microsoft.Authorization/roleDefinitions/".
Result<std::string> ParseRoleDefinitionName(std::string_view id);

// Callers hold this interface and get an instance from NewRoleAssignmentsClient, so a fake can
// stand in for it without any HTTP.
class RoleAssignmentsClient {
 public:
  virtual ~RoleAssignmentsClient() = default;
  // The name is the assignment's own last path segment, while role_definition_id is a full
  // resource ID. The request test passes "ra-1" for the first and
  // "/subscriptions/sub-1/providers/Microsoft.Authorization/roleDefinitions/def-1" for the second.
  virtual Result<Json> Create(const Context& ctx, std::string_view scope, std::string_view name,
                              std::string_view role_definition_id,
                              std::string_view principal_id) = 0;
  // (created, error): nothing is sent when the principal holds the role on
  // the scope; an answer that the assignment exists is not an error.
  virtual Result<bool> CreateRoleIfNotExistWithRetry(const Context& ctx, std::string_view scope,
                                                     std::string_view role_definition_id,
                                                     std::string_view principal_id) = 0;
  // Takes the scope and the assignment's short name separately, for callers that know both.
  virtual Result<Json> Delete(const Context& ctx, std::string_view scope,
                              std::string_view name) = 0;
  // Takes the full ID in one piece: the scope followed by
  // "/providers/Microsoft.Authorization/roleAssignments/" and the name, as the service reports it
  // for an existing assignment.
  virtual Result<Json> DeleteByID(const Context& ctx, std::string_view id) = 0;
  // Every assignment of the subscription, all pages.
  virtual Result<std::vector<Json>> ListComplete(const Context& ctx, std::string_view filter) = 0;
  // A resource directly under its provider has no parent, so parent_path is then empty: network
  // "net-1" is namespace "Microsoft.Network", type "virtualNetworks" and an empty parent.
  virtual Result<std::vector<Json>> ListForResource(const Context& ctx, std::string_view group,
                                                    std::string_view provider_namespace,
                                                    std::string_view parent_path,
                                                    std::string_view type, std::string_view name,
                                                    std::string_view filter) = 0;
  virtual Result<std::vector<Json>> ListForResourceGroup(const Context& ctx, std::string_view group,
                                                         std::string_view filter) = 0;
  // One page.
  virtual Result<Json> ListForScope(const Context& ctx, std::string_view scope,
                                    std::string_view filter) = 0;
  // The number of assignments of the role definition (its GUID) removed.
  virtual Result<int> RemoveAllRoleAssignments(const Context& ctx,
                                               std::string_view role_definition_name) = 0;
};

// Tells "no such role" apart from a failed lookup, which travels as the error of the surrounding
// Result. Check found before using name.
struct RoleLookup {
  std::string name;
  bool found = false;
};

class RoleDefinitionsClient {
 public:
  virtual ~RoleDefinitionsClient() = default;
  // Here id is only the last path segment, such as "def-1", because the scope is passed beside it;
  // a full resource ID does not belong here.
  virtual Result<Json> CreateOrUpdate(const Context& ctx, std::string_view scope,
                                      std::string_view id, const Json& definition) = 0;
  virtual Result<Json> Delete(const Context& ctx, std::string_view scope, std::string_view id) = 0;
  virtual Result<RoleLookup> GetRoleIDByDisplayName(const Context& ctx,
                                                    std::string_view display_name) = 0;
  virtual Result<std::vector<Json>> List(const Context& ctx, std::string_view scope,
                                         std::string_view filter) = 0;
  virtual Result<std::vector<Json>> ListComplete(const Context& ctx, std::string_view scope,
                                                 std::string_view filter) = 0;
};

// The caller owns the returned client and sees only the interface, which is why the interface has
// a virtual destructor.
std::unique_ptr<RoleAssignmentsClient> NewRoleAssignmentsClient(std::string_view subscription_id,
                                                                AuthorizerPtr authorizer);
std::unique_ptr<RoleDefinitionsClient> NewRoleDefinitionsClient(std::string_view subscription_id,
                                                                AuthorizerPtr authorizer);

}  // namespace tq::utils::azureclient::authorization
