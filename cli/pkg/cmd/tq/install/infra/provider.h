// The installer's per-cloud contract: an infrastructure Provider prepares
// the cloud account, builds the management network and cluster objects and
// hands out the network and cluster providers the Manager drives.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
}
namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}
namespace tq::server::cloudinfra::networks::clusternetwork {
class Provider;
}
namespace tq::server::cloudinfra::clusters::providers {
class Provider;
}
namespace tq::client {
class Interface;
}
namespace tq::cmd::utils {
class CliProgressReporter;
}

namespace tq::cmd::install::infra {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

// Reserved ingress address (text) → the cloud's identifier of it.
using IngressAddresses = std::map<std::string, std::string>;

// A cloud role the platform uses in an account.
struct CloudAccessRoleInfo {
  std::string Name;
  std::string Role;
};

class Provider {
 public:
  virtual ~Provider() = default;
  virtual clusterproviders::Provider* ClusterProvider() = 0;
  virtual Result<void> EnsureIdentity(const Context& ctx, const std::string& instance_id) = 0;
  virtual Result<IngressAddresses> EnsureIngressAddresses(const Context& ctx) = 0;
  virtual Result<void> EnsureIngressAddressesClusterAccess(const Context& ctx) = 0;
  virtual Result<void> EnsureIngressAddressesDeleted(const Context& ctx) = 0;
  // Providers whose UseImplicitCredentials is true answer
  // common::ErrNotImplemented. The identity comes back as its JSON form.
  virtual Result<json::Value> EnsureManagementCredentials(const Context& ctx,
                                                          client::Interface& client,
                                                          const std::string& instance_id) = 0;
  virtual Result<void> EnsureNetworkTags(const Context& ctx) = 0;
  virtual Result<IngressAddresses> GetIngressAddresses(const Context& ctx) = 0;
  virtual apis::networking::v2beta1::ClusterNetwork* Network() = 0;
  // May be absent: the Manager's network steps then do nothing.
  virtual clusternetwork::Provider* NetworkProvider() = 0;
  // Checks the cloud account, asks what an interactive run still needs and
  // makes the network and cluster providers. Works on its own copy of the
  // settings and gives it back with what it worked out (account, region,
  // ranges, zones, the cluster's administrator).
  virtual Result<conf::InfrastructureOptions> Prepare(const Context& ctx,
                                                      const conf::InfrastructureOptions& infra,
                                                      apis::compute::v2beta1::Cluster& cluster,
                                                      const std::string& instance_id,
                                                      const conf::InstallType& type) = 0;
  // The settings as Prepare gave them, with what the steps since worked out
  // (the ingress address's name and group, the platform's identity).
  virtual const conf::InfrastructureOptions& Settings() const = 0;
  virtual Result<void> RemoveCloudAccess(const Context& ctx,
                                         const std::vector<CloudAccessRoleInfo>& roles,
                                         const std::string& instance_id) = 0;
  virtual bool UseImplicitCredentials() = 0;
  // After a removal: says on the progress output what it found and left
  // as not this installation's, and gives what of the installation's own
  // it could not remove, one line each.
  virtual std::vector<std::string> ReportLeftInPlace(const Context&) { return {}; }
};

// Marks the management network's reconcile as started (its conditions
// registered, status pending) before a network provider is made for it; the
// log line that goes with it shows only when tracing.
void StartNetworkReconcile(const Context& ctx, apis::networking::v2beta1::ClusterNetwork& network);

using ProviderFactory = std::function<std::unique_ptr<Provider>(utils::CliProgressReporter&)>;

// Registers the provider of a cloud ("aws", "gcp", "azure"); a cloud
// registered twice stops the program.
void RegisterProvider(std::string cloud, ProviderFactory factory);
// The cloud's provider (exact name), holding only the reporter until
// Prepare; "unsupported cloud provider" for a cloud nobody registered.
Result<std::unique_ptr<Provider>> GetProvider(std::string_view cloud,
                                              utils::CliProgressReporter& r);

}  // namespace tq::cmd::install::infra
