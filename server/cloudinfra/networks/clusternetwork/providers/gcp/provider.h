// The GCP network provider: a custom-mode VPC network with regional
// routing, its subnets with secondary ranges, one Cloud Router with Cloud
// NAT per gateway of a private network, an ordered teardown, and peerings
// with another VPC network.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "pkg/common/ensure.h"
#include "pkg/observe/status.h"
#include "pkg/utils/cloud/gcp/clients/network/network.h"
#include "pkg/utils/cloud/gcp/clients/operations/operations.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
struct Peering;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {

namespace networking = ::tq::apis::networking::v2beta1;
namespace gcputil = ::tq::utils::cloud::gcp;
namespace netclient = ::tq::utils::cloud::gcp::network;
namespace opsclient = ::tq::utils::cloud::gcp::operations;
using common::EnsureFunc;
using common::ReconcileResult;
using Json = nlohmann::json;

inline constexpr std::string_view kProviderName = "gcp.clusternetwork.networking.corvane.io";
// The start of the description of every network the provider creates: the
// mark that lets it delete what it finds there.
inline constexpr std::string_view kCreatedByMark = "Created by Tessary";

using networkFactoryFunc =  // NOLINT(readability-identifier-naming)
    std::function<Result<std::shared_ptr<netclient::Interface>>(
        ::tq::gcp::TokenSourcePtr, const std::string&, const ::tq::gcp::ClientOptions&)>;
using operationFactoryFunc =  // NOLINT(readability-identifier-naming)
    std::function<Result<std::shared_ptr<opsclient::Interface>>(
        ::tq::gcp::TokenSourcePtr, const std::string&, const ::tq::gcp::ClientOptions&)>;

std::unique_ptr<clusternetwork::Provider> NewProvider();

// Whether the network as GCP holds it is this network's: not the project's
// "default", described as created by the provider and naming this network
// as owner (or no owner: an earlier version's, found under its own name).
bool IsOwnedNetwork(const networking::ClusterNetwork& owner, const Json& network);
// The same for a subnet or a router the provider made in it: marked, and
// this network's own or an earlier version's under the name the spec gives.
bool IsOwnChild(const networking::ClusterNetwork& owner, const Json& object,
                const std::set<std::string>& own_names);

// Whether an object named `name` (router or address) in `region` belongs
// to this network and not to a neighbour whose name extends it ("web" and
// "web-eu" both give names starting "tq-web-"): the rest of the name is
// the region itself or the location or subnet of one of its gateways.
bool IsOwnName(const networking::ClusterNetwork& network, const std::string& name,
               const std::string& region);

// Whether a NAT address is this network's: its own name (IsOwnName) and
// the description the provider gives it, naming this network as owner, or
// without owner as earlier versions wrote it. An address someone else
// reserved under such a name stays.
bool IsOwnAddress(const networking::ClusterNetwork& network, const Json& address);
// The owner the provider's addresses carry: "ClusterNetwork/<ns>/<name>".
std::string NetworkOwner(const networking::ClusterNetwork& network);

// The working record of one teardown pass or peering call.
struct state {  // NOLINT(readability-identifier-naming)
  std::string connectionName;
  std::shared_ptr<netclient::Interface> destNetClient;
  std::shared_ptr<opsclient::Interface> destOpsClient;
  std::string destinationID;
  std::string destinationNetwork;
  std::optional<Json> peerState;
  std::optional<Json> source;
};

class gcpProvider : public clusternetwork::Provider {  // NOLINT(readability-identifier-naming)
 public:
  Result<ReconcileResult> Delete(const Context& ctx) override;
  Result<networking::ClusterNetworkDetail> DescribeNetworkDetails() override;
  Result<ReconcileResult> EnsureConnectivity(const Context& ctx) override;
  Result<ReconcileResult> EnsureGatewayAttachment(
      const Context& ctx, const clusternetwork::NetworkAttachmentRequest& req) override;
  Result<ReconcileResult> EnsureGatewayAttachmentDeleted(
      const Context& ctx, const clusternetwork::DeleteNetworkAttachmentRequest& req) override;
  Result<ReconcileResult> EnsureNetwork(const Context& ctx) override;
  Result<ReconcileResult> EnsureNetworkPeering(
      const Context& ctx, const clusternetwork::NetworkPeeringRequest& req) override;
  Result<ReconcileResult> EnsureNetworkPeeringDeleted(
      const Context& ctx, const clusternetwork::DeleteNetworkPeeringRequest& req) override;
  Result<ReconcileResult> EnsureSubnets(const Context& ctx) override;
  Result<bool> Exists(const Context& ctx) override;
  Result<void> Initialise(networking::ClusterNetwork& network,
                          const clusternetwork::ProviderOpts& opts) override;
  std::string Name() const override { return std::string(kProviderName); }

  // For tests: the constructors of clients for another project.
  void SetFactories(networkFactoryFunc nc, operationFactoryFunc oc) {
    ncFactory = std::move(nc);
    ocFactory = std::move(oc);
  }

 private:
  Result<void> needsCloud() const;
  bool isPrivate() const;

  // Subnets and gateways.
  EnsureFunc ensureSubnetsCreated(observe::ConditionManager& cond);
  EnsureFunc ensureSubnetsSynced(observe::ConditionManager& cond);
  EnsureFunc ensureGateways(observe::ConditionManager& cond);
  EnsureFunc ensureRoutersSynced(observe::ConditionManager& cond);
  EnsureFunc ensureGatewayStatus(observe::ConditionManager& cond);
  EnsureFunc ensureAddressesSynced(observe::ConditionManager& cond);

  // Teardown.
  EnsureFunc ensureNetworkForDeletion(observe::ConditionManager& cond, state& st);
  EnsureFunc ensureNetworkPeeringDeleted(observe::ConditionManager& cond, state& st);
  EnsureFunc ensureForwardingRulesDeleted(observe::ConditionManager& cond, state& st);
  EnsureFunc ensureNetworkSubnetsDeleted(observe::ConditionManager& cond, state& st);
  EnsureFunc ensureNetworkRouterDeleted(observe::ConditionManager& cond);
  EnsureFunc ensureCloudNatExternalAddressesDeleted(observe::ConditionManager& cond);
  EnsureFunc ensureFirewallRulesDeleted(observe::ConditionManager& cond, state& st);
  EnsureFunc ensureNetworkDeleted(observe::ConditionManager& cond, state& st);

  // Peering.
  EnsureFunc ensureNoPeeringOperations(networking::Peering& peer);
  EnsureFunc ensurePeeringDestinationSession(networking::Peering& peer, const std::any& session,
                                             state& st);
  EnsureFunc ensureSourceNetwork(networking::Peering& peer, state& st);
  EnsureFunc ensureDestinationNetwork(networking::Peering& peer,
                                      const networking::ClusterNetwork* destination, state& st);
  EnsureFunc ensurePeering(networking::Peering& peer, state& st);
  EnsureFunc ensureDestinationAcceptance(networking::Peering& peer, state& st);
  EnsureFunc ensureSourceNetworkPeeringDeleted(networking::Peering& peer, state& st);
  EnsureFunc ensureDestinationNetworkPeeringDeleted(networking::Peering& peer,
                                                    const networking::ClusterNetwork* destination,
                                                    state& st);

  kube::Client* cc = nullptr;
  networking::ClusterNetwork* network = nullptr;
  gcputil::Credentials session;
  std::string project;
  std::shared_ptr<opsclient::Interface> oc;
  std::shared_ptr<netclient::Interface> nc;
  networkFactoryFunc ncFactory;
  operationFactoryFunc ocFactory;
};

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
