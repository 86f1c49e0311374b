// Compute Engine v1 and GKE v1beta1 calls of the cloud layer. Resources are
// the APIs' own JSON documents, passed and returned whole; each call is one
// request, lists one page (`page_token` empty for the first).
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/gcp/service.h"

namespace tq::gcp::compute {

using Resource = nlohmann::json;

// The same options serve plain and aggregated lists. To read a whole list, call again with
// `page_token` set to the `nextPageToken` of the last answer until an answer has none. Keep the
// filter unchanged between pages; a filtered page may hold no items and still be followed by
// another.
struct ListOptions {
  std::string page_token;
  std::string filter;
  bool include_all_scopes = false;  // aggregated lists only
};

// `network` is the bare name of the network within the project, not its URL.
Result<Resource> GetNetwork(const Service& s, const Context& ctx, const std::string& project,
                            const std::string& network);
// The network's name travels inside the document, so there is no name parameter. The answer is a
// Compute operation, not the network: success here means the request was accepted, and a later
// failure shows in the operation's `error` field.
Result<Resource> InsertNetwork(const Service& s, const Context& ctx, const std::string& project,
                               const Resource& network);
// Compute refuses to delete a network that is still in use, for instance by a subnetwork, so its
// dependants must be gone first.
Result<Resource> DeleteNetwork(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& network);
Result<Resource> ListNetworks(const Service& s, const Context& ctx, const std::string& project,
                              const ListOptions& opts);
// `request` is the body of networks.addPeering. Peering is configured from both sides: it becomes
// active only once the other network has a matching peering back to this one.
Result<Resource> AddPeering(const Service& s, const Context& ctx, const std::string& project,
                            const std::string& network, const Resource& request);
// `network` is the local side and `request` names the peering to drop. The other network's own
// peering entry is left for its owner to remove.
Result<Resource> RemovePeering(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& network, const Resource& request);

// Subnetworks are regional, so the operation in the answer is found with ListRegionOperations for
// the same region, not with ListGlobalOperations.
Result<Resource> InsertSubnetwork(const Service& s, const Context& ctx, const std::string& project,
                                  const std::string& region, const Resource& subnetwork);
Result<Resource> DeleteSubnetwork(const Service& s, const Context& ctx, const std::string& project,
                                  const std::string& region, const std::string& name);
// Covers all regions in one list. In an aggregated answer `items` is an object keyed by scope,
// such as "regions/us-central1", and not an array; a scope without subnetworks can appear with
// only a warning.
Result<Resource> AggregatedSubnetworks(const Service& s, const Context& ctx,
                                       const std::string& project, const ListOptions& opts);

// Firewall rules belong to the project, each naming its network in its own `network` field, so the
// rules of one network have to be picked out by filter or by the caller.
Result<Resource> ListFirewalls(const Service& s, const Context& ctx, const std::string& project,
                               const ListOptions& opts);
// One rule by name: a missing rule is a 404 GoogleError (IsNotFound).
Result<Resource> GetFirewall(const Service& s, const Context& ctx, const std::string& project,
                             const std::string& name);
// The rule's name comes from the document. Names are unique within the project, so a name already
// taken is refused even if that rule is on another network.
Result<Resource> InsertFirewall(const Service& s, const Context& ctx, const std::string& project,
                                const Resource& firewall);
// `name` selects the rule that exists; `firewall` holds the wanted content. Start from a document
// read with GetFirewall when the other settings should stay.
Result<Resource> UpdateFirewall(const Service& s, const Context& ctx, const std::string& project,
                                const std::string& name, const Resource& firewall);
Result<Resource> DeleteFirewall(const Service& s, const Context& ctx, const std::string& project,
                                const std::string& name);

// Rules are grouped under their scope key, so the region that DeleteForwardingRule needs can be
// taken from the key: "regions/europe-west1" gives "europe-west1".
Result<Resource> AggregatedForwardingRules(const Service& s, const Context& ctx,
                                           const std::string& project, const ListOptions& opts);
// Handles regional rules; global forwarding rules are a separate collection in Compute and have no
// region to pass.
Result<Resource> DeleteForwardingRule(const Service& s, const Context& ctx,
                                      const std::string& project, const std::string& region,
                                      const std::string& name);

// The answer is the operation and does not carry the reserved IP. Wait for the operation to
// finish, then read the `address` field with GetAddress.
Result<Resource> InsertAddress(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& region, const Resource& address);
Result<Resource> GetAddress(const Service& s, const Context& ctx, const std::string& project,
                            const std::string& region, const std::string& name);
// An address still in use by another resource is refused, so that resource has to release it
// first.
Result<Resource> DeleteAddress(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& region, const std::string& name);
Result<Resource> AggregatedAddresses(const Service& s, const Context& ctx,
                                     const std::string& project, const ListOptions& opts);

// Cloud NAT has no resource of its own: its gateways are entries of the `nats` list in the router
// document.
Result<Resource> InsertRouter(const Service& s, const Context& ctx, const std::string& project,
                              const std::string& region, const Resource& router);
Result<Resource> GetRouter(const Service& s, const Context& ctx, const std::string& project,
                           const std::string& region, const std::string& name);
// Deleting a router also removes the NAT gateways configured in it.
Result<Resource> DeleteRouter(const Service& s, const Context& ctx, const std::string& project,
                              const std::string& region, const std::string& name);
Result<Resource> AggregatedRouters(const Service& s, const Context& ctx, const std::string& project,
                                   const ListOptions& opts);

// The project's regions (one page).
Result<Resource> ListRegions(const Service& s, const Context& ctx, const std::string& project,
                             const ListOptions& opts);

// Operations of regional resources, here subnetworks, forwarding rules, addresses and routers. An
// operation started in another region is not in this list.
Result<Resource> ListRegionOperations(const Service& s, const Context& ctx,
                                      const std::string& project, const std::string& region,
                                      const ListOptions& opts);
// Operations of global resources, here networks, their peerings and firewall rules. Regional and
// zonal operations are not included.
Result<Resource> ListGlobalOperations(const Service& s, const Context& ctx,
                                      const std::string& project, const ListOptions& opts);

}  // namespace tq::gcp::compute

namespace tq::gcp::container {

// projects.zones.getServerconfig.
Result<nlohmann::json> GetServerConfig(const Service& s, const Context& ctx,
                                       const std::string& project, const std::string& zone);
// projects.locations.operations.get on the full name
// ("projects/p/locations/l/operations/o").
Result<nlohmann::json> GetOperation(const Service& s, const Context& ctx, const std::string& name);
// projects.locations.operations.list under "projects/p/locations/l"; GKE
// answers every operation in one document.
Result<nlohmann::json> ListOperations(const Service& s, const Context& ctx,
                                      const std::string& parent);
// projects.locations.list under "projects/p".
Result<nlohmann::json> ListLocations(const Service& s, const Context& ctx,
                                     const std::string& project);

// Clusters by full name "projects/p/locations/l/clusters/c"; `parent` is
// "projects/p/locations/l". Writes answer the operation they started.
Result<nlohmann::json> GetCluster(const Service& s, const Context& ctx, const std::string& name);
// The location comes from `parent` and the short name from `cluster`. The operation's `name` in a
// GKE answer is short as well, so build "projects/p/locations/l/operations/o" from it before
// calling GetOperation.
Result<nlohmann::json> CreateCluster(const Service& s, const Context& ctx,
                                     const std::string& parent, const nlohmann::json& cluster);
// `update` is a ClusterUpdate document.
Result<nlohmann::json> UpdateCluster(const Service& s, const Context& ctx, const std::string& name,
                                     const nlohmann::json& update);
// Replaces the resource labels; `fingerprint` is the cluster's
// labelFingerprint as last read, so a concurrent change is refused.
Result<nlohmann::json> SetResourceLabels(const Service& s, const Context& ctx,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& labels,
                                         const std::string& fingerprint);
// The cluster's node pools go with it, so they need no DeleteNodePool beforehand. The cluster can
// still be read until the operation ends.
Result<nlohmann::json> DeleteCluster(const Service& s, const Context& ctx, const std::string& name);

// Node pools of the cluster `cluster` (its full name); pools by full name
// ".../clusters/c/nodePools/n". `request` of an update is an
// UpdateNodePoolRequest document without its name.
Result<nlohmann::json> CreateNodePool(const Service& s, const Context& ctx,
                                      const std::string& cluster, const nlohmann::json& node_pool);
// `request` is taken by value, so the caller's document stays unchanged whatever is done to it
// here.
Result<nlohmann::json> UpdateNodePool(const Service& s, const Context& ctx, const std::string& name,
                                      nlohmann::json request);
// Removes the pool and its nodes while the cluster itself stays.
Result<nlohmann::json> DeleteNodePool(const Service& s, const Context& ctx,
                                      const std::string& name);

}  // namespace tq::gcp::container
