/*
 * Turns each lifecycle request into calls on a network or cluster provider, repeated until the
 * provider is done, an error ends the wait or the time limit passes. Network changes go through
 * EnsureWithRetry with logging muted, while cluster changes are polled with WaitUntilComplete.
 * Creation moves from control plane to node pools to a final configuration pass, writing version,
 * zones and status into the caller's Cluster object on the way. The manager stores no progress
 * itself: it asks the provider what exists, so a repeated call picks up from the cloud's actual
 * state.
 */
#include "cli/pkg/cmd/tq/install/infra/manager.h"

#include <chrono>

#include "cli/pkg/cmd/tq/install/plans/plans.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/log.h"
#include "lib/kube/rest_config.h"
#include "pkg/common/ensure.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install::infra {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using namespace std::chrono_literals;
namespace compute = ::tq::apis::compute::v2beta1;
using clusterproviders::Status;
using ::tq::utils::retry::WaitUntilComplete;

// Network providers log freely; below trace level their lines are dropped
// while a step runs, and the logger's own destination comes back after it.
Result<void> EnsureWithoutConditionLogging(const Context& ctx, const common::EnsureFunc& step) {
  LogOutput& out = *BaseLogOutput();
  auto saved = out.Writer();
  // Decided once, so that muting and restoring agree even if the level changes while the step
  // runs.
  const bool discard = out.Level() != LogLevel::kTrace;
  if (discard) out.SetWriter([](std::string_view) {});
  // The result is held, not returned at once, so the saved writer is put back after a failure as
  // well.
  auto r = common::EnsureWithRetry(ctx, step);
  if (discard) out.SetWriter(saved);
  return r;
}

class ManagerImpl : public Manager {
 public:
  ManagerImpl(Provider* provider, utils::CliProgressReporter& r) : provider_(provider), r_(r) {}

  Result<void> CreateInitialNetwork(const Context& ctx) override {
    clusternetwork::Provider* net = Network();
    if (net == nullptr) return Ok();
    r_.Step("Creating / checking initial network...");
    TQ_TRY(EnsureWithoutConditionLogging(
        ctx, [net](const Context& c) { return net->EnsureNetwork(c); }));
    // provider_ needs no null check here: Network() returns non-null only when there is a
    // provider.
    TQ_TRY(provider_->EnsureNetworkTags(ctx));
    r_.Success("Initial network OK");
    return Ok();
  }

  // Subnets come before connectivity, and each has its own retry run. If the subnets fail,
  // connectivity is not attempted.
  Result<void> CreateFullNetwork(const Context& ctx) override {
    clusternetwork::Provider* net = Network();
    if (net == nullptr) return Ok();
    r_.Step("Creating or upgrading network configuration");
    TQ_TRY(EnsureWithoutConditionLogging(
        ctx, [net](const Context& c) { return net->EnsureSubnets(c); }));
    TQ_TRY(EnsureWithoutConditionLogging(
        ctx, [net](const Context& c) { return net->EnsureConnectivity(c); }));
    r_.Success("Successfully verified the network topology");
    return Ok();
  }

  Result<void> DeleteNetwork(const Context& ctx) override {
    clusternetwork::Provider* net = Network();
    if (net == nullptr) return Ok();
    r_.Step("Removing network components associated with Tessary");
    TQ_TRY(EnsureWithoutConditionLogging(ctx, [net](const Context& c) { return net->Delete(c); }));
    r_.Success("Successfully removed all networking components");
    return Ok();
  }

  Result<void> CreateCluster(const Context& ctx, compute::Cluster& cluster,
                             const std::string& cloud) override {
    const std::string& name = cluster.spec.cloud_resource_name;
    r_.Step("Creating or updating cluster control plane \"{}\" in {}...", name, cloud);
    TQ_ASSIGN_OR_RETURN(clusterproviders::Provider * cp, Cluster());
    TQ_ASSIGN_OR_RETURN(auto found, cp->Exists(ctx));
    // An existing cluster's version is copied into the spec, so a repeated run keeps it. An
    // initial version is chosen only when no cluster is found.
    if (found.second) {
      cluster.spec.shared.version = found.first.Version;
    } else {
      TQ_TRY(plans::SetInitialClusterVersion(ctx, cluster));
    }
    // The result is kept until the line of progress dots has been ended; otherwise the error would
    // be printed on the same line. The other waits follow the same pattern.
    auto plane = EnsureProviderCluster(ctx, *cp, cluster);
    r_.Println("");
    TQ_TRY(plane);
    r_.Success("Successfully provisioned the cluster \"{}\" in the cloud", name);

    r_.Step("Creating cluster nodepools for \"{}\" in {}...", name, cloud);
    auto& pools = cluster.spec.shared.node_pools;
    // Pools are handled one after another, each with its own 30 minutes, so three pools may take
    // up to 90. Null entries are skipped here because NodePoolStep dereferences its entry
    // unchecked.
    for (size_t i = 0; i < pools.size(); ++i) {
      if (!pools[i]) continue;
      const std::string logical = pools[i]->logical_name;
      r_.Step("Creating or updating nodepool \"{}\"...", logical);
      auto w = WaitUntilComplete(
          ctx, 30min, 10s, [&]() -> Result<bool> { return NodePoolStep(ctx, *cp, cluster, i); });
      r_.Println("");
      if (!w) {
        r_.Error("Error with nodepool \"{}\"", logical);
        return w.error();
      }
    }
    r_.Success("Successfully verified nodepool configuration");

    r_.Step("Ensuring final cluster configuration now node pools are ready...");
    // A failed attempt is remembered and tried again, not returned. If the wait ends without
    // success, that last provider error is reported in preference to the wait's own, as it tells
    // more about the cause.
    std::optional<Error> last;
    auto w = WaitUntilComplete(ctx, 10min, 15s, [&]() -> Result<bool> {
      r_.Printf(".");
      auto p = cp->PostNodePoolEnsure(ctx);
      if (p) return true;
      last = p.error();
      return false;
    });
    r_.Println("");
    if (!w) {
      if (last) return last->Within("unable to ensure post creation resources - " + last->Text());
      return w.error();
    }
    return Ok();
  }

  Result<bool> ClusterExists(const Context& ctx) override {
    if (provider_ == nullptr) return Error("no cloud provider");
    clusterproviders::Provider* cp = provider_->ClusterProvider();
    if (cp == nullptr) return Error("provider does not have cluster provider");
    TQ_ASSIGN_OR_RETURN(auto found, cp->Exists(ctx));
    return found.second;
  }

  Result<kube::RestConfig> GetClusterKubeConfig(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(clusterproviders::Provider * cp, Cluster());
    if (auto u = cp->UpdateStatus(ctx); !u) {
      return u.error().Within("cluster found but unable to update status - " + u.error().Text());
    }
    auto config = cp->GetClientConfig(ctx);
    if (!config) return Error("unable to access kubernetes client");
    TQ_ASSIGN_OR_RETURN(auto client, ::tq::utils::kubernetes::NewRuntimeClient(*config));
    // The config is handed out only once the cluster's API has answered through a temporary
    // client, so callers can use it straight away.
    TQ_TRY(::tq::utils::kubernetes::WaitOnKubeAPI(ctx, *client, 5s, 300s));
    return std::move(*config);
  }

  Result<void> DeleteCluster(const Context& ctx, compute::Cluster& cluster) override {
    const std::string& name = cluster.spec.cloud_resource_name;
    TQ_ASSIGN_OR_RETURN(clusterproviders::Provider * cp, Cluster());
    TQ_ASSIGN_OR_RETURN(auto found, cp->Exists(ctx));
    // A cluster that is already gone counts as deleted, so repeating the command does no harm.
    if (!found.second) {
      r_.Warn("Cluster \"{}\" not found", name);
      return Ok();
    }
    r_.Step("Performing pre-deletion cleanup on cluster \"{}\"...", name);
    // Cleanup needs the cluster still standing, so it must finish before the first Delete call. An
    // error or a timeout here leaves the cluster undeleted.
    auto pre = WaitUntilComplete(ctx, 5min, 10s, [&]() -> Result<bool> {
      TQ_ASSIGN_OR_RETURN(bool done, cp->PreDeleteCleanup(ctx));
      if (!done) r_.Printf(".");
      return done;
    });
    r_.Println("");
    TQ_TRY(pre);
    r_.Step("Deleting Tessary management cluster \"{}\"...", name);
    // Delete is both the request and the poll: it is called again every 10 seconds. Not-found or
    // an empty result means the cluster is gone, a value means it is still there, and other errors
    // end the wait.
    auto del = WaitUntilComplete(ctx, 30min, 10s, [&]() -> Result<bool> {
      auto s = cp->Delete(ctx, true);
      if (!s) {
        if (!Is(s.error(), clusterproviders::ErrClusterNotFound)) return s.error();
        return true;
      }
      if (!s->has_value()) return true;
      r_.Printf(".");
      return false;
    });
    r_.Println("");
    TQ_TRY(del);
    // What the provider left for later (EKS node-pool roles) is listed only
    // in this in-memory object, so it goes now or never.
    for (const auto& obsolete : cluster.status.common.obsolete_resources) {
      TQ_TRY(cp->DeleteObsoleteResource(ctx, obsolete));
    }
    r_.Success("Cluster \"{}\" deleted", name);
    return Ok();
  }

 private:
  // Null covers both a missing provider and one without networking; callers take it as nothing to
  // do and return Ok. Cluster() below treats the same absence as an error.
  clusternetwork::Provider* Network() {
    return provider_ == nullptr ? nullptr : provider_->NetworkProvider();
  }
  Result<clusterproviders::Provider*> Cluster() {
    if (provider_ == nullptr) return Error("no cloud provider");
    clusterproviders::Provider* cp = provider_->ClusterProvider();
    if (cp == nullptr) return Error("provider does not have cluster provider");
    return cp;
  }

  // Works in two phases: Create is repeated until its status reads "Succeeded", then the cluster
  // is compared and updated until no difference remains. Create must therefore tolerate being
  // called on a cluster that is already being built.
  Result<void> EnsureProviderCluster(const Context& ctx, clusterproviders::Provider& cp,
                                     compute::Cluster& cluster) {
    TQ_TRY(WaitUntilComplete(ctx, 30min, 10s, [&]() -> Result<bool> {
      TQ_ASSIGN_OR_RETURN(Status s, cp.Create(ctx));
      TQ_ASSIGN_OR_RETURN(bool done, UpdateStatus(ctx, cp, cluster, s));
      r_.Printf(".");
      return done;
    }));
    // A refused update shows again at the next comparison; only a wait
    // that runs out reports it.
    std::optional<Error> last;
    // Even an accepted update returns false, so success is always confirmed by a fresh comparison.
    // For example, round one finds a change and updates, and round two, 10 seconds later, finds
    // none and finishes.
    auto w = WaitUntilComplete(ctx, 30min, 10s, [&]() -> Result<bool> {
      TQ_ASSIGN_OR_RETURN(auto changed, cp.IsChanged(ctx));
      if (!changed.second) return true;
      if (auto u = cp.Update(ctx); !u) last = u.error();
      return false;
    });
    // Only a cancelled wait is replaced by the update error; a failed comparison passes through
    // unchanged.
    if (!w && last && Is(w.error(), ::tq::utils::retry::ErrCancelled)) {
      return last->Within("unable to update the cluster control plane - " + last->Text());
    }
    return w;
  }

  // Translates a provider status into a polling verdict: true ends the wait, false asks for
  // another round, and an error gives up.
  Result<bool> UpdateStatus(const Context& ctx, clusterproviders::Provider& cp,
                            compute::Cluster& cluster, const Status& s) {
    auto& common = cluster.status.common;
    if (s.Status == "Succeeded") {
      TQ_TRY(cp.UpdateStatus(ctx));
      return true;
    }
    if (s.Status == "Provisioning" || s.Status == "Unknown") {
      common.message = "Cluster is being provisioned or updated";
      return false;
    }
    // The detail goes into the cluster's message before returning, since the error text itself
    // doesn't carry it.
    if (s.Status == "Failed" || s.Status == "Degraded") {
      common.status = "Warning";
      common.message = "Cluster is unhealthy: " + s.Detail;
      return Error("cluster is unhealthy");
    }
    if (s.Status == "Deleting") {
      common.status = "Deleting";
      common.message = "Cluster is being deleted";
      return Error("Cluster is being deleted");
    }
    // A status not listed above is not fatal: it is recorded as "Unknown" and polling goes on
    // until the caller's limit.
    common.status = "Unknown";
    common.message = "Cluster is unknown state";
    TQ_TRY(cp.UpdateStatus(ctx));
    return false;
  }

  // One polling round for one pool. A new pool is created in the first round, which returns false;
  // later rounds find it and return true once its status is "Succeeded".
  Result<bool> NodePoolStep(const Context& ctx, clusterproviders::Provider& cp,
                            compute::Cluster& cluster, size_t i) {
    auto& spec = *cluster.spec.shared.node_pools[i];
    const std::string name = spec.logical_name;
    TQ_ASSIGN_OR_RETURN(auto found, cp.NodePools().Exists(ctx, name));
    bool done = false;
    if (found.second) {
      const std::string& st = found.first.Status;
      if (st == "Failed" || st == "Degraded" || st == "Deleting") {
        return Error("nodepool is in error");
      }
      done = st == "Succeeded";
    } else {
      // The pool's cloud name is fixed before the cloud sees it.
      spec.cloud_resource_name = name;
      compute::NodePool pool;
      pool.SetName(name);
      pool.SetNamespace(cluster.GetNamespace());
      // The copy is taken after cloud_resource_name is set, so the pool passed to Create carries
      // that name.
      pool.spec = spec;
      TQ_TRY(cp.NodePools().Create(ctx, pool));
      // Create works on the local copy, so its zones must be carried back to the cluster's spec or
      // they would be lost with it.
      spec.zones = pool.spec.zones;
    }
    r_.Printf(".");
    return done;
  }

  // Neither is owned, so both must outlive the manager.
  Provider* provider_;
  utils::CliProgressReporter& r_;
};

}  // namespace

// A null provider is accepted: network calls then succeed without doing anything, and cluster
// calls return "no cloud provider".
std::unique_ptr<Manager> NewManager(Provider* provider, utils::CliProgressReporter& r) {
  return std::make_unique<ManagerImpl>(provider, r);
}

}  // namespace tq::cmd::install::infra
