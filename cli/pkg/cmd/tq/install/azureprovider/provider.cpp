/*
 * Sets up and removes what an install needs on Azure around its AKS cluster: the network
 * description, the ingress public IP, the role the cluster needs on it, and the platform's pod
 * identity. Prepare comes first and settles account, region and zones in opts_, then builds the
 * session and the providers that the later steps share. An install of its own cluster gets a
 * network; marketplace installs and existing clusters do not, and some steps refuse to run without
 * one. Owner tags decide what may be retagged or deleted, and what removal leaves behind is
 * collected for a closing report.
 */
#include "cli/pkg/cmd/tq/install/azureprovider/provider.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

#include "cli/pkg/cmd/tq/cloudidentity/login.h"
#include "cli/pkg/cmd/tq/install/prompts/prompts.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/azure/client.h"
#include "lib/base/strings.h"
#include "pkg/common/errors.h"
#include "pkg/utils/azureclient/network/network.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "pkg/utils/cloud/azure/naming.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/azure/installer_identity.h"
#include "server/cloudaccess/providers/azure/provider.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/akshelpers/resource_groups.h"
#include "server/cloudinfra/clusters/providers/provider.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install::azureprovider {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;
namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;
namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

namespace compute = ::tq::apis::compute::v2beta1;
namespace networking = ::tq::apis::networking::v2beta1;
namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace azureutil = ::tq::utils::cloud::azure;
namespace azureclient = ::tq::utils::azureclient;
namespace azureaccess = ::tq::server::cloudaccess::providers::azure;
using Json = nlohmann::json;

// The namespace and selector bind the platform's identity to its pods, so they have to agree with
// how those pods are deployed.
inline constexpr std::string_view kPlatformNamespace = "tessary";
inline constexpr std::string_view kPodSelector = "tessary-identity";
inline constexpr std::string_view kNetworkContributor = "Network Contributor";

// Any other spelling, "YES" included, counts as no; in chooseRegion that only leads on to the
// region list.
bool Yes(std::string_view v) { return v == "Y" || v == "y" || v == "yes" || v == "Yes"; }

// Copies the settings as they stand, so region, range and zone count must be final before the
// call. Later changes to the options do not reach the network.
networking::ClusterNetwork BuildNetwork(const conf::InfrastructureOptions& opts) {
  networking::ClusterNetwork n;
  n.SetName("management");
  n.SetNamespace("ws-admin");
  n.SetLabels({{"name", opts.NetworkName}, {"corvane.io/stage", "prod"}});
  n.spec.layout.mode = "auto";
  // One private subnet for each zone. chooseRegion has already turned a count of 0 into 1, so an
  // unset count still gives one subnet.
  n.spec.layout.private_subnets = opts.NumberOfAvailabilityZones;
  n.spec.ipv4.cidr_blocks = {{"node", networking::IPv4CIDR(opts.NetworkRange), 0},
                             {"service", networking::IPv4CIDR("172.16.0.0/20"), 0}};
  n.spec.location = opts.CloudRegion;
  n.spec.cloud_resource_name = opts.NetworkName;
  n.spec.plan = "AKS";
  n.spec.provider = opts.Cloud;
  n.spec.stage = "prod";
  networking::ProviderDetails details;
  // The resource group's name is derived from cluster and region: "tq1" in "uksouth" gives
  // "tq-tq1-uksouth". NetworkResourceGroup() reads it back from here, so the ingress address ends
  // up in the network's group.
  details.type = "azure";
  details.azure =
      networking::ProviderDetailsAzure{fmt::format("tq-{}-{}", opts.ClusterName, opts.CloudRegion)};
  n.spec.provider_details = std::move(details);
  return n;
}

// Earlier versions named the cluster as owner ("Installer/<cluster>"): such
// an address, under the exact name, counts as an earlier version's.
azureutil::Ownership IngressIPOwnership(const Json& ip, const azureutil::OwnerRule& rule,
                                        std::string_view cluster_name) {
  // Works on a copy, because the caller may still send the original record back to Azure. With
  // cluster "tq1", an owner tag of "Installer/tq1" is taken off the copy, so Decide sees the
  // address as one with no owner; an owner tag such as "Installer/other" stays and is judged as it
  // is.
  Json seen = ip;
  if (seen.contains("tags") && seen["tags"].is_object() &&
      seen["tags"].value(std::string(kOwnerTag), "") == fmt::format("Installer/{}", cluster_name)) {
    // Only the owner tag goes; the other tags stay for Decide to judge.
    seen["tags"].erase(std::string(kOwnerTag));
  }
  return azureutil::Decide(rule, seen);
}

// One object serves one install or removal. Prepare must succeed before the other steps, since it
// fills the session and the providers they check for.
class AzureProvider : public infra::Provider {
 public:
  explicit AzureProvider(utils::CliProgressReporter& r) : r_(r) {}

  // Null until Prepare has built it.
  clusterproviders::Provider* ClusterProvider() override { return clus_provider_.get(); }
  // Null before Prepare, and it stays null for a marketplace install or an existing cluster.
  clusternetwork::Provider* NetworkProvider() override { return net_provider_.get(); }
  // Points into net_, so the pointer is good only until the next Prepare, which replaces the
  // network.
  networking::ClusterNetwork* Network() override { return net_ ? &*net_ : nullptr; }
  bool UseImplicitCredentials() override { return true; }
  Result<void> EnsureNetworkTags(const Context&) override { return Ok(); }
  Result<json::Value> EnsureManagementCredentials(const Context&, client::Interface&,
                                                  const std::string&) override {
    return Error(common::ErrNotImplemented);
  }

  Result<conf::InfrastructureOptions> Prepare(const Context& ctx,
                                              const conf::InfrastructureOptions& given,
                                              compute::Cluster& cluster,
                                              const std::string& instance_id,
                                              const conf::InstallType& type) override;
  // Works before Prepare too, because opts_ starts out holding default settings. Later steps add
  // to it, such as the address name and the identity's client ID, so read it after the step whose
  // result is wanted.
  const conf::InfrastructureOptions& Settings() const override { return *opts_; }

  Result<infra::IngressAddresses> EnsureIngressAddresses(const Context& ctx) override {
    r_.Step("Creating or updating Azure Public IPs for ingress...");
    if (!net_) return Error("tessary error - networking not present for azure");
    // getOrCreateIngressAddress takes name and group from the settings, so both must be stored
    // before the call. Cluster "tq1" gives "tq1-ingress".
    opts_->AzureIngressIPName = opts_->ClusterName + "-ingress";
    opts_->AzureResourceGroup = NetworkResourceGroup();
    return getOrCreateIngressAddress(ctx);
  }
  Result<infra::IngressAddresses> GetIngressAddresses(const Context& ctx) override {
    // Uses the name and group already in the settings: either those given to Prepare or those
    // stored by EnsureIngressAddresses. This is not a plain read: unless an existing cluster is
    // used, a missing address is created here too.
    return getOrCreateIngressAddress(ctx);
  }
  Result<void> EnsureIngressAddressesClusterAccess(const Context& ctx) override;
  Result<void> EnsureIngressAddressesDeleted(const Context& ctx) override;
  Result<void> EnsureIdentity(const Context& ctx, const std::string& instance_id) override;
  Result<void> RemoveCloudAccess(const Context& ctx,
                                 const std::vector<infra::CloudAccessRoleInfo>& roles,
                                 const std::string& instance_id) override;
  std::vector<std::string> ReportLeftInPlace(const Context& ctx) override;

 private:
  // Needs net_ to be set, since it is dereferenced unchecked; callers test net_, or net_provider_,
  // which Prepare sets only after net_. Gives an empty string when the network has no Azure
  // details.
  std::string NetworkResourceGroup() const {
    const auto& d = net_->spec.provider_details;
    return d && d->azure ? d->azure->resource_group : std::string();
  }
  Result<std::optional<std::vector<std::string>>> selectAzureAvailabilityZones(const Context& ctx,
                                                                               bool interactive);
  Result<void> chooseRegion(const Context& ctx, const conf::InstallType& type);
  Result<infra::IngressAddresses> getOrCreateIngressAddress(const Context& ctx);
  Result<void> removeRoleAndManagedIdentity(const Context& ctx, const std::string& role,
                                            const std::string& instance_id);

  // Held by reference, so the reporter handed to NewAzureProvider must outlive the provider.
  utils::CliProgressReporter& r_;
  // The provider's own copy of the settings, as Prepare and the steps since
  // worked them out.
  std::optional<conf::InfrastructureOptions> opts_{std::in_place};
  // Borrowed from Prepare's caller: the cluster must outlive this provider. Its status is read
  // here later, so the caller has to fill in that same object.
  compute::Cluster* clus_ = nullptr;
  // Empty until Prepare knows the subscription, so having a session also means having a
  // subscription ID.
  std::optional<azureutil::Session> sess_;
  // The cluster provider is handed this object's address, so it must not be replaced while that
  // provider is in use.
  std::optional<networking::ClusterNetwork> net_;
  std::unique_ptr<clusternetwork::Provider> net_provider_;
  std::unique_ptr<clusterproviders::Provider> clus_provider_;
  // Remembers the install type for the later steps: with an existing cluster no address is created
  // or retagged and no role is assigned.
  bool use_existing_cluster_ = false;
  azureutil::azureManager manager_;
  // Goes into the owner tag through IngressRule, so removal must be given the same instance ID as
  // the install to recognise its address.
  std::string instance_id_;
  // What removal left as others', for the closing summary.
  std::vector<std::string> left_;
  // Set when EnsureIngressAddressesDeleted starts; ReportLeftInPlace asks Azure about the network
  // only if it is set.
  bool network_removed_ = false;
  // Creation, retagging and removal all judge an address by this one rule, so what an install
  // marks is what its removal accepts.
  azureutil::OwnerRule IngressRule(const std::string& name) const {
    return {IngressIPOwner(instance_id_), sess_ ? sess_->SubscriptionID : "", name};
  }
};

Result<conf::InfrastructureOptions> AzureProvider::Prepare(const Context& ctx,
                                                           const conf::InfrastructureOptions& given,
                                                           compute::Cluster& cluster,
                                                           const std::string& instance_id,
                                                           const conf::InstallType& type) {
  opts_ = given;
  conf::InfrastructureOptions& opts = *opts_;
  instance_id_ = instance_id;
  clus_ = &cluster;
  use_existing_cluster_ = type.UseExistingCluster;
  // Drops what an earlier Prepare built, so that a call that returns early cannot leave a session
  // or provider for the old settings in use.
  sess_.reset();
  net_.reset();
  net_provider_.reset();
  clus_provider_.reset();

  // Comes before the mode is chosen, since the marketplace path and the normal one both need the
  // credentials.
  TQ_ASSIGN_OR_RETURN(auto auth, cloudidentity::GetAzureAuth(ctx, r_));
  azureutil::Session session;
  session.Auth = auth;

  if (!opts.AzureDefaultIdentity.empty()) {
    // Marketplace: the subscription and region come with the offer, and the
    // cluster is only read.
    if (opts.CloudAccountID.empty()) {
      return Error("cloud account ID must be specified for marketplace install");
    }
    session.SubscriptionID = opts.CloudAccountID;
    sess_ = session;
    if (opts.CloudRegion.empty()) {
      return Error("cloud region must be specified for marketplace install");
    }
    TQ_ASSIGN_OR_RETURN(clus_provider_, clusterproviders::GetClusterProvider(
                                            cluster.spec.shared.provider, cluster,
                                            {clusterproviders::WithCloudSession(*sess_),
                                             clusterproviders::WithReadOnly()}));
    // No network is built on this path, so EnsureIngressAddresses would answer with its networking
    // error. The address name and resource group have to come with the given settings.
    return opts;
  }

  TQ_ASSIGN_OR_RETURN(auto account, cloudidentity::GetOrSelectAzureAccount(
                                        ctx, r_, !type.NonInteractive, opts.CloudAccountID, auth));
  opts.CloudAccountID = account.subscription_id;
  session.SubscriptionID = opts.CloudAccountID;
  // Has to be stored before chooseRegion, which lists the subscription's locations through sess_.
  sess_ = session;

  TQ_TRY(chooseRegion(ctx, type));

  // Comes after chooseRegion because zones are looked up for the chosen region. A removal creates
  // nothing and so does not ask; a non-interactive run keeps the zones it was given.
  if (!type.NonInteractive && !type.Remove) {
    auto zones = selectAzureAvailabilityZones(ctx, true);
    if (!zones) return Errorf("invalid zones specified - {}", zones.error().Text());
    // May store an empty optional, which means that no zones were found, not that the question was
    // skipped.
    opts.AzureAvailabilityZones = std::move(*zones);
  }

  // Built only now because BuildNetwork copies the region, range and zone count that the steps
  // above settle.
  if (!type.UseExistingCluster) {
    net_ = BuildNetwork(opts);
    infra::StartNetworkReconcile(ctx, *net_);
    TQ_ASSIGN_OR_RETURN(net_provider_,
                        clusternetwork::GetNetworkFabricProvider(
                            opts.Cloud, *net_, {clusternetwork::WithCloudSession(*sess_)}));
  }
  // The network is passed as null for an existing cluster, since none was built for it.
  std::vector<clusterproviders::ProviderOption> popts = {
      clusterproviders::WithCloudSession(*sess_),
      clusterproviders::WithNetwork(net_ ? &*net_ : nullptr)};
  // An existing cluster belongs to the operator, so its provider is told to read only, as in the
  // marketplace path.
  if (type.UseExistingCluster) popts.push_back(clusterproviders::WithReadOnly());
  TQ_ASSIGN_OR_RETURN(clus_provider_, clusterproviders::GetClusterProvider(
                                          cluster.spec.shared.provider, cluster, popts));
  return opts;
}

// The locations come from the configured cloud's endpoint, so sovereign
// clouds and stacks list their own.
Result<void> AzureProvider::chooseRegion(const Context& ctx, const conf::InstallType& type) {
  auto& opts = *opts_;
  // Any failure is reported with the same short text, and without the list no region can be
  // checked, so Prepare ends here.
  auto listed = azureclient::ListLocations(ctx, sess_->SubscriptionID, sess_->Auth);
  if (!listed) return Error("unable to obtain locations for subscription");
  std::vector<std::string> names;
  bool matched = false;
  for (const Json& l : *listed) {
    std::string name = azureclient::Str(l, "name");
    if (name.empty()) continue;
    // The comparison is exact and uses the location's short name: "uksouth" matches, "UK South"
    // does not.
    if (name == opts.CloudRegion) matched = true;
    names.push_back(std::move(name));
  }
  // Asked only where a network will be built by hand-picked settings, and before BuildNetwork
  // copies the range.
  if (!type.NonInteractive && !type.Remove && !type.UseExistingCluster && !type.SimpleInstall) {
    TQ_ASSIGN_OR_RETURN(opts.NetworkRange, prompts::ChooseNetworkRange("azure", opts.NetworkRange));
  }
  // The count becomes the number of private subnets, and zero would ask for a network without any.
  if (opts.NumberOfAvailabilityZones == 0) opts.NumberOfAvailabilityZones = 1;
  // Sorted only for display in the list below; the match was already made in the loop.
  std::sort(names.begin(), names.end());

  // With nobody to ask, the region has to be right as given: a blank one and one the subscription
  // does not list are both errors, and no default is picked.
  if (type.NonInteractive) {
    if (opts.CloudRegion.empty()) return Error("cloud region is unspecified - cannot continue");
    if (!matched) {
      return Errorf("invalid cloud region specified - {} is not valid for subscription {}",
                    opts.CloudRegion, opts.CloudAccountID);
    }
    return Ok();
  }
  // Reached by an interactive removal as well, which therefore confirms its region too. A given
  // region that is not listed skips this question and goes straight to the list.
  if (matched) {
    utils::Choice confirm;
    confirm.Label = fmt::format("Use the region: {}", opts.CloudRegion);
    confirm.Confirm = true;
    confirm.Default = "yes";
    TQ_ASSIGN_OR_RETURN(auto answer, confirm.Run());
    // Any answer but yes falls through to the list, so declining does not end the run.
    if (Yes(answer->Value)) return Ok();
  }
  utils::Choice pick;
  pick.Label = "Which Azure region do you want to use?";
  pick.Options = names;
  pick.Default = opts.CloudRegion;
  TQ_ASSIGN_OR_RETURN(auto chosen, pick.Run());
  opts.CloudRegion = chosen->Value;
  return Ok();
}

// Three outcomes: an error, an empty optional when no zones are found, or the zones to use.
Result<std::optional<std::vector<std::string>>> AzureProvider::selectAzureAvailabilityZones(
    const Context& ctx, bool interactive) {
  if (interactive) {
    r_.Println("");
    r_.Println("  Please select the number of availability zones.");
    r_.Println("");
  }
  const auto& pools = clus_->spec.shared.node_pools;
  // Only the first pool's machine decides which zones are offered. Pool entries can be null, so
  // the pointer is checked as well as the list.
  if (pools.empty() || !pools.front()) {
    return Error("invalid number of nodepools set in cluster spec for installer");
  }
  TQ_ASSIGN_OR_RETURN(auto zones, azureutil::GetAvailabilityZonesForMachine(
                                      ctx, sess_->Auth, opts_->CloudAccountID, opts_->CloudRegion,
                                      pools.front()->machine));
  if (zones.empty()) {
    if (interactive) r_.Println("  No availability zones found for region {}", opts_->CloudRegion);
    // Not an error: a region without zones can still take the cluster, just without a zone choice.
    return std::optional<std::vector<std::string>>();
  }
  if (!interactive) return std::optional(std::move(zones));
  std::vector<ZoneOption> choices = ZoneOptions(std::move(zones));
  std::vector<std::string> texts;
  // texts follows the order of choices, so the picked index is good for both. Zones 3, 1 and 2
  // give ":1" on the first entry and ":1,2,3" on the second; picking index 0 returns just zone 1.
  for (const auto& c : choices) texts.push_back(c.Text());
  TQ_ASSIGN_OR_RETURN(int picked,
                      utils::SelectionPrompt("Select the number of availability zones", texts));
  return std::optional(choices.at(static_cast<size_t>(picked)).Zones);
}

Result<infra::IngressAddresses> AzureProvider::getOrCreateIngressAddress(const Context& ctx) {
  // A network is only required when the installer makes the cluster; with an existing cluster the
  // address is looked up from the settings alone.
  if (!net_provider_ && !use_existing_cluster_) {
    return Error("tessary error - networking not present for azure");
  }
  if (!sess_) return Error("invalid session type for Azure");
  const std::string& group = opts_->AzureResourceGroup;
  const std::string& name = opts_->AzureIngressIPName;
  auto client =
      azureclient::network::NewPublicIPAddressesClient(sess_->SubscriptionID, sess_->Auth);
  auto ip = client->Get(ctx, group, name, "");
  // Only a 404 means the address is absent. Any other failure stops here, or a refused or broken
  // query would be taken as a reason to create one.
  if (!ip && ::tq::azure::StatusOf(ip.error()) != 404) {
    return Errorf("unable to query for azure ip {} in resource group {} - {}", name, group,
                  ip.error().Text());
  }
  const azureutil::OwnerRule rule = IngressRule(name);
  const std::string owner = rule.owner;
  if (!ip) {
    // For an existing cluster nothing is created: the Get below fails again and its error tells
    // the operator that the address is missing.
    if (!use_existing_cluster_) {
      // The tags are the installer's mark: removal deletes only an address
      // that carries them.
      Json wanted = {{"location", opts_->CloudRegion},
                     {"sku", {{"name", "Standard"}}},
                     {"tags", azureutil::OwnedTags(Json::object(), owner)},
                     {"properties", {{"publicIPAllocationMethod", "Static"}}}};
      // Waits for the operation to finish, because the Get that follows has to find the address
      // with its IP assigned.
      if (auto made = client->CreateOrUpdateAndWait(ctx, group, name, wanted); !made) {
        return Errorf("unable to create azure ip {} in resource group {} - {}", name, group,
                      made.error().Text());
      }
    }
    // Replaces the failed lookup, since the return at the end reads the IP and name from this
    // record.
    ip = client->Get(ctx, group, name, "");
    if (!ip) {
      return Errorf("unable to query for created azure ip {} in resource group {} - {}", name,
                    group, ip.error().Text());
    }
  } else if (IngressIPOwnership(*ip, rule, opts_->ClusterName) == azureutil::Ownership::kForeign) {
    r_.Warn(
        "Azure public IP {} in resource group {} was not created by this installation: it is "
        "used as it is and removal leaves it",
        name, group);
  } else if (!azureutil::CarriesOwner(*ip, owner) && !use_existing_cluster_) {
    // An earlier version's address: the whole record goes back with the
    // owner beside the mark.
    Json wanted = *ip;
    // These fields, and provisioningState below, are set by Azure and not by the caller, so they
    // are taken out before the record is sent as a request.
    for (const char* k : {"etag", "id", "name", "type"}) wanted.erase(k);
    if (wanted.contains("properties")) wanted["properties"].erase("provisioningState");
    // Builds on the tags the address already has, because the write replaces the tag set and would
    // otherwise drop the operator's own.
    wanted["tags"] = azureutil::OwnedTags(ip->value("tags", Json::object()), owner);
    if (auto put = client->CreateOrUpdateAndWait(ctx, group, name, wanted); !put) {
      return Errorf("unable to tag azure ip {} in resource group {} - {}", name, group,
                    put.error().Text());
    }
  }
  // One pair, from IP address to resource name. After a retag this still reads the record fetched
  // earlier, which is enough because tagging changes neither value.
  return infra::IngressAddresses{
      {azureclient::Str(*ip, "properties", "ipAddress"), azureclient::Str(*ip, "name")}};
}

Result<void> AzureProvider::EnsureIngressAddressesClusterAccess(const Context& ctx) {
  // The operator's cluster keeps the permissions it has; nothing is granted to it.
  if (use_existing_cluster_) return Ok();
  r_.Step("Delegating access for cluster to access ingress IPs");
  if (!sess_) return Error("invalid session type for Azure");
  if (!net_) return Error("tessary error - networking not present for azure");
  // The role is looked up across the subscription but assigned on the network's resource group
  // only, so the cluster gets no network rights on the subscription's other groups.
  const std::string sub_scope = fmt::format("/subscriptions/{}", opts_->CloudAccountID);
  const std::string group_scope = fmt::format("/subscriptions/{}/resourceGroups/{}",
                                              opts_->CloudAccountID, NetworkResourceGroup());
  TQ_ASSIGN_OR_RETURN(
      auto role, manager_.GetRoleIDByDisplayName(ctx, sess_->Auth, opts_->CloudAccountID, sub_scope,
                                                 kNetworkContributor));
  if (!role.found) return Error(fmt::format("unable to find role {}", kNetworkContributor));
  // The principal comes from the cluster's status, so this step has to follow cluster creation.
  const auto& aks = clus_->status.provider_status.aks;
  if (!aks || aks->cluster_principal_id.empty()) {
    return Error("unable to delegate ingress IP access - the cluster has no AKS principal yet");
  }
  azureutil::RoleAssignementInput in{opts_->CloudAccountID, role.name, false,
                                     aks->cluster_principal_id, group_scope};
  // A new cluster's principal reaches the directory a little later: not
  // done until the assignment is accepted.
  TQ_TRY(::tq::utils::retry::Retry(ctx, {.attempts = 10, .interval = std::chrono::seconds(5)},
                                   [&]() { return manager_.AssignRole(ctx, sess_->Auth, in); }));
  // Reached only once an assignment was accepted: if the retries run out, their error has already
  // been returned.
  r_.Success("Access granted for cluster to manage Ingress IPs");
  return Ok();
}

Result<void> AzureProvider::EnsureIngressAddressesDeleted(const Context& ctx) {
  r_.Step("Deleting Azure Public IPs for ingress...");
  // Set before the checks that can return early, so the closing report still looks for the network
  // when this step fails.
  network_removed_ = true;
  if (!net_provider_) return Error("tessary error - networking not present for azure");
  if (!sess_) return Error("invalid session type for Azure");
  // Name and group are worked out again instead of being read from the settings, because a removal
  // need not have run EnsureIngressAddresses. Both must follow the same pattern as there.
  const std::string name = opts_->ClusterName + "-ingress";
  const std::string group = NetworkResourceGroup();
  auto client =
      azureclient::network::NewPublicIPAddressesClient(sess_->SubscriptionID, sess_->Auth);
  auto ip = client->Get(ctx, group, name, "");
  if (!ip) {
    // Already gone counts as done, so a removal can be repeated; other query errors are returned.
    if (::tq::azure::StatusOf(ip.error()) == 404) return Ok();
    return Errorf("unable to query for azure ip {} in resource group {} - {}", name, group,
                  ip.error().Text());
  }
  const azureutil::OwnerRule rule = IngressRule(name);
  if (IngressIPOwnership(*ip, rule, opts_->ClusterName) == azureutil::Ownership::kForeign) {
    r_.Println(
        "{}", azureutil::LeftInPlace(
                  fmt::format("Azure public IP {} in resource group {}", name, group), rule.owner));
    left_.push_back(fmt::format("Azure public IP {} in resource group {}", name, group));
    // Returns Ok so that one address belonging to others does not stop the rest of the removal. It
    // is only noted for the report.
    return Ok();
  }
  TQ_TRY(client->Delete(ctx, group, name));
  r_.Success("Azure public IP {} deleted", name);
  return Ok();
}

Result<void> AzureProvider::EnsureIdentity(const Context& ctx, const std::string& instance_id) {
  if (!sess_) return Error("invalid session type for Azure");
  // Looks the cluster up in Azure by resource group and name, so it must exist by now.
  TQ_ASSIGN_OR_RETURN(auto aks,
                      akshelpers::NewAKSClientFromName(ctx, sess_->Auth, opts_->CloudAccountID,
                                                       akshelpers::ResourceGroupName(*clus_),
                                                       clus_->spec.cloud_resource_name));
  // A blank default identity means the installer creates its own. A marketplace install names one
  // and takes the longer path below. Both end by storing the cluster's resource ID and the
  // identity's client ID in the settings.
  if (opts_->AzureDefaultIdentity.empty()) {
    TQ_ASSIGN_OR_RETURN(auto made, azureaccess::EnsureAzureClusterIdentity(
                                       ctx, r_, *aks, kPlatformNamespace, instance_id));
    opts_->AzureTessaryClusterId = made.ClusterResourceID;
    opts_->AzureTessaryMsiClientId = made.ClientID;
    return Ok();
  }
  // Asked first so that an add-on already on the cluster is left as it is, which also lets this
  // step be repeated.
  TQ_ASSIGN_OR_RETURN(bool installed, aks->IsAzureIdentityInstalled(ctx));
  // The marketplace cluster keeps instance metadata open to its pods.
  if (!installed) TQ_TRY(aks->InstallAADPodIdentity(ctx, false, true));
  r_.Success("Azure POD identity installed");
  r_.Step("Ensuring default Azure identity is created for Tessary...");
  azureutil::AKSPodIdentityParams params;
  params.IdentityName = opts_->AzureDefaultIdentity;
  // The offer's identity is named by the operator: one that is not this
  // installation's is used as it is.
  params.Owner = azureaccess::InstallationOwner(instance_id);
  params.UseExisting = true;
  params.PodNamespace = std::string(kPlatformNamespace);
  params.PodSelector = std::string(kPodSelector);
  // Nothing on the marketplace path works this out, so it is the group given to Prepare.
  params.ResourceGroupName = opts_->AzureResourceGroup;
  TQ_ASSIGN_OR_RETURN(auto msi, aks->EnsureAzureIdentityForPod(ctx, params));
  r_.Success("Azure identity created {}", msi.Name);
  opts_->AzureTessaryClusterId = azureclient::Str(aks->AKSResource(), "id");
  opts_->AzureTessaryMsiClientId = msi.ClientID;
  return Ok();
}

Result<void> AzureProvider::RemoveCloudAccess(const Context& ctx,
                                              const std::vector<infra::CloudAccessRoleInfo>& roles,
                                              const std::string& instance_id) {
  if (!sess_) return Error("invalid session type for Azure");
  // Stops at the first role that fails and leaves later ones untouched. A repeat gets past the
  // roles already removed, because a missing role or identity is not an error.
  for (const auto& role : roles) TQ_TRY(removeRoleAndManagedIdentity(ctx, role.Role, instance_id));
  return Ok();
}

Result<void> AzureProvider::removeRoleAndManagedIdentity(const Context& ctx,
                                                         const std::string& role,
                                                         const std::string& instance_id) {
  // A throwaway config that is never stored: it exists only because the role name is derived from
  // a config's name.
  ca::CloudAccessConfig management;
  management.SetName("management");
  const std::string name =
      azureaccess::GetCloudRoleName(management, common::CloudAccessRole(role), instance_id);
  // The roles' definitions and identities are the admin workspace's cloud
  // access configs'.
  azureutil::OwnerRule rule{
      "a cloud access config of the admin workspace", opts_->CloudAccountID, name,
      [](std::string_view owner) { return owner.starts_with("CloudAccessConfig/ws-admin/"); }};
  // The predicate in the rule accepts an owner by prefix: "CloudAccessConfig/ws-admin/x" passes,
  // "CloudAccessConfig/ws-other/x" does not.
  TQ_ASSIGN_OR_RETURN(azureutil::Removal role_gone,
                      manager_.DeleteAzureRole(ctx, sess_->Auth, rule));
  // A definition left in place does not end the function: the identity is a separate resource and
  // is judged on its own below.
  if (!role_gone.left.empty()) {
    r_.Println("{}", role_gone.left);
    left_.push_back("role definition " + name);
  } else if (role_gone.existed) {
    r_.Success("Azure role {:?} removed", name);
  } else {
    r_.Warn("Azure role {:?} does not exist (or has already been deleted)", name);
  }
  azureutil::AKSPodIdentityParams params;
  params.IdentityName = name;
  params.PodNamespace = "ws-admin";
  params.PodSelector = std::string(kPodSelector);
  params.SubscriptionID = opts_->CloudAccountID;
  // The identity is looked for in the cluster's infrastructure group, not in the network's group
  // that holds the ingress address.
  params.ResourceGroupName = akshelpers::InfraResourceGroupName(*clus_);
  params.Location = opts_->CloudRegion;
  params.Owner = rule.owner;
  // The same predicate as for the role definition, so both halves of a role's access are judged
  // alike.
  params.AcceptOwner = rule.also;
  auto gone = manager_.DeleteAzureIdentity(ctx, sess_->Auth, params);
  if (!gone) return gone.error().Wrap("failed to delete azure pod identity");
  if (!gone->left.empty()) {
    r_.Println("{}", gone->left);
    left_.push_back("managed identity " + name);
    return Ok();
  }
  // A missing identity passes without a message, while a missing role definition is warned about
  // above.
  if (!gone->existed) return Ok();
  r_.Success("Azure identity {} removed", name);
  return Ok();
}

std::vector<std::string> AzureProvider::ReportLeftInPlace(const Context& ctx) {
  // Starts from a copy, so asking again gives the same notes and does not add the network entries
  // twice.
  std::vector<std::string> out = left_;
  // What the network's removal found but did not make is still there (the
  // addresses go after the network; with the network kept on purpose,
  // nothing of it is asked about).
  if (network_removed_ && net_provider_ && sess_ && net_) {
    const std::string group = NetworkResourceGroup();
    // A lookup that fails is treated like one that finds nothing: the summary lists what is known
    // to remain and never turns a removal into an error.
    if (auto exists = net_provider_->Exists(ctx); exists && *exists) {
      out.push_back(fmt::format("virtual network {} in resource group {}",
                                net_->spec.cloud_resource_name, group));
    }
    auto groups = azureclient::NewGroupsClient(sess_->SubscriptionID, sess_->Auth);
    // The group is listed whenever it can still be read, whatever it now contains.
    if (auto got = groups->Get(ctx, group); got) {
      out.push_back(fmt::format("resource group {}", group));
    }
  }
  return out;
}

}  // namespace

// EnsureIdentity uses the same owner text, so an installation's address and its pod identity carry
// one owner.
std::string IngressIPOwner(std::string_view instance_id) {
  return azureaccess::InstallationOwner(instance_id);
}

std::string ZoneOption::Text() const {
  // Zones "1" and "2" under the label "Minimum zone resilience" would read "Minimum zone
  // resilience:1,2".
  return fmt::format("{}:{}", Label, strings::Join(Zones, ","));
}

std::vector<ZoneOption> ZoneOptions(std::vector<std::string> zones) {
  // Sorted as text, so the minimum choice does not depend on the order in which Azure lists the
  // zones.
  std::sort(zones.begin(), zones.end());
  // Needed before front(), which is undefined on an empty vector.
  if (zones.empty()) return {};
  // The elements of a braced list are evaluated from left to right, so the first zone is copied
  // before the vector is moved into the second choice. With a single zone both choices hold the
  // same one.
  return {{"Minimum zone resilience", {zones.front()}},
          {"Maximum zone resilience (Production)", std::move(zones)}};
}

std::unique_ptr<infra::Provider> NewAzureProvider(utils::CliProgressReporter& r) {
  return std::make_unique<AzureProvider>(r);
}

// Hands over the factory and not a provider, so nothing signs in to Azure until one is built and
// prepared.
void Register() { infra::RegisterProvider("azure", NewAzureProvider); }

}  // namespace tq::cmd::install::azureprovider
