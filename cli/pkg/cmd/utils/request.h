// Requests of the platform client aimed at an endpoint or at a registry
// row's kind: what commands and helpers build before they send.
#pragma once

#include <string>

#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/client/client.h"

namespace tq::cmd::utils {

struct Resource;

// A request of `c` aimed at a fixed endpoint below the API root.
client::RestInterface ClientWithEndpoint(client::Interface& c, std::string path);
// A request for the row's kind (its path word).
client::RestInterface ClientWithResource(client::Interface& c, const Resource& resource);
// The same below a workspace.
client::RestInterface ClientWithWorkspaceResource(client::Interface& c,
                                                  const apis::core::v1alpha1::WorkspaceKey& ws,
                                                  const Resource& resource);

}  // namespace tq::cmd::utils
