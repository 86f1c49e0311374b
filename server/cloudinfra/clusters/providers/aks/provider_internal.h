// What the AKS provider and its node pools share.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "server/cloudinfra/clusters/providers/aks/provider.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
}
namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;
namespace azureutil = ::tq::utils::cloud::azure;
namespace azureclient = ::tq::utils::azureclient;
using Json = nlohmann::json;

// The provider's state that the node pools work through.
class AksAccess {
 public:
  virtual ~AksAccess() = default;
  virtual const azureutil::Session& Session() const = 0;
  virtual ::tq::apis::compute::v2beta1::Cluster& Cluster() = 0;
  virtual std::string ResourceGroup() const = 0;
  // The managed cluster; ErrClusterNotFound when absent.
  virtual Result<Json> FindCluster(const Context& ctx) = 0;
  virtual Result<::tq::apis::networking::v2beta1::ClusterNetwork> FindClusterNetwork(
      const Context& ctx) = 0;
  virtual Result<std::unique_ptr<kube::Client>> Client(const Context& ctx) = 0;
};

std::unique_ptr<clusterproviders::NodePools> NewNodePools(AksAccess& p);

}  // namespace tq::server::cloudinfra::clusters::providers::aks
