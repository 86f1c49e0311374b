/*
 * Starts a request on the client and addresses it by path, by resource or by resource within a
 * workspace. The result is not sent yet: callers add a name or a result target, then the verb.
 */
#include "cli/pkg/cmd/utils/request.h"

#include "cli/pkg/cmd/utils/resources.h"

namespace tq::cmd::utils {

client::RestInterface ClientWithEndpoint(client::Interface& c, std::string path) {
  auto req = c.Request();
  req.Endpoint(std::move(path));
  return req;
}

client::RestInterface ClientWithResource(client::Interface& c, const Resource& resource) {
  auto req = c.Request();
  req.Resource(resource.GetAPIName());
  return req;
}

client::RestInterface ClientWithWorkspaceResource(client::Interface& c,
                                                  const apis::core::v1alpha1::WorkspaceKey& ws,
                                                  const Resource& resource) {
  auto req = c.Request();
  req.Workspace(ws).Resource(resource.GetAPIName());
  return req;
}

}  // namespace tq::cmd::utils
