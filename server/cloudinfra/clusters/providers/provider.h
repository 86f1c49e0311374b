// The contract between the callers that need a Kubernetes cluster in a
// cloud and the per-kind cluster providers, and the registry that hands
// out providers and validators by provider name ("EKS", "AKS", ...).
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/observe/status.h"

namespace tq::kube {
class Client;
struct RestConfig;
class Unstructured;
}  // namespace tq::kube

namespace tq::apis::core::v1alpha1 {
struct ObsoleteResource;
}  // namespace tq::apis::core::v1alpha1

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
}  // namespace tq::apis::networking::v2beta1

namespace tq::apis::compute::v2beta1 {
struct Cluster;
struct NodePool;
struct NodePoolSpec;
using ProvisioningState = std::string;
}  // namespace tq::apis::compute::v2beta1

namespace tq::server::cloudinfra::clusters::providers {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;
namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;

inline constexpr Sentinel ErrClusterNotFound{"cluster not found"};
inline constexpr Sentinel ErrNodePoolNotFound{"nodepool not found"};
inline constexpr Sentinel ErrChannelNotFound{"channel not found"};
inline constexpr Sentinel ErrProviderVersionsNotFound{
    "cluster provider invalid or versions not found"};

// What a provider reports about a cluster or a node pool. Callers wait on
// "Provisioning", "Updating" and "Unknown", go on at "Succeeded", and
// treat "Failed", "Degraded" and "Deleting" as an error of the object.
// Fields start empty, so a status names only what it knows.
struct Status {
  std::string Name{};
  std::string Detail{};
  compute::ProvisioningState Status{};
  std::map<std::string, std::string> Tags{};
  int64_t NodeCount = 0;
  std::string Version{};
};

// A status and whether the object was found (or differs, for IsChanged).
using StatusAndFlag = std::pair<Status, bool>;

// What a provider is initialised with; each lookup starts from an empty one.
struct ProviderOpts {
  // An AWS Session, an Azure Session or GCP Credentials.
  std::any CloudSession;
  // The secret with the address and credentials of an existing cluster.
  std::shared_ptr<const kube::Unstructured> ClusterSecret;
  // A client of the management cluster; may be absent.
  kube::Client* Client = nullptr;
  // The network the cluster is built in; it carries the cloud's status.
  networking::ClusterNetwork* Network = nullptr;
  // Only look at the cluster, never build it.
  bool ReadOnly = false;
  // Where condition progress goes; kinds that report fall back to a
  // do-nothing observer when absent.
  observe::CondObserverSource CondObserverSrc;
};

using ProviderOption = std::function<void(ProviderOpts&)>;

ProviderOption WithCloudSession(std::any session);
ProviderOption WithNetwork(networking::ClusterNetwork* network);
ProviderOption WithReadOnly();
ProviderOption WithClient(kube::Client* client);
ProviderOption WithClusterSecret(std::shared_ptr<const kube::Unstructured> secret);
ProviderOption WithCondObserverSrc(observe::CondObserverSource source);

// The node-pool side of a provider. Operations on a pool that does not
// exist answer ErrNodePoolNotFound where they need the pool.
class NodePools {
 public:
  virtual ~NodePools() = default;
  // May fill what the cloud chose (the zones) into the caller's pool.
  virtual Result<void> Create(const Context& ctx, compute::NodePool& pool) = 0;
  virtual Result<void> Delete(const Context& ctx, std::string_view name) = 0;
  virtual Result<StatusAndFlag> Exists(const Context& ctx, std::string_view name) = 0;
  virtual Result<std::vector<kube::Unstructured>> GetNodes(const Context& ctx,
                                                           std::string_view name) = 0;
  virtual Result<StatusAndFlag> IsChanged(const Context& ctx, const compute::NodePool& pool) = 0;
  virtual Result<std::vector<Status>> List(const Context& ctx) = 0;
  virtual Result<void> Update(const Context& ctx, const compute::NodePool& pool) = 0;
};

// One kind's cluster provider, bound to one cluster by Initialise (called
// once, by the registry). It keeps the cluster by reference.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<Status> Create(const Context& ctx) = 0;
  // No status (and no error) once the cluster is gone.
  virtual Result<std::optional<Status>> Delete(const Context& ctx, bool delete_node_pools) = 0;
  virtual Result<void> DeleteObsoleteResource(
      const Context& ctx, const ::tq::apis::core::v1alpha1::ObsoleteResource& resource) = 0;
  virtual Result<StatusAndFlag> Exists(const Context& ctx) = 0;
  virtual Result<std::unique_ptr<kube::Client>> GetClient(const Context& ctx) = 0;
  virtual Result<kube::RestConfig> GetClientConfig(const Context& ctx) = 0;
  virtual Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) = 0;
  virtual Result<StatusAndFlag> IsChanged(const Context& ctx) = 0;
  virtual clusterproviders::NodePools& NodePools() = 0;
  virtual Result<void> PostNodePoolEnsure(const Context& ctx) = 0;
  // Done yes or no.
  virtual Result<bool> PreDeleteCleanup(const Context& ctx) = 0;
  virtual Result<void> Update(const Context& ctx) = 0;
  virtual Result<void> UpdateStatus(const Context& ctx) = 0;
};

// One kind's checks.
class Validator {
 public:
  virtual ~Validator() = default;
  virtual bool IsInstanceTypeValid(const Context& ctx, std::string_view machine_type) = 0;
  virtual Result<void> IsUpdatable(const Context& ctx, kube::Client* client,
                                   const compute::Cluster& old_cluster,
                                   const compute::Cluster& new_cluster) = 0;
  virtual Result<void> IsValid(const Context& ctx, const compute::Cluster& cluster) = 0;
};

using ProviderFactory = std::function<std::unique_ptr<Provider>()>;
using ValidatorFactory = std::function<std::unique_ptr<Validator>()>;

// Registers both factories under `name`; a name registered twice stops
// the program.
void RegisterClusterProvider(std::string name, ProviderFactory provider,
                             ValidatorFactory validator);

// A new provider of `name` (exact match) initialised for `cluster`. An
// unknown name gives common::ErrNotFound itself; Initialise's error comes
// back unchanged.
Result<std::unique_ptr<Provider>> GetClusterProvider(std::string_view name,
                                                     compute::Cluster& cluster,
                                                     const std::vector<ProviderOption>& opts = {});
// A new validator of `name`; common::ErrNotFound when unknown.
Result<std::unique_ptr<Validator>> GetClusterValidator(std::string_view name);

// The cloud tags of every object made for the cluster: one per identity
// label present on it.
std::map<std::string, std::string> GetCloudProviderTags(const compute::Cluster& cluster);
// The cluster's tags plus "tessary-nodepool" (always present).
std::map<std::string, std::string> GetClusterNodepoolTags(const compute::Cluster& cluster,
                                                          const compute::NodePoolSpec& pool);
// "1.24.6" gives "1.24"; a text that is no version gives "".
std::string GetMajorMinorVersion(std::string_view version);

}  // namespace tq::server::cloudinfra::clusters::providers
