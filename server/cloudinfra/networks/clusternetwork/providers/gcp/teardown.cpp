// The GCP network's ordered teardown: forwarding rules, the spec's subnets,
// the gateways' routers, the NAT addresses, firewall rules, the network.
// Only a network the platform created loses its rules and itself; on the
// project's "default" network and on one that was there before, only what
// the provider made in it is removed.
#include <algorithm>
#include <chrono>
#include <set>

#include "lib/base/gofmt.h"
#include "lib/gcp/error.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/gcp/ownership.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

using providers::RequeueAfter;
using std::chrono::seconds;
using ::tq::gcp::IsNotFound;

// Auto layout mode turns each step of the teardown below into a no-op, so nothing in the cloud is
// read or removed for such a network.
bool IsAuto(const networking::ClusterNetwork& network) {
  return network.spec.layout.mode == networking::kLayoutModeAuto;
}

// The network is present and the platform's own.
bool Owned(const networking::ClusterNetwork& network, const state& st) {
  // A network the first step did not find leaves st.source empty. This is then false, and the
  // steps guarded by it skip without asking the cloud again.
  return st.source && IsOwnedNetwork(network, *st.source);
}

// Only logs. The callers go on to the next item without marking anything as present, so a resource
// of another owner never holds up the teardown.
void LeftInPlace(const Context& ctx, const networking::ClusterNetwork& network,
                 const std::string& what) {
  common::Log(ctx).Info(gcputil::LeftInPlace(what, NetworkOwner(network)));
}

}  // namespace

// Each pass starts again from the first step and works out what is left from the cloud itself; no
// progress is kept between passes. A step returns an empty result when it has nothing to wait for,
// and a requeue or an error otherwise.
Result<ReconcileResult> gcpProvider::Delete(const Context& ctx) {
  TQ_TRY(needsCloud());
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kNetworkAvailable);
  // True means the network is orphaned: the condition already says deleted and the cloud resources
  // must stay, so no step may run.
  if (providers::StartDelete(ctx, cond, *network)) return ReconcileResult{};
  // Shared by the steps through references captured in their closures. They have to finish before
  // this function returns, because st and the two conditions live on its stack.
  state st;
  observe::ConditionManager peering =
      observe::Status(*network).Condition(providers::kPeeringEstablished);
  // The order matters. The first step fills st.source for the later ones, routers go before the
  // NAT addresses they hold, and the network comes last because GCP refuses to delete one that is
  // still in use.
  return common::EnsureRunner().Run(
      ctx, {ensureNetworkForDeletion(cond, st), ensureNetworkPeeringDeleted(peering, st),
            ensureForwardingRulesDeleted(cond, st), ensureNetworkSubnetsDeleted(cond, st),
            ensureNetworkRouterDeleted(cond), ensureCloudNatExternalAddressesDeleted(cond),
            ensureFirewallRulesDeleted(cond, st), ensureNetworkDeleted(cond, st)});
}

// Finding no network is success, not failure, so that a repeated delete can finish. The router and
// address steps do not look at st.source and therefore still clean up after the network itself has
// gone.
EnsureFunc gcpProvider::ensureNetworkForDeletion(observe::ConditionManager& cond, state& st) {
  return [this, &cond, &st](const Context& ctx) -> Result<ReconcileResult> {
    if (IsAuto(*network)) return ReconcileResult{};
    auto got = nc->GetNetwork(ctx, network->spec.cloud_resource_name);
    if (!got) {
      if (IsNotFound(got.error())) return ReconcileResult{};
      cond.Error(ctx, "Failed to retrieve network definition", got.error());
      return got.error();
    }
    st.source = std::move(*got);
    return ReconcileResult{};
  };
}

// Deletes nothing. It blocks the teardown until somebody removes the peerings, and reports on the
// peering condition, not on the network's.
EnsureFunc gcpProvider::ensureNetworkPeeringDeleted(observe::ConditionManager& cond, state& st) {
  return [this, &cond, &st](const Context& ctx) -> Result<ReconcileResult> {
    if (IsAuto(*network) || !st.source) return ReconcileResult{};
    // A network without a peerings field counts as one with an empty list.
    const Json& peerings = st.source->value("peerings", Json::array());
    if (!peerings.is_array() || peerings.empty()) return ReconcileResult{};
    // The peering that Google's service networking creates does not block when it stands alone.
    // With a second peering beside it the size is 2, so the step waits, whatever the names are.
    if (peerings.size() == 1 &&
        peerings[0].value("name", "") == "servicenetworking-googleapis-com") {
      return ReconcileResult{};
    }
    cond.Progress(ctx, "ActionRequired",
                  "Network has peering attached which must be deleted before we can delete");
    return RequeueAfter(seconds(60));
  };
}

EnsureFunc gcpProvider::ensureForwardingRulesDeleted(observe::ConditionManager& cond, state& st) {
  return [this, &cond, &st](const Context& ctx) -> Result<ReconcileResult> {
    // Deletes by network rather than by rule, so it must be limited to networks the platform
    // created. On a shared network it would also take rules of others.
    if (IsAuto(*network) || !Owned(*network, st)) return ReconcileResult{};
    auto found = nc->DeleteAllForwardingRulesOnNetwork(ctx, network->spec.cloud_resource_name);
    if (!found) {
      if (IsNotFound(found.error())) return ReconcileResult{};
      cond.Error(ctx, "Failed to delete all the forwarding rules from network", found.error());
      return found.error();
    }
    // A true value asks for another pass in 10 seconds. The step is done once a pass reports
    // nothing found, so the later steps do not start while rules may still hold subnets.
    if (*found) {
      cond.Progress(ctx, "Deleting", "Waiting for all forwarding rules to be deleted");
      return RequeueAfter(seconds(10));
    }
    return ReconcileResult{};
  };
}

// Runs on networks the platform does not own as well, which is why ownership is decided for each
// subnet. Subnets that are not in the spec are never touched.
EnsureFunc gcpProvider::ensureNetworkSubnetsDeleted(observe::ConditionManager& cond, state& st) {
  return [this, &cond, &st](const Context& ctx) -> Result<ReconcileResult> {
    if (IsAuto(*network) || !st.source || network->spec.subnets.empty()) {
      return ReconcileResult{};
    }
    auto listed = nc->ListSubnetworks(ctx, network->spec.cloud_resource_name);
    std::vector<Json> subnets;
    // Not found leaves the list empty. Each spec subnet then counts as gone and the step succeeds.
    if (listed) {
      subnets = std::move(*listed);
    } else if (!IsNotFound(listed.error())) {
      cond.Error(ctx, "Failed to list subnetworks on network", listed.error());
      return listed.error();
    }
    bool present = false;
    std::set<std::string> names;
    // Collected in full before the loop, because the ownership check is given the names of all the
    // spec's subnets, not just the current one.
    for (const auto& subnet : network->spec.subnets) names.insert(subnet.name);
    for (const auto& subnet : network->spec.subnets) {
      auto listed_here = std::find_if(subnets.begin(), subnets.end(), [&](const Json& s) {
        return s.value("name", "") == subnet.name;
      });
      if (listed_here == subnets.end()) continue;
      if (!IsOwnChild(*network, *listed_here, names)) {
        LeftInPlace(ctx, *network, "subnet " + subnet.name);
        continue;
      }
      // A delete may still be running from an earlier pass. Looking for it first avoids sending a
      // second request for the same subnet.
      auto running = oc->FindRunningDeleteOperationsInRegion(ctx, subnet.location,
                                                             "subnetworks/" + subnet.name);
      if (!running) {
        cond.Error(ctx, "Failed to list delete operations in region", running.error());
        return running.error();
      }
      if (running->empty()) {
        auto gone = nc->DeleteSubnetwork(ctx, subnet.location, subnet.name);
        if (!gone && !IsNotFound(gone.error())) {
          cond.Error(ctx, "Failed to delete subnet", gone.error(),
                     {observe::WithDetailf("Removing subnet: {}", Quote(subnet.name))});
          return gone.error();
        }
      }
      // Set even when the delete has just been accepted or answered not found; a later listing has
      // to confirm it. With own subnet a listed, b absent and c belonging to someone else, a alone
      // causes the requeue, and once a is gone the step finishes.
      present = true;
    }
    if (present) {
      cond.Progress(ctx, "Deleting", "Waiting to delete all the subnets");
      return RequeueAfter(seconds(10));
    }
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureNetworkRouterDeleted(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    // The private check has to come before network->spec.private_ is dereferenced below.
    if (IsAuto(*network) || !isPrivate()) return ReconcileResult{};
    bool present = false;
    // One read for all the gateways: whose each router is.
    auto routers = nc->ListAllCloudRouters(ctx);
    if (!routers) {
      cond.Error(ctx, "Failed to check for cloud router", routers.error());
      return routers.error();
    }
    std::set<std::string> names;
    for (const auto& gw : network->spec.private_->gateways) {
      names.insert(providers::GetNetworkFabricGatewayName(*network, gw));
    }
    for (const auto& gw : network->spec.private_->gateways) {
      const std::string name = providers::GetNetworkFabricGatewayName(*network, gw);
      // A gateway without a location gets an empty region here, although its name may then be
      // built from its subnet.
      const std::string region = gw.associate.location.value_or("");
      // The list covers all regions, so the name alone is not enough. The API gives the region as
      // a URL, and its last element, such as europe-west2, is what the gateway's location is
      // compared with.
      auto router = std::find_if(routers->begin(), routers->end(), [&](const Json& r) {
        return r.value("name", "") == name &&
               netclient::LastPathElement(r.value("region", "")) == region;
      });
      if (router == routers->end()) continue;
      if (!IsOwnChild(*network, *router, names)) {
        LeftInPlace(ctx, *network, "router " + name);
        continue;
      }
      auto running = oc->FindRunningDeleteOperationsInRegion(ctx, region, "routers/" + name);
      if (!running) {
        cond.Error(ctx, "Failed to retrieve a list of routers", running.error());
        return running.error();
      }
      // Unlike the subnet step, this returns at once. Gateways later in the list are not looked at
      // until the next pass.
      if (!running->empty()) {
        cond.Progress(ctx, "InProgress", "Waiting for ongoing delete operation to complete");
        return RequeueAfter(seconds(10));
      }
      present = true;
      auto gone = nc->DeleteCloudRouter(ctx, region, name);
      if (!gone && !IsNotFound(gone.error())) {
        cond.Error(ctx, "Failed to delete cloud router", gone.error());
        return gone.error();
      }
    }
    if (present) {
      cond.Progress(ctx, "Deleting", "Waiting for cloud routers to be removed");
      return RequeueAfter(seconds(10));
    }
    return ReconcileResult{};
  };
}

// Addresses are listed without regard to a network or to the spec's gateways, so IsOwnAddress
// alone decides what is released. That also reaches addresses of gateways already taken out of the
// spec.
EnsureFunc gcpProvider::ensureCloudNatExternalAddressesDeleted(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    if (IsAuto(*network)) return ReconcileResult{};
    auto addresses = nc->ListExternalAddresses(ctx);
    if (!addresses) {
      cond.Error(ctx, "Failed to list external addresses in location", addresses.error());
      return addresses.error();
    }
    bool matched = false;
    for (const auto& address : *addresses) {
      const std::string name = address.value("name", "");
      const std::string region = netclient::LastPathElement(address.value("region", ""));
      if (!IsOwnAddress(*network, address)) continue;
      // Any own address in the list forces another pass, even if its delete succeeded. The step
      // ends when a fresh list holds none.
      matched = true;
      if (auto gone = nc->DeleteExternalAddress(ctx, region, name); !gone) {
        cond.Error(ctx, "Failed to delete the external address for cloud nat", gone.error());
        return gone.error();
      }
    }
    if (matched) {
      cond.Progress(ctx, "Deleting", "Waiting for all external addresses to delete");
      return RequeueAfter(seconds(10));
    }
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureFirewallRulesDeleted(observe::ConditionManager& cond, state& st) {
  return [this, &cond, &st](const Context& ctx) -> Result<ReconcileResult> {
    // As with forwarding rules, the call removes whatever rules the network has, so it is kept to
    // owned networks.
    if (IsAuto(*network) || !Owned(*network, st)) return ReconcileResult{};
    auto gone = nc->DeleteAllFirewallRulesOnNetwork(ctx, network->spec.cloud_resource_name);
    if (!gone && !IsNotFound(gone.error())) {
      cond.Error(ctx, "Failed to detach all the firewall rules from network", gone.error());
      return gone.error();
    }
    // There is no requeue here: a successful call lets the teardown go straight on to the network.
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureNetworkDeleted(observe::ConditionManager& cond, state& st) {
  return [this, &cond, &st](const Context& ctx) -> Result<ReconcileResult> {
    if (IsAuto(*network)) return ReconcileResult{};
    // Being owned also guarantees that st.source is set, which the operation lookup below relies
    // on. A network that is not owned skips straight to the deleted condition.
    if (Owned(*network, st)) {
      const std::string& name = network->spec.cloud_resource_name;
      auto has = nc->HasNetwork(ctx, name);
      if (!has) {
        cond.Error(ctx, "Failed to check for network in GCP", has.error());
        return has.error();
      }
      if (*has) {
        auto running = oc->FindRunningDeleteOperationsGlobally(
            ctx, "global/networks/" + st.source->value("name", ""));
        if (!running) {
          cond.Error(ctx, "Failed search for running delete operations", running.error());
          return running.error();
        }
        // Both a running delete and a newly sent one end in the requeue below. The condition is
        // not set to deleted on the strength of an accepted request.
        if (!running->empty()) {
          cond.Progress(ctx, "Deleting", "Waiting for network to be deleted");
        } else if (auto gone = nc->DeleteNetwork(ctx, name); !gone && !IsNotFound(gone.error())) {
          cond.Error(ctx, "Failed to delete network", gone.error());
          return gone.error();
        }
        return RequeueAfter(seconds(10));
      }
    }
    // Reached when the network is not the platform's, when the first step no longer found it, or
    // when it vanished between that read and the HasNetwork check.
    cond.Deleted(ctx, "Network has been deleted");
    return ReconcileResult{};
  };
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
