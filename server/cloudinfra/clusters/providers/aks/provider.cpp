/*
 * Creates, updates, deletes and reports on one AKS managed cluster in steps: a call does what is
 * possible now and returns a status, and is meant to be repeated until the work is done.
 * Initialise has to come first, as it sets the session, the cluster pointer and the Azure client
 * that the other calls use. Creation goes from resource group to providers and features, then
 * network, zones and the cluster record; deletion takes the cluster first and its resource group
 * after. The node-pool object made with the provider reaches back through AksAccess for the same
 * cluster, session and lookups.
 */
#include "server/cloudinfra/clusters/providers/aks/provider.h"

#include <optional>

#include "lib/azure/client.h"
#include "lib/base/encoding.h"
#include "lib/base/gofmt.h"
#include "lib/base/log.h"
#include "lib/base/semver.h"
#include "lib/json/record.h"
#include "lib/kube/client.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/status.h"
#include "lib/kube/unstructured.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/azure/ownership.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/aks/definitions.h"
#include "server/cloudinfra/clusters/providers/aks/provider_internal.h"
#include "server/cloudinfra/clusters/providers/akshelpers/resource_groups.h"
#include "server/cloudinfra/clusters/providers/shared.h"
#include "server/cloudinfra/clusters/providers/validation.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/peering.h"

namespace tq::server::cloudinfra::clusters::providers::aks {

namespace clusterproviders = ::tq::server::cloudinfra::clusters::providers;

namespace {

using clusterproviders::MakeStatus;

using clusterproviders::ErrClusterNotFound;
using clusterproviders::ProviderOpts;
using clusterproviders::Status;
using clusterproviders::StatusAndFlag;
namespace kubeutil = ::tq::utils::kubernetes;
namespace azureutil = ::tq::utils::cloud::azure;

// The role that Create assigns to the cluster's own identity, scoped to its resource group.
constexpr std::string_view kNetworkContributor = "4d97b98b-1d4f-4787-a291-c67834d212e7";
constexpr std::string_view kForceDeletionTypes =
    "Microsoft.Compute/virtualMachines,Microsoft.Compute/virtualMachineScaleSets";

// For cluster "dev" in namespace "team" this is "Cluster/team/dev". It goes into the tags of a new
// resource group and into the ownership check before that group is deleted, so a changed format
// would leave existing groups behind.
std::string Owner(const compute::Cluster& c) {
  return fmt::format("Cluster/{}/{}", c.GetNamespace(), c.GetName());
}

Json GroupTags(const compute::Cluster& c) {
  Json tags = Json::object();
  for (const auto& [k, v] : clusterproviders::GetCloudProviderTags(c)) tags[k] = v;
  return tags;
}

// Reads doc[a][b]. A missing key, a null or a value of another type gives an empty string, so
// callers cannot tell these apart and see them all as an unknown state, version or ID.
std::string Str(const Json& doc, const char* a, const char* b) {
  if (!doc.is_object() || !doc.contains(a) || !doc[a].is_object()) return "";
  const Json& inner = doc[a];
  auto it = inner.find(b);
  return it != inner.end() && it->is_string() ? it->get<std::string>() : "";
}

// Goes through JSON text: the object is dumped and decoded into a new T, and a decode failure is
// returned in place of a half-filled value.
template <class T>
Result<T> FromUnstructured(const kube::Unstructured& u) {
  T out;
  TQ_TRY(json::Decode(u.Object().dump(), out));
  return out;
}

kube::GroupVersionKind GvkOf(const apis::core::v1alpha1::KindInfo& info) {
  return {std::string(info.group), std::string(info.version), std::string(info.kind)};
}

// Serves two interfaces: Provider for the caller and AksAccess for the node pools. UpdateStatus
// writes the endpoint into the cluster's status and GetClientConfig reads it from there, so a
// client needs a status that has been filled in.
class AksProvider : public clusterproviders::Provider, public AksAccess {
 public:
  // pools_ is the last member declared, so the others exist when *this is handed over.
  // NewNodePools only keeps the reference, which also means that the provider must not move
  // afterwards.
  AksProvider() : pools_(NewNodePools(*this)) {}

  // --- AksAccess ---
  const azureutil::Session& Session() const override { return session_; }
  compute::Cluster& Cluster() override { return *cluster_; }
  std::string ResourceGroup() const override { return akshelpers::ResourceGroupName(*cluster_); }

  // Turns a 404 into the plain ErrClusterNotFound, which Exists tells from other failures; those
  // are wrapped with context. The record is read from Azure on each call and not cached.
  Result<Json> FindCluster(const Context& ctx) override {
    auto got = clusters_->Get(ctx, ResourceGroup(), cluster_->spec.cloud_resource_name);
    if (got) return *got;
    if (::tq::azure::StatusOf(got.error()) == 404) return Error(ErrClusterNotFound);
    return got.error().Wrap("trying to retrieve cluster definition");
  }

  Result<networking::ClusterNetwork> FindClusterNetwork(const Context&) override {
    return clusterproviders::FindClusterNetwork(network_, cc_, *cluster_);
  }

  Result<std::unique_ptr<kube::Client>> Client(const Context& ctx) override {
    return GetClient(ctx);
  }

  // --- Provider ---
  Result<void> Initialise(compute::Cluster& cluster, const ProviderOpts& opts) override {
    if (!opts.CloudSession.has_value()) return Error("cloud session required for AKS cluster");
    if (opts.Client == nullptr && opts.Network == nullptr && !opts.ReadOnly) {
      return Error("either kube client or existing network required for cluster");
    }
    if (opts.Network != nullptr && !opts.ReadOnly) {
      if (!opts.Network->status.azure) return Error("must provide valid Azure details");
      network_ = opts.Network;
    }
    // The cluster, the kube client and the network are borrowed: the caller keeps them alive for
    // as long as the provider is used.
    cluster_ = &cluster;
    const auto* session = std::any_cast<azureutil::Session>(&opts.CloudSession);
    if (session == nullptr) return Error("Only azure sessions are supported for this provider");
    session_ = *session;
    clusters_ = azureclient::NewManagedClusterClient(session_.SubscriptionID, session_.Auth);
    cc_ = opts.Client;
    return Ok();
  }

  // Each step either finds its part ready and goes on or returns at once. With nothing in place
  // the first call makes the resource group and returns Provisioning; a later one, with the group
  // Succeeded, asks for the feature and returns Provisioning again; only when both are ready is
  // the cluster sent. An existing cluster is not sent again, but its role assignment is made on
  // each pass.
  Result<Status> Create(const Context& ctx) override {
    if (auto s = EnsureResourceGroup(ctx, ResourceGroup()); !s || *s) return Unwrap(s);
    TQ_TRY(EnsureProviderRegistered(ctx, "Microsoft.Compute"));
    TQ_TRY(EnsureProviderRegistered(ctx, "Microsoft.Storage"));
    if (auto s = EnsureFeatures(ctx); !s || *s) return Unwrap(s);
    TQ_TRY(EnsureProviderRegistered(ctx, "Microsoft.ContainerService"));
    TQ_ASSIGN_OR_RETURN(networking::ClusterNetwork network, FindClusterNetwork(ctx));

    // The NAT gateway is the default. It is left off only for a private cluster whose peering is
    // set to use the remote gateway; a private cluster without a peering is an error.
    bool nat = true;
    const auto& shared = cluster_->spec.shared;
    if (shared.enable_private_cluster.value_or(false)) {
      auto peering = FindPeering(ctx, network);
      if (!peering) {
        return peering.error().Wrap("no peering object found for corresponding cluster network");
      }
      const auto& conn = peering->spec.connection;
      if (conn.type == "peering" && conn.peering && conn.peering->provider_details &&
          conn.peering->provider_details->azure &&
          conn.peering->provider_details->azure->enable_use_remote_gateway) {
        nat = false;
      }
    }

    auto exists = Exists(ctx);
    if (!exists) return exists.error().Wrap("failed to check if cluster exists");
    if (exists->second) {
      auto mc = FindCluster(ctx);
      if (!mc) return mc.error().Wrap("failed to retrieve the current state of the cluster");
      // Without an identity there is no principal to give the role to, so the cluster is reported
      // as Provisioning whatever Azure says, and a later call tries again.
      if (!mc->contains("identity") || !(*mc)["identity"].is_object()) {
        Status s = exists->first;
        s.Status = "Provisioning";
        s.Detail = "Cluster does not have an managed identity defined yet";
        return s;
      }
      // The identity is the cluster's own and its ID is known only once the cluster exists, so
      // this cannot be done before the cluster is sent.
      azureutil::RoleAssignementInput in;
      in.SusbscriptionID = session_.SubscriptionID;
      in.RoleUUID = std::string(kNetworkContributor);
      in.TenantScopedRoleDefinition = false;
      in.PrincipleID = Str(*mc, "identity", "principalId");
      in.Scope = fmt::format("/subscriptions/{}/resourceGroups/{}", session_.SubscriptionID,
                             ResourceGroup());
      TQ_TRY(manager_.AssignRole(ctx, session_.Auth, in));
      return exists->first;
    }

    const auto& pools = shared.node_pools;
    if (pools.empty() || !pools.front()) {
      return Error("the cluster has no node pools: the first pool's machine type picks the zones");
    }
    // The first pool's machine type decides the zones of all pools, as CreateClusterDefinition
    // writes them into each spec.
    TQ_ASSIGN_OR_RETURN(auto zones, azureutil::GetAvailabilityZonesForMachine(
                                        ctx, session_.Auth, session_.SubscriptionID, shared.region,
                                        pools.front()->machine));
    TQ_ASSIGN_OR_RETURN(Json def, CreateClusterDefinition(ctx, *cluster_, &network, zones, nat));
    // Every failure counts, a request that never reached Azure included:
    // reporting it as accepted would wait on a cluster nobody is creating.
    auto sent =
        clusters_->CreateOrUpdate(ctx, ResourceGroup(), cluster_->spec.cloud_resource_name, def);
    if (!sent) return sent.error().Wrap("trying to provision the cluster");
    return MakeStatus(cluster_->spec.cloud_resource_name, "Creating a new managed cluster",
                      "Provisioning");
  }

  // An empty optional means that nothing is left to wait for. While the cluster exists its
  // deletion is started or reported; the resource group is looked at only once Azure no longer
  // finds the cluster.
  Result<std::optional<Status>> Delete(const Context& ctx, bool) override {
    TQ_ASSIGN_OR_RETURN(StatusAndFlag exists, Exists(ctx));
    if (exists.second) {
      if (exists.first.Status == "Deleting") return std::optional<Status>(exists.first);
      TQ_TRY(clusters_->Delete(ctx, ResourceGroup(), cluster_->spec.cloud_resource_name));
      return std::optional<Status>(MakeStatus(cluster_->spec.cloud_resource_name,
                                              "Deleting the managed cluster", "Deleting"));
    }
    return EnsureResourceGroupDeletion(ctx, ResourceGroup());
  }

  Result<void> DeleteObsoleteResource(const Context&,
                                      const apis::core::v1alpha1::ObsoleteResource&) override {
    return Ok();
  }

  // Only ErrClusterNotFound means absent. Other failures are returned, so that Create does not
  // take an unreachable Azure for a missing cluster and send a new one.
  Result<StatusAndFlag> Exists(const Context& ctx) override {
    auto mc = FindCluster(ctx);
    if (!mc) {
      if (Is(mc.error(), ErrClusterNotFound)) return StatusAndFlag{Status{}, false};
      return mc.error();
    }
    Status s = MakeStatus(cluster_->spec.cloud_resource_name, "",
                          MapProvisioningState(Str(*mc, "properties", "provisioningState")));
    s.Version = Str(*mc, "properties", "kubernetesVersion");
    return StatusAndFlag{s, true};
  }

  Result<std::unique_ptr<kube::Client>> GetClient(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(kube::RestConfig config, GetClientConfig(ctx));
    return kubeutil::NewRuntimeClient(config);
  }

  // The server is always verified, against the CA the status holds or else
  // the one that came with the admin credentials.
  Result<kube::RestConfig> GetClientConfig(const Context& ctx) override {
    std::string endpoint = cluster_->status.kube_api_endpoint;
    // UpdateStatus stores Azure's fqdn, a bare host name, so the scheme is added here; an endpoint
    // that already has one is kept.
    if (!endpoint.starts_with("http")) endpoint = "https://" + endpoint;
    TQ_ASSIGN_OR_RETURN(auto auth, manager_.GetAKSClusterAuthFromClusterName(
                                       ctx, *clusters_, ResourceGroup(),
                                       cluster_->spec.cloud_resource_name, endpoint));
    kube::RestConfig c;
    c.host = endpoint;
    c.bearer_token = auth.Token;
    if (!cluster_->status.ca_certificate.empty()) {
      auto ca = encoding::Base64Decode(cluster_->status.ca_certificate);
      if (!ca) return Error("unable to decode cluster cert from base64");
      c.ca_data = *ca;
    } else {
      c.ca_data = auth.CA;
    }
    return c;
  }

  // Only the Kubernetes version is compared. A changed region or network does not show up here,
  // and pools have their own IsChanged.
  Result<StatusAndFlag> IsChanged(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json mc, FindCluster(ctx));
    Status s = MakeStatus(cluster_->spec.cloud_resource_name, "",
                          MapProvisioningState(Str(mc, "properties", "provisioningState")));
    const std::string& wanted = cluster_->spec.shared.version;
    // Answered before the comparison, since "latest" is no version that could be parsed; no change
    // is reported.
    if (wanted == "latest") return StatusAndFlag{MakeStatus("", "", "Succeeded"), false};
    const std::string running = Str(mc, "properties", "kubernetesVersion");
    TQ_ASSIGN_OR_RETURN(bool equal, IsEqualWithPatch(wanted, running));
    if (equal) return StatusAndFlag{s, false};
    s.Detail = fmt::format("cluster version update from {} to {}", running, wanted);
    return StatusAndFlag{s, true};
  }

  clusterproviders::NodePools& NodePools() override { return *pools_; }
  Result<void> PostNodePoolEnsure(const Context&) override { return Ok(); }
  Result<bool> PreDeleteCleanup(const Context&) override { return true; }

  // Sends back the record as read with just the version replaced, so what Azure holds in the other
  // fields is kept. An equal version sends nothing.
  Result<void> Update(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json mc, FindCluster(ctx));
    const std::string& wanted = cluster_->spec.shared.version;
    TQ_ASSIGN_OR_RETURN(bool equal,
                        IsEqualWithPatch(wanted, Str(mc, "properties", "kubernetesVersion")));
    if (equal) return Ok();
    mc["properties"]["kubernetesVersion"] = wanted;
    auto sent =
        clusters_->CreateOrUpdate(ctx, ResourceGroup(), cluster_->spec.cloud_resource_name, mc);
    if (!sent) return sent.error().Wrap("trying to update the cluster");
    return Ok();
  }

  // Clearing the certificate makes GetClientConfig use the CA that comes with the admin
  // credentials. The eks part is reset so that the status does not describe two providers at once.
  Result<void> UpdateStatus(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(Json mc, FindCluster(ctx));
    auto& st = cluster_->status;
    st.ca_certificate.clear();
    st.kube_api_endpoint = Str(mc, "properties", "fqdn");
    st.version = Str(mc, "properties", "kubernetesVersion");
    st.provider_status.eks.reset();
    st.provider_status.aks = compute::AKSClusterStatus{
        .infra_resource_group_name = akshelpers::InfraResourceGroupName(*cluster_),
        .cluster_principal_id = Str(mc, "identity", "principalId")};
    return Ok();
  }

 private:
  // For use only after !s || *s was true: it dereferences the optional, which must hold a status
  // if there was no error.
  static Result<Status> Unwrap(const Result<std::optional<Status>>& s) {
    if (!s) return s.error();
    return **s;
  }

  // Three outcomes: an empty optional on 404, an error, or a record that has properties. Callers
  // read the provisioning state from those, so a record without them is refused.
  Result<std::optional<Json>> FindResourceGroup(const Context& ctx, azureclient::GroupsClient& g,
                                                const std::string& name) {
    auto got = g.Get(ctx, name);
    if (!got) {
      if (::tq::azure::StatusOf(got.error()) == 404) return std::optional<Json>{};
      return got.error();
    }
    if (!got->contains("properties") || (*got)["properties"].is_null()) {
      return Error("getting existing Resource Group failed: properties was empty");
    }
    return std::optional<Json>(*got);
  }

  // Empty when the group is Succeeded. A group just created still returns a status, so Create goes
  // on only when a later call sees Succeeded. A Failed group is reported and not created again.
  Result<std::optional<Status>> EnsureResourceGroup(const Context& ctx, const std::string& name) {
    auto groups = azureclient::NewGroupsClient(session_.SubscriptionID, session_.Auth);
    TQ_ASSIGN_OR_RETURN(auto group, FindResourceGroup(ctx, *groups, name));
    const std::string& crn = cluster_->spec.cloud_resource_name;
    if (group) {
      const std::string state = Str(*group, "properties", "provisioningState");
      if (state == "Succeeded") return std::optional<Status>{};
      std::string mapped = state == "Failed"     ? "Failed"
                           : state == "Creating" ? "Provisioning"
                           : state == "Deleting" ? "Deleting"
                                                 : "Unknown";
      return std::optional<Status>(
          MakeStatus(crn, "Waiting for Azure Resource Group to provision", mapped));
    }
    // The owner tag written here is what lets EnsureResourceGroupDeletion remove the group later;
    // a group that was already there is used without being tagged.
    Json tags = azureutil::OwnedTags(GroupTags(*cluster_), Owner(*cluster_));
    auto made = groups->CreateOrUpdate(
        ctx, name, Json{{"location", cluster_->spec.shared.region}, {"tags", std::move(tags)}});
    if (!made) return made.error().Wrap("trying to provision the resource group");
    return std::optional<Status>(
        MakeStatus(crn, "Provisioning the Azure Resource Group", "Provisioning"));
  }

  // Only a group this cluster created is removed: the default name is also
  // the group of the platform's Azure network, and an override may name
  // any group of the subscription.
  Result<std::optional<Status>> EnsureResourceGroupDeletion(const Context& ctx,
                                                            const std::string& name) {
    // An empty optional ends the deletion, whether the group is gone, is not owned by this cluster
    // or holds other resources.
    auto groups = azureclient::NewGroupsClient(session_.SubscriptionID, session_.Auth);
    TQ_ASSIGN_OR_RETURN(auto group, FindResourceGroup(ctx, *groups, name));
    if (!group) return std::optional<Status>{};
    // Groups have no naming rule of their own here (the network's group
    // shares the default name): only this cluster's owner tag counts.
    if (azureutil::Decide({Owner(*cluster_), session_.SubscriptionID, ""}, *group) !=
        azureutil::Ownership::kOwned) {
      common::Log(ctx).Info(
          azureutil::LeftInPlace("resource group " + Quote(name), Owner(*cluster_)));
      return std::optional<Status>{};
    }
    const std::string& crn = cluster_->spec.cloud_resource_name;
    const std::string state = Str(*group, "properties", "provisioningState");
    if (state == "Failed") {
      return std::optional<Status>(
          MakeStatus(crn, "Failure deleting Azure Resource Group", "Failed"));
    }
    if (state != "Deleting") {
      // Deleting a group takes everything in it: one that also holds what
      // the platform did not make stays.
      auto listed = groups->ListResources(ctx, name);
      if (!listed) return listed.error().Wrap("listing the resources of the resource group");
      // Delete gets here once the cluster is no longer found; should the listing still show it,
      // its ID is passed so that it does not count as foreign.
      const std::string own =
          group->value("id", "") + "/providers/Microsoft.ContainerService/managedClusters/" + crn;
      if (size_t foreign = azureclient::CountForeignResources(*listed, {own}); foreign > 0) {
        common::Log(ctx).Warnf(
            "keeping resource group {}: it holds {} resource(s) the platform did not create",
            Quote(name), foreign);
        return std::optional<Status>{};
      }
      TQ_TRY(groups->Delete(ctx, name, kForceDeletionTypes));
    }
    return std::optional<Status>(
        MakeStatus(crn, "Waiting for Azure Resource Group to delete", "Deleting"));
  }

  // Registration is only started and not awaited: a provider still registering passes, and a later
  // call asks for it again until Azure says Registered.
  Result<void> EnsureProviderRegistered(const Context& ctx, std::string_view ns) {
    auto providers = azureclient::NewProvidersClient(session_.SubscriptionID, session_.Auth);
    auto got = providers->Get(ctx, ns, "");
    if (!got) return got.error().Wrap("failed to query resource provider");
    if (got->value("registrationState", "") == "Registered") return Ok();
    auto reg = providers->Register(ctx, ns);
    if (!reg) return reg.error().Wrap("failed to register resource provider");
    return Ok();
  }

  Result<std::optional<Status>> EnsureFeatures(const Context& ctx) {
    TQ_ASSIGN_OR_RETURN(bool registered, RegisterFeature(ctx, "Microsoft.ContainerService",
                                                         "PodSecurityPolicyPreview"));
    if (registered) return std::optional<Status>{};
    return std::optional<Status>(MakeStatus(cluster_->spec.cloud_resource_name,
                                            "Enabling the Azure Features", "Provisioning"));
  }

  // True only when Azure already reports Registered. NotRegistered and 404 both lead to a
  // registration request and then false; Pending and Registering give false without a second
  // request; an unknown state is an error, since waiting on it might never end.
  Result<bool> RegisterFeature(const Context& ctx, std::string_view ns, std::string_view feature) {
    auto features = azureclient::NewFeaturesClient(session_.SubscriptionID, session_.Auth);
    auto got = features->Get(ctx, ns, feature);
    bool reg = false;
    if (!got) {
      if (::tq::azure::StatusOf(got.error()) != 404) {
        return got.error().Wrap(fmt::format("failed to get feature {}/{}", ns, feature));
      }
      reg = true;
    } else {
      const std::string state = Str(*got, "properties", "state");
      if (state == "Registered") return true;
      if (state == "Pending" || state == "Registering") return false;
      if (state != "NotRegistered") {
        return Error(fmt::format("unknown state for feature {}/{}", ns, feature));
      }
      reg = true;
    }
    if (reg) {
      auto r = features->Register(ctx, ns, feature);
      if (!r) return r.error().Wrap(fmt::format("failed to register feature {}/{}", ns, feature));
    }
    return false;
  }

  Result<networking::Peering> FindPeering(const Context&,
                                          const networking::ClusterNetwork& network) {
    // Peerings come from the kube client only. A provider started with just a network has none,
    // and creating a private cluster then fails here.
    if (cc_ == nullptr) return Error("no peering found");
    auto list = cc_->List(GvkOf(networking::Peering::kInfo), "");
    if (!list) {
      BaseLogger().WithError(list.error()).Error("failed to retrieve the list of peerings");
      return list.error();
    }
    for (const auto& item : list->value("items", Json::array())) {
      TQ_ASSIGN_OR_RETURN(auto peer,
                          FromUnstructured<networking::Peering>(kube::Unstructured(item)));
      const auto& ref = peer.spec.network_ref;
      if (!ref.kind.empty() && ref.kind != "ClusterNetwork") continue;
      if (ref.namespace_ == network.GetNamespace() || ref.name == network.GetName()) return peer;
    }
    return Error("no peering found");
  }

  azureutil::azureManager manager_;
  azureutil::Session session_;
  compute::Cluster* cluster_ = nullptr;
  kube::Client* cc_ = nullptr;
  std::unique_ptr<azureclient::ManagedCluster> clusters_;
  // Null if no network was given or the provider is read-only; the shared lookup then has the kube
  // client and the cluster to go by.
  networking::ClusterNetwork* network_ = nullptr;
  std::unique_ptr<clusterproviders::NodePools> pools_;
};

// Hands over to the checks shared by the providers. For an update the new cluster must be valid by
// itself before its differences from the old one are judged.
class AksValidator : public clusterproviders::Validator {
 public:
  bool IsInstanceTypeValid(const Context&, std::string_view) override { return true; }
  Result<void> IsUpdatable(const Context& ctx, kube::Client*, const compute::Cluster& old_cluster,
                           const compute::Cluster& new_cluster) override {
    TQ_TRY(IsValid(ctx, new_cluster));
    return clusterproviders::IsUpdatable(old_cluster, new_cluster);
  }
  Result<void> IsValid(const Context&, const compute::Cluster& cluster) override {
    return clusterproviders::IsValidCluster(cluster);
  }
};

}  // namespace

// Matches by exact spelling. Other states, "Updating" among them, and the empty text of a missing
// field become Unknown.
std::string MapProvisioningState(std::string_view s) {
  if (s == "Succeeded") return "Succeeded";
  if (s == "Creating") return "Provisioning";
  if (s == "Deleting") return "Deleting";
  if (s == "Failed") return "Failed";
  return "Unknown";
}

// A wanted patch of 0 stands for any patch: "1.24.0" equals a running "1.24.9" but not "1.25.0".
// Another patch asks for exactly that text, so "1.24.9" against "1.24.10" is a difference. The
// running version is parsed only in the first case, so only there can it cause an error.
Result<bool> IsEqualWithPatch(std::string_view wanted, std::string_view running) {
  auto w = semver::Parse(wanted);
  if (!w) return w.error().Wrap("trying to parse the kubernetes version");
  if (w->patch != 0) return wanted == running;
  auto a = semver::Parse(wanted);
  if (!a) return a.error().Wrap("trying to parse version1");
  auto b = semver::Parse(running);
  if (!b) return b.error().Wrap("trying to parse version2");
  return a->major == b->major && a->minor == b->minor;
}

std::unique_ptr<clusterproviders::Provider> NewProvider() {
  return std::make_unique<AksProvider>();
}
std::unique_ptr<clusterproviders::Validator> NewValidator() {
  return std::make_unique<AksValidator>();
}

}  // namespace tq::server::cloudinfra::clusters::providers::aks
