/*
 * Implements the network client as a thin layer over the Compute REST calls, bound to one service
 * handle and one project. Single-resource calls pass straight through, while lists run through
 * AllPages, which gathers items from successive pages into one vector. Aggregated lists are
 * further cut down to their regional entries by RegionalItems. The calls that work on a whole
 * network list first, filter by the network link in the client, then change the rules one at a
 * time, so they are not atomic and can stop halfway with an error.
 */
#include "pkg/utils/cloud/gcp/clients/network/network.h"

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "lib/gcp/error.h"

namespace tq::utils::cloud::gcp::network {
namespace {

namespace gcplib = ::tq::gcp;
namespace compute = ::tq::gcp::compute;
using ListFn = std::function<Result<Resource>(const compute::ListOptions&)>;

// A missing key and a value that is not a string both give an empty string, so callers can compare
// fields without checking them first.
std::string Str(const Resource& r, const char* key) {
  auto it = r.find(key);
  return it != r.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The part of a resource URL from "projects/" on, so links of either host
// name compare equal.
std::string ResourcePart(const std::string& url) {
  size_t i = url.find("projects/");
  return i == std::string::npos ? url : url.substr(i);
}

// Collects one vector from a paged list. `list` fetches a page and `take` appends what it wants
// from that page to the output. An error from the paging discards what was gathered, so callers do
// not see a partial list.
Result<std::vector<Resource>> AllPages(
    const ListFn& list, compute::ListOptions opts,
    const std::function<void(const Resource&, std::vector<Resource>&)>& take) {
  std::vector<Resource> out;
  TQ_TRY(gcplib::ForEachPage(
      [&](const std::string& token) {
        // `opts` is this function's own copy, so the token can be overwritten for each page while
        // the other options stay as the caller set them.
        opts.page_token = token;
        return list(opts);
      },
      [&](const Resource& page) -> Result<void> {
        take(page, out);
        return {};
      }));
  return out;
}

// A page without an "items" array adds nothing and is not an error; Compute leaves the field out
// when a list is empty.
void TakeItems(const Resource& page, std::vector<Resource>& out) {
  if (auto it = page.find("items"); it != page.end() && it->is_array()) {
    for (const auto& item : *it) out.push_back(item);
  }
}

// Keeps only the service handle and the project. Nothing is cached, so each list or existence
// check asks the server again.
class Client : public Interface {
 public:
  Client(gcplib::Service svc, std::string project)
      : svc_(std::move(svc)), project_(std::move(project)) {}

  std::string Project() const override { return project_; }

  // Works in three steps: resolve the network, build the rule, then look for an existing rule of
  // that name. Resolving comes first because the rule needs the network's selfLink, which also
  // makes a missing network an error. Building before listing means a malformed `allowed` entry
  // fails before anything is written.
  Result<void> AddFirewallRule(const Context& ctx, const std::string& name,
                               const std::string& description, const std::string& network,
                               const std::string& source_range, const std::string& target_tag,
                               const std::vector<std::string>& allowed) override {
    TQ_ASSIGN_OR_RETURN(Resource net, GetNetwork(ctx, network));
    TQ_ASSIGN_OR_RETURN(Resource rule, FirewallRule(name, description, Str(net, "selfLink"),
                                                    source_range, target_tag, allowed));
    TQ_ASSIGN_OR_RETURN(std::vector<Resource> rules, Firewalls(ctx));
    // Firewall names are unique within a project, so the first rule with this name settles the
    // outcome: either an error or an update, then return.
    for (const Resource& existing : rules) {
      if (Str(existing, "name") != name) continue;
      // Another network's rule of that name is not ours to take over.
      if (ResourcePart(Str(existing, "network")) != ResourcePart(Str(net, "selfLink"))) {
        return Errorf("firewall rule {:?} already exists on network {}", name,
                      LastPathElement(Str(existing, "network")));
      }
      // Sends the complete rule, so the description, ranges, tags and allowed entries all come
      // from this call's arguments.
      TQ_TRY(compute::UpdateFirewall(svc_, ctx, project_, name, rule));
      return {};
    }
    // Reached only after the rules from all pages were checked and none had this name.
    TQ_TRY(compute::InsertFirewall(svc_, ctx, project_, rule));
    return {};
  }

  Result<Resource> CreateCloudRouter(const Context& ctx, const std::string& region,
                                     const Resource& router) override {
    return compute::InsertRouter(svc_, ctx, project_, region, router);
  }
  Result<Resource> CreateExternalAddress(const Context& ctx, const std::string& region,
                                         const Resource& address) override {
    return compute::InsertAddress(svc_, ctx, project_, region, address);
  }
  Result<Resource> CreateNetwork(const Context& ctx, const Resource& network) override {
    return compute::InsertNetwork(svc_, ctx, project_, network);
  }
  Result<Resource> CreatePeeringConnection(const Context& ctx, const std::string& network,
                                           const Resource& request) override {
    return compute::AddPeering(svc_, ctx, project_, network, request);
  }
  Result<Resource> CreateSubnetwork(const Context& ctx, const std::string& region,
                                    const Resource& subnetwork) override {
    return compute::InsertSubnetwork(svc_, ctx, project_, region, subnetwork);
  }

  // Deletes one by one and stops at the first error other than not-found, leaving the later rules
  // in place. A repeated call lists afresh and carries on with what remains.
  Result<void> DeleteAllFirewallRulesOnNetwork(const Context& ctx,
                                               const std::string& network) override {
    TQ_ASSIGN_OR_RETURN(std::vector<Resource> rules, ListAllFirewallRulesOnNetwork(ctx, network));
    for (const Resource& rule : rules) {
      auto r = compute::DeleteFirewall(svc_, ctx, project_, Str(rule, "name"));
      // A rule that vanished between the list and the delete already has the wanted state.
      if (!r && !gcplib::IsNotFound(r.error())) return r.error();
    }
    return {};
  }

  // Returns false without any delete when the network has no regional forwarding rules. Unlike the
  // firewall teardown, a not-found answer to a delete is passed on as an error, even if earlier
  // rules were deleted.
  Result<bool> DeleteAllForwardingRulesOnNetwork(const Context& ctx,
                                                 const std::string& network) override {
    TQ_ASSIGN_OR_RETURN(std::vector<Resource> rules, ListAllForwardingRulesOnNetwork(ctx, network));
    if (rules.empty()) return false;
    for (const Resource& rule : rules) {
      // The rule's "region" is a URL such as ".../regions/us-east1", while the delete call takes
      // the bare name "us-east1".
      TQ_TRY(compute::DeleteForwardingRule(
          svc_, ctx, project_, LastPathElement(Str(rule, "region")), Str(rule, "name")));
    }
    return true;
  }

  Result<Resource> DeleteCloudRouter(const Context& ctx, const std::string& region,
                                     const std::string& name) override {
    return compute::DeleteRouter(svc_, ctx, project_, region, name);
  }
  Result<void> DeleteExternalAddress(const Context& ctx, const std::string& region,
                                     const std::string& name) override {
    auto r = compute::DeleteAddress(svc_, ctx, project_, region, name);
    // Not-found counts as success, so a teardown can be repeated.
    if (!r && !gcplib::IsNotFound(r.error())) return r.error();
    return {};
  }
  Result<Resource> DeleteNetwork(const Context& ctx, const std::string& name) override {
    return compute::DeleteNetwork(svc_, ctx, project_, name);
  }
  Result<Resource> DeletePeeringConnection(const Context& ctx, const std::string& network,
                                           const Resource& request) override {
    return compute::RemovePeering(svc_, ctx, project_, network, request);
  }
  Result<Resource> DeleteSubnetwork(const Context& ctx, const std::string& region,
                                    const std::string& name) override {
    return compute::DeleteSubnetwork(svc_, ctx, project_, region, name);
  }
  Result<Resource> GetExternalAddress(const Context& ctx, const std::string& region,
                                      const std::string& name) override {
    return compute::GetAddress(svc_, ctx, project_, region, name);
  }
  Result<Resource> GetNetwork(const Context& ctx, const std::string& name) override {
    return compute::GetNetwork(svc_, ctx, project_, name);
  }
  // Not part of Interface; HasCloudRouter uses it to ask for the router.
  Result<Resource> GetCloudRouter(const Context& ctx, const std::string& region,
                                  const std::string& name) {
    return compute::GetRouter(svc_, ctx, project_, region, name);
  }

  Result<bool> HasCloudRouter(const Context& ctx, const std::string& region,
                              const std::string& name) override {
    return Exists(GetCloudRouter(ctx, region, name));
  }
  Result<bool> HasExternalAddress(const Context& ctx, const std::string& region,
                                  const std::string& name) override {
    return Exists(GetExternalAddress(ctx, region, name));
  }
  Result<bool> HasNetwork(const Context& ctx, const std::string& name) override {
    return Exists(GetNetwork(ctx, name));
  }

  Result<std::vector<Resource>> ListAllCloudRouters(const Context& ctx) override {
    return Aggregated(ctx, compute::AggregatedRouters, "routers", false);
  }
  Result<std::vector<Resource>> ListAllFirewallRulesOnNetwork(const Context& ctx,
                                                              const std::string& network) override {
    TQ_ASSIGN_OR_RETURN(std::vector<Resource> rules, Firewalls(ctx));
    // Compares the project as well as the name. The full path also keeps a network "my-net" from
    // matching "net", which a plain suffix test on the name would let through.
    const std::string suffix = fmt::format("projects/{}/global/networks/{}", project_, network);
    std::vector<Resource> out;
    for (const Resource& r : rules) {
      if (Str(r, "network").ends_with(suffix)) out.push_back(r);
    }
    return out;
  }
  Result<std::vector<Resource>> ListAllForwardingRulesOnNetwork(
      const Context& ctx, const std::string& network) override {
    TQ_ASSIGN_OR_RETURN(
        std::vector<Resource> rules,
        Aggregated(ctx, compute::AggregatedForwardingRules, "forwardingRules", true));
    std::vector<Resource> out;
    for (const Resource& r : rules) {
      // Compares the last path element, so a link ending in "networks/net/" still matches "net".
      if (LastPathElement(Str(r, "network")) == network) out.push_back(r);
    }
    return out;
  }
  Result<std::vector<Resource>> ListExternalAddresses(const Context& ctx) override {
    return Aggregated(ctx, compute::AggregatedAddresses, "addresses", false);
  }
  Result<std::vector<Resource>> ListNetworks(const Context& ctx) override {
    return AllPages(
        [&](const compute::ListOptions& o) {
          return compute::ListNetworks(svc_, ctx, project_, o);
        },
        {}, TakeItems);
  }
  Result<std::vector<Resource>> ListSubnetworks(const Context& ctx,
                                                const std::string& network) override {
    TQ_ASSIGN_OR_RETURN(std::vector<Resource> subnets,
                        Aggregated(ctx, compute::AggregatedSubnetworks, "subnetworks", true));
    std::vector<Resource> out;
    for (const Resource& s : subnets) {
      // The "networks/" prefix stops "my-net" from matching when "net" is asked for.
      if (Str(s, "network").ends_with("networks/" + network)) out.push_back(s);
    }
    return out;
  }

 private:
  using AggregatedFn = Result<Resource> (*)(const gcplib::Service&, const Context&,
                                            const std::string&, const compute::ListOptions&);

  // Separates three outcomes: found is true, not-found is false, and any other error is returned.
  // A denied request therefore does not look like a missing resource.
  static Result<bool> Exists(const Result<Resource>& got) {
    if (got) return true;
    if (gcplib::IsNotFound(got.error())) return false;
    return got.error();
  }

  // Fetches the firewall rules of the whole project; callers pick out the ones for their network.
  Result<std::vector<Resource>> Firewalls(const Context& ctx) {
    return AllPages(
        [&](const compute::ListOptions& o) {
          return compute::ListFirewalls(svc_, ctx, project_, o);
        },
        {}, TakeItems);
  }

  // Lists one kind of resource across regions with a single aggregated call per page. `fn` picks
  // the API call and `kind` the key its entries sit under, so the two must belong together, as
  // AggregatedRouters and "routers" do.
  Result<std::vector<Resource>> Aggregated(const Context& ctx, AggregatedFn fn,
                                           const std::string& kind, bool all_scopes) {
    compute::ListOptions opts;
    opts.include_all_scopes = all_scopes;
    return AllPages([&](const compute::ListOptions& o) { return fn(svc_, ctx, project_, o); }, opts,
                    [&](const Resource& page, std::vector<Resource>& out) {
                      // RegionalItems returns a fresh vector, so its entries can be moved out.
                      for (auto& r : RegionalItems(page, kind)) out.push_back(std::move(r));
                    });
  }

  gcplib::Service svc_;
  std::string project_;
};

}  // namespace

// An aggregated answer maps scope names to objects, for example {"regions/us-east1": {"addresses":
// [...]}, "global": {...}}. Scopes outside "regions/" are dropped, which is why global addresses
// and global forwarding rules do not appear in this client's lists.
std::vector<Resource> RegionalItems(const Resource& answer, const std::string& kind) {
  std::vector<Resource> out;
  auto items = answer.find("items");
  if (items == answer.end() || !items->is_object()) return out;
  for (auto it = items->begin(); it != items->end(); ++it) {
    if (!it.key().starts_with("regions/") || !it.value().is_object()) continue;
    auto list = it.value().find(kind);
    // A scope with no entries of this kind may lack the key altogether, and is skipped.
    if (list == it.value().end() || !list->is_array()) continue;
    for (const auto& r : *list) out.push_back(r);
  }
  return out;
}

// ".../networks/net/" and "net" both give "net"; an empty string or one made only of slashes gives
// an empty string.
std::string LastPathElement(const std::string& url) {
  std::string_view s = url;
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  size_t slash = s.rfind('/');
  return std::string(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

Result<Resource> FirewallRule(const std::string& name, const std::string& description,
                              const std::string& network_self_link, const std::string& source_range,
                              const std::string& target_tag,
                              const std::vector<std::string>& allowed) {
  // Starts as an array so that an empty `allowed` is sent as [] and not as null.
  Resource entries = Resource::array();
  for (const std::string& entry : allowed) {
    // "tcp:22" gives protocol "tcp" and ports ["22"]. In "udp:53,5353:ignored" the ports are
    // ["53", "5353"] and the part after the second colon is dropped.
    std::vector<std::string> fields = strings::Split(entry, ":");
    // An entry such as ":80" ends here, and no rule is built from the remaining entries.
    if (fields[0].empty()) return Errorf("allowed entry {:?} has no protocol", entry);
    Resource e = {{"IPProtocol", fields[0]}};
    // A bare protocol allows all its ports.
    if (fields.size() > 1) e["ports"] = strings::Split(fields[1], ",");
    entries.push_back(std::move(e));
  }
  // The inner braces around source_range and target_tag build one-element JSON arrays, which is
  // the form the API expects for these two fields.
  return Resource({{"name", name},
                   {"description", description},
                   {"direction", "INGRESS"},
                   {"logConfig", Resource::object()},
                   {"network", network_self_link},
                   {"sourceRanges", {source_range}},
                   {"targetTags", {target_tag}},
                   {"allowed", entries}});
}

// Checks the project before creating the service, so an empty one fails without using the token
// source. The token source goes after the caller's options, on a copy of `extra`.
Result<std::shared_ptr<Interface>> New(gcplib::TokenSourcePtr token_source,
                                       const std::string& project,
                                       const gcplib::ClientOptions& extra) {
  if (project.empty()) return Error("no project defined");
  gcplib::ClientOptions opts = extra;
  opts.push_back(gcplib::WithTokenSource(std::move(token_source)));
  TQ_ASSIGN_OR_RETURN(gcplib::Service svc,
                      gcplib::Service::New(Background(), gcplib::kCompute, opts));
  return std::shared_ptr<Interface>(std::make_shared<Client>(std::move(svc), project));
}

}  // namespace tq::utils::cloud::gcp::network
