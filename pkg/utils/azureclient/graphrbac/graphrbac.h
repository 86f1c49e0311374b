// AD applications and service principals of a tenant (AD Graph 1.6).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/utils/azureclient/base.h"

namespace tq::utils::azureclient::graphrbac {

// Instances come from NewApplicationsClient and are bound to one tenant. Each operation reports
// through a Result, so a caller has to check it before using the value.
class ApplicationsClient {
 public:
  // The factories return owners typed as the interface, so deletion runs through this base;
  // without a virtual destructor that would be undefined behaviour.
  virtual ~ApplicationsClient() = default;
  virtual Result<Json> Create(const Context& ctx, const Json& parameters) = 0;
  virtual Result<void> Delete(const Context& ctx, std::string_view object_id) = 0;
  // Takes the app id, which differs from the object id that Delete and the credential calls
  // expect; the two cannot be swapped.
  virtual Result<std::string> GetServicePrincipalsIDByAppID(const Context& ctx,
                                                            std::string_view app_id) = 0;
  // The first page's records.
  virtual Result<std::vector<Json>> List(const Context& ctx, std::string_view filter) = 0;
  virtual Result<std::vector<Json>> ListPasswordCredentials(const Context& ctx,
                                                            std::string_view object_id) = 0;
  virtual Result<void> UpdatePasswordCredentials(const Context& ctx, std::string_view object_id,
                                                 const std::vector<Json>& credentials) = 0;
};

class ServicePrincipalClient {
 public:
  virtual ~ServicePrincipalClient() = default;
  virtual Result<Json> Create(const Context& ctx, const Json& parameters) = 0;
  virtual Result<void> Delete(const Context& ctx, std::string_view object_id) = 0;
  virtual Result<std::vector<Json>> List(const Context& ctx, std::string_view filter) = 0;
};

// The caller owns the returned client. The authorizer is taken by value, so it can be moved in.
std::unique_ptr<ApplicationsClient> NewApplicationsClient(std::string_view tenant_id,
                                                          AuthorizerPtr authorizer);
std::unique_ptr<ServicePrincipalClient> NewServicePrincipalsClient(std::string_view tenant_id,
                                                                   AuthorizerPtr authorizer);

}  // namespace tq::utils::azureclient::graphrbac
