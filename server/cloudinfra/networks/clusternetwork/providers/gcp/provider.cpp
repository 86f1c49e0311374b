/*
 * Brings GCP into line with a cluster network's spec in short passes: a pass reads what the cloud
 * holds, starts the creations or deletions it finds needed, and asks to be requeued while they
 * complete. Initialise comes first, because it stores the network pointer and the two clients that
 * the later calls use. EnsureNetwork then records the network's self link in the status, where the
 * subnet and router steps pick it up. Deletion in the sync steps rests on ownership tests over an
 * object's name and description, so the text written at creation and the text tested later must
 * stay in step.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/provider.h"

#include <fmt/format.h>

#include <chrono>
#include <set>
#include <utility>

#include "lib/base/gofmt.h"
#include "lib/gcp/error.h"
#include "pkg/apis/core/v1alpha1/references.h"
#include "pkg/common/errors.h"
#include "pkg/utils/cloud/gcp/ownership.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetworkplan.h"
#include "server/cloudinfra/networks/clusternetwork/providers/gcp/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp {
namespace {

using providers::CriticalError;
using providers::GetNetworkFabricGatewayName;
using providers::RequeueAfter;
using std::chrono::seconds;

// A missing key, a value that is not a string and a document that is not an object all give "", so
// callers cannot tell these from an empty field and must treat "" as unknown.
std::string Text(const Json& doc, const char* key) {
  return doc.is_object() && doc.contains(key) && doc[key].is_string() ? doc[key].get<std::string>()
                                                                      : "";
}

// A link from its "projects/" on, so that hosts do not matter.
std::string ResourcePath(const std::string& link) {
  // For example "v1/projects/p/global/networks/web" becomes "projects/p/global/networks/web". A
  // link without the marker comes back whole, so two such links still compare equal when they are
  // identical.
  const size_t at = link.find("projects/");
  return at == std::string::npos ? link : link.substr(at);
}

std::string WorkspaceKey(const networking::ClusterNetwork& network) {
  return ::tq::apis::core::v1alpha1::ToWorkspace(network.GetNamespace());
}

// The closing dash keeps "web" from matching "tq-webshop-", but "tq-web-" also begins the names of
// a network called "web-eu". A prefix match is therefore only a first filter, and callers add
// further tests before they delete.
std::string NetworkPrefix(const networking::ClusterNetwork& network) {
  return "tq-" + network.spec.cloud_resource_name + "-";
}

// The gateway names of a private network's gateways; none otherwise.
std::set<std::string> ExpectedNames(const networking::ClusterNetwork& network) {
  // With an empty set the router and address sync steps see every object as unlisted, and the
  // ownership tests alone decide what goes.
  std::set<std::string> names;
  if (!network.IsPrivateNetwork()) return names;
  for (const auto& gw : network.spec.private_->gateways) {
    names.insert(GetNetworkFabricGatewayName(network, gw));
  }
  return names;
}

}  // namespace

// The new provider holds neither a network nor clients, so Initialise must succeed before the
// Ensure methods are called.
std::unique_ptr<clusternetwork::Provider> NewProvider() { return std::make_unique<gcpProvider>(); }

namespace {

// Only the start of the text counts; the mark further inside a description does not make an object
// ours.
bool Marked(std::string_view description) {
  std::string_view text = gcputil::DescriptionText(description);
  // Subnets have long been described "Create by Tessary, ...".
  return text.starts_with(kCreatedByMark) || text.starts_with("Create by Tessary");
}

}  // namespace

// "default" is turned away before its description is read, so no text in it can make that network
// ours. For other names, each verdict except kForeign counts as owned.
bool IsOwnedNetwork(const networking::ClusterNetwork& owner, const Json& network) {
  const std::string name = Text(network, "name");
  if (name == "default") return false;
  const std::string description = Text(network, "description");
  gcputil::OwnerRule rule{NetworkOwner(owner), "", owner.spec.cloud_resource_name};
  return gcputil::Decide(rule, Marked(description), description, "", name) !=
         gcputil::Ownership::kForeign;
}

// A recorded owner settles the matter by itself, even if the name is in own_names. The names are
// consulted only for marked objects that record no owner, so passing an empty set limits the
// answer to objects that name this network explicitly.
bool IsOwnChild(const networking::ClusterNetwork& owner, const Json& object,
                const std::set<std::string>& own_names) {
  const std::string name = Text(object, "name");
  const std::string description = Text(object, "description");
  if (!Marked(description)) return false;
  if (auto recorded = gcputil::DescribedOwner(description)) return *recorded == NetworkOwner(owner);
  return own_names.count(name) > 0;
}

bool IsOwnName(const networking::ClusterNetwork& network, const std::string& name,
               const std::string& region) {
  const std::string prefix = NetworkPrefix(network);
  if (!name.starts_with(prefix)) return false;
  // For network "web" in region "europe-west1", "tq-web-europe-west1" leaves "europe-west1" and
  // matches. A neighbour's "tq-web-eu-europe-west1" leaves "eu-europe-west1", which matches only
  // if one of this network's gateways has exactly that location or subnet.
  const std::string rest = name.substr(prefix.size());
  if (rest == region) return true;
  if (!network.spec.private_) return false;
  for (const auto& gw : network.spec.private_->gateways) {
    // The location takes precedence: when a gateway has both, its subnet is not compared. A
    // gateway with neither matches nothing.
    const auto& where = gw.associate.location ? gw.associate.location : gw.associate.subnet;
    if (where && *where == rest) return true;
  }
  return false;
}

// This text is written into descriptions at creation and compared exactly when ownership is
// tested. If its format changed, objects that already carry the old form would count as someone
// else's and no longer be removed.
std::string NetworkOwner(const networking::ClusterNetwork& network) {
  return fmt::format("ClusterNetwork/{}/{}", network.GetNamespace(), network.GetName());
}

namespace {
// Shared by the creation of an address and by IsOwnAddress, which compares for equality. Different
// wording here would leave addresses reserved under the old text unrecognised, and so never
// released by the sync step.
std::string AddressText(const std::string& name) {
  return "External address used for CloudNAT " + name;
}
}  // namespace

bool IsOwnAddress(const networking::ClusterNetwork& network, const Json& address) {
  const std::string name = Text(address, "name");
  // Name, text and owner must all pass. The name goes first and is checked against the region the
  // address itself reports, cut down to the last element of its path.
  if (!IsOwnName(network, name, netclient::LastPathElement(Text(address, "region")))) return false;
  const std::string description = Text(address, "description");
  if (gcputil::DescriptionText(description) != AddressText(name)) return false;
  auto owner = gcputil::DescribedOwner(description);
  // A missing owner is accepted here, unlike for subnets and routers tested with an empty name
  // set, because the name and the full text have already matched.
  return !owner || *owner == NetworkOwner(network);
}

Result<void> gcpProvider::Initialise(networking::ClusterNetwork& net,
                                     const clusternetwork::ProviderOpts& opts) {
  // Validation runs before any member is changed, so a rejected network leaves the provider as it
  // was.
  if (auto valid = NewValidator()->IsValid(Context(), net); !valid) return valid;
  cc = opts.Client;
  // The pointer is not owning: the caller must keep the network alive for as long as the provider
  // is used, and the status is written through it.
  network = &net;
  // Factories set earlier through SetFactories are kept; the real constructors fill in only where
  // none was given.
  if (!ncFactory) ncFactory = netclient::New;
  if (!ocFactory) ocFactory = opsclient::New;
  // Later steps dereference status.gcp without testing it. A status that already exists is kept,
  // along with the network reference found in an earlier pass.
  if (!network->status.gcp) network->status.gcp.emplace();
  // Without cloud access the clients stay unset, and needsCloud then turns the cloud calls into
  // errors instead of null dereferences.
  if (opts.NoCloud) return Ok();
  if (!opts.CloudSession.has_value()) return Error("cloud session required for this provider");
  // The pointer form of any_cast gives null for another session type instead of throwing, so a
  // mismatch becomes an ordinary error.
  const auto* creds = std::any_cast<gcputil::Credentials>(&opts.CloudSession);
  if (creds == nullptr) return Error("only GCP sessions are supported for this provider");
  // Both clients are built into locals first, so a failure in the second does not leave a new
  // network client paired with an old operations client.
  TQ_ASSIGN_OR_RETURN(auto n, ncFactory(creds->TokenSource, creds->Project, creds->AuthOptions));
  TQ_ASSIGN_OR_RETURN(auto o, ocFactory(creds->TokenSource, creds->Project, creds->AuthOptions));
  nc = std::move(n);
  oc = std::move(o);
  session = *creds;
  project = creds->Project;
  return Ok();
}

// Testing nc is enough for both clients, since Initialise assigns oc together with it.
Result<void> gcpProvider::needsCloud() const {
  if (!nc) return Error("the GCP provider was initialised without cloud access");
  return Ok();
}

bool gcpProvider::isPrivate() const { return network->IsPrivateNetwork(); }

Result<bool> gcpProvider::Exists(const Context& ctx) {
  TQ_TRY(needsCloud());
  return nc->HasNetwork(ctx, network->spec.cloud_resource_name);
}

Result<ReconcileResult> gcpProvider::EnsureNetwork(const Context& ctx) {
  TQ_TRY(needsCloud());
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kNetworkAvailable);
  cond.StartProgress(ctx, "Creating network");
  const std::string& name = network->spec.cloud_resource_name;
  // "default" is never created here. It goes straight to the lookup below, where its absence is an
  // error.
  if (name != "default") {
    if (network->spec.layout.mode == networking::kLayoutModeAuto) return ReconcileResult{};
    auto has = nc->HasNetwork(ctx, name);
    if (!has) {
      cond.Error(ctx, "Failed to check if the network exists", has.error());
      return has.error();
    }
    if (!*has) {
      // With automatic subnets off, the network starts empty and gets its subnets from
      // EnsureSubnets. The owner placed in the description is what IsOwnedNetwork reads back
      // before stale subnets may be deleted.
      Json wanted = {
          {"name", name},
          {"description", gcputil::DescribeOwned(fmt::format("{}, workspace: {}", kCreatedByMark,
                                                             WorkspaceKey(*network)),
                                                 NetworkOwner(*network))},
          {"autoCreateSubnetworks", false},
          {"routingConfig", {{"routingMode", "REGIONAL"}}}};
      if (auto made = nc->CreateNetwork(ctx, wanted); !made) {
        cond.Error(ctx, "Failed to create the network", made.error());
        return made.error();
      }
      // Creation runs on in the cloud after the call returns, so the self link is left for the
      // next pass, which finds the network and skips this branch.
      return RequeueAfter(seconds(10));
    }
  }
  auto got = nc->GetNetwork(ctx, name);
  if (!got) {
    cond.Error(ctx, "Failed to retrieve the network definition", got.error());
    return got.error();
  }
  // ensureSubnetsCreated waits until network_ref is filled, and ensureRoutersSynced deletes
  // nothing while it is empty.
  network->status.gcp->name = name;
  network->status.gcp->network_ref = Text(*got, "selfLink");
  cond.Success(ctx, "Complete", "Network ready");
  return ReconcileResult{};
}

Result<ReconcileResult> gcpProvider::EnsureSubnets(const Context& ctx) {
  TQ_TRY(needsCloud());
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kSubnetsAvailable);
  cond.StartProgress(ctx, "Creating subnets");
  // Success is a step of its own at the end, because the steps before it may still ask for a
  // requeue. The steps hold cond by reference and so must not outlive this call.
  return common::EnsureRunner().Run(ctx, {ensureSubnetsCreated(cond), ensureSubnetsSynced(cond),
                                          [&cond](const Context& c) -> Result<ReconcileResult> {
                                            cond.Success(c, "Complete", "Subnets ready");
                                            return ReconcileResult{};
                                          }});
}

Result<ReconcileResult> gcpProvider::EnsureConnectivity(const Context& ctx) {
  TQ_TRY(needsCloud());
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kConnectivityEstablished);
  cond.StartProgress(ctx, "Establishing network connectivity");
  // The order matters. Gateways come first because the status step reads the addresses they
  // reserve, and stale routers go before stale addresses because GCP refuses to release an address
  // that a NAT still uses.
  return common::EnsureRunner().Run(
      ctx, {ensureGateways(cond), ensureRoutersSynced(cond), ensureGatewayStatus(cond),
            ensureAddressesSynced(cond), [&cond](const Context& c) -> Result<ReconcileResult> {
              cond.Success(c, "Complete", "Network connectivity ready");
              return ReconcileResult{};
            }});
}

EnsureFunc gcpProvider::ensureSubnetsCreated(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    const std::string& ref = network->status.gcp->network_ref;
    // A subnet cannot be created without its network's link, so an empty reference counts as
    // waiting, not as failure.
    if (ref.empty()) {
      cond.Progress(ctx, "DependencyNotReady", "missing network references on status");
      return RequeueAfter(seconds(30));
    }
    auto listed = nc->ListSubnetworks(ctx, network->spec.cloud_resource_name);
    if (!listed) {
      cond.Error(ctx, "Failed to retrieve list of subnetworks attached to network", listed.error());
      return listed.error();
    }
    // Subnets are matched by name alone. One that is already present is skipped, and its ranges
    // and other settings are not compared with the spec.
    std::set<std::string> present;
    for (const auto& s : *listed) present.insert(Text(s, "name"));
    bool created = false;
    for (const auto& subnet : network->spec.subnets) {
      if (present.count(subnet.name)) continue;
      // The array stays empty for a subnet without GCP details. Otherwise the type of a range
      // serves as its name, so a range of type "pod" is called "pod" in GCP.
      Json ranges = Json::array();
      if (subnet.ipv4.provider_details && subnet.ipv4.provider_details->gcp) {
        for (const auto& r : subnet.ipv4.provider_details->gcp->secondary_ip_ranges) {
          ranges.push_back({{"rangeName", r.type}, {"ipCidrRange", r.cidr_block.String()}});
        }
      }
      // Machines without an external address need Private Google Access to reach Google APIs. It
      // is therefore on for every subnet of a private network, and elsewhere only for subnets of
      // type "private".
      Json wanted = {
          {"name", subnet.name},
          {"description", gcputil::DescribeOwned(subnet.description, NetworkOwner(*network))},
          {"ipCidrRange", subnet.ipv4.cidr_block.String()},
          {"network", ref},
          {"region", subnet.location},
          {"privateIpGoogleAccess", isPrivate() || subnet.ipv4.type == "private"},
          // No IPv6 access type: the API knows only EXTERNAL and
          // INTERNAL, and refuses an unspecified one.
          {"stackType", "IPV4_ONLY"},
          {"secondaryIpRanges", ranges}};
      auto made = nc->CreateSubnetwork(ctx, subnet.location, wanted);
      if (!made) {
        // The API gives this reason while a new network is still being set up. It is reported as
        // progress and tried again; subnets made earlier in the same pass are then found by name
        // and not created twice.
        if (made.error().Text().find("resourceNotReady") != std::string::npos) {
          cond.Progress(ctx, "WaitingForProvision",
                        "Waiting for network to be ready to add subnets",
                        {observe::WithDetailf("The network is not yet ready to create subnets. "
                                              "This will be retried every few seconds.")});
          return RequeueAfter(seconds(10));
        }
        cond.Error(ctx, "Failed to create subnet on network", made.error(),
                   {observe::WithDetailf("Failed to create subnetwork: {}", Quote(subnet.name))});
        return made.error();
      }
      created = true;
    }
    // One requeue covers all subnets created in this pass, and the next pass goes on only once the
    // listing shows every name.
    if (created) return RequeueAfter(seconds(10));
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureSubnetsSynced(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    const std::string& name = network->spec.cloud_resource_name;
    auto listed = nc->ListSubnetworks(ctx, name);
    if (!listed) {
      cond.Error(ctx, "Failed to retrieve list of subnetworks attached to network", listed.error());
      return listed.error();
    }
    std::set<std::string> wanted;
    for (const auto& s : network->spec.subnets) wanted.insert(s.name);
    // These pointers refer into the listing, which must stay alive and unchanged until the
    // deletions below are done.
    std::vector<const Json*> stale;
    // Stale subnets have no name in the spec: only those naming this
    // network as owner go.
    for (const auto& s : *listed) {
      if (!wanted.count(Text(s, "name")) && IsOwnChild(*network, s, {})) stale.push_back(&s);
    }
    // Leaving here spares the lookup of the network in the usual case, when nothing is to be
    // removed.
    if (stale.empty()) return ReconcileResult{};
    // The subnets of a network the platform did not create ("default", or
    // one that was there before) are someone else's.
    if (name == "default") return ReconcileResult{};
    auto got = nc->GetNetwork(ctx, name);
    if (!got) {
      cond.Error(ctx, "Failed to retrieve the network definition", got.error());
      return got.error();
    }
    // Both levels must agree: a subnet that names this network as its owner still stays if the
    // network around it is not owned.
    if (!IsOwnedNetwork(*network, *got)) return ReconcileResult{};
    for (const Json* s : stale) {
      const std::string subnet = Text(*s, "name");
      auto gone = nc->DeleteSubnetwork(ctx, netclient::LastPathElement(Text(*s, "region")), subnet);
      if (!gone) {
        cond.Error(ctx, "Failed to delete the removed subnet", gone.error(),
                   {observe::WithDetailf("trying to delete the subnet {}", subnet)});
        return gone.error();
      }
    }
    cond.Progress(ctx, "InProgress", "Waiting for subnets to be configured");
    // The deletions are only started here. A later pass lists again and goes on once no stale
    // subnet is left.
    return RequeueAfter(seconds(10));
  };
}

namespace {

// The NAT of a gateway by its address mode; `address` is the allocated
// address's self link.
Json Nat(const std::string& name, const networking::ClusterNetworkGateway& gw,
         const std::string& address) {
  // Automatic allocation is the default and covers any mode not handled below. Listing addresses
  // requires MANUAL_ONLY, so both fields change together: "allocate" gives the one reserved
  // address, and "static" with two addresses in the spec gives those two.
  Json nat = {{"name", name},
              {"logConfig", Json::object()},
              {"sourceSubnetworkIpRangesToNat", "ALL_SUBNETWORKS_ALL_IP_RANGES"},
              {"natIpAllocateOption", "AUTO_ONLY"}};
  if (gw.ipv4.mode == "allocate") {
    nat["natIpAllocateOption"] = "MANUAL_ONLY";
    nat["natIps"] = Json::array({address});
  } else if (gw.ipv4.mode == "static") {
    nat["natIpAllocateOption"] = "MANUAL_ONLY";
    nat["natIps"] = gw.ipv4.addresses;
  }
  return nat;
}

}  // namespace

// A gateway can take several passes. With two "allocate" gateways A and B, the first pass reserves
// A's address and returns; the second starts A's router and reserves B's address; the third starts
// B's router. Once HasCloudRouter finds a router, its gateway is skipped.
EnsureFunc gcpProvider::ensureGateways(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    if (!isPrivate()) return ReconcileResult{};
    bool pending = false;
    for (const auto& gw : network->spec.private_->gateways) {
      // Routers and their NAT addresses are regional, so without a location there is nowhere to
      // look for them or create them.
      if (!gw.associate.location) return CriticalError("location not defined in gateway");
      const std::string name = GetNetworkFabricGatewayName(*network, gw);
      const std::string& region = *gw.associate.location;
      auto has = nc->HasCloudRouter(ctx, region, name);
      if (!has) {
        cond.Error(ctx, "Failed to check for cloud gateways", has.error());
        return has.error();
      }
      if (*has) continue;
      // Stays empty for the other modes, where Nat does not use it.
      std::string address;
      if (gw.ipv4.mode == "allocate") {
        auto got = nc->GetExternalAddress(ctx, region, name);
        // Not found is the expected answer on the first pass and leads to the reservation below;
        // any other error ends the step.
        if (!got && !::tq::gcp::IsNotFound(got.error())) {
          cond.Error(ctx, "Failed to get for the cloud nat external address", got.error());
          return got.error();
        }
        if (!got) {
          cond.Progress(ctx, "WaitingForProvision", "Creating a external address for gateway");
          Json wanted = {
              {"name", name},
              {"addressType", "EXTERNAL"},
              {"networkTier", "PREMIUM"},
              {"description", gcputil::DescribeOwned(AddressText(name), NetworkOwner(*network))}};
          if (auto made = nc->CreateExternalAddress(ctx, region, wanted); !made) {
            cond.Error(ctx, "Failed to create the external address", made.error());
            return made.error();
          }
          // The NAT refers to the address by its self link, which the next pass reads, so the
          // router cannot be built yet.
          return RequeueAfter(seconds(5));
        }
        address = Text(*got, "selfLink");
      }
      // A router may not be visible yet while its creation is running. Without this check, a pass
      // arriving in that gap would send a second create request for the same name.
      auto running = oc->FindRunningCreateOperationsInRegion(ctx, region, "routers/" + name);
      if (!running) {
        cond.Error(ctx, "Failed to check for router operations", running.error());
        return running.error();
      }
      if (!running->empty()) {
        cond.Progress(ctx, "InProgress", "Cloud gateway currently being provisioned",
                      {observe::WithDetailf("gateway: {} is currently being provisioned", name)});
      } else {
        cond.Progress(ctx, "InProgress", fmt::format("Creating cloud gateway {}", name));
        Json router = {{"name", name},
                       {"description", gcputil::DescribeOwned(
                                           fmt::format("Created by Tessary, owned by workspace: {}",
                                                       WorkspaceKey(*network)),
                                           NetworkOwner(*network))},
                       {"network", network->status.gcp->network_ref},
                       {"nats", Json::array({Nat(name, gw, address)})}};
        if (auto made = nc->CreateCloudRouter(ctx, region, router); !made) {
          cond.Error(ctx, "Failed to create cloud router in region", made.error());
          return made.error();
        }
      }
      // Set both for a router just started and for one already in progress. The loop goes on, so
      // the remaining gateways make headway in the same pass.
      pending = true;
    }
    if (pending) {
      cond.Progress(ctx, "InProgress", "Waiting for Cloud NATs to be provisioned");
      return RequeueAfter(seconds(10));
    }
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureRoutersSynced(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    // The listing is not limited to this network, so the tests in the loop have to single out its
    // own routers before anything is deleted.
    auto routers = nc->ListAllCloudRouters(ctx);
    if (!routers) {
      cond.Error(ctx, "Failed to list all cloud routers", routers.error());
      return routers.error();
    }
    const std::set<std::string> expected = ExpectedNames(*network);
    const std::string prefix = NetworkPrefix(*network);
    // Both sides are cut to their path, as the stored link and the one on a router may differ in
    // what comes before it. An empty reference matches nothing, which protects all routers while
    // the network is unknown.
    const std::string self = ResourcePath(network->status.gcp->network_ref);
    bool deleted = false;
    for (const auto& router : *routers) {
      const std::string name = Text(router, "name");
      if (!name.starts_with(prefix) || expected.count(name)) continue;
      // A neighbour's router ("web-eu" beside "web") is on its own network.
      if (self.empty() || ResourcePath(Text(router, "network")) != self) continue;
      // Unlisted routers have no name in the spec: only this network's own go.
      if (!IsOwnChild(*network, router, {})) continue;
      const std::string region = netclient::LastPathElement(Text(router, "region"));
      // A deletion started by an earlier pass may still be running while the router is listed. The
      // step then waits instead of sending a second request, and leaves the remaining routers for
      // a later pass.
      auto running = oc->FindRunningOperationsInRegion(ctx, region, "delete", "routers/" + name);
      if (!running) {
        cond.Error(ctx, "Failed to check for running delete operation", running.error());
        return running.error();
      }
      if (!running->empty()) {
        cond.Progress(ctx, "InProgress", "Waiting for running delete operation to complete");
        return RequeueAfter(seconds(10));
      }
      cond.Progress(ctx, "InProgress", "Deleting non referenced cloud router",
                    {observe::WithDetailf("Removing the cloud nat router: {}", name)});
      if (auto gone = nc->DeleteCloudRouter(ctx, region, name); !gone) {
        cond.Error(ctx, "Failed to delete the cloud nat route", gone.error(),
                   {observe::WithDetailf("Trying to delete the redundant cloud gateway {}", name)});
        return gone.error();
      }
      deleted = true;
    }
    // Asking for another pass gives the NATs time to go, so that their addresses are free when the
    // address step tries to release them.
    if (deleted) {
      cond.Progress(ctx, "InProgress", "Waiting for Cloud NAT gateways to resolve");
      return RequeueAfter(seconds(15));
    }
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureGatewayStatus(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    if (!isPrivate()) return ReconcileResult{};
    // The list is built aside and moved into the status only when complete, so an error halfway
    // leaves the previous entries intact.
    std::vector<networking::ClusterNetworkStatusGCPGateway> gateways;
    for (const auto& gw : network->spec.private_->gateways) {
      networking::ClusterNetworkStatusGCPGateway entry;
      entry.name = GetNetworkFabricGatewayName(*network, gw);
      entry.location = gw.associate.location.value_or("");
      if (gw.ipv4.mode == "allocate") {
        // Here a missing address is an error too, unlike in ensureGateways, where it leads to a
        // reservation.
        auto got = nc->GetExternalAddress(ctx, entry.location, entry.name);
        if (!got) {
          cond.Error(ctx, "Failed to retrieve the external address details from API", got.error());
          return got.error();
        }
        entry.addresses = {Text(*got, "address")};
      } else if (gw.ipv4.mode == "static") {
        entry.addresses = gw.ipv4.addresses;
      } else if (gw.ipv4.mode == "auto") {
        // GCP picks the addresses in this mode and they are not looked up, so the word itself
        // stands in their place.
        entry.addresses = {"auto"};
      }
      gateways.push_back(std::move(entry));
    }
    network->status.gcp->gateways = std::move(gateways);
    return ReconcileResult{};
  };
}

EnsureFunc gcpProvider::ensureAddressesSynced(observe::ConditionManager& cond) {
  return [this, &cond](const Context& ctx) -> Result<ReconcileResult> {
    auto addresses = nc->ListExternalAddresses(ctx);
    if (!addresses) {
      cond.Error(ctx, "Failed to retrieve a list of all external addresses", addresses.error());
      return addresses.error();
    }
    const std::set<std::string> expected = ExpectedNames(*network);
    for (const auto& address : *addresses) {
      const std::string name = Text(address, "name");
      const std::string region = netclient::LastPathElement(Text(address, "region"));
      // Once a gateway is removed from the spec, its name is no longer expected and the spec no
      // longer lists its location. An address such as "tq-web-europe-west1" is still recognised,
      // because IsOwnName also accepts the region itself as the rest of the name.
      if (expected.count(name) || !IsOwnAddress(*network, address)) continue;
      cond.Progress(ctx, "InProgress", "Deleting the unused external addresses");
      if (auto gone = nc->DeleteExternalAddress(ctx, region, name); !gone) {
        cond.Error(ctx, "Failed to delete the external address", gone.error());
        return gone.error();
      }
    }
    // No requeue follows a deletion, since the success step that comes after does not depend on
    // the address being gone.
    return ReconcileResult{};
  };
}

Result<ReconcileResult> gcpProvider::EnsureGatewayAttachment(
    const Context&, const clusternetwork::NetworkAttachmentRequest&) {
  return Error(common::ErrNotSupported);
}

Result<ReconcileResult> gcpProvider::EnsureGatewayAttachmentDeleted(
    const Context&, const clusternetwork::DeleteNetworkAttachmentRequest&) {
  return Error(common::ErrNotSupported);
}

Result<networking::ClusterNetworkDetail> gcpProvider::DescribeNetworkDetails() {
  // The result comes from the spec alone, so this works after an initialisation without cloud
  // access. That is why the network pointer is tested here and not the client.
  if (network == nullptr) return Error("no network set, please initialise first");
  const auto& blocks = network->spec.ipv4.cidr_blocks;
  networking::ClusterNetworkDetail detail;
  auto& vpc = detail.gcp_vpc.emplace();
  // The node range stands for the whole VPC, with the service and pod ranges listed as its
  // subnets. Only the first block of each type is reported, so further blocks of the same type do
  // not appear.
  vpc.cidr = blocks.GetFirstNetworkOfType("node");
  vpc.subnets = {
      {std::string(networking::kDetailSubnetGKEService), blocks.GetFirstNetworkOfType("service")},
      {std::string(networking::kDetailSubnetGKEPod), blocks.GetFirstNetworkOfType("pod")}};
  return detail;
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::gcp
