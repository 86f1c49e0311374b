// The contract between the callers that need a cloud network for clusters
// and the per-cloud network providers, and the registry that hands out
// providers, validators and spec managers by cloud name.
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/common/ensure.h"

namespace tq::kube {
class Client;
}  // namespace tq::kube

namespace tq::apiserver::types {
struct Error;
}  // namespace tq::apiserver::types

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
struct ClusterNetworkPlan;
struct ClusterNetworkDetail;
struct Peering;
using AssignableNetworkType = std::string;
}  // namespace tq::apis::networking::v2beta1

namespace tq::apis::compute::v2beta1 {
struct Cluster;
}  // namespace tq::apis::compute::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork {

namespace networking = ::tq::apis::networking::v2beta1;
namespace compute = ::tq::apis::compute::v2beta1;
using common::ReconcileResult;

inline constexpr Sentinel ErrNetworkNotFound{"network not found"};
inline constexpr Sentinel ErrNetworkAllocationFull{
    "network allocation is full, not more space for cluster"};

// What a provider is initialised with; each lookup starts from an empty one.
struct ProviderOpts {
  // An AWS Session, an Azure Session or GCP Credentials; each provider
  // accepts only its own cloud's kind.
  std::any CloudSession;
  // A client of the management cluster; may be absent.
  kube::Client* Client = nullptr;
  // Validate and keep the network, but build no cloud clients.
  bool NoCloud = false;
};

using ProviderOption = std::function<void(ProviderOpts&)>;

ProviderOption WithCloudSession(std::any session);

// The requests of the peering and attachment operations. The provider
// writes the Peering's status in place; the caller stores it.
struct NetworkPeeringRequest {
  networking::Peering* Peer = nullptr;
  const networking::ClusterNetwork* Destination = nullptr;  // may be absent
  std::any Session;                                         // for the destination side
};
struct DeleteNetworkPeeringRequest {
  networking::Peering* Peer = nullptr;
  const networking::ClusterNetwork* Destination = nullptr;
  std::any Session;
};
struct NetworkAttachmentRequest {
  networking::Peering* Peer = nullptr;
  std::any Session;  // for the gateway's side
};
struct DeleteNetworkAttachmentRequest {
  networking::Peering* Peer = nullptr;
  std::any Session;
};

// One cloud's network provider, bound to one network by Initialise (called
// once, by the registry). It keeps the network by reference and writes its
// status as the steps run.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual Result<ReconcileResult> Delete(const Context& ctx) = 0;
  virtual Result<networking::ClusterNetworkDetail> DescribeNetworkDetails() = 0;
  virtual Result<ReconcileResult> EnsureConnectivity(const Context& ctx) = 0;
  virtual Result<ReconcileResult> EnsureGatewayAttachment(const Context& ctx,
                                                          const NetworkAttachmentRequest& req) = 0;
  virtual Result<ReconcileResult> EnsureGatewayAttachmentDeleted(
      const Context& ctx, const DeleteNetworkAttachmentRequest& req) = 0;
  virtual Result<ReconcileResult> EnsureNetwork(const Context& ctx) = 0;
  virtual Result<ReconcileResult> EnsureNetworkPeering(const Context& ctx,
                                                       const NetworkPeeringRequest& req) = 0;
  virtual Result<ReconcileResult> EnsureNetworkPeeringDeleted(
      const Context& ctx, const DeleteNetworkPeeringRequest& req) = 0;
  virtual Result<ReconcileResult> EnsureSubnets(const Context& ctx) = 0;
  virtual Result<bool> Exists(const Context& ctx) = 0;
  virtual Result<void> Initialise(networking::ClusterNetwork& network,
                                  const ProviderOpts& opts) = 0;
  virtual std::string Name() const = 0;
};

// One cloud's checks.
class Validator {
 public:
  virtual ~Validator() = default;
  // Adds each problem to `verr`.
  virtual Result<void> IsPlanValid(const networking::ClusterNetworkPlan& plan,
                                   apiserver::types::Error& verr) = 0;
  virtual Result<void> IsUpdatable(const Context& ctx, kube::Client* client,
                                   const networking::ClusterNetwork& old_network,
                                   const networking::ClusterNetwork& new_network) = 0;
  virtual Result<void> IsValid(const Context& ctx, const networking::ClusterNetwork& network) = 0;
};

// Fills in and copies network specs for one cloud.
class ClusterNetworkSpecManager {
 public:
  virtual ~ClusterNetworkSpecManager() = default;
  virtual std::vector<networking::AssignableNetworkType> RequiresNetRanges() = 0;
  virtual void SetExistingNetworkSpec(networking::ClusterNetwork& network) = 0;
  virtual void SetInitialNetworkSpec(networking::ClusterNetwork& network,
                                     const networking::ClusterNetworkPlan& plan) = 0;
  virtual void UpdateClusterNetworkStatus(compute::Cluster& cluster,
                                          const networking::ClusterNetwork& network) = 0;
};

using ProviderFactory = std::function<std::unique_ptr<Provider>()>;
using ValidatorFactory = std::function<std::unique_ptr<Validator>()>;
using SpecManagerFactory = std::function<std::unique_ptr<ClusterNetworkSpecManager>()>;

// Registers the three factories under `name`; a name registered twice
// stops the program.
void RegisterNetworkFabricProvider(std::string name, ProviderFactory provider,
                                   ValidatorFactory validator, SpecManagerFactory spec_manager);

// A new provider of `name` (exact match), initialised for `network` with
// the options applied in order.
Result<std::unique_ptr<Provider>> GetNetworkFabricProvider(
    std::string_view name, networking::ClusterNetwork& network,
    const std::vector<ProviderOption>& opts = {});
// A new validator or spec manager of `name`; "has not been registered"
// as for providers.
Result<std::unique_ptr<Validator>> GetNetworkFabricValidator(std::string_view name);
Result<std::unique_ptr<ClusterNetworkSpecManager>> GetNetworkFabricSpecManager(
    std::string_view name);

namespace internal {
// For tests that register afresh: forgets every network provider.
void ResetNetworkProvidersForTesting();
}  // namespace internal

// Whether provider factories hand out the in-memory fakes. Off at start;
// read each time a factory runs. Only tests turn it on.
bool UseDummyProviders();
void SetUseDummyProvidersForTesting(bool on);

// A factory that hands out `dummy` while the switch above is on (read each
// time it runs), else `real`; network and cluster registrations share it.
template <class Factory>
Factory WithDummy(Factory real, Factory dummy) {
  return [real = std::move(real), dummy = std::move(dummy)] {
    return UseDummyProviders() ? dummy() : real();
  };
}

// The cloud tags of every object made for the network: one per identity
// label present on it, its value copied as it is (empty included).
std::map<std::string, std::string> GetCloudProviderTags(const networking::ClusterNetwork& network);

// Whether the error, followed to its innermost single cause, is an OS
// error number of a refused connection.
bool IsNetworkConnectionErr(const Error* err);
inline bool IsNetworkConnectionErr(const Error& err) { return IsNetworkConnectionErr(&err); }

}  // namespace tq::server::cloudinfra::networks::clusternetwork
