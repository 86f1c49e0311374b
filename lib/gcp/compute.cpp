/*
 * Turns typed arguments into the method, path, query and JSON body of Compute Engine and
 * Kubernetes Engine calls, and returns what Service::Call gives, result or error, unchanged. The
 * compute functions put their paths together from the helpers at the top, starting at "projects/";
 * the container functions start at "v1beta1/", so the two groups need a Service set up for their
 * own API. No state is kept between calls. Nothing here waits for an operation or follows page
 * tokens: callers poll the operations and ask for further pages themselves.
 */
#include "lib/gcp/compute.h"

namespace tq::gcp::compute {
namespace {

// Text from the caller goes through PathSegment, while the fixed parts are appended as they are.
// The helpers below keep to this, and none starts with a slash: Global("p1", "networks") gives
// "projects/p1/global/networks".
std::string P(const std::string& project) { return "projects/" + PathSegment(project); }
std::string Global(const std::string& project, const char* collection) {
  return P(project) + "/global/" + collection;
}
std::string Regional(const std::string& project, const std::string& region,
                     const char* collection) {
  return P(project) + "/regions/" + PathSegment(region) + "/" + collection;
}
// One list over the regions and zones of the project. Compute groups its items by scope, so the
// answer is shaped differently from that of a plain list.
std::string Aggregated(const std::string& project, const char* collection) {
  return P(project) + "/aggregated/" + collection;
}
// `base` is a path that is already built, slashes included, so only `name` is passed through
// PathSegment.
std::string Named(std::string base, const std::string& name) {
  return base + "/" + PathSegment(name);
}

// Empty options are left out, not sent as empty values. A filter "name=a" with no page token gives
// the single pair filter=name=a.
Query ListQuery(const ListOptions& o, bool aggregated) {
  Query q;
  if (!o.filter.empty()) q.emplace_back("filter", o.filter);
  // The parameter belongs to aggregated lists, so include_all_scopes has no effect on the calls
  // that pass false.
  if (aggregated && o.include_all_scopes) q.emplace_back("includeAllScopes", "true");
  // Takes the nextPageToken of the page before; empty asks for the first page.
  if (!o.page_token.empty()) q.emplace_back("pageToken", o.page_token);
  return q;
}

Result<Resource> Get(const Service& s, const Context& ctx, const std::string& path) {
  return s.Call(ctx, "GET", path);
}
Result<Resource> Post(const Service& s, const Context& ctx, const std::string& path,
                      const Resource& body) {
  // The empty braces are the query; the body is passed by address and stays the caller's.
  return s.Call(ctx, "POST", path, {}, &body);
}
Result<Resource> Delete(const Service& s, const Context& ctx, const std::string& path) {
  return s.Call(ctx, "DELETE", path);
}

}  // namespace

Result<Resource> GetNetwork(const Service& s, const Context& ctx, const std::string& project,
                            const std::string& network) {
  return Get(s, ctx, Named(Global(project, "networks"), network));
}
// The path ends at the collection because the new network's name is inside the body. The other
// inserts work the same way.
Result<Resource> InsertNetwork(const Service& s, const Context& ctx, const std::string& project,
                               const Resource& network) {
  return Post(s, ctx, Global(project, "networks"), network);
}
// Like the other changes in Compute, a deletion answers with an operation that may still be
// running, so success here does not yet mean the network is gone.
Result<Resource> DeleteNetwork(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& network) {
  return Delete(s, ctx, Named(Global(project, "networks"), network));
}
Result<Resource> ListNetworks(const Service& s, const Context& ctx, const std::string& project,
                              const ListOptions& opts) {
  return s.Call(ctx, "GET", Global(project, "networks"), ListQuery(opts, false));
}
// The action is appended after Named, which keeps its slash a real separator:
// "projects/p1/global/networks/n1/addPeering".
Result<Resource> AddPeering(const Service& s, const Context& ctx, const std::string& project,
                            const std::string& network, const Resource& request) {
  return Post(s, ctx, Named(Global(project, "networks"), network) + "/addPeering", request);
}
// A POST to the network, not a DELETE: the peering to drop is named in `request`, and the network
// itself stays.
Result<Resource> RemovePeering(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& network, const Resource& request) {
  return Post(s, ctx, Named(Global(project, "networks"), network) + "/removePeering", request);
}

// Subnetworks belong to a region although their network is global, so the region must be known
// here and again for the deletion.
Result<Resource> InsertSubnetwork(const Service& s, const Context& ctx, const std::string& project,
                                  const std::string& region, const Resource& subnetwork) {
  return Post(s, ctx, Regional(project, region, "subnetworks"), subnetwork);
}
Result<Resource> DeleteSubnetwork(const Service& s, const Context& ctx, const std::string& project,
                                  const std::string& region, const std::string& name) {
  return Delete(s, ctx, Named(Regional(project, region, "subnetworks"), name));
}
Result<Resource> AggregatedSubnetworks(const Service& s, const Context& ctx,
                                       const std::string& project, const ListOptions& opts) {
  return s.Call(ctx, "GET", Aggregated(project, "subnetworks"), ListQuery(opts, true));
}

Result<Resource> ListFirewalls(const Service& s, const Context& ctx, const std::string& project,
                               const ListOptions& opts) {
  return s.Call(ctx, "GET", Global(project, "firewalls"), ListQuery(opts, false));
}
Result<Resource> GetFirewall(const Service& s, const Context& ctx, const std::string& project,
                             const std::string& name) {
  return Get(s, ctx, Named(Global(project, "firewalls"), name));
}
Result<Resource> InsertFirewall(const Service& s, const Context& ctx, const std::string& project,
                                const Resource& firewall) {
  return Post(s, ctx, Global(project, "firewalls"), firewall);
}
// PUT replaces the rule, so `firewall` has to be the complete rule and not just the changed
// fields. Start from the result of GetFirewall, change it and send it back.
Result<Resource> UpdateFirewall(const Service& s, const Context& ctx, const std::string& project,
                                const std::string& name, const Resource& firewall) {
  return s.Call(ctx, "PUT", Named(Global(project, "firewalls"), name), {}, &firewall);
}
Result<Resource> DeleteFirewall(const Service& s, const Context& ctx, const std::string& project,
                                const std::string& name) {
  return Delete(s, ctx, Named(Global(project, "firewalls"), name));
}

Result<Resource> AggregatedForwardingRules(const Service& s, const Context& ctx,
                                           const std::string& project, const ListOptions& opts) {
  return s.Call(ctx, "GET", Aggregated(project, "forwardingRules"), ListQuery(opts, true));
}
// Builds the regional path only. The region has to be taken from the scope under which the
// aggregated list shows the rule.
Result<Resource> DeleteForwardingRule(const Service& s, const Context& ctx,
                                      const std::string& project, const std::string& region,
                                      const std::string& name) {
  return Delete(s, ctx, Named(Regional(project, region, "forwardingRules"), name));
}

Result<Resource> InsertAddress(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& region, const Resource& address) {
  return Post(s, ctx, Regional(project, region, "addresses"), address);
}
Result<Resource> GetAddress(const Service& s, const Context& ctx, const std::string& project,
                            const std::string& region, const std::string& name) {
  return Get(s, ctx, Named(Regional(project, region, "addresses"), name));
}
Result<Resource> DeleteAddress(const Service& s, const Context& ctx, const std::string& project,
                               const std::string& region, const std::string& name) {
  return Delete(s, ctx, Named(Regional(project, region, "addresses"), name));
}
Result<Resource> AggregatedAddresses(const Service& s, const Context& ctx,
                                     const std::string& project, const ListOptions& opts) {
  return s.Call(ctx, "GET", Aggregated(project, "addresses"), ListQuery(opts, true));
}

Result<Resource> InsertRouter(const Service& s, const Context& ctx, const std::string& project,
                              const std::string& region, const Resource& router) {
  return Post(s, ctx, Regional(project, region, "routers"), router);
}
Result<Resource> GetRouter(const Service& s, const Context& ctx, const std::string& project,
                           const std::string& region, const std::string& name) {
  return Get(s, ctx, Named(Regional(project, region, "routers"), name));
}
Result<Resource> DeleteRouter(const Service& s, const Context& ctx, const std::string& project,
                              const std::string& region, const std::string& name) {
  return Delete(s, ctx, Named(Regional(project, region, "routers"), name));
}
Result<Resource> AggregatedRouters(const Service& s, const Context& ctx, const std::string& project,
                                   const ListOptions& opts) {
  return s.Call(ctx, "GET", Aggregated(project, "routers"), ListQuery(opts, true));
}

// The regions sit directly under the project, so neither Global nor Regional gives this path.
Result<Resource> ListRegions(const Service& s, const Context& ctx, const std::string& project,
                             const ListOptions& opts) {
  return s.Call(ctx, "GET", P(project) + "/regions", ListQuery(opts, false));
}

// Changes to subnetworks, addresses and routers are tracked in the region they were made in;
// changes to networks and firewalls appear in ListGlobalOperations. Polling the wrong list would
// not show the operation.
Result<Resource> ListRegionOperations(const Service& s, const Context& ctx,
                                      const std::string& project, const std::string& region,
                                      const ListOptions& opts) {
  return s.Call(ctx, "GET", Regional(project, region, "operations"), ListQuery(opts, false));
}
Result<Resource> ListGlobalOperations(const Service& s, const Context& ctx,
                                      const std::string& project, const ListOptions& opts) {
  return s.Call(ctx, "GET", Global(project, "operations"), ListQuery(opts, false));
}

}  // namespace tq::gcp::compute

namespace tq::gcp::container {

// Takes project and zone as separate names, each encoded as one segment, unlike the functions
// below that expect a full resource name.
Result<nlohmann::json> GetServerConfig(const Service& s, const Context& ctx,
                                       const std::string& project, const std::string& zone) {
  return s.Call(
      ctx, "GET",
      "v1beta1/projects/" + PathSegment(project) + "/zones/" + PathSegment(zone) + "/serverconfig");
}

// `name` must be the full "projects/.../operations/..." name, since only the version is put before
// it.
Result<nlohmann::json> GetOperation(const Service& s, const Context& ctx, const std::string& name) {
  return s.Call(ctx, "GET", "v1beta1/" + ResourcePath(name));
}

namespace {

// Takes a whole resource name, such as "projects/p1/locations/us-east1/clusters/c1", whose slashes
// separate path parts; PathSegment is meant for a single part.
std::string V1Beta1(const std::string& name) { return "v1beta1/" + ResourcePath(name); }

}  // namespace

Result<nlohmann::json> ListOperations(const Service& s, const Context& ctx,
                                      const std::string& parent) {
  return s.Call(ctx, "GET", V1Beta1(parent) + "/operations");
}

Result<nlohmann::json> ListLocations(const Service& s, const Context& ctx,
                                     const std::string& project) {
  return s.Call(ctx, "GET", "v1beta1/projects/" + PathSegment(project) + "/locations");
}

Result<nlohmann::json> GetCluster(const Service& s, const Context& ctx, const std::string& name) {
  return s.Call(ctx, "GET", V1Beta1(name));
}

Result<nlohmann::json> CreateCluster(const Service& s, const Context& ctx,
                                     const std::string& parent, const nlohmann::json& cluster) {
  // The parent goes into the body as well as the path, and the cluster is wrapped in its own
  // field, so callers pass the bare cluster object.
  nlohmann::json body = {{"cluster", cluster}, {"parent", parent}};
  return s.Call(ctx, "POST", V1Beta1(parent) + "/clusters", {}, &body);
}

Result<nlohmann::json> UpdateCluster(const Service& s, const Context& ctx, const std::string& name,
                                     const nlohmann::json& update) {
  nlohmann::json body = {{"name", name}, {"update", update}};
  return s.Call(ctx, "PUT", V1Beta1(name), {}, &body);
}

// The map replaces the cluster's labels as a set, so it has to include those that should stay; an
// empty map is sent as {}. The fingerprint comes from the last read of the cluster and lets the
// server refuse the change if the labels were altered since.
Result<nlohmann::json> SetResourceLabels(const Service& s, const Context& ctx,
                                         const std::string& name,
                                         const std::map<std::string, std::string>& labels,
                                         const std::string& fingerprint) {
  nlohmann::json body = {
      {"name", name}, {"resourceLabels", labels}, {"labelFingerprint", fingerprint}};
  // The colon belongs to the method name, so it is added after the resource name has been
  // converted.
  return s.Call(ctx, "POST", V1Beta1(name) + ":setResourceLabels", {}, &body);
}

Result<nlohmann::json> DeleteCluster(const Service& s, const Context& ctx,
                                     const std::string& name) {
  return s.Call(ctx, "DELETE", V1Beta1(name));
}

// `cluster` is the full name of the cluster that gets the pool, not a cluster object.
Result<nlohmann::json> CreateNodePool(const Service& s, const Context& ctx,
                                      const std::string& cluster, const nlohmann::json& node_pool) {
  nlohmann::json body = {{"nodePool", node_pool}, {"parent", cluster}};
  return s.Call(ctx, "POST", V1Beta1(cluster) + "/nodePools", {}, &body);
}

// The request's fields stay at the top level, without a wrapper such as UpdateCluster's "update".
// It is taken by value, so adding the name leaves the caller's object alone.
Result<nlohmann::json> UpdateNodePool(const Service& s, const Context& ctx, const std::string& name,
                                      nlohmann::json request) {
  // Overwrites a "name" already in the request, so path and body agree. A null request becomes an
  // object here; an array or a string makes nlohmann throw.
  request["name"] = name;
  return s.Call(ctx, "PUT", V1Beta1(name), {}, &request);
}

// Sends the same request as DeleteCluster, and only the name decides what is deleted. It must go
// on to "/nodePools/..."; a bare cluster name would delete the cluster.
Result<nlohmann::json> DeleteNodePool(const Service& s, const Context& ctx,
                                      const std::string& name) {
  return s.Call(ctx, "DELETE", V1Beta1(name));
}

}  // namespace tq::gcp::container
