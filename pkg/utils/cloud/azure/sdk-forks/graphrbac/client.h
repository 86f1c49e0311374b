// The platform's own AD Graph 1.6 client: adding a member to a group,
// service principals by OData filter page by page, and application-role
// assignments of a service principal.
//
//   auto sp = graphrbac::ServicePrincipalsClient(graphrbac::NewWithBaseURI(graph, tenant));
//   sp.Authorizer = authorizer;
//   TQ_ASSIGN_OR_RETURN(auto page, sp.List(ctx, "displayName eq 'x'"));
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/azure/client.h"
#include "pkg/utils/cloud/azure/sdk-forks/graphrbac/models.h"

namespace tq::utils::cloud::azure::graphrbac {

struct BaseClient {
  // Retry settings and user agent of the service client.
  ::tq::azure::BaseClient Client;
  std::string BaseURI;
  std::string TenantID;
  // Set by the caller before the first call.
  ::tq::azure::AuthorizerPtr Authorizer;

  // The service client for one call: the settings with this base and
  // authorizer.
  ::tq::azure::BaseClient Settings() const;
};

BaseClient NewWithBaseURI(std::string base_uri, std::string tenant_id);

class ServicePrincipalListResultPage {
 public:
  using NextFunc = std::function<Result<ServicePrincipalListResult>(
      const Context&, const ServicePrincipalListResult&)>;
  ServicePrincipalListResultPage() = default;
  ServicePrincipalListResultPage(NextFunc fn, ServicePrincipalListResult first)
      : fn_(std::move(fn)), result_(std::move(first)) {}

  bool NotDone() const { return !result_.IsEmpty(); }
  const ServicePrincipalListResult& Response() const { return result_; }
  std::vector<ServicePrincipal> Values() const;
  // Moves to the next result with records, or to the end; on failure the
  // page keeps its current result.
  Result<void> NextWithContext(const Context& ctx);

 private:
  NextFunc fn_;
  ServicePrincipalListResult result_;
};

struct GroupsClient : BaseClient {
  explicit GroupsClient(BaseClient b) : BaseClient(std::move(b)) {}
  // POST {tenant}/groups/{group}/$links/members; 200 and 204 succeed.
  Result<http::Response> AddMember(const Context& ctx, std::string_view group_object_id,
                                   const GroupAddMemberParameters& parameters) const;
  // GET {tenant}/groups/{group}/$links/members: the member references of
  // the first page (the service's "url" of each).
  Result<std::vector<std::string>> GetMemberLinks(const Context& ctx,
                                                  std::string_view group_object_id) const;
};

struct ServicePrincipalsClient : BaseClient {
  explicit ServicePrincipalsClient(BaseClient b) : BaseClient(std::move(b)) {}
  // GET {tenant}/servicePrincipals, $filter only when not empty. A first
  // result without records but with a next link moves on at once.
  Result<ServicePrincipalListResultPage> List(const Context& ctx, std::string_view filter) const;
  // GET {tenant}/{next link}, the link as the service gave it.
  Result<ServicePrincipalListResult> ListNext(const Context& ctx, std::string_view next_link) const;
  // POST {tenant}/servicePrincipals/{object}/appRoleAssignments; 200, 201.
  Result<http::Response> AddAppRoleAssignment(
      const Context& ctx, std::string_view object_id,
      const ServicePrincipalAddRoleAssignmentParameters& parameters) const;
  // GET {tenant}/servicePrincipals/{object}/appRoleAssignedTo; 200, 201.
  Result<AppRoleAssignmentsListResult> ListAppRoleAssignments(const Context& ctx,
                                                              std::string_view object_id) const;
};

}  // namespace tq::utils::cloud::azure::graphrbac
