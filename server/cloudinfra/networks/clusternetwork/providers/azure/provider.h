// The Azure network provider: a resource group, a virtual network in it and
// the subnet "aks-nodes" for one network, and peerings of that virtual
// network with another.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "pkg/common/ensure.h"
#include "pkg/utils/azureclient/network/network.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "pkg/utils/cloud/azure/ownership.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::apis::networking::v2beta1 {
struct ClusterNetwork;
struct Peering;
}  // namespace tq::apis::networking::v2beta1

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {

namespace networking = ::tq::apis::networking::v2beta1;
namespace azureclient = ::tq::utils::azureclient;
namespace azureutil = ::tq::utils::cloud::azure;
using common::EnsureFunc;
using common::ReconcileResult;
using Json = nlohmann::json;

inline constexpr std::string_view kProviderName = "azure.clusternetwork.networking.corvane.io";
inline constexpr std::string_view kSubnetName = "aks-nodes";
// The marks of a resource group and a virtual network this provider
// created; only a group whose owner tag names the network is ever deleted
// with it, and only such a network (or an earlier version's, see
// VirtualNetworkOwnership).
inline constexpr std::string_view kManagedTag = azureutil::kManagedTag;
inline constexpr std::string_view kOwnerTag = azureutil::kOwnerTag;

std::unique_ptr<clusternetwork::Provider> NewProvider();

// The owner tag's value for a network: "ClusterNetwork/<ns>/<name>".
std::string OwnerMark(const networking::ClusterNetwork& network);

// Whose the virtual network is: the owner tag decides; earlier versions
// tagged only the group, so an untagged network of exactly the spec's name
// in a group that carries this network's owner is an earlier version's.
azureutil::Ownership VirtualNetworkOwnership(const Json& vnet, const std::optional<Json>& group,
                                             const networking::ClusterNetwork& network,
                                             std::string_view subscription);

// The address as written with the prefix one longer ("10.0.0.0/16" gives
// "10.0.0.0/17"); a /32 has no longer prefix.
Result<std::string> GenerateSubnet(const networking::ClusterNetwork& network);

// A failed call whose answer was 404.
bool IsNotFound(const Error& err);

// The working record of one peering call.
struct state {  // NOLINT(readability-identifier-naming)
  std::string connectionName;
  std::optional<azureutil::Session> session;
  std::string destinationVnetID;
  std::unique_ptr<azureclient::network::VirtualNetworkPeeringsClient> virtualNetworkPeeringsClient;
};

class azureProvider : public clusternetwork::Provider {  // NOLINT(readability-identifier-naming)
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

 private:
  const std::string& groupName() const;
  Result<std::optional<Json>> getResourceGroup(const Context& ctx, const std::string& name);
  // The group, and whether it is ready.
  Result<std::pair<std::optional<Json>, bool>> ensureResourceGroup(const Context& ctx,
                                                                   const std::string& name);
  Result<bool> deleteResourceGroup(const Context& ctx, const std::string& name);
  Result<std::optional<Json>> getVirtualNetwork(const Context& ctx);
  Result<Json> ensureVirtualNetwork(const Context& ctx);
  Result<bool> deleteVirtualNetwork(const Context& ctx);
  // Gives an earlier version's network its owner tag; true when it wrote.
  Result<bool> adoptVirtualNetwork(const Context& ctx, const Json& found);
  Result<std::optional<Json>> getSubnet(const Context& ctx);
  Result<Json> ensureSubnet(const Context& ctx);
  Result<bool> deleteSubnet(const Context& ctx);
  Result<void> needsCloud() const;

  // Peering steps.
  EnsureFunc ensureDestinationSession(const networking::Peering& peer, const std::any& session,
                                      state& st);
  EnsureFunc ensureSourceNetworkReady(networking::Peering& peer);
  EnsureFunc ensurePeerDestinationDetails(networking::Peering& peer,
                                          const networking::ClusterNetwork* destination, state& st);
  EnsureFunc ensurePeerConnection(networking::Peering& peer, state& st);
  EnsureFunc ensurePeerDestinationAccepted(networking::Peering& peer, state& st);
  EnsureFunc ensurePeerDeleted(networking::Peering& peer, state& st);

  kube::Client* cc = nullptr;
  networking::ClusterNetwork* network = nullptr;
  std::unique_ptr<azureclient::network::VirtualNetworksClient> vnet;
  std::unique_ptr<azureclient::network::VirtualNetworkPeeringsClient> vnetPeering;
  std::unique_ptr<azureclient::network::SubnetsClient> subnet;
  std::unique_ptr<azureclient::GroupsClient> group;
  std::string subscription_;
};

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
