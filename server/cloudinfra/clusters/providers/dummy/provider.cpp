/*
 * Fakes the cloud cluster providers with an in-memory store shared by the whole process and keyed
 * by namespace and name. DummyProvider points at the caller's cluster and looks up its entry under
 * the store's lock, so two providers for one cluster see the same state. NodeImpl keeps node pools
 * in that same entry, and VariantProvider wraps a DummyProvider, adding a network check and AKS
 * status. Initialise must come first, since it sets the cluster pointer and makes the entry;
 * repeated Create calls then move the status from empty to Provisioning to Succeeded.
 */
#include "server/cloudinfra/clusters/providers/dummy/provider.h"

#include <map>
#include <mutex>
#include <optional>

#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "lib/kube/memory_server.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/nodepool.h"
#include "server/cloudinfra/clusters/providers/shared.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::server::cloudinfra::clusters::providers::dummy {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using clusterproviders::MakeStatus;

using clusterproviders::ErrNodePoolNotFound;
using clusterproviders::ProviderOpts;
using clusterproviders::Status;
using clusterproviders::StatusAndFlag;
namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
using JsonDoc = nlohmann::json;

constexpr std::string_view kToken = "dummytoken";
constexpr std::string_view kCA = "dummy-ca-ab";  // eleven bytes

struct NodePoolStatus {
  compute::NodePoolSpec nodepool;
  compute::AutoScalingOptions auto_scaling;
  int64_t curr_size = 0;
  std::string status;
  std::string version;
};

struct ClusterStatus {
  compute::Cluster cluster;
  std::optional<networking::ClusterNetwork> network;
  std::map<std::string, NodePoolStatus> node_pools;
  // Empty from Initialise until the first Create. Exists and Delete treat an empty status as no
  // cluster, so having an entry does not mean the cluster was created.
  std::string status;
  std::string version;
  std::vector<kube::Unstructured> objects;  // what the cluster started with
  std::shared_ptr<kube::MemoryServer> server;
};

// Fakes may be used from several threads, so every access holds the lock.
struct Store {
  std::mutex mu;
  // A std::map keeps its elements in place when others are added or removed, so an entry pointer
  // stays good until that entry itself is erased.
  std::map<std::string, ClusterStatus> clusters;
};

// Allocated once and never freed, so the store can still be used by code that runs during exit.
Store& TheStore() {
  static Store* store = new Store();
  return *store;
}

// The separator keeps pairs apart that would otherwise join to the same text: "a" with "bc" gives
// "a/bc", and "ab" with "c" gives "ab/c".
std::string Key(std::string_view ns, std::string_view name) {
  return std::string(ns) + "/" + std::string(name);
}
std::string Key(const compute::Cluster& c) { return Key(c.GetNamespace(), c.GetName()); }

// The service account points at the secret by name, so the two objects must keep the same secret
// name and namespace. The secret's values are base64, as Kubernetes holds them in the data field.
std::vector<kube::Unstructured> SeedObjects(const compute::Cluster& c) {
  // The namespace and name make the token differ per cluster: "ws-a" and "c1" give
  // "dummytoken-ws-a-c1". GetClientConfig hands out the bare constant instead.
  const std::string token = fmt::format("{}-{}-{}", kToken, c.GetNamespace(), c.GetName());
  return {
      kube::Unstructured(JsonDoc{
          {"apiVersion", "v1"},
          {"kind", "ServiceAccount"},
          {"metadata", {{"name", "tq-cluster-admin"}, {"namespace", "kube-system"}}},
          {"secrets",
           JsonDoc::array({{{"name", "tq-cluster-admin-secret"}, {"namespace", "kube-system"}}})}}),
      kube::Unstructured(JsonDoc{
          {"apiVersion", "v1"},
          {"kind", "Secret"},
          {"metadata", {{"name", "tq-cluster-admin-secret"}, {"namespace", "kube-system"}}},
          {"data",
           {{"ca.crt", encoding::Base64Encode(kCA)}, {"token", encoding::Base64Encode(token)}}}}),
  };
}

// An unset block becomes default options, so the stored value is a plain one that
// NodeImpl::IsChanged can compare against.
compute::AutoScalingOptions AutoScaling(const compute::NodePoolSpec& spec) {
  return spec.autoscaling.value_or(compute::AutoScalingOptions{});
}

// Declared early because the two classes refer to each other: NodeImpl holds a reference to the
// provider, which holds a NodeImpl. The NodeImpl methods that use the provider are therefore
// defined after both.
class DummyProvider;

// Holds no state beyond the reference; the pools live in the store entry of the provider's
// cluster, so they vanish when that entry is erased.
class NodeImpl : public clusterproviders::NodePools {
 public:
  explicit NodeImpl(DummyProvider& p) : p_(p) {}
  Result<void> Create(const Context& ctx, compute::NodePool& pool) override;
  Result<void> Delete(const Context& ctx, std::string_view name) override;
  Result<StatusAndFlag> Exists(const Context& ctx, std::string_view name) override;
  // Gives an empty list for every name, even that of an unknown pool, and does not touch the
  // store.
  Result<std::vector<kube::Unstructured>> GetNodes(const Context&, std::string_view) override {
    return std::vector<kube::Unstructured>{};
  }
  Result<StatusAndFlag> IsChanged(const Context& ctx, const compute::NodePool& pool) override;
  Result<std::vector<Status>> List(const Context& ctx) override;
  Result<void> Update(const Context& ctx, const compute::NodePool& pool) override;

 private:
  DummyProvider& p_;
};

class DummyProvider : public clusterproviders::Provider {
 public:
  // The provider is still being built here, which is fine because NodeImpl only keeps the
  // reference. That reference ties the pools to this object, so the provider must stay at its
  // address.
  DummyProvider() : pools_(*this) {}

  // Moves one step per call: the first returns Provisioning, the second Succeeded, and later ones
  // report the status unchanged. A caller polling Create thus sees a cluster that takes time to
  // come up.
  Result<Status> Create(const Context&) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    if (e == nullptr) {
      return Error("this should never be called without initialise being called first");
    }
    const std::string& name = cluster_->spec.cloud_resource_name;
    if (e->status.empty()) {
      e->status = "Provisioning";
      e->version = cluster_->spec.shared.version;
      return MakeStatus(name, "Creating a new managed cluster", e->status);
    }
    if (e->status == "Provisioning") {
      e->status = "Succeeded";
      return MakeStatus(name, "Cluster running", e->status);
    }
    return MakeStatus(name, "Cluster is " + e->status, e->status);
  }

  // Takes two calls to finish: the first marks the entry Deleting, and the second erases it but
  // still reports Deleting. A third finds no entry and returns an empty optional, which tells the
  // caller that the cluster is gone. The flag is ignored.
  Result<std::optional<Status>> Delete(const Context&, bool) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    if (e == nullptr || e->status.empty()) return std::optional<Status>{};
    if (e->status == "Deleting") {
      TheStore().clusters.erase(Key(*cluster_));
    } else {
      e->status = "Deleting";
    }
    return std::optional<Status>(
        MakeStatus(cluster_->spec.cloud_resource_name, "Deleting the managed cluster", "Deleting"));
  }

  Result<void> DeleteObsoleteResource(const Context&,
                                      const apis::core::v1alpha1::ObsoleteResource&) override {
    return Ok();
  }

  Result<StatusAndFlag> Exists(const Context&) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    if (e == nullptr || e->status.empty()) return StatusAndFlag{Status{}, false};
    return StatusAndFlag{MakeStatus(cluster_->spec.cloud_resource_name, "", e->status), true};
  }

  Result<std::unique_ptr<kube::Client>> GetClient(const Context&) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    if (e == nullptr || !e->server) return Error("no client available for this cluster");
    return kube::MemoryServer::NewClient(e->server);
  }

  Result<kube::RestConfig> GetClientConfig(const Context&) override {
    kube::RestConfig c;
    c.host = cluster_->status.kube_api_endpoint;
    if (!c.host.starts_with("http")) c.host = "https://" + c.host;
    c.bearer_token = std::string(kToken);
    return c;
  }

  Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) override {
    // Only a read-only caller may leave out both the client and the network.
    if (opts.Client == nullptr && opts.Network == nullptr && !opts.ReadOnly) {
      return Error("either kube client or existing network required for cluster");
    }
    // Both pointers are borrowed: the caller's cluster and network must outlive the provider, and
    // UpdateStatus writes its results into that cluster.
    cluster_ = &cluster;
    network_ = opts.Network;
    std::lock_guard lock(TheStore().mu);
    // An existing entry is left untouched, so initialising another provider for the same cluster
    // keeps its status, version, pools and server. Only a new entry is seeded with objects.
    auto [it, made] = TheStore().clusters.try_emplace(Key(cluster));
    if (made) {
      it->second.cluster = cluster;
      if (opts.Network != nullptr) it->second.network = *opts.Network;
      it->second.objects = SeedObjects(cluster);
      it->second.server = std::make_shared<kube::MemoryServer>();
      for (const auto& obj : it->second.objects) TQ_TRY(it->second.server->Add(obj.Object()));
    }
    return Ok();
  }

  Result<StatusAndFlag> IsChanged(const Context&) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    const std::string& v = cluster_->spec.shared.version;
    // A wanted version of "latest" never counts as a change. With "1.29" recorded and "1.30"
    // wanted the answer is true until Update stores "1.30"; a missing entry also counts as changed
    // for a concrete version.
    if (v == "latest" || (e != nullptr && v == e->version)) {
      return StatusAndFlag{MakeStatus("", "", "Succeeded"), false};
    }
    return StatusAndFlag{MakeStatus(cluster_->spec.cloud_resource_name, "", "Provisioning"), true};
  }

  clusterproviders::NodePools& NodePools() override { return pools_; }
  Result<void> PostNodePoolEnsure(const Context&) override { return Ok(); }
  Result<bool> PreDeleteCleanup(const Context&) override { return true; }

  Result<void> Update(const Context&) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    const std::string& v = cluster_->spec.shared.version;
    // Skipping "latest" keeps the last recorded version in place of the word.
    if (e != nullptr && v != "latest") e->version = v;
    return Ok();
  }

  Result<void> UpdateStatus(const Context&) override {
    std::lock_guard lock(TheStore().mu);
    ClusterStatus* e = Entry();
    cluster_->status.ca_certificate = "dummy-ca-cert";
    cluster_->status.kube_api_endpoint = "dummyendpoint";
    cluster_->status.version = e != nullptr ? e->version : "";
    return Ok();
  }

  compute::Cluster& Cluster() { return *cluster_; }
  networking::ClusterNetwork* Network() { return network_; }
  // The caller holds the store's lock.
  ClusterStatus* Entry() {
    // Does not lock by itself, because the callers already hold the mutex and std::mutex must not
    // be locked twice by one thread. The pointer must not be used after the lock is released.
    auto it = TheStore().clusters.find(Key(*cluster_));
    return it == TheStore().clusters.end() ? nullptr : &it->second;
  }

 private:
  compute::Cluster* cluster_ = nullptr;
  networking::ClusterNetwork* network_ = nullptr;
  NodeImpl pools_;
};

// Turns a missing entry into an error for the node pool methods. The caller must hold the store's
// lock here too, and for as long as it uses the result.
Result<ClusterStatus*> EntryOf(DummyProvider& p) {
  ClusterStatus* e = p.Entry();
  if (e == nullptr)
    return Error("this should never be called without initialise being called first");
  return e;
}

// Pools are keyed by object name, and a second Create under one name is refused. Unlike a cluster,
// a new pool is Succeeded at once, with its full size.
Result<void> NodeImpl::Create(const Context&, compute::NodePool& pool) {
  std::lock_guard lock(TheStore().mu);
  TQ_ASSIGN_OR_RETURN(ClusterStatus * e, EntryOf(p_));
  if (e->node_pools.contains(pool.GetName())) {
    return Error("nodepool exists, must be updated instead");
  }
  NodePoolStatus& np = e->node_pools[pool.GetName()];
  np.nodepool = pool.spec;
  np.auto_scaling = AutoScaling(pool.spec);
  np.curr_size = pool.spec.size;
  np.status = "Succeeded";
  return Ok();
}

// Removes the pool in one step, with no Deleting stage, so a second call gets ErrNodePoolNotFound.
Result<void> NodeImpl::Delete(const Context&, std::string_view name) {
  std::lock_guard lock(TheStore().mu);
  TQ_ASSIGN_OR_RETURN(ClusterStatus * e, EntryOf(p_));
  auto it = e->node_pools.find(std::string(name));
  if (it == e->node_pools.end()) return Error(ErrNodePoolNotFound);
  e->node_pools.erase(it);
  return Ok();
}

Result<StatusAndFlag> NodeImpl::Exists(const Context&, std::string_view name) {
  std::lock_guard lock(TheStore().mu);
  TQ_ASSIGN_OR_RETURN(ClusterStatus * e, EntryOf(p_));
  auto it = e->node_pools.find(std::string(name));
  if (it == e->node_pools.end()) return StatusAndFlag{Status{}, false};
  return StatusAndFlag{MakeStatus(std::string(name), "", it->second.status, it->second.curr_size),
                       true};
}

Result<StatusAndFlag> NodeImpl::IsChanged(const Context&, const compute::NodePool& pool) {
  std::lock_guard lock(TheStore().mu);
  TQ_ASSIGN_OR_RETURN(ClusterStatus * e, EntryOf(p_));
  auto it = e->node_pools.find(pool.GetName());
  if (it == e->node_pools.end()) return Error(ErrNodePoolNotFound);
  const NodePoolStatus& np = it->second;
  const compute::NodePoolSpec& spec = pool.spec;
  // An empty version asks for nothing and is skipped. Size must match exactly: 3 wanted against 2
  // stored is a change. A spec without autoscaling differs only if the stored options are enabled,
  // while one with it is compared in full.
  bool changed = (!spec.version.empty() && spec.version != np.version) ||
                 spec.size != np.curr_size || (!spec.autoscaling && np.auto_scaling.enabled) ||
                 (spec.autoscaling && *spec.autoscaling != np.auto_scaling);
  return StatusAndFlag{MakeStatus(spec.cloud_resource_name, "", np.status, np.curr_size), changed};
}

Result<std::vector<Status>> NodeImpl::List(const Context&) {
  std::lock_guard lock(TheStore().mu);
  TQ_ASSIGN_OR_RETURN(ClusterStatus * e, EntryOf(p_));
  std::vector<Status> out;
  // The map is ordered by key, so the pools come out sorted by name.
  for (const auto& [name, np] : e->node_pools) {
    out.push_back(MakeStatus(name, "", np.status, np.curr_size));
  }
  return out;
}

Result<void> NodeImpl::Update(const Context&, const compute::NodePool& pool) {
  std::lock_guard lock(TheStore().mu);
  TQ_ASSIGN_OR_RETURN(ClusterStatus * e, EntryOf(p_));
  auto it = e->node_pools.find(pool.GetName());
  if (it == e->node_pools.end()) return Error(ErrNodePoolNotFound);
  NodePoolStatus& np = it->second;
  // An empty version keeps the recorded one, in line with IsChanged, which ignores an empty
  // version. Size and autoscaling are always overwritten, so leaving out autoscaling resets it to
  // the defaults.
  if (!pool.spec.version.empty()) np.version = pool.spec.version;
  np.curr_size = pool.spec.size;
  np.auto_scaling = AutoScaling(pool.spec);
  return Ok();
}

enum class Kind { kEKS, kAKS, kGKE };

// A per-kind fake: the generic one plus its cloud-block check.
class VariantProvider : public clusterproviders::Provider {
 public:
  explicit VariantProvider(Kind kind) : kind_(kind) {}

  Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) override {
    TQ_TRY(inner_.Initialise(cluster, opts));
    // Read-only callers and those with just a kube client pass no network, and then there is no
    // cloud block to check.
    if (opts.Network == nullptr) return Ok();
    const auto& s = opts.Network->status;
    switch (kind_) {
      case Kind::kEKS:
        if (!s.aws) return Error("must provide valid AWS VPC details");
        break;
      case Kind::kAKS:
        if (!s.azure) return Error("must provide valid Azure details");
        break;
      case Kind::kGKE:
        if (!s.gcp) return Error("must provide valid GCP network details");
        break;
    }
    return Ok();
  }

  Result<void> UpdateStatus(const Context& ctx) override {
    TQ_TRY(inner_.UpdateStatus(ctx));
    // Only the AKS kind adds status of its own. The infra group name has the generated form, such
    // as "tq-Prod-infra-eastus" for "Prod" in "eastus", and does not consult an override in the
    // spec.
    if (kind_ == Kind::kAKS) {
      compute::Cluster& c = inner_.Cluster();
      c.status.provider_status.eks.reset();
      c.status.provider_status.aks = compute::AKSClusterStatus{
          .infra_resource_group_name =
              fmt::format("tq-{}-infra-{}", c.spec.cloud_resource_name, c.spec.shared.region),
          .cluster_principal_id = "dummyprincipalID"};
    }
    return Ok();
  }

  // From here on the calls go straight to the inner provider, so every kind shares its status
  // steps and the one store.
  Result<Status> Create(const Context& ctx) override { return inner_.Create(ctx); }
  Result<std::optional<Status>> Delete(const Context& ctx, bool pools) override {
    return inner_.Delete(ctx, pools);
  }
  Result<void> DeleteObsoleteResource(const Context& ctx,
                                      const apis::core::v1alpha1::ObsoleteResource& r) override {
    return inner_.DeleteObsoleteResource(ctx, r);
  }
  Result<StatusAndFlag> Exists(const Context& ctx) override { return inner_.Exists(ctx); }
  Result<std::unique_ptr<kube::Client>> GetClient(const Context& ctx) override {
    return inner_.GetClient(ctx);
  }
  Result<kube::RestConfig> GetClientConfig(const Context& ctx) override {
    return inner_.GetClientConfig(ctx);
  }
  Result<StatusAndFlag> IsChanged(const Context& ctx) override { return inner_.IsChanged(ctx); }
  // The pools belong to the inner provider, so the reference is good only while this object lives.
  clusterproviders::NodePools& NodePools() override { return inner_.NodePools(); }
  Result<void> PostNodePoolEnsure(const Context& ctx) override {
    return inner_.PostNodePoolEnsure(ctx);
  }
  Result<bool> PreDeleteCleanup(const Context& ctx) override {
    return inner_.PreDeleteCleanup(ctx);
  }
  Result<void> Update(const Context& ctx) override { return inner_.Update(ctx); }

 private:
  Kind kind_;
  DummyProvider inner_;
};

}  // namespace

// The result has no cluster yet; Initialise must succeed before the other calls, many of which
// read through the cluster pointer.
std::unique_ptr<clusterproviders::Provider> NewDummyProvider() {
  return std::make_unique<DummyProvider>();
}
std::unique_ptr<clusterproviders::Provider> NewAKSDummyProvider() {
  return std::make_unique<VariantProvider>(Kind::kAKS);
}
std::unique_ptr<clusterproviders::Provider> NewGKEDummyProvider() {
  return std::make_unique<VariantProvider>(Kind::kGKE);
}
std::unique_ptr<clusterproviders::Provider> NewEKSDummyProvider() {
  return std::make_unique<VariantProvider>(Kind::kEKS);
}

std::string GetAuthProxyEndpoint() { return "https://dummyauthproxy/"; }

// Returns a copy, so the caller needs no lock. It holds the objects seeded at Initialise, not
// later changes made through a client, and is empty for an unknown cluster.
std::vector<kube::Unstructured> ClusterObjects(std::string_view ns, std::string_view name) {
  std::lock_guard lock(TheStore().mu);
  auto it = TheStore().clusters.find(Key(ns, name));
  if (it == TheStore().clusters.end()) return {};
  return it->second.objects;
}

// Drops every cluster of the process. Providers still alive keep their cluster pointer but find no
// entry until Initialise runs again.
void ResetForTesting() {
  std::lock_guard lock(TheStore().mu);
  TheStore().clusters.clear();
}

}  // namespace tq::server::cloudinfra::clusters::providers::dummy
