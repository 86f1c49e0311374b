// Scripted clouds for the installer: an infrastructure provider and, behind
// the network and cluster registries, a network and a cluster provider that
// record every call and answer from one shared script (states
// Provisioning → Succeeded, Failed, Deleting; node pools in memory; the
// cluster's client configuration points at a FakeApiServer).
#pragma once

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/install/infra/provider.h"
#include "lib/base/log.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::testing {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;
namespace infra = ::tq::cmd::install::infra;
namespace conf = ::tq::cmd::install::conf;

// Both the registration and the lookup in Prepare use these two constants, so a provider is found
// under exactly the name it was entered with.
inline constexpr std::string_view kScriptedNetworkProvider = "scripted";
inline constexpr std::string_view kScriptedClusterProvider = "SCRIPTED";

// The script is used up as the calls come in: counters count down and state queues lose their
// front entry. A second scenario therefore needs a fresh script. There is no lock, so operations
// must not overlap.
struct CloudScript {
  // Operations in call order, failed ones included, because Step records before it looks for an
  // error. Some entries carry an argument, such as "nodepool.Create pool-a".
  std::vector<std::string> calls;
  // An operation's name ("network.Delete", "cluster.Create",
  // "infra.Prepare", ...) → the error it answers.
  std::map<std::string, Error> errors;

  bool network_exists = true;
  // When false, Prepare skips the registry lookup, so on a first Prepare NetworkProvider() stays
  // null.
  bool has_network_provider = true;
  int network_requeues = 0;  // EnsureNetwork asks to run again this often

  // States Create answers in turn; the last one repeats.
  std::deque<std::string> create_states{"Provisioning", "Succeeded"};
  // Turns true only when Create answers "Succeeded" and false again when Delete has counted down;
  // a "Provisioning" answer leaves it as it was.
  bool cluster_exists = false;
  std::string cluster_version = "1.27";
  std::string cluster_detail;
  int changes = 0;  // IsChanged reports a difference this often
  // PostNodePoolEnsure fails this often before it succeeds, each failure taking one off.
  int post_failures = 0;
  // With 1 the first Delete already reports the cluster gone; with 3, two calls answer "Deleting"
  // and the third answers an empty optional.
  int deletes_until_gone = 1;
  // Node pools: name → states answered by Exists in turn after Create.
  std::map<std::string, std::deque<std::string>> pools;
  // Copied into `pools` for each pool created. It must hold at least one state, since the pool's
  // Exists reads the front without checking.
  std::vector<std::string> pool_states_after_create{"Provisioning", "Succeeded"};
  std::vector<std::string> created_pool_cloud_names;
  ::tq::kube::RestConfig client_config;

  infra::IngressAddresses addresses{{"203.0.113.10", "eipalloc-1"}};
  // What the infrastructure provider works out, as a cloud's does: the
  // region Prepare finds and the identity EnsureIdentity makes ("" leaves
  // the setting).
  std::string prepared_region;
  std::string made_identity;

  // Compares the whole string, so after "nodepool.Create pool-a" was recorded,
  // Called("nodepool.Create") is still false. True means the operation was tried, not that it
  // succeeded.
  bool Called(std::string_view op) const {
    return std::find(calls.begin(), calls.end(), op) != calls.end();
  }
  // The error stays in the map, so the operation fails on every call until the test removes the
  // entry. Callers run this before they change any state, so a scripted failure leaves counters
  // and queues untouched.
  Result<void> Step(std::string op) {
    calls.push_back(op);
    if (auto it = errors.find(op); it != errors.end()) return it->second;
    return Ok();
  }
};

// The script the registered factories bind their providers to.
inline CloudScript*& CurrentCloudScript() {
  // A static inside an inline function is one object for the whole program, so factories and tests
  // in different translation units see the same pointer. It is null until a ScriptedInfraProvider
  // is constructed.
  static CloudScript* script = nullptr;
  return script;
}

// Holds no state of its own: everything it answers or changes lives in the current script, so two
// instances behave as one network.
class ScriptedNetworkProvider : public clusternetwork::Provider {
 public:
  using RR = clusternetwork::ReconcileResult;
  Result<RR> Delete(const Context&) override {
    TQ_TRY(S().Step("network.Delete"));
    S().network_exists = false;
    return RR{};
  }
  // Answers without a Step, so the call leaves no trace in `calls` and cannot be scripted to fail.
  Result<apis::networking::v2beta1::ClusterNetworkDetail> DescribeNetworkDetails() override {
    return apis::networking::v2beta1::ClusterNetworkDetail{};
  }
  Result<RR> EnsureConnectivity(const Context&) override {
    TQ_TRY(S().Step("network.EnsureConnectivity"));
    return RR{};
  }
  Result<RR> EnsureGatewayAttachment(const Context&,
                                     const clusternetwork::NetworkAttachmentRequest&) override {
    // The attachment and peering operations answer this fixed error and record nothing; a flow
    // that starts to need one has to get a scripted answer here first.
    return common::ErrNotImplemented;
  }
  Result<RR> EnsureGatewayAttachmentDeleted(
      const Context&, const clusternetwork::DeleteNetworkAttachmentRequest&) override {
    return common::ErrNotImplemented;
  }
  Result<RR> EnsureNetwork(const Context&) override {
    BaseLogger().Info("scripted network: ensuring the network");
    TQ_TRY(S().Step("network.EnsureNetwork"));
    // With network_requeues = 2, the first two calls ask for another run and leave network_exists
    // alone; the third sets it. The error check comes before this, so a scripted failure does not
    // use up a requeue.
    if (S().network_requeues > 0) {
      --S().network_requeues;
      return RR{.Requeue = true};
    }
    S().network_exists = true;
    return RR{};
  }
  Result<RR> EnsureNetworkPeering(const Context&,
                                  const clusternetwork::NetworkPeeringRequest&) override {
    return common::ErrNotImplemented;
  }
  Result<RR> EnsureNetworkPeeringDeleted(
      const Context&, const clusternetwork::DeleteNetworkPeeringRequest&) override {
    return common::ErrNotImplemented;
  }
  Result<RR> EnsureSubnets(const Context&) override {
    TQ_TRY(S().Step("network.EnsureSubnets"));
    return RR{};
  }
  Result<bool> Exists(const Context&) override {
    TQ_TRY(S().Step("network.Exists"));
    return S().network_exists;
  }
  Result<void> Initialise(apis::networking::v2beta1::ClusterNetwork&,
                          const clusternetwork::ProviderOpts&) override {
    return Ok();
  }
  std::string Name() const override { return std::string(kScriptedNetworkProvider); }

 private:
  // Looked up on every call, not at construction, so an instance follows whichever script was
  // bound last. That script must be alive whenever a provider is called.
  static CloudScript& S() { return *CurrentCloudScript(); }
};

// One object plays both the cluster and its node pools, so several names are overloaded:
// Create(ctx) makes the cluster, Create(ctx, pool) a pool. Both halves write to the same script.
class ScriptedClusterProvider : public clusterproviders::Provider,
                                public clusterproviders::NodePools {
 public:
  using Status = clusterproviders::Status;
  using Flag = clusterproviders::StatusAndFlag;

  Result<Status> Create(const Context&) override {
    TQ_TRY(S().Step("cluster.Create"));
    std::string state = S().create_states.front();
    // The last state is kept, not popped, so {"Provisioning", "Succeeded"} answers Provisioning
    // once and Succeeded from then on. The queue must not start out empty.
    if (S().create_states.size() > 1) S().create_states.pop_front();
    if (state == "Succeeded") S().cluster_exists = true;
    return Status{.Name = "management",
                  .Detail = S().cluster_detail,
                  .Status = state,
                  .Version = S().cluster_version};
  }
  Result<std::optional<Status>> Delete(const Context&, bool) override {
    TQ_TRY(S().Step("cluster.Delete"));
    if (--S().deletes_until_gone <= 0) {
      S().cluster_exists = false;
      return std::optional<Status>();
    }
    return std::optional<Status>(Status{.Status = "Deleting"});
  }
  Result<void> DeleteObsoleteResource(const Context&,
                                      const apis::core::v1alpha1::ObsoleteResource& r) override {
    // Kind and name are part of the recorded operation, so a test can check or fail the removal of
    // one particular resource.
    return S().Step("cluster.DeleteObsoleteResource " + r.kind + " " + r.name);
  }
  Result<Flag> Exists(const Context&) override {
    TQ_TRY(S().Step("cluster.Exists"));
    // The status reads "Succeeded" even for a cluster that does not exist; only the flag tells the
    // two cases apart.
    return Flag{Status{.Status = "Succeeded", .Version = S().cluster_version}, S().cluster_exists};
  }
  Result<std::unique_ptr<::tq::kube::Client>> GetClient(const Context&) override {
    return common::ErrNotImplemented;
  }
  Result<::tq::kube::RestConfig> GetClientConfig(const Context&) override {
    TQ_TRY(S().Step("cluster.GetClientConfig"));
    return S().client_config;
  }
  Result<void> Initialise(apis::compute::v2beta1::Cluster&,
                          const clusterproviders::ProviderOpts&) override {
    return Ok();
  }
  Result<Flag> IsChanged(const Context&) override {
    TQ_TRY(S().Step("cluster.IsChanged"));
    // With changes = 1 the first call reports a difference and the next reports none, which lets a
    // loop that updates until nothing differs come to an end. Update itself does not lower the
    // counter.
    if (S().changes > 0) {
      --S().changes;
      return Flag{Status{}, true};
    }
    return Flag{Status{}, false};
  }
  // The pools are this same object, so the reference is good only as long as the provider lives.
  clusterproviders::NodePools& NodePools() override { return *this; }
  Result<void> PostNodePoolEnsure(const Context&) override {
    TQ_TRY(S().Step("cluster.PostNodePoolEnsure"));
    if (S().post_failures > 0) {
      --S().post_failures;
      return Error("post step not ready");
    }
    return Ok();
  }
  Result<bool> PreDeleteCleanup(const Context&) override {
    TQ_TRY(S().Step("cluster.PreDeleteCleanup"));
    return true;
  }
  Result<void> Update(const Context&) override { return S().Step("cluster.Update"); }
  Result<void> UpdateStatus(const Context&) override { return S().Step("cluster.UpdateStatus"); }

  // Node pools.
  Result<void> Create(const Context&, apis::compute::v2beta1::NodePool& pool) override {
    // The pool's name is in the operation, so an entry in `errors` can fail one pool while the
    // others are created.
    TQ_TRY(S().Step("nodepool.Create " + pool.GetName()));
    S().created_pool_cloud_names.push_back(pool.spec.cloud_resource_name);
    // Creating a pool under a name already present replaces its queue, so its states start over
    // from the first.
    S().pools[pool.GetName()] = std::deque<std::string>(S().pool_states_after_create.begin(),
                                                        S().pool_states_after_create.end());
    return Ok();
  }
  Result<void> Delete(const Context&, std::string_view name) override {
    // The pool goes at once and nothing is recorded; an unknown name is no error, since erasing a
    // missing key does nothing.
    S().pools.erase(std::string(name));
    return Ok();
  }
  Result<Flag> Exists(const Context&, std::string_view name) override {
    TQ_TRY(S().Step("nodepool.Exists " + std::string(name)));
    auto it = S().pools.find(std::string(name));
    // An unknown pool is a plain "no", not an error. A known one steps through its states as the
    // cluster's Create does, the last one repeating.
    if (it == S().pools.end()) return Flag{Status{}, false};
    std::string state = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return Flag{Status{.Name = std::string(name), .Status = state}, true};
  }
  Result<std::vector<::tq::kube::Unstructured>> GetNodes(const Context&,
                                                         std::string_view) override {
    return std::vector<::tq::kube::Unstructured>{};
  }
  Result<Flag> IsChanged(const Context&, const apis::compute::v2beta1::NodePool&) override {
    return Flag{Status{}, false};
  }
  // Stays empty even when `pools` has entries; a pool can be seen only by asking Exists for its
  // name.
  Result<std::vector<Status>> List(const Context&) override { return std::vector<Status>{}; }
  Result<void> Update(const Context&, const apis::compute::v2beta1::NodePool&) override {
    return Ok();
  }

 private:
  static CloudScript& S() { return *CurrentCloudScript(); }
};

// Registers the two scripted providers once per process.
inline void RegisterScriptedProviders() {
  // The registries are shared by the process, while each test makes its own infrastructure
  // provider. The factories capture nothing and reach the script through CurrentCloudScript, so
  // one registration serves every later script.
  static std::once_flag once;
  std::call_once(once, [] {
    clusternetwork::RegisterNetworkFabricProvider(
        std::string(kScriptedNetworkProvider),
        [] { return std::make_unique<ScriptedNetworkProvider>(); }, nullptr, nullptr);
    clusterproviders::RegisterClusterProvider(
        std::string(kScriptedClusterProvider),
        [] { return std::make_unique<ScriptedClusterProvider>(); }, nullptr);
  });
}

// The entry point for a test: constructing it binds the script, and Prepare then fetches the
// network and cluster providers from the registries. Until Prepare has succeeded, the getters for
// those providers may return null.
class ScriptedInfraProvider : public infra::Provider {
 public:
  explicit ScriptedInfraProvider(CloudScript& script) : s_(script) {
    // The newest instance wins: with two alive, the registry's providers all follow the second
    // script, while each instance's own infra operations stay with the script it was given.
    CurrentCloudScript() = &script;
    RegisterScriptedProviders();
  }

  clusterproviders::Provider* ClusterProvider() override { return cluster_.get(); }
  Result<void> EnsureIdentity(const Context&, const std::string&) override {
    TQ_TRY(s_.Step("infra.EnsureIdentity"));
    // Reaches callers only through Settings(), as Prepare has already returned its copy. It must
    // come after Prepare, which overwrites settings_ as a whole.
    if (!s_.made_identity.empty()) settings_.AWSTessaryIAMIdentity = s_.made_identity;
    return Ok();
  }
  Result<infra::IngressAddresses> EnsureIngressAddresses(const Context&) override {
    TQ_TRY(s_.Step("infra.EnsureIngressAddresses"));
    return s_.addresses;
  }
  Result<void> EnsureIngressAddressesClusterAccess(const Context&) override {
    return s_.Step("infra.EnsureIngressAddressesClusterAccess");
  }
  Result<void> EnsureIngressAddressesDeleted(const Context&) override {
    return s_.Step("infra.EnsureIngressAddressesDeleted");
  }
  Result<json::Value> EnsureManagementCredentials(const Context&, client::Interface&,
                                                  const std::string&) override {
    return common::ErrNotImplemented;
  }
  Result<void> EnsureNetworkTags(const Context&) override {
    return s_.Step("infra.EnsureNetworkTags");
  }
  Result<infra::IngressAddresses> GetIngressAddresses(const Context&) override {
    TQ_TRY(s_.Step("infra.GetIngressAddresses"));
    return s_.addresses;
  }
  apis::networking::v2beta1::ClusterNetwork* Network() override { return &network_; }
  clusternetwork::Provider* NetworkProvider() override { return network_provider_.get(); }
  Result<conf::InfrastructureOptions> Prepare(const Context&,
                                              const conf::InfrastructureOptions& infra,
                                              apis::compute::v2beta1::Cluster& cluster,
                                              const std::string&,
                                              const conf::InstallType&) override {
    TQ_TRY(s_.Step("infra.Prepare"));
    // The caller's options stay unchanged; a scripted region is put into this copy, which is both
    // kept for Settings() and returned.
    settings_ = infra;
    if (!s_.prepared_region.empty()) settings_.CloudRegion = s_.prepared_region;
    network_.SetName(infra.NetworkName);
    network_.SetNamespace("ws-admin");
    if (s_.has_network_provider) {
      TQ_ASSIGN_OR_RETURN(network_provider_, clusternetwork::GetNetworkFabricProvider(
                                                 kScriptedNetworkProvider, network_));
    }
    TQ_ASSIGN_OR_RETURN(cluster_,
                        clusterproviders::GetClusterProvider(kScriptedClusterProvider, cluster));
    return settings_;
  }
  const conf::InfrastructureOptions& Settings() const override { return settings_; }
  Result<void> RemoveCloudAccess(const Context&, const std::vector<infra::CloudAccessRoleInfo>&,
                                 const std::string&) override {
    return s_.Step("infra.RemoveCloudAccess");
  }
  bool UseImplicitCredentials() override { return true; }

 private:
  // Held by reference, so the test must keep the script alive longer than this object.
  CloudScript& s_;
  conf::InfrastructureOptions settings_;
  // Declared before the provider that is created from it, so that provider is destroyed first and
  // never outlives the network object.
  apis::networking::v2beta1::ClusterNetwork network_;
  std::unique_ptr<clusternetwork::Provider> network_provider_;
  std::unique_ptr<clusterproviders::Provider> cluster_;
};

}  // namespace tq::testing
