/*
 * Builds and sends the Azure Resource Manager requests for public IP addresses, subnets, virtual
 * networks and peerings. The four client classes do little beyond naming a resource path; each
 * owns a Resources, which turns that path into a Call and sends it through its BaseClient. Creates
 * and deletes begin with Start, which yields a Future, and Wait then blocks on it for the waiting
 * variants. Reads go through SendJson or ListAll and need no wait. The classes sit in an unnamed
 * namespace, so callers get them only as interfaces from the New functions.
 */
#include "pkg/utils/azureclient/network/network.h"

namespace tq::utils::azureclient::network {
namespace {

using ::tq::azure::BaseClient;
using ::tq::azure::Call;
using ::tq::azure::NewCall;
using ::tq::azure::PathJoin;

// Resources passes this to NewArmClient for all four clients, so changing it moves them together
// and may change the JSON records callers send and read.
constexpr const char* kApiVersion = "2020-06-01";

// One network resource type of a subscription: its path and the
// create-or-update, delete and get calls shared by every client.
class Resources {
 public:
  // The subscription is copied into a string because the object outlives the call that passed the
  // view.
  Resources(std::string_view sub, AuthorizerPtr a, std::string client)
      : sub_(sub),
        client_(std::move(client)),
        c_(NewArmClient(sub, std::move(a), "network", kApiVersion)) {}

  // Takes the segments that follow resourceGroups, starting with the group name. Escaping runs per
  // segment and the slashes are added outside it, so the separators survive: {"rg", "providers"}
  // gives a path ending in resourceGroups/rg/providers.
  std::string Path(std::initializer_list<std::string_view> tail) const {
    std::string p = PathJoin({"subscriptions", sub_, "resourceGroups"});
    for (auto s : tail) p.append(1, '/').append(http::PathEscape(s));
    return p;
  }
  // Success means the request was started. Azure may still be working on the resource after a 200
  // or 201, and the Future is what tracks that.
  Result<Future> Put(const Context& ctx, std::string path, const Json& record) const {
    Call call = NewCall(client_, "CreateOrUpdate", "PUT", std::move(path), {200, 201});
    call.body = record.dump();
    return ::tq::azure::Start(ctx, c_, call);
  }
  // 202 means the deletion was accepted and goes on in the background; 204 is listed so that a
  // reply without content counts as success too.
  Result<Future> Delete(const Context& ctx, std::string path) const {
    return ::tq::azure::Start(
        ctx, c_, NewCall(client_, "Delete", "DELETE", std::move(path), {200, 202, 204}));
  }
  // Takes the Result of Put or Delete whole, so callers can nest the two calls. A failed start is
  // handed back as its own error and nothing is polled; otherwise the Future is waited on with the
  // same client that started it.
  Result<void> Wait(const Context& ctx, Result<Future> started) const {
    if (!started) return started.error();
    TQ_TRY(::tq::azure::WaitForCompletion(ctx, c_, *started));
    return Ok();
  }
  Result<Json> Get(const Context& ctx, std::string path, std::string_view expand) const {
    Call call = NewCall(client_, "Get", "GET", std::move(path));
    // An empty expand leaves the parameter out of the query instead of sending it blank.
    if (!expand.empty()) call.query["$expand"] = {std::string(expand)};
    return ::tq::azure::SendJson(ctx, c_, call);
  }
  Result<std::vector<Json>> List(const Context& ctx, std::string path) const {
    return ::tq::azure::ListAll(ctx, c_, NewCall(client_, "List", "GET", std::move(path)));
  }

 private:
  std::string sub_;
  std::string client_;
  BaseClient c_;
};

class PublicIPs : public PublicIPAddressesClient {
 public:
  PublicIPs(std::string_view sub, AuthorizerPtr a)
      : r_(sub, std::move(a), "network.PublicIPAddressesClient") {}
  std::string Path(std::string_view g, std::string_view n) const {
    return r_.Path({g, "providers", "Microsoft.Network", "publicIPAddresses", n});
  }
  Result<Future> CreateOrUpdate(const Context& ctx, std::string_view g, std::string_view n,
                                const Json& address) override {
    return r_.Put(ctx, Path(g, n), address);
  }
  // Goes through CreateOrUpdate, so both forms send the same path and body.
  Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view g, std::string_view n,
                                     const Json& address) override {
    return r_.Wait(ctx, CreateOrUpdate(ctx, g, n, address));
  }
  // Only starts the deletion; the address may still exist until the caller has waited on the
  // Future.
  Result<Future> Delete(const Context& ctx, std::string_view g, std::string_view n) override {
    return r_.Delete(ctx, Path(g, n));
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view n,
                   std::string_view expand) override {
    return r_.Get(ctx, Path(g, n), expand);
  }

 private:
  Resources r_;
};

class Subnets : public SubnetsClient {
 public:
  Subnets(std::string_view sub, AuthorizerPtr a) : r_(sub, std::move(a), "network.SubnetsClient") {}
  // A subnet is addressed beneath its network, so the path ends in
  // virtualNetworks/{net}/subnets/{s}.
  std::string Path(std::string_view g, std::string_view net, std::string_view s) const {
    return r_.Path({g, "providers", "Microsoft.Network", "virtualNetworks", net, "subnets", s});
  }
  Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view g, std::string_view net,
                                     std::string_view s, const Json& record) override {
    return r_.Wait(ctx, r_.Put(ctx, Path(g, net, s), record));
  }
  Result<void> DeleteAndWait(const Context& ctx, std::string_view g, std::string_view net,
                             std::string_view s) override {
    return r_.Wait(ctx, r_.Delete(ctx, Path(g, net, s)));
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view net, std::string_view s,
                   std::string_view expand) override {
    return r_.Get(ctx, Path(g, net, s), expand);
  }

 private:
  Resources r_;
};

class Networks : public VirtualNetworksClient {
 public:
  Networks(std::string_view sub, AuthorizerPtr a)
      : r_(sub, std::move(a), "network.VirtualNetworksClient") {}
  std::string Path(std::string_view g, std::string_view n) const {
    return r_.Path({g, "providers", "Microsoft.Network", "virtualNetworks", n});
  }
  Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view g, std::string_view n,
                                     const Json& record) override {
    return r_.Wait(ctx, r_.Put(ctx, Path(g, n), record));
  }
  Result<void> DeleteAndWait(const Context& ctx, std::string_view g, std::string_view n) override {
    return r_.Wait(ctx, r_.Delete(ctx, Path(g, n)));
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view n,
                   std::string_view expand) override {
    return r_.Get(ctx, Path(g, n), expand);
  }

 private:
  Resources r_;
};

class Peerings : public VirtualNetworkPeeringsClient {
 public:
  Peerings(std::string_view sub, AuthorizerPtr a)
      : r_(sub, std::move(a), "network.VirtualNetworkPeeringsClient") {}
  // The collection of peerings, which ListAll reads; the three-argument overload extends it to a
  // single peering.
  std::string Path(std::string_view g, std::string_view net) const {
    return r_.Path(
        {g, "providers", "Microsoft.Network", "virtualNetworks", net, "virtualNetworkPeerings"});
  }
  std::string Path(std::string_view g, std::string_view net, std::string_view p) const {
    // This last segment does not pass through Resources::Path, so it has to be escaped here.
    return Path(g, net) + "/" + http::PathEscape(p);
  }
  Result<void> CreateOrUpdateAndWait(const Context& ctx, std::string_view g, std::string_view net,
                                     std::string_view p, const Json& record) override {
    return r_.Wait(ctx, r_.Put(ctx, Path(g, net, p), record));
  }
  Result<void> DeleteAndWait(const Context& ctx, std::string_view g, std::string_view net,
                             std::string_view p) override {
    return r_.Wait(ctx, r_.Delete(ctx, Path(g, net, p)));
  }
  Result<Json> Get(const Context& ctx, std::string_view g, std::string_view net,
                   std::string_view p) override {
    // The interface offers no expand for peerings; the empty string makes Resources::Get omit it.
    return r_.Get(ctx, Path(g, net, p), "");
  }
  Result<std::vector<Json>> ListAll(const Context& ctx, std::string_view g,
                                    std::string_view net) override {
    return r_.List(ctx, Path(g, net));
  }

 private:
  Resources r_;
};

}  // namespace

std::unique_ptr<PublicIPAddressesClient> NewPublicIPAddressesClient(
    std::string_view subscription_id, AuthorizerPtr authorizer) {
  return std::make_unique<PublicIPs>(subscription_id, std::move(authorizer));
}
std::unique_ptr<SubnetsClient> NewSubnetsClient(std::string_view subscription_id,
                                                AuthorizerPtr authorizer) {
  return std::make_unique<Subnets>(subscription_id, std::move(authorizer));
}
std::unique_ptr<VirtualNetworksClient> NewVirtualNetworksClient(std::string_view subscription_id,
                                                                AuthorizerPtr authorizer) {
  return std::make_unique<Networks>(subscription_id, std::move(authorizer));
}
std::unique_ptr<VirtualNetworkPeeringsClient> NewVirtualNetworkPeeringsClient(
    std::string_view subscription_id, AuthorizerPtr authorizer) {
  return std::make_unique<Peerings>(subscription_id, std::move(authorizer));
}

}  // namespace tq::utils::azureclient::network
