// Takes the management cluster's infrastructure through its life by
// driving the network and cluster providers an infrastructure Provider
// hands out: each step polled on the context's clock with its own limit.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/cmd/tq/install/infra/provider.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::kube {
struct RestConfig;
}

namespace tq::cmd::install::infra {

class Manager {
 public:
  virtual ~Manager() = default;
  virtual Result<bool> ClusterExists(const Context& ctx) = 0;
  virtual Result<void> CreateCluster(const Context& ctx, apis::compute::v2beta1::Cluster& cluster,
                                     const std::string& cloud) = 0;
  virtual Result<void> CreateFullNetwork(const Context& ctx) = 0;
  virtual Result<void> CreateInitialNetwork(const Context& ctx) = 0;
  virtual Result<void> DeleteCluster(const Context& ctx,
                                     apis::compute::v2beta1::Cluster& cluster) = 0;
  virtual Result<void> DeleteNetwork(const Context& ctx) = 0;
  virtual Result<kube::RestConfig> GetClusterKubeConfig(const Context& ctx) = 0;
};

std::unique_ptr<Manager> NewManager(Provider* provider, utils::CliProgressReporter& r);

}  // namespace tq::cmd::install::infra
