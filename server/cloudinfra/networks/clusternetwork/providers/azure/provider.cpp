/*
 * Makes, tracks and removes the Azure resource group, virtual network and single node subnet of a
 * cluster network. Initialise comes first, since it sets the network and the clients the other
 * methods work on. EnsureNetwork and then EnsureSubnets move on by one change per call and requeue
 * until Azure reports success, when they record the ids in the network's status. Delete goes the
 * other way, subnet, network, group. Owner tags written at creation decide what may later be
 * changed or deleted, so resources made by others are used but left as they are.
 */
#include "server/cloudinfra/networks/clusternetwork/providers/azure/provider.h"

#include <chrono>
#include <utility>

#include "lib/azure/client.h"
#include "lib/base/gofmt.h"
#include "pkg/common/errors.h"
#include "pkg/common/log.h"
#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/fabric.h"
#include "server/cloudinfra/networks/clusternetwork/providers/azure/validator.h"
#include "server/cloudinfra/networks/clusternetwork/providers/shared.h"

namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure {
namespace {

using providers::RequeueAfter;
using std::chrono::seconds;

// Groups, networks and subnets keep their state at the same place, so one reader serves all three.
std::string ProvisioningState(const Json& doc) {
  return azureclient::Str(doc, "properties", "provisioningState");
}

Json TagsOf(const networking::ClusterNetwork& network) {
  // Starts as an empty object, so a network without tags gives an object and not a null.
  Json tags = Json::object();
  for (const auto& [k, v] : clusternetwork::GetCloudProviderTags(network)) tags[k] = v;
  return tags;
}

// The network's cloud tags with the ownership marks.
Json OwnedTagsOf(const networking::ClusterNetwork& network) {
  return azureutil::OwnedTags(TagsOf(network), OwnerMark(network));
}

// Groups have no naming rule here (the spec names them, and may name one
// the caller made): only the owner tag makes one this network's.
bool IsOwnedBy(const Json& group, const networking::ClusterNetwork& network,
               std::string_view subscription) {
  return azureutil::Decide({OwnerMark(network), std::string(subscription), ""}, group) ==
         azureutil::Ownership::kOwned;
}

}  // namespace

// Gives the answer of the tag rule, except that a foreign network gets a second look for one made
// before owner tags were written. Such a network counts as legacy when it has no managed tag, sits
// in a group this network owns, and has the expected name and subscription. Without a group record
// it stays foreign.
azureutil::Ownership VirtualNetworkOwnership(const Json& vnet, const std::optional<Json>& group,
                                             const networking::ClusterNetwork& network,
                                             std::string_view subscription) {
  const azureutil::OwnerRule rule{OwnerMark(network), std::string(subscription),
                                  network.spec.cloud_resource_name};
  auto decided = azureutil::Decide(rule, vnet);
  if (decided != azureutil::Ownership::kForeign) return decided;
  // A network that has the managed tag was marked by the platform, so the refusal of the tag rule
  // stands and the group is not asked.
  const bool tagged = vnet.contains("tags") && vnet["tags"].is_object() &&
                      vnet["tags"].contains(std::string(kManagedTag));
  if (!tagged && group && IsOwnedBy(*group, network, subscription) &&
      vnet.value("name", "") == rule.name &&
      azureutil::SubscriptionOf(vnet.value("id", "")) == subscription) {
    // For example, an untagged network "net" in a group tagged ClusterNetwork/dev/net, for a spec
    // whose cloud resource name is "net".
    return azureutil::Ownership::kLegacy;
  }
  return azureutil::Ownership::kForeign;
}

// Only a 404 means absent. Other failures, a 403 for one, stay errors, so a resource that could
// not be read is not taken for one that has to be made.
bool IsNotFound(const Error& err) { return ::tq::azure::StatusOf(err) == 404; }

std::unique_ptr<clusternetwork::Provider> NewProvider() {
  return std::make_unique<azureProvider>();
}

// Namespace "dev" and name "net" give "ClusterNetwork/dev/net". The text is stored in cloud tags
// and compared later, so a change of its form would make resources tagged before look like
// another's.
std::string OwnerMark(const networking::ClusterNetwork& network) {
  return "ClusterNetwork/" + network.GetNamespace() + "/" + network.GetName();
}

Result<std::string> GenerateSubnet(const networking::ClusterNetwork& network) {
  const networking::IPv4CIDR cidr = network.spec.ipv4.cidr_blocks.GetFirstNetworkOfType("node");
  // Parsing first makes sure that there is an address and a prefix before the text is cut at the
  // slash.
  TQ_TRY(cidr.Parse());
  const int64_t prefix = cidr.MaskSize();
  // A /32 is a single address and cannot be halved; without this test the result would be a /33.
  if (prefix >= 32) return Error(fmt::format("no longer prefix than /{} exists", prefix));
  return cidr.substr(0, cidr.find('/')) + "/" + std::to_string(prefix + 1);
}

// Keeps a pointer to net, which must outlive this provider and receives the status the other
// methods write.
Result<void> azureProvider::Initialise(networking::ClusterNetwork& net,
                                       const clusternetwork::ProviderOpts& opts) {
  if (auto valid = NewValidator()->IsValid(Context(), net); !valid) return valid;
  network = &net;
  // Later methods write through status.azure without testing it, so the block has to exist from
  // here on.
  if (!network->status.azure) network->status.azure.emplace();
  // Without the cloud the network is set but the clients are not: DescribeNetworkDetails works,
  // and methods that start with needsCloud return an error.
  if (opts.NoCloud) return Ok();
  if (!opts.CloudSession.has_value()) return Error("cloud session required for this provider");
  cc = opts.Client;
  // Gives null for a session of another type and does not throw.
  const auto* session = std::any_cast<azureutil::Session>(&opts.CloudSession);
  if (session == nullptr) return Error("only Azure sessions are supported for this provider");
  vnet = azureclient::network::NewVirtualNetworksClient(session->SubscriptionID, session->Auth);
  vnetPeering =
      azureclient::network::NewVirtualNetworkPeeringsClient(session->SubscriptionID, session->Auth);
  subnet = azureclient::network::NewSubnetsClient(session->SubscriptionID, session->Auth);
  group = azureclient::NewGroupsClient(session->SubscriptionID, session->Auth);
  // Kept for the ownership rules, which also look at the subscription a resource is in.
  subscription_ = session->SubscriptionID;
  return Ok();
}

// The clients are made together in Initialise, so testing this one answers for all of them.
Result<void> azureProvider::needsCloud() const {
  if (!vnet) return Error("the Azure provider was initialised without cloud access");
  return Ok();
}

// Returns a reference, so the case without Azure details needs a string that outlives the call.
// Otherwise the reference points into the spec and is good only while the details stay in place.
const std::string& azureProvider::groupName() const {
  static const std::string kNone;
  const auto& details = network->spec.provider_details;
  return details && details->azure ? details->azure->resource_group : kNone;
}

// Has three outcomes: an error, an empty optional for a group that does not exist, and the record.
// Callers must test the result first and the optional second.
Result<std::optional<Json>> azureProvider::getResourceGroup(const Context& ctx,
                                                            const std::string& name) {
  auto got = group->Get(ctx, name);
  if (!got) {
    if (IsNotFound(got.error())) return std::optional<Json>();
    return got.error();
  }
  // Callers read the provisioning state from the properties, so a record without them is an error
  // and not a group that is not ready.
  if (!got->contains("properties") || !(*got)["properties"].is_object()) {
    return Error("failed to get resource group - properties were empty");
  }
  return std::optional<Json>(std::move(*got));
}

// Returns the group and whether it is ready to hold a network. A group that exists is taken as it
// is and gets no tags, which is how Delete later knows the caller's own group and keeps it.
Result<std::pair<std::optional<Json>, bool>> azureProvider::ensureResourceGroup(
    const Context& ctx, const std::string& name) {
  TQ_ASSIGN_OR_RETURN(auto found, getResourceGroup(ctx, name));
  if (found) {
    const bool ready = ProvisioningState(*found) == "Succeeded";
    return std::pair{std::move(found), ready};
  }
  // A new group gets the owner tags at once; they are what later allows it to be deleted with the
  // network.
  Json wanted = {{"location", network->spec.location}, {"tags", OwnedTagsOf(*network)}};
  auto made = group->CreateOrUpdate(ctx, name, wanted);
  if (!made) return made.error().Wrap("failed to create or update the resource group");
  // A group just made counts as not ready whatever the answer says, so the next run reads its
  // state afresh.
  return std::pair{std::optional<Json>(std::move(*made)), false};
}

// Does not ask who owns the group, so the caller must have settled that. A group already gone
// counts as deleted.
Result<bool> azureProvider::deleteResourceGroup(const Context& ctx, const std::string& name) {
  auto found = getResourceGroup(ctx, name);
  if (!found)
    return found.error().Wrap(fmt::format("failed to get resource group {}", Quote(name)));
  if (*found) {
    auto deleted = group->DeleteAndWait(ctx, name, "");
    if (!deleted) {
      return deleted.error().Wrap(fmt::format("failed to delete resource group {}", Quote(name)));
    }
  }
  return true;
}

// An empty optional means that the network does not exist, and the ownership of one that does is
// left for the caller to decide.
Result<std::optional<Json>> azureProvider::getVirtualNetwork(const Context& ctx) {
  auto got = vnet->Get(ctx, groupName(), network->spec.cloud_resource_name, "");
  if (!got) {
    if (IsNotFound(got.error())) return std::optional<Json>();
    return got.error();
  }
  return std::optional<Json>(std::move(*got));
}

// For a network that does not exist yet: the body lists no subnets, so written over an existing
// one it would not carry them along.
Result<Json> azureProvider::ensureVirtualNetwork(const Context& ctx) {
  Json prefixes = Json::array();
  for (const auto& block : network->spec.ipv4.cidr_blocks) {
    if (block.type == "node") prefixes.push_back(block.cidr.String());
  }
  Json wanted = {{"location", network->spec.location},
                 {"tags", OwnedTagsOf(*network)},
                 {"properties", {{"addressSpace", {{"addressPrefixes", prefixes}}}}}};
  const std::string& name = network->spec.cloud_resource_name;
  if (auto r = vnet->CreateOrUpdateAndWait(ctx, groupName(), name, wanted); !r) {
    return r.error().Wrap("failed to request create or update network");
  }
  auto got = vnet->Get(ctx, groupName(), name, "");
  if (!got) return got.error().Wrap("failed to get created virtual network");
  return std::move(*got);
}

Result<bool> azureProvider::adoptVirtualNetwork(const Context& ctx, const Json& found) {
  // False means that nothing was written. Without this test a marked network would be written
  // again on each run, and EnsureNetwork would requeue without end.
  if (azureutil::CarriesOwner(found, OwnerMark(*network))) return false;
  // The whole record goes back, subnets included: a network written
  // without them would lose them.
  Json wanted = found;
  // Removes what Azure sets itself. Leaving out the etag also means that the write is not tied to
  // the version that was read.
  for (const char* k : {"etag", "id", "name", "type"}) wanted.erase(k);
  if (wanted.contains("properties") && wanted["properties"].is_object()) {
    wanted["properties"].erase("provisioningState");
  }
  // Built on the tags the network has now, not on those of the spec, so that other people's tags
  // are carried over.
  wanted["tags"] = azureutil::OwnedTags(found.value("tags", Json::object()), OwnerMark(*network));
  if (auto r =
          vnet->CreateOrUpdateAndWait(ctx, groupName(), network->spec.cloud_resource_name, wanted);
      !r) {
    return r.error().Wrap("failed to tag the virtual network with its owner");
  }
  return true;
}

// True means gone and false means that Azure is still at it, so the caller should ask again.
Result<bool> azureProvider::deleteVirtualNetwork(const Context& ctx) {
  auto found = getVirtualNetwork(ctx);
  if (!found) return found.error().Wrap("failed to get network");
  if (!*found) return true;
  // A deletion already under way is not requested a second time.
  if (ProvisioningState(**found) == "Deleting") return false;
  TQ_TRY(vnet->DeleteAndWait(ctx, groupName(), network->spec.cloud_resource_name));
  return true;
}

Result<std::optional<Json>> azureProvider::getSubnet(const Context& ctx) {
  auto got = subnet->Get(ctx, groupName(), network->spec.cloud_resource_name, kSubnetName, "");
  if (!got) {
    if (IsNotFound(got.error())) return std::optional<Json>();
    return got.error();
  }
  return std::optional<Json>(std::move(*got));
}

// Adds the subnet to the network without asking whose network it is; EnsureSubnets settles that
// before the call.
Result<Json> azureProvider::ensureSubnet(const Context& ctx) {
  auto prefix = GenerateSubnet(*network);
  if (!prefix) return prefix.error().Wrap("failed to generate subnet");
  Json wanted = {{"properties", {{"addressPrefix", *prefix}}}};
  const std::string& net = network->spec.cloud_resource_name;
  if (auto r = subnet->CreateOrUpdateAndWait(ctx, groupName(), net, kSubnetName, wanted); !r) {
    return r.error().Wrap("failed to request a create or update for subnet");
  }
  auto got = subnet->Get(ctx, groupName(), net, kSubnetName, "");
  if (!got) return got.error().Wrap("failed to get created subnet");
  return std::move(*got);
}

// Answers as deleteVirtualNetwork does: true once the subnet is gone, false while an earlier
// deletion is still running.
Result<bool> azureProvider::deleteSubnet(const Context& ctx) {
  auto found = getSubnet(ctx);
  if (!found) return found.error().Wrap("failed to get subnet");
  if (!*found) return true;
  if (ProvisioningState(**found) == "Deleting") return false;
  if (auto r =
          subnet->DeleteAndWait(ctx, groupName(), network->spec.cloud_resource_name, kSubnetName);
      !r) {
    return r.error().Wrap("failed to request to delete network");
  }
  return true;
}

// Tells whether a network of the name is there, whoever made it.
Result<bool> azureProvider::Exists(const Context& ctx) {
  TQ_TRY(needsCloud());
  TQ_ASSIGN_OR_RETURN(auto found, getVirtualNetwork(ctx));
  return found.has_value();
}

Result<ReconcileResult> azureProvider::EnsureNetwork(const Context& ctx) {
  TQ_TRY(needsCloud());
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kNetworkAvailable);
  cond.StartProgress(ctx, "Creating network");
  // Puts a failure on the condition and returns it as well, so the status and the caller see the
  // same error.
  auto fail = [&](const Error& err) -> Result<ReconcileResult> {
    cond.Error(ctx, "Error", err);
    return err;
  };
  auto ensured = ensureResourceGroup(ctx, groupName());
  if (!ensured) return fail(ensured.error().Wrap("failed to create or update resource group"));
  // A network cannot be made in a group that is not ready, so nothing further is tried on this
  // run.
  if (!ensured->second) {
    cond.Progress(ctx, "WaitingForProvision",
                  "Waiting for resource group to be provisioned in the cloud provider");
    return RequeueAfter(seconds(5));
  }
  auto found = getVirtualNetwork(ctx);
  if (!found) return fail(found.error().Wrap("failed to get network"));
  if (!*found) {
    auto made = ensureVirtualNetwork(ctx);
    if (!made) return fail(made.error().Wrap("failed to create or update network"));
    // The id is not taken from the network just made; the next run finds it, checks its state and
    // records it below.
    return common::ShortRequeue;
  }
  const std::string state = ProvisioningState(**found);
  // Returned as an error and not waited for, because polling alone does not bring a failed network
  // back.
  if (state == "Failed") return fail(Error("failed to create network - check Azure console"));
  if (state == "Succeeded") {
    // Another's network of the name is used as it is; an earlier
    // version's gets its owner tag.
    if (VirtualNetworkOwnership(**found, ensured->first, *network, subscription_) ==
        azureutil::Ownership::kLegacy) {
      auto adopted = adoptVirtualNetwork(ctx, **found);
      if (!adopted) return fail(adopted.error());
      // The tags were just written, so the record in hand is out of date and the next run starts
      // from a new one.
      if (*adopted) return common::ShortRequeue;
    }
    // The point where the id enters the status. The peering steps wait for it, and Delete checks
    // its subscription.
    network->status.azure->virtual_network_id = (*found)->value("id", "");
    cond.Success(ctx, "Ready", "Network ready for use");
    return ReconcileResult{};
  }
  cond.Progress(ctx, "WaitingForProvision",
                "Waiting for network to be provisioned in the cloud provider");
  return RequeueAfter(seconds(5));
}

// Reads the subnet first and looks into ownership only when there is none, since using a subnet
// that exists changes nothing.
Result<ReconcileResult> azureProvider::EnsureSubnets(const Context& ctx) {
  TQ_TRY(needsCloud());
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kSubnetsAvailable);
  cond.StartProgress(ctx, "Creating subnet");
  auto fail = [&](const Error& err) -> Result<ReconcileResult> {
    cond.Error(ctx, "Error", err);
    return err;
  };
  auto found = getSubnet(ctx);
  if (!found) return fail(found.error().Wrap("failed to get subnet"));
  if (!*found) {
    // A subnet is a change to its network: another's is used only as it is.
    auto net = getVirtualNetwork(ctx);
    // Both records are needed, because an untagged network can be recognised only through the tags
    // of its group.
    if (!net) return fail(net.error().Wrap("failed to get network"));
    auto grp = getResourceGroup(ctx, groupName());
    if (!grp) return fail(grp.error().Wrap("failed to get resource group"));
    // Only a foreign network is refused; an owned or legacy one may be changed. If there is no
    // network at all, the write below goes ahead and reports whatever Azure answers.
    if (*net && VirtualNetworkOwnership(**net, *grp, *network, subscription_) ==
                    azureutil::Ownership::kForeign) {
      return fail(Errorf(
          "virtual network {} exists and was not made by {}; refusing to add subnet {} to it",
          network->spec.cloud_resource_name, OwnerMark(*network), kSubnetName));
    }
    auto made = ensureSubnet(ctx);
    if (!made) return fail(made.error().Wrap("failed to create or update subnet"));
    return common::ShortRequeue;
  }
  const std::string state = ProvisioningState(**found);
  if (state == "Failed") return fail(Error("failed to create subnet - check Azure console"));
  if (state == "Succeeded") {
    // Replaces the list and does not add to it, so repeated runs leave exactly one id.
    network->status.azure->subnet_ids = {(*found)->value("id", "")};
    cond.Success(ctx, "Ready", "Subnet ready for use");
    return ReconcileResult{};
  }
  cond.Progress(ctx, "WaitingForProvision",
                "Waiting for subnet to be provisioned in the cloud provider");
  return RequeueAfter(seconds(5));
}

// Makes no cloud call and so needs no clients: the condition goes to ready in the same call.
Result<ReconcileResult> azureProvider::EnsureConnectivity(const Context& ctx) {
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kConnectivityEstablished);
  cond.StartProgress(ctx, "Establishing network connectivity");
  cond.Success(ctx, "Ready", "Network connectivity has been established");
  return ReconcileResult{};
}

// Both gateway methods give the common not-supported error, which a caller can tell from a failed
// attempt.
Result<ReconcileResult> azureProvider::EnsureGatewayAttachment(
    const Context&, const clusternetwork::NetworkAttachmentRequest&) {
  return Error(common::ErrNotSupported);
}

Result<ReconcileResult> azureProvider::EnsureGatewayAttachmentDeleted(
    const Context&, const clusternetwork::DeleteNetworkAttachmentRequest&) {
  return Error(common::ErrNotSupported);
}

// Removes things from the inside out and may take several runs. Each run looks everything up
// again, so a deletion that stopped halfway goes on from what is still there.
Result<ReconcileResult> azureProvider::Delete(const Context& ctx) {
  TQ_TRY(needsCloud());
  // A recorded network of another subscription is refused before any call.
  if (const std::string& id = network->status.azure->virtual_network_id; !id.empty()) {
    // Names and groups can repeat across subscriptions, so going on by name could reach a
    // different network from the one recorded.
    TQ_TRY(azureutil::RequireSubscription("virtual network", id, subscription_));
  }
  observe::ConditionManager cond =
      observe::Status(*network).Condition(providers::kNetworkAvailable);
  // A true answer ends this run before anything in the cloud is touched.
  if (providers::StartDelete(ctx, cond, *network)) return ReconcileResult{};
  // Peerings this network owns have to go first, while the network they hang on still exists.
  TQ_ASSIGN_OR_RETURN(auto wait, providers::WaitForOwnedPeerings(ctx, cc, cond, *network));
  if (wait) return *wait;
  auto fail = [&](const Error& err) -> Result<ReconcileResult> {
    cond.Error(ctx, "Error", err);
    return err;
  };
  auto found = getVirtualNetwork(ctx);
  if (!found) return fail(found.error().Wrap("failed to get network"));
  // A missing network does not end the deletion, because the group may still be there.
  if (!*found) cond.Deleted(ctx, "Deleted network");
  const std::string& name = groupName();
  auto grp = getResourceGroup(ctx, name);
  if (!grp)
    return fail(grp.error().Wrap(fmt::format("failed to get resource group {}", Quote(name))));
  // Nothing can be left inside a group that does not exist, so this is the end, and also where the
  // run after a group deletion arrives.
  if (!*grp) {
    cond.Deleted(ctx, "Deleted resource group");
    return ReconcileResult{};
  }
  if (*found && VirtualNetworkOwnership(**found, *grp, *network, subscription_) ==
                    azureutil::Ownership::kForeign) {
    // Neither it nor its subnets are this network's to delete, and the
    // group holding it stays too.
    common::Log(ctx).Info(
        azureutil::LeftInPlace(fmt::format("virtual network {} in resource group {}",
                                           network->spec.cloud_resource_name, Quote(name)),
                               OwnerMark(*network)));
    cond.Deleted(ctx, "Deleted network");
    return ReconcileResult{};
  }
  // The subnet goes before the network that contains it, and a false answer stops the run so that
  // the two deletions do not overlap.
  auto subnet_gone = deleteSubnet(ctx);
  if (!subnet_gone) return fail(subnet_gone.error().Wrap("failed to delete subnet"));
  if (!*subnet_gone) {
    cond.Deleting(ctx, "Waiting for subnet to be deleted in the cloud provider");
    return RequeueAfter(seconds(5));
  }
  cond.Deleted(ctx, "Deleted subnet");
  auto net_gone = deleteVirtualNetwork(ctx);
  if (!net_gone) return fail(net_gone.error().Wrap("failed to delete network"));
  if (!*net_gone) {
    cond.Deleting(ctx, "Waiting for network to be deleted in the cloud provider");
    return RequeueAfter(seconds(5));
  }
  cond.Deleted(ctx, "Deleted virtual network");
  // The group may be the caller's own, or hold the cluster and more: only
  // a group this network created goes with it.
  if (!IsOwnedBy(**grp, *network, subscription_)) {
    common::Log(ctx).Info(
        azureutil::LeftInPlace("resource group " + Quote(name), OwnerMark(*network)));
    cond.Deleted(ctx, "Deleted network");
    return ReconcileResult{};
  }
  // Deleting a group takes everything in it: one that also holds what the
  // platform did not make stays, without this network.
  auto listed = group->ListResources(ctx, name);
  // Without the list nobody knows what else the group holds, so the group is kept and the error
  // returned.
  if (!listed) {
    return fail(listed.error().Wrap(
        fmt::format("failed to list the resources of resource group {}", Quote(name))));
  }
  // The full id of this network, such as
  // /subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/net. It is
  // passed as known, so a listing that still shows the network just deleted does not keep the
  // group.
  const std::string own = (*grp)->value("id", "") +
                          "/providers/Microsoft.Network/virtualNetworks/" +
                          network->spec.cloud_resource_name;
  // A single foreign resource is enough to keep the group. The deletion still counts as complete,
  // since this network is gone.
  if (size_t foreign = azureclient::CountForeignResources(*listed, {own}); foreign > 0) {
    common::Log(ctx).Warnf(
        "keeping resource group {}: it holds {} resource(s) the platform did not create",
        Quote(name), foreign);
    cond.Deleted(ctx, "Deleted network");
    return ReconcileResult{};
  }
  auto group_gone = deleteResourceGroup(ctx, name);
  if (!group_gone) return fail(group_gone.error().Wrap("failed to delete resource group"));
  cond.Deleted(ctx, "Deleted resource group");
  // Requeues to have the absence confirmed: the next run finds no group and ends there.
  return common::ShortRequeue;
}

// Works from the spec alone, so it can describe a network before anything has been created.
Result<networking::ClusterNetworkDetail> azureProvider::DescribeNetworkDetails() {
  if (network == nullptr) {
    return Error("no network set, please use Initialise or InitialiseWithoutSession first");
  }
  const auto& blocks = network->spec.ipv4.cidr_blocks;
  const networking::IPv4CIDR node = blocks.GetFirstNetworkOfType("node");
  if (node.empty()) return Error("no suitable node network found");
  // A service block is required here, although the methods that create the network and its subnet
  // do not use one.
  const networking::IPv4CIDR service = blocks.GetFirstNetworkOfType("service");
  if (service.empty()) return Error("no suitable services network found");
  // The same calculation as in ensureSubnet, so the subnet described is the one that gets made.
  auto cut = GenerateSubnet(*network);
  if (!cut) return cut.error().Wrap("failed to generate subnet");
  networking::ClusterNetworkDetail detail;
  auto& azure = detail.azure_virtual_network.emplace();
  azure.cidr = node.String();
  azure.subnets = {{"SubnetNode", *cut}, {"AKSInternalService", service.String()}};
  return detail;
}

}  // namespace tq::server::cloudinfra::networks::clusternetwork::providers::azure
