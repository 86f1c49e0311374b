// What the Azure, GCP and fake network providers share: delays, the orphan
// annotation, gateway names and the check for peerings that still name a
// network as their owner.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "pkg/common/ensure.h"

namespace tq::kube {
class Client;
}  // namespace tq::kube

namespace tq::observe {
class ConditionManager;
}  // namespace tq::observe

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
struct ClusterNetworkGateway;
struct Peering;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork::providers {

namespace networking = ::tq::apis::networking::v2beta1;

inline constexpr std::string_view kNetworkAvailable = "NetworkAvailable";
inline constexpr std::string_view kSubnetsAvailable = "SubnetsAvailable";
inline constexpr std::string_view kConnectivityEstablished = "ConnectivityEstablished";
inline constexpr std::string_view kPeeringEstablished = "PeeringEstablished";

// Run again after `d`.
common::ReconcileResult RequeueAfter(Duration d);

// The annotation "corvane.io/deletionPolicy" is exactly "orphan".
bool IsOrphaned(const networking::ClusterNetwork& network);

// "tq-<cloudResourceName>-<location>", the gateway's subnet when it has no
// location, empty when it has neither.
std::string GetNetworkFabricGatewayName(const networking::ClusterNetwork& network,
                                        const networking::ClusterNetworkGateway& gateway);

// Whether a Peering in the network's namespace names the network (by name
// alone) among its owners.
Result<bool> HasOwnedPeerings(const Context& ctx, kube::Client& client,
                              const networking::ClusterNetwork& network);

// The start of every Delete: reports "Deleting network", and when the
// network is to be orphaned reports it so and answers true.
bool StartDelete(const Context& ctx, observe::ConditionManager& cond,
                 const networking::ClusterNetwork& network);

// The 30 s wait while Peerings still name the network as owner; nothing
// when none do or there is no client. A failed list is reported.
Result<std::optional<common::ReconcileResult>> WaitForOwnedPeerings(
    const Context& ctx, kube::Client* client, observe::ConditionManager& cond,
    const networking::ClusterNetwork& network);

// A valid peering request: connection type "peering" with its details.
bool IsPeeringRequest(const networking::Peering* peer);

// An error not worth retrying.
Error CriticalError(std::string text);

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers
