/*
 * Imitates cloud provisioning with a process-wide table that holds one status string per network
 * and moves it a step on each call. The shared base class owns those steps, while a subclass per
 * cloud validates the spec and fills its own status block through hooks. Initialise has to come
 * first, because it sets the network pointer, adds the table entry and creates the block that the
 * hooks dereference. After that EnsureNetwork must reach ready before EnsureSubnets has an effect,
 * and repeated Delete calls walk the entry on until it is erased. One mutex guards the table, and
 * conditions and hooks run after it is released.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/dummy/dummy.h"

#include <chrono>
#include <map>
#include <mutex>

#include "fmt/format.h"
#include "pkg/common/errors.h"
#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/clusternetwork/providers/aws/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::dummy {
namespace {

using common::ReconcileResult;
using std::chrono::seconds;

// These texts are the stored states and also what FakeState returns, so tests compare against the
// literal wording. The state before the first EnsureNetwork has no constant: it is the empty
// string.
constexpr std::string_view kProvisioningGroup = "provisioning resource group";
constexpr std::string_view kProvisioningVnet = "provisioning vnet";
constexpr std::string_view kNetworkReady = "network ready";
constexpr std::string_view kProvisioningSubnets = "provisioning subnets";
constexpr std::string_view kSubnetsReady = "subnets ready";
constexpr std::string_view kSubnetsDeleting = "subnets deleting";
constexpr std::string_view kSubnetsDeleted = "subnets deleted";
constexpr std::string_view kNetDeleting = "net deleting";
constexpr std::string_view kGroupDeleting = "resource group deleting";
constexpr std::string_view kGroupDeleted = "resource group deleted";

struct netStatus {  // NOLINT(readability-identifier-naming)
  networking::ClusterNetwork network;
  std::string status;
};

// The fake cloud. Test programs run fakes from several threads, so the
// table takes a lock although each fake serves one caller at a time.
std::mutex& TableLock() {
  // A function-local static is built on first use, and C++ makes that safe across threads, so no
  // static initialisation order matters here or in Table.
  static std::mutex mu;
  return mu;
}
std::map<std::string, netStatus>& Table() {
  // Hold TableLock while using the map or an iterator into it, since another thread's Delete may
  // erase an entry.
  static std::map<std::string, netStatus> table;
  return table;
}

// The cloud is not part of the key, so an AWS and a GCP network both named "shared" in "ws-dummy"
// meet at "ws-dummy/shared" and advance the same state.
std::string Key(const networking::ClusterNetwork& n) {
  return n.GetNamespace() + "/" + n.GetName();
}

ReconcileResult Wait() { return providers::RequeueAfter(seconds(2)); }

// Subclasses must supply validate, makeStatusBlock and afterNetworkReady; the other two hooks
// default to doing nothing. State changes stay in this class, so a hook writes to the network
// object and leaves the table alone.
class dummyProvider : public clusternetwork::Provider {  // NOLINT(readability-identifier-naming)
 public:
  Result<ReconcileResult> Delete(const Context& ctx) override;
  Result<networking::ClusterNetworkDetail> DescribeNetworkDetails() override {
    return networking::ClusterNetworkDetail{};
  }
  // The table is not consulted, so this succeeds in whatever state the network is, even before
  // EnsureNetwork.
  Result<ReconcileResult> EnsureConnectivity(const Context& ctx) override {
    observe::ConditionManager cond =
        observe::Status(*network).Condition(providers::kConnectivityEstablished);
    cond.StartProgress(ctx, "Establishing network connectivity");
    cond.Success(ctx, "Ready", "Network connectivity has been established");
    afterConnectivity();
    return ReconcileResult{};
  }
  Result<ReconcileResult> EnsureGatewayAttachment(
      const Context&, const clusternetwork::NetworkAttachmentRequest&) override {
    return Error(common::ErrNotSupported);
  }
  Result<ReconcileResult> EnsureGatewayAttachmentDeleted(
      const Context&, const clusternetwork::DeleteNetworkAttachmentRequest&) override {
    return Error(common::ErrNotSupported);
  }
  Result<ReconcileResult> EnsureNetwork(const Context& ctx) override;
  // Just the form of the request is checked; a valid one finishes at once and leaves no trace in
  // the table, which is why the deletion below has nothing to undo.
  Result<ReconcileResult> EnsureNetworkPeering(
      const Context&, const clusternetwork::NetworkPeeringRequest& req) override {
    if (!providers::IsPeeringRequest(req.Peer)) {
      return providers::CriticalError("invalid peering request");
    }
    return ReconcileResult{};
  }
  Result<ReconcileResult> EnsureNetworkPeeringDeleted(
      const Context&, const clusternetwork::DeleteNetworkPeeringRequest&) override {
    return ReconcileResult{};
  }
  Result<ReconcileResult> EnsureSubnets(const Context& ctx) override;
  // An entry with an empty status is registered but not yet provisioned, so it counts as absent.
  // The answer turns true with the first EnsureNetwork and stays true during deletion until the
  // entry is erased.
  Result<bool> Exists(const Context&) override {
    std::lock_guard lock(TableLock());
    auto it = Table().find(Key(*network));
    return it != Table().end() && !it->second.status.empty();
  }
  // The network is kept by pointer and must outlive the provider. The entry is added before
  // validation, so a refused network still leaves an entry with an empty status, but gets no
  // status block.
  Result<void> Initialise(networking::ClusterNetwork& net,
                          const clusternetwork::ProviderOpts& opts) override {
    network = &net;
    cc = opts.Client;
    {
      std::lock_guard lock(TableLock());
      // try_emplace leaves an existing entry as it is, so a new provider for the same key resumes
      // at the state an earlier one reached instead of starting over.
      Table().try_emplace(Key(net), netStatus{net, ""});
    }
    TQ_TRY(validate(net));
    makeStatusBlock();
    return Ok();
  }
  // Adds no entry and no status block. If the table has no entry from an earlier Initialise,
  // EnsureNetwork and EnsureSubnets change nothing and return an empty result.
  Result<void> InitialiseWithoutSession(networking::ClusterNetwork& net) {
    network = &net;
    return Ok();
  }

 protected:
  // Runs before makeStatusBlock, and an error from it ends Initialise.
  virtual Result<void> validate(const networking::ClusterNetwork& net) = 0;
  virtual void makeStatusBlock() = 0;
  virtual void afterNetworkReady() = 0;
  virtual void afterSubnetsReady() {}
  virtual void afterConnectivity() {}

  // Both pointers are borrowed, not owned, and stay null until an initialise call sets them.
  kube::Client* cc = nullptr;
  networking::ClusterNetwork* network = nullptr;

 private:
  // The entry's state after `step` ran on it under the lock; nothing when
  // the table has no entry.
  template <class Step>
  std::optional<std::string> change(Step step) {
    // The mutex is not recursive, so a step must not call Table users such as Exists or FakeState.
    // The status is returned as a copy, which stays valid once the lock is gone.
    std::lock_guard lock(TableLock());
    auto it = Table().find(Key(*network));
    if (it == Table().end()) return std::nullopt;
    step(it->second.status);
    return it->second.status;
  }
};

// Three calls bring a new network to ready: empty becomes "provisioning resource group" with a 2 s
// wait, then "provisioning vnet" with another 2 s, then "network ready" with an empty result. In
// later states the step changes nothing.
Result<ReconcileResult> dummyProvider::EnsureNetwork(const Context& ctx) {
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kNetworkAvailable);
  cond.StartProgress(ctx, "Creating network");
  ReconcileResult result;
  std::string report;
  // The step just records what to report, so that the condition is updated after the lock is
  // released.
  auto state = change([&](std::string& s) {
    if (s.empty()) {
      s = kProvisioningGroup;
      report = "Waiting for resource group to be provisioned in the cloud provider";
      result = Wait();
    } else if (s == kProvisioningGroup) {
      s = kProvisioningVnet;
      report = "Waiting for network to be provisioned in the cloud provider";
      result = Wait();
    } else if (s == kProvisioningVnet) {
      s = kNetworkReady;
      report = "ready";
    }
  });
  // "ready" is a marker for the last transition and not a message; an empty report means that this
  // call made no transition.
  if (report == "ready") {
    cond.Success(ctx, "Ready", "Network ready for use");
  } else if (!report.empty()) {
    cond.Progress(ctx, "WaitingForProvision", report);
  }
  // This compares the state, not the transition, so the hook runs again on each repeated call
  // while the state stays "network ready". Hooks therefore have to tolerate being run twice.
  if (state == kNetworkReady) afterNetworkReady();
  return result;
}

// Acts in two states: "network ready" starts the subnets with a 2 s wait, and "provisioning
// subnets" completes them. Elsewhere it returns an empty result without a change, so an empty
// result alone does not prove that subnets exist.
Result<ReconcileResult> dummyProvider::EnsureSubnets(const Context& ctx) {
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kSubnetsAvailable);
  cond.StartProgress(ctx, "Creating subnet");
  ReconcileResult result;
  int report = 0;
  auto state = change([&](std::string& s) {
    if (s == kNetworkReady) {
      s = kProvisioningSubnets;
      report = 1;
      result = Wait();
    } else if (s == kProvisioningSubnets) {
      s = kSubnetsReady;
      report = 2;
    }
  });
  if (report == 1) {
    cond.Progress(ctx, "WaitingForProvision",
                  "Waiting for subnet to be provisioned in the cloud provider");
  } else if (report == 2) {
    cond.Success(ctx, "Ready", "Subnet ready for use");
  }
  // Also true on calls after the subnets became ready, so the hook must replace its values and not
  // append to them.
  if (state == kSubnetsReady) afterSubnetsReady();
  return result;
}

// Each call takes one step. From "subnets ready" six calls are needed: the first returns
// ShortRequeue, the next four wait 2 s each, and the sixth erases the entry and returns an empty
// result.
Result<ReconcileResult> dummyProvider::Delete(const Context& ctx) {
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kNetworkAvailable);
  // A true answer ends the call before the table is touched, as with a network annotated to be
  // orphaned, whose entry then stays.
  if (providers::StartDelete(ctx, cond, *network)) return ReconcileResult{};
  // While this asks for a wait, the state does not advance, so deletion has not begun in the
  // table.
  TQ_ASSIGN_OR_RETURN(auto wait, providers::WaitForOwnedPeerings(ctx, cc, cond, *network));
  if (wait) return *wait;
  // Keeps the state found on entry. The reports below depend on it, and the entry may have moved
  // on or been erased by then.
  std::string from;
  {
    std::lock_guard lock(TableLock());
    auto it = Table().find(Key(*network));
    // Nothing was provisioned, so there is nothing to walk back: an entry with an empty status is
    // dropped at once and deletion is complete.
    if (it == Table().end() || it->second.status.empty()) {
      if (it != Table().end()) Table().erase(it);
      return ReconcileResult{};
    }
    from = it->second.status;
    std::string& s = it->second.status;
    if (from == kSubnetsDeleting) {
      s = kSubnetsDeleted;
    } else if (from == kSubnetsDeleted) {
      s = kNetDeleting;
    } else if (from == kNetDeleting || from == kGroupDeleting) {
      // Two steps share this branch: "net deleting" becomes "resource group deleting", and that
      // becomes "resource group deleted".
      s = from == kNetDeleting ? kGroupDeleting : kGroupDeleted;
    } else if (from == kGroupDeleted) {
      // Ends the life of the string that `s` refers to, so neither `s` nor `it` may be used after
      // this.
      Table().erase(it);
    } else {
      // Takes in the provisioning and ready states alike, so a half-built network goes through the
      // same deletion steps as a finished one.
      s = kSubnetsDeleting;
    }
  }
  if (from == kSubnetsDeleting) {
    cond.Deleting(ctx, "Waiting for subnet to be deleted in the cloud provider");
    return Wait();
  }
  if (from == kSubnetsDeleted) {
    cond.Deleted(ctx, "Deleted subnet");
    cond.Deleting(ctx, "Waiting for network to be deleted in the cloud provider");
    return Wait();
  }
  if (from == kNetDeleting) {
    cond.Deleted(ctx, "Deleted virtual network");
    cond.Deleting(ctx, "Waiting for resource group to be deleted in the cloud provider");
    return Wait();
  }
  if (from == kGroupDeleting) {
    cond.Deleting(ctx, "Waiting for resource group to be deleted in the cloud provider");
    return Wait();
  }
  if (from == kGroupDeleted) {
    cond.Deleted(ctx, "Deleted resource group");
    return ReconcileResult{};
  }
  // Reached just by the call that started the deletion.
  return common::ShortRequeue;
}

class awsDummyProvider : public dummyProvider {  // NOLINT(readability-identifier-naming)
 public:
  std::string Name() const override { return "aws.clusternetwork.networking.corvane.io"; }

 protected:
  Result<void> validate(const networking::ClusterNetwork& net) override {
    return providers::aws::NewValidator()->IsValid(Context(), net);
  }
  void makeStatusBlock() override {
    // An existing block is kept, so initialising again does not lose values already in the status.
    if (!network->status.aws) network->status.aws.emplace();
  }
  void afterNetworkReady() override { network->status.aws->vpc_id = "dummy-vpc-id"; }
  void afterSubnetsReady() override {
    auto& s = *network->status.aws;
    s.account_id = "1234567899";
    s.public_subnet_ids.clear();
    s.public_ipv4_addresses.clear();
    s.availability_zone_ids.clear();
    s.availability_zone_names.clear();
    s.private_subnet_ids.clear();
    s.private_ipv4_addresses.clear();
    for (int i = 0; i < 3; ++i) {
      s.public_subnet_ids.push_back(fmt::format("subnet-public-{}", i));
      s.public_ipv4_addresses.push_back(fmt::format("1.2.{}.0/28", i));
      s.availability_zone_ids.push_back(fmt::format("{}{}", network->spec.location, i));
      s.availability_zone_names.push_back(fmt::format("{}{}", network->spec.location, i));
      s.private_subnet_ids.push_back(fmt::format("subnet-private-{}", i));
      s.private_ipv4_addresses.push_back(fmt::format("10.2.{}.0/28", i));
    }
  }
};

class azureDummyProvider : public dummyProvider {  // NOLINT(readability-identifier-naming)
 public:
  std::string Name() const override { return "azure.clusternetwork.networking.corvane.io"; }

 protected:
  Result<void> validate(const networking::ClusterNetwork& net) override {
    return providers::azure::NewValidator()->IsValid(Context(), net);
  }
  void makeStatusBlock() override {
    if (!network->status.azure) network->status.azure.emplace();
  }
  void afterNetworkReady() override { network->status.azure->virtual_network_id = "dummy-vnet-id"; }
  // Assigning the whole list makes a repeated run harmless without clearing it first.
  void afterSubnetsReady() override { network->status.azure->subnet_ids = {"dummy-subnet-id"}; }
};

class gcpDummyProvider : public dummyProvider {  // NOLINT(readability-identifier-naming)
 public:
  std::string Name() const override { return "gcp.clusternetwork.networking.corvane.io"; }

 protected:
  Result<void> validate(const networking::ClusterNetwork& net) override {
    return providers::gcp::NewValidator()->IsValid(Context(), net);
  }
  void makeStatusBlock() override {
    if (!network->status.gcp) network->status.gcp.emplace();
  }
  void afterNetworkReady() override {
    network->status.gcp->name = network->spec.cloud_resource_name;
    network->status.gcp->network_ref = "dummy-network-selflink";
  }
  // A network that is not private returns before spec.private_ is dereferenced, and its gateways
  // in the status stay as they were.
  void afterConnectivity() override {
    if (!network->IsPrivateNetwork()) return;
    // Built aside and then moved in, so a repeated call replaces the list. Its order follows the
    // gateways in the spec.
    std::vector<networking::ClusterNetworkStatusGCPGateway> gateways;
    for (const auto& gw : network->spec.private_->gateways) {
      networking::ClusterNetworkStatusGCPGateway entry;
      entry.name = providers::GetNetworkFabricGatewayName(*network, gw);
      entry.location = gw.associate.location.value_or("");
      // "static" copies the addresses from the spec, while "auto" and "allocate" get fixed values.
      // Another mode leaves the list empty.
      if (gw.ipv4.mode == "static") entry.addresses = gw.ipv4.addresses;
      if (gw.ipv4.mode == "auto") entry.addresses = {"auto"};
      if (gw.ipv4.mode == "allocate") entry.addresses = {"10.1.2.3"};
      gateways.push_back(std::move(entry));
    }
    network->status.gcp->gateways = std::move(gateways);
  }
};

}  // namespace

// The provider comes back without a network; Initialise must run before its other methods are
// used.
std::unique_ptr<clusternetwork::Provider> NewAWSDummyProvider() {
  return std::make_unique<awsDummyProvider>();
}
std::unique_ptr<clusternetwork::Provider> NewAzureDummyProvider() {
  return std::make_unique<azureDummyProvider>();
}
std::unique_ptr<clusternetwork::Provider> NewGCPDummyProvider() {
  return std::make_unique<gcpDummyProvider>();
}

// Returns a copy made under the lock. An empty string means registered but not provisioned, which
// differs from having no value.
std::optional<std::string> FakeState(const std::string& key) {
  std::lock_guard lock(TableLock());
  auto it = Table().find(key);
  if (it == Table().end()) return std::nullopt;
  return it->second.status;
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::dummy
