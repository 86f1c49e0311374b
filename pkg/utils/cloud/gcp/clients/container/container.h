// The GKE client: the API connection, a location's server configuration
// (offered Kubernetes versions) and a wait that polls an operation once a
// second until it is done or the caller's context ends.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/service.h"

namespace tq::utils::cloud::gcp::container {

using Operation = nlohmann::json;
using ServerConfig = nlohmann::json;

class Service {
 public:
  virtual ~Service() = default;
  virtual const ::tq::gcp::Service& Client() const = 0;
  virtual Result<ServerConfig> GetServerConfig(const Context& ctx, const std::string& project,
                                               const std::string& zone) = 0;
  virtual Result<void> Wait(const Context& ctx, const Operation& op) = 0;
};

Result<std::shared_ptr<Service>> NewService(const Context& ctx,
                                            const ::tq::gcp::ClientOptions& opts);

// The resource name to read an operation by: its name when that is one
// already ("projects/..."), else the path of its self link with "zones"
// read as "locations".
Result<std::string> OperationResourceName(const Operation& op);

}  // namespace tq::utils::cloud::gcp::container
