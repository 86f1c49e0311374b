// The thin per-subscription clients the platform uses besides roles:
// managed identities (2018-11-30), AKS managed clusters and agent pools
// (2021-10-01), orchestrators (2020-06-01), resource groups and providers
// (2020-06-01), preview features (2015-12-01), subscriptions (2019-11-01)
// and resource SKUs (sent at 2019-04-01, the nearest published version to
// the 2020-06-01 the platform names). Records pass through as JSON.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/kube/rest_config.h"
#include "pkg/utils/azureclient/base.h"

namespace tq::utils::azureclient {

class UserAssignedIdentitiesClient {
 public:
  virtual ~UserAssignedIdentitiesClient() = default;
  virtual Result<Json> CreateOrUpdate(const Context& ctx, std::string_view group,
                                      std::string_view name, const Json& identity) = 0;
  virtual Result<Json> Delete(const Context& ctx, std::string_view group,
                              std::string_view name) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view name) = 0;
};
std::unique_ptr<UserAssignedIdentitiesClient> NewUserAssignedIdentitiesClient(
    std::string_view subscription_id, AuthorizerPtr authorizer);

struct ClusterAuth {
  std::string CA;
  std::string Token;
};

class ManagedCluster {
 public:
  virtual ~ManagedCluster() = default;
  virtual Result<::tq::azure::Future> CreateOrUpdate(const Context& ctx, std::string_view group,
                                                     std::string_view name,
                                                     const Json& cluster) = 0;
  virtual Result<::tq::azure::Future> Delete(const Context& ctx, std::string_view group,
                                             std::string_view name) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view name) = 0;
  virtual Result<ClusterAuth> GetAKSClusterAuthFromClusterName(const Context& ctx,
                                                               std::string_view group,
                                                               std::string_view name,
                                                               std::string_view server_fqdn) = 0;
  virtual Result<kube::RestConfig> GetRestConfigFromAKSCluster(const Context& ctx,
                                                               std::string_view resource_id) = 0;
  virtual Result<Json> List(const Context& ctx) = 0;
  virtual Result<std::vector<Json>> ListAll(const Context& ctx) = 0;
  virtual Result<Json> ListClusterAdminCredentials(const Context& ctx, std::string_view group,
                                                   std::string_view name,
                                                   std::string_view server_fqdn) = 0;
};
std::unique_ptr<ManagedCluster> NewManagedClusterClient(std::string_view subscription_id,
                                                        AuthorizerPtr authorizer);

// The admin kubeconfig's CA and token (the first cluster and user).
Result<ClusterAuth> ClusterAuthFromCredentials(const Json& credential_results);

class AgentPoolsClient {
 public:
  virtual ~AgentPoolsClient() = default;
  virtual Result<::tq::azure::Future> CreateOrUpdate(const Context& ctx, std::string_view group,
                                                     std::string_view cluster,
                                                     std::string_view pool, const Json& record) = 0;
  virtual Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view group,
                                             std::string_view cluster, std::string_view pool,
                                             const Json& record) = 0;
  virtual Result<::tq::azure::Future> Delete(const Context& ctx, std::string_view group,
                                             std::string_view cluster, std::string_view pool) = 0;
  virtual Result<void> DeleteAndWait(const Context& ctx, std::string_view group,
                                     std::string_view cluster, std::string_view pool) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view cluster,
                           std::string_view pool) = 0;
};
std::unique_ptr<AgentPoolsClient> NewAgentPoolsClient(std::string_view subscription_id,
                                                      AuthorizerPtr authorizer);

class ContainerServices {
 public:
  virtual ~ContainerServices() = default;
  virtual Result<std::vector<std::string>> ListKubernetesVersions(const Context& ctx,
                                                                  std::string_view location) = 0;
  virtual Result<Json> ListOrchestrators(const Context& ctx, std::string_view location,
                                         std::string_view resource_type) = 0;
  virtual Result<std::string> ResolveKubernetesVersion(const Context& ctx,
                                                       std::string_view location,
                                                       std::string_view prefix) = 0;
};
std::unique_ptr<ContainerServices> NewContainerServiceClient(std::string_view subscription_id,
                                                             AuthorizerPtr authorizer);

class GroupsClient {
 public:
  virtual ~GroupsClient() = default;
  virtual Result<Json> CreateOrUpdate(const Context& ctx, std::string_view name,
                                      const Json& group) = 0;
  virtual Result<::tq::azure::Future> Delete(const Context& ctx, std::string_view name,
                                             std::string_view force_deletion_types) = 0;
  virtual Result<void> DeleteAndWait(const Context& ctx, std::string_view name,
                                     std::string_view force_deletion_types) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view name) = 0;
  virtual Result<Json> GetWithTimeOut(const Context& ctx, std::string_view name,
                                      Duration timeout) = 0;
  // The top-level resources in the group, every page.
  virtual Result<std::vector<Json>> ListResources(const Context& ctx, std::string_view name) = 0;
};
std::unique_ptr<GroupsClient> NewGroupsClient(std::string_view subscription_id,
                                              AuthorizerPtr authorizer);

// How many of a group's listed resources no platform step made: neither
// one of `own` (resource ids; what lies below them is theirs too) nor
// tagged "tessary-managed": "true". Deleting the group would take them.
size_t CountForeignResources(const std::vector<Json>& resources,
                             const std::vector<std::string>& own);

class ProvidersClient {
 public:
  virtual ~ProvidersClient() = default;
  virtual Result<Json> Get(const Context& ctx, std::string_view ns, std::string_view expand) = 0;
  virtual Result<Json> Register(const Context& ctx, std::string_view ns) = 0;
};
std::unique_ptr<ProvidersClient> NewProvidersClient(std::string_view subscription_id,
                                                    AuthorizerPtr authorizer);

class FeaturesClient {
 public:
  virtual ~FeaturesClient() = default;
  virtual Result<Json> Get(const Context& ctx, std::string_view ns, std::string_view feature) = 0;
  virtual Result<Json> Register(const Context& ctx, std::string_view ns,
                                std::string_view feature) = 0;
  virtual Result<Json> Unregister(const Context& ctx, std::string_view ns,
                                  std::string_view feature) = 0;
};
std::unique_ptr<FeaturesClient> NewFeaturesClient(std::string_view subscription_id,
                                                  AuthorizerPtr authorizer);

class ResourceSkusClient {
 public:
  virtual ~ResourceSkusClient() = default;
  virtual Result<std::vector<Json>> ListWithFilter(const Context& ctx, std::string_view filter) = 0;
};
std::unique_ptr<ResourceSkusClient> NewResourceSkusClient(std::string_view subscription_id,
                                                          AuthorizerPtr authorizer);

// Every subscription the authorizer sees, all pages.
Result<std::vector<Json>> ListSubscriptions(const Context& ctx, AuthorizerPtr authorizer);
// The locations of a subscription, on the configured cloud's endpoint.
Result<std::vector<Json>> ListLocations(const Context& ctx, std::string_view subscription_id,
                                        AuthorizerPtr authorizer);

}  // namespace tq::utils::azureclient
