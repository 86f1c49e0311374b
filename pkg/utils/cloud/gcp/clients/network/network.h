// The Compute Engine network client: VPC networks, subnetworks, peerings,
// regional addresses, firewall rules, forwarding rules and Cloud Routers in
// one project. Creating calls hand back the operation without waiting.
// Every list follows all pages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/compute.h"
#include "lib/gcp/service.h"

namespace tq::utils::cloud::gcp::network {

using Resource = ::tq::gcp::compute::Resource;

class Interface {
 public:
  virtual ~Interface() = default;
  // Creates the rule, or replaces the rule of that name on this network;
  // a rule of that name on another network is an error. Allowed entries
  // are "protocol[:port,port...]".
  virtual Result<void> AddFirewallRule(const Context& ctx, const std::string& name,
                                       const std::string& description, const std::string& network,
                                       const std::string& source_range,
                                       const std::string& target_tag,
                                       const std::vector<std::string>& allowed) = 0;
  virtual Result<Resource> CreateCloudRouter(const Context& ctx, const std::string& region,
                                             const Resource& router) = 0;
  virtual Result<Resource> CreateExternalAddress(const Context& ctx, const std::string& region,
                                                 const Resource& address) = 0;
  virtual Result<Resource> CreateNetwork(const Context& ctx, const Resource& network) = 0;
  virtual Result<Resource> CreatePeeringConnection(const Context& ctx, const std::string& network,
                                                   const Resource& request) = 0;
  virtual Result<Resource> CreateSubnetwork(const Context& ctx, const std::string& region,
                                            const Resource& subnetwork) = 0;
  virtual Result<void> DeleteAllFirewallRulesOnNetwork(const Context& ctx,
                                                       const std::string& network) = 0;
  // True when at least one rule was deleted.
  virtual Result<bool> DeleteAllForwardingRulesOnNetwork(const Context& ctx,
                                                         const std::string& network) = 0;
  virtual Result<Resource> DeleteCloudRouter(const Context& ctx, const std::string& region,
                                             const std::string& name) = 0;
  // A missing address is no error.
  virtual Result<void> DeleteExternalAddress(const Context& ctx, const std::string& region,
                                             const std::string& name) = 0;
  virtual Result<Resource> DeleteNetwork(const Context& ctx, const std::string& name) = 0;
  virtual Result<Resource> DeletePeeringConnection(const Context& ctx, const std::string& network,
                                                   const Resource& request) = 0;
  virtual Result<Resource> DeleteSubnetwork(const Context& ctx, const std::string& region,
                                            const std::string& name) = 0;
  virtual Result<Resource> GetExternalAddress(const Context& ctx, const std::string& region,
                                              const std::string& name) = 0;
  virtual Result<Resource> GetNetwork(const Context& ctx, const std::string& name) = 0;
  virtual Result<bool> HasCloudRouter(const Context& ctx, const std::string& region,
                                      const std::string& name) = 0;
  virtual Result<bool> HasExternalAddress(const Context& ctx, const std::string& region,
                                          const std::string& name) = 0;
  virtual Result<bool> HasNetwork(const Context& ctx, const std::string& name) = 0;
  virtual Result<std::vector<Resource>> ListAllCloudRouters(const Context& ctx) = 0;
  virtual Result<std::vector<Resource>> ListAllFirewallRulesOnNetwork(
      const Context& ctx, const std::string& network) = 0;
  virtual Result<std::vector<Resource>> ListAllForwardingRulesOnNetwork(
      const Context& ctx, const std::string& network) = 0;
  virtual Result<std::vector<Resource>> ListExternalAddresses(const Context& ctx) = 0;
  virtual Result<std::vector<Resource>> ListNetworks(const Context& ctx) = 0;
  virtual Result<std::vector<Resource>> ListSubnetworks(const Context& ctx,
                                                        const std::string& network) = 0;
  virtual std::string Project() const = 0;
};

// `extra` options come before the token source (an endpoint, a transport).
Result<std::shared_ptr<Interface>> New(::tq::gcp::TokenSourcePtr token_source,
                                       const std::string& project,
                                       const ::tq::gcp::ClientOptions& extra = {});

// The entries of every "regions/..." scope of an aggregated list answer,
// under `kind` ("subnetworks", "addresses", ...).
std::vector<Resource> RegionalItems(const Resource& answer, const std::string& kind);
// The last path element of a URL, trailing slashes ignored.
std::string LastPathElement(const std::string& url);
// The firewall rule AddFirewallRule sends.
Result<Resource> FirewallRule(const std::string& name, const std::string& description,
                              const std::string& network_self_link, const std::string& source_range,
                              const std::string& target_tag,
                              const std::vector<std::string>& allowed);

}  // namespace tq::utils::cloud::gcp::network
