// The network clients (2020-06-01): public IP addresses, virtual networks,
// subnets and peerings. Records pass through as JSON; the waiting
// operations return once Azure reports the operation finished.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pkg/utils/azureclient/base.h"

namespace tq::utils::azureclient::network {

using ::tq::azure::Future;

// Creation comes in a starting and a waiting form, while deletion only starts. A caller that needs
// the address gone must wait on the returned Future itself.
class PublicIPAddressesClient {
 public:
  // Callers hold these clients through a unique_ptr to the interface, so the destructor must be
  // virtual for the implementation's members to be destroyed.
  virtual ~PublicIPAddressesClient() = default;
  // Success means the request was started, not that the address is ready for use.
  virtual Result<Future> CreateOrUpdate(const Context& ctx, std::string_view group,
                                        std::string_view name, const Json& address) = 0;
  virtual Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view group,
                                             std::string_view name, const Json& address) = 0;
  virtual Result<Future> Delete(const Context& ctx, std::string_view group,
                                std::string_view name) = 0;
  // An empty expand leaves $expand out of the request.
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view name,
                           std::string_view expand) = 0;
};

// A subnet is named by group, network and subnet together, since its resource path lies under the
// network's. Both changes block until they finish; there is no form that hands back a Future.
class SubnetsClient {
 public:
  virtual ~SubnetsClient() = default;
  virtual Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view group,
                                             std::string_view network, std::string_view subnet,
                                             const Json& record) = 0;
  virtual Result<void> DeleteAndWait(const Context& ctx, std::string_view group,
                                     std::string_view network, std::string_view subnet) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view network,
                           std::string_view subnet, std::string_view expand) = 0;
};

// Create and delete exist only in the waiting form, so a call can block for as long as Azure
// takes, and an error may come from starting or from waiting.
class VirtualNetworksClient {
 public:
  virtual ~VirtualNetworksClient() = default;
  virtual Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view group,
                                             std::string_view name, const Json& record) = 0;
  virtual Result<void> DeleteAndWait(const Context& ctx, std::string_view group,
                                     std::string_view name) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view name,
                           std::string_view expand) = 0;
};

// A peering record belongs to the network named in the call. Linking two networks takes a peering
// created from each side, so a full connection needs two CreateOrUpdateAndWait calls.
class VirtualNetworkPeeringsClient {
 public:
  virtual ~VirtualNetworkPeeringsClient() = default;
  virtual Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view group,
                                             std::string_view network, std::string_view peering,
                                             const Json& record) = 0;
  virtual Result<void> DeleteAndWait(const Context& ctx, std::string_view group,
                                     std::string_view network, std::string_view peering) = 0;
  virtual Result<Json> Get(const Context& ctx, std::string_view group, std::string_view network,
                           std::string_view peering) = 0;
  // Every peering of the network, all pages.
  virtual Result<std::vector<Json>> ListAll(const Context& ctx, std::string_view group,
                                            std::string_view network) = 0;
};

// The caller owns the client. The subscription id is copied during construction, so the view need
// not outlive this call, and the authorizer is moved into the client.
std::unique_ptr<PublicIPAddressesClient> NewPublicIPAddressesClient(
    std::string_view subscription_id, AuthorizerPtr authorizer);
std::unique_ptr<SubnetsClient> NewSubnetsClient(std::string_view subscription_id,
                                                AuthorizerPtr authorizer);
std::unique_ptr<VirtualNetworksClient> NewVirtualNetworksClient(std::string_view subscription_id,
                                                                AuthorizerPtr authorizer);
std::unique_ptr<VirtualNetworkPeeringsClient> NewVirtualNetworkPeeringsClient(
    std::string_view subscription_id, AuthorizerPtr authorizer);

}  // namespace tq::utils::azureclient::network
