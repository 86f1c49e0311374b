/*
 * Binds one managed-cluster record, read from Azure once, to an authorizer, and works from it on
 * two sides: identities and role assignments in Azure, objects and a chart inside the cluster.
 * Subscription, node group, location and kubelet identity come from that kept record, while the
 * rest config is asked for anew by each operation that needs one. Ensuring a pod identity settles
 * Azure first, because the in-cluster object carries the resource and client ids; deletion runs
 * the other way round. Installing the chart also needs a version, which comes from a process-wide
 * callback that start-up must have set.
 */
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"

#include <fmt/format.h>

#include <mutex>

#include "lib/kube/status.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/charts/charts.h"
#include "pkg/utils/charts/thirdparty.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/random/random.h"

namespace tq::server::cloudinfra::clusters::providers::akshelpers {
namespace {

namespace azureclient = ::tq::utils::azureclient;
namespace azureutil = ::tq::utils::cloud::azure;
namespace kubeutil = ::tq::utils::kubernetes;
using azureclient::Str;

constexpr std::string_view kPodIdentityGroupVersion = "aadpodidentity.k8s.io/v1";
// Built-in roles the pod-identity components need on the node group.
constexpr std::string_view kManagedIdentityOperator = "f1a07417-d97a-45cb-824c-7a7467783830";
constexpr std::string_view kVirtualMachineContributor = "9980e02c-c2be-4d73-94e8-173b1dc7cf3c";

// Built on first use, like Sources() below, so a call made during another file's static
// initialisation still finds a constructed mutex.
std::mutex& SourcesMutex() {
  static std::mutex m;
  return m;
}
// Read or written only with SourcesMutex() held. It starts as an empty function, which
// AADPodIdentityVersion reports as an error.
PackageSources& Sources() {
  static PackageSources s;
  return s;
}

// The version of the last package whose Helm source is aad-pod-identity.
Result<std::string> AADPodIdentityVersion() {
  // The callback is copied under the lock but run after its release, so a slow one does not hold
  // up SetPackageSources and one that calls SetPackageSources does not deadlock.
  PackageSources sources;
  {
    std::lock_guard lock(SourcesMutex());
    sources = Sources();
  }
  if (!sources) {
    return Error("unable to get package defaults: no package definitions were handed in");
  }
  auto list = sources();
  if (!list) return list.error().Wrap("unable to get package defaults");
  std::string version;
  // No early exit: a later match overwrites an earlier one. The choice goes by position, not by
  // comparing versions, so 4.1.16 followed by 4.1.17 gives 4.1.17, and the reverse order gives
  // 4.1.16.
  for (const auto& [name, v] : *list) {
    if (name == "aad-pod-identity") version = v;
  }
  if (version.empty()) return Error("unable to determine version of aad-pod-identity to install");
  return version;
}

// Sets only what identifies an object: group version, kind, name and namespace. That is enough to
// delete by; callers add annotations and spec.
kube::Unstructured PodIdentityObject(std::string_view kind, std::string_view name,
                                     std::string_view ns) {
  kube::Unstructured u;
  u.SetAPIVersion(std::string(kPodIdentityGroupVersion));
  u.SetKind(std::string(kind));
  u.SetName(std::string(name));
  u.SetNamespace(std::string(ns));
  return u;
}

// The record is not fetched again, so later changes to the cluster in Azure are seen only by a new
// client. Calls write res_id_ and cfg_ without a lock, so threads sharing a client must take
// turns.
class aksClient : public AKSClientInterface {
 public:
  aksClient(Authorizer auth, Json aks) : auth_(std::move(auth)), aks_(std::move(aks)) {}

  const Json& AKSResource() const override { return aks_; }

  std::string Subscription() override {
    // An id that does not parse gives an empty string, since the return type has no room for an
    // error.
    auto id = getResID();
    return id ? id->Subscription : "";
  }
  std::string ResourceGroup() override {
    auto id = getResID();
    return id ? id->Resourcegroup : "";
  }

  Result<bool> IsAzureIdentityInstalled(const Context& ctx) override {
    TQ_ASSIGN_OR_RETURN(auto client, getRunTimeClient(ctx));
    // The custom resource definition stands for the installation; whether the component's pods run
    // is not looked at. Definitions are cluster-scoped, hence the empty namespace.
    auto crd = client->Get({"apiextensions.k8s.io", "v1", "CustomResourceDefinition"}, "",
                           "azureidentities.aadpodidentity.k8s.io");
    if (crd) return true;
    // Only a not-found answer means "not installed". Other failures, such as a refused request, go
    // back as errors so that an unreachable cluster is not taken for one without pod identity.
    if (kube::IsNotFound(crd.error())) return false;
    return crd.error();
  }

  // Lists the kubelet identity's assignments once, then creates those of the two roles that the
  // list lacks, so a repeated call adds nothing already listed.
  Result<void> EnsureRolesForAAD(const Context& ctx) override {
    std::string sub = Subscription();
    // With subscription "sub-1" and node group "MC_rg" the scope is
    // "/subscriptions/sub-1/resourcegroups/MC_rg".
    std::string scope =
        fmt::format("/subscriptions/{}/resourcegroups/{}", sub, NodeResourceGroup());
    TQ_ASSIGN_OR_RETURN(std::string kubelet, getKubeletidentity());
    auto ra = azureclient::authorization::NewRoleAssignmentsClient(sub, auth_);
    auto page = ra->ListForScope(
        ctx, scope, fmt::format("principalId eq '{}'", azureclient::ODataQuote(kubelet)));
    if (!page) return page.error().Wrap("failed to list role assignments");
    for (std::string_view role : {kManagedIdentityOperator, kVirtualMachineContributor}) {
      std::string def_id = fmt::format("/subscriptions/{}{}{}", sub,
                                       "/providers/Microsoft.Authorization/roleDefinitions/", role);
      bool held = false;
      // An answer without a "value" array counts as no role held. Both roles are then attempted,
      // and the RoleAssignmentExists case below absorbs those that were there already.
      if (page->is_object() && page->contains("value") && (*page)["value"].is_array()) {
        for (const Json& a : (*page)["value"]) {
          std::string have = Str(a, "properties", "roleDefinitionId");
          if (!have.empty() && azureutil::SameRoleDefinition(have, def_id)) held = true;
        }
      }
      if (held) continue;
      // Each assignment gets a fresh name, so a duplicate does not show as a name clash; Azure
      // reports it as RoleAssignmentExists instead.
      auto name = ::tq::utils::random::RandomUUID();
      if (!name) return name.error().Wrap("failed to generate random UUID");
      auto created = ra->Create(ctx, scope, *name, def_id, kubelet);
      // Another caller may assign the role between the list and this create. The goal is met then,
      // so that one error counts as success.
      if (!created && created.error().Text().find("RoleAssignmentExists") == std::string::npos) {
        return created.error().Wrap(fmt::format("failed to assign {} role", role));
      }
    }
    return Ok();
  }

  Result<void> InstallAADPodIdentity(const Context& ctx, bool grant, bool keep_open) override {
    // Roles come before the chart, so a failed grant returns with the cluster still untouched.
    if (grant) TQ_TRY(EnsureRolesForAAD(ctx));
    TQ_ASSIGN_OR_RETURN(kube::RestConfig cfg, getRestConfig(ctx));
    TQ_ASSIGN_OR_RETURN(std::string version, AADPodIdentityVersion());
    TQ_ASSIGN_OR_RETURN(charts::ChartData chart, GetAADPodIdentityChart(ctx, version, keep_open));
    // Copied out because the next statement moves the chart away and still needs its namespace for
    // the client getter.
    std::string ns = chart.Namespace;
    charts::deploy d(std::move(chart),
                     charts::NewRESTClientGetter(ns, std::make_shared<kube::RestConfig>(cfg)));
    charts::DeployOptions o;
    o.create_namespace = true;
    o.dry_run = false;
    // Does not wait for the workloads, so success does not mean that the pods are ready.
    o.wait = false;
    o.timeout = charts::kDefaultTimeout;
    o.history_limit = 20;
    return d.InstallOrUpgrade(ctx, o);
  }

  // Goes through three stages: the managed identity, its role, then the two cluster objects. An
  // error stops it where it is, and finished stages are not rolled back.
  Result<MSI> EnsureAzureIdentityForPod(const Context& ctx,
                                        const AKSPodIdentityParams& in) override {
    // Fills the unset optionals, which makes the dereferences of SubscriptionID and
    // ResourceGroupName below valid.
    AKSPodIdentityParams p = initAzureIdentityParams(in);
    auto ids = azureclient::NewUserAssignedIdentitiesClient(*p.SubscriptionID, auth_);
    auto identity = ids->Get(ctx, *p.ResourceGroupName, p.IdentityName);
    // A 404 is let through only when creating is allowed. Past this check, a failed `identity`
    // therefore means "missing, to be created": a 403 returns here in both modes, a 404 only with
    // AssociateOnly.
    if (!identity && (p.AssociateOnly || ::tq::azure::StatusOf(identity.error()) != 404)) {
      return identity.error().Wrap(
          fmt::format("failed to create user-assigned identity {:?}", p.IdentityName));
    }
    // Turns false only for another owner's identity taken over with UseExisting, and then keeps
    // the role step from running.
    bool own = true;
    if (!p.AssociateOnly) {
      // Ownership is told by the owner's tag, so without an owner nothing could be compared or
      // written.
      if (p.Owner.empty()) {
        return Errorf("user-assigned identity {:?}: no owner given", p.IdentityName);
      }
      const azureutil::OwnerRule rule{p.Owner, *p.SubscriptionID, p.IdentityName, p.AcceptOwner};
      // Stays null when there is nothing to write: the identity already carries the owner, or it
      // is another's and used as it is.
      Json wanted;
      if (!identity) {
        wanted = Json{{"location", p.Location.value_or("")},
                      {"tags", azureutil::OwnedTags(Json::object(), p.Owner)}};
      } else if (azureutil::Decide(rule, *identity) == azureutil::Ownership::kForeign) {
        if (!p.UseExisting) {
          return Errorf(
              "user-assigned identity {:?} exists and was not made by {}; refusing to change it",
              p.IdentityName, p.Owner);
        }
        // Used without a tag or a role; only the cluster objects will point at it.
        own = false;
      } else if (!azureutil::CarriesOwner(*identity, p.Owner)) {
        // An earlier version's, under the exact name: it gets its owner.
        wanted =
            Json{{"location", Str(*identity, "location")},
                 {"tags", azureutil::OwnedTags(identity->value("tags", Json::object()), p.Owner)}};
      }
      // The answer to the write replaces the one to the read, so a new identity's ids come from
      // here.
      if (!wanted.is_null()) {
        identity = ids->CreateOrUpdate(ctx, *p.ResourceGroupName, p.IdentityName, wanted);
      }
    }
    if (!identity) {
      return identity.error().Wrap(
          fmt::format("failed to create user-assigned identity {:?}", p.IdentityName));
    }
    MSI msi{Str(*identity, "id"), Str(*identity, "properties", "principalId"),
            Str(*identity, "properties", "clientId"), Str(*identity, "name")};
    // GetAzureIdentityObject leaves out empty ids, so going on would write an object with a
    // partial spec or none.
    if (msi.ID.empty() || msi.ClientID.empty()) {
      return Errorf(
          "failed to create user-assigned identity {:?}: the answer has no id or client id",
          p.IdentityName);
    }
    if (!p.AssociateOnly && own && p.RoleDefinition) {
      azureutil::roleAndAssigmnet req{*p.SubscriptionID, p.IdentityName,    msi.PrincipalID,
                                      p.RoleScopes,      *p.RoleDefinition, p.Owner};
      TQ_TRY(azureutil::azureManager{}.EnsureAzureRole(ctx, auth_, req));
    }
    TQ_TRY(createOrUpdateAzureIdentity(ctx, p, msi));
    return msi;
  }

  // Removes the binding first, then the AzureIdentity it names, then the managed identity, so no
  // cluster object is left pointing at something already gone. An error on the cluster side
  // returns before Azure is changed.
  Result<azureutil::Removal> DeleteAzureIdentityForPod(const Context& ctx,
                                                       const AKSPodIdentityParams& in) override {
    AKSPodIdentityParams p = initAzureIdentityParams(in);
    TQ_ASSIGN_OR_RETURN(auto client, getRunTimeClient(ctx));
    // The selector is left empty because deletion needs only kind, name and namespace.
    auto binding = GetAzureIdentityBindingObject(p.IdentityName, p.PodNamespace, "");
    if (!binding) return binding.error();
    if (auto d = kubeutil::DeleteIfExistsWithResult(*client, *binding); !d) {
      return d.error().Wrap(
          fmt::format("failed to delete AzureIdentityBinding {:?}", p.IdentityName + "-binding"));
    }
    auto identity = GetAzureIdentityObject(p.IdentityName, p.PodNamespace, "", "");
    if (!identity) return identity.error();
    if (auto d = kubeutil::DeleteIfExistsWithResult(*client, *identity); !d) {
      return d.error().Wrap(fmt::format("failed to delete AzureIdentity {:?}", p.IdentityName));
    }
    return azureutil::azureManager{}.DeleteAzureIdentity(ctx, auth_, p);
  }

 private:
  // The group that holds the cluster's nodes, not the cluster's own from ResourceGroup(): "MC_rg"
  // against "rg" in the tests.
  std::string NodeResourceGroup() const { return Str(aks_, "properties", "nodeResourceGroup"); }

  // Only a successful parse is kept; a failed one is tried again on the next call.
  Result<azureutil::ResID> getResID() {
    if (res_id_) return *res_id_;
    auto id = azureutil::getResID(aks_);
    if (id) res_id_ = *id;
    return id;
  }

  Result<std::string> getKubeletidentity() const {
    const Json* profile = nullptr;
    // Each level is checked before it is indexed, because operator[] on a const Json with a
    // missing key is undefined behaviour.
    if (aks_.contains("properties") && aks_["properties"].is_object() &&
        aks_["properties"].contains("identityProfile") &&
        aks_["properties"]["identityProfile"].is_object()) {
      profile = &aks_["properties"]["identityProfile"];
    }
    if (!profile || !profile->contains("kubeletidentity")) {
      return Error("no identity profile for kubeletidentity");
    }
    std::string id = Str((*profile)["kubeletidentity"], "objectId");
    // An empty principal would filter nothing and assign to no one.
    if (id.empty()) return Error("the kubelet identity has no object id");
    return id;
  }

  // Values the caller set win, even empty ones. The group defaults to the node group, so ensure
  // and delete look in the same place when given the same parameters.
  AKSPodIdentityParams initAzureIdentityParams(const AKSPodIdentityParams& in) {
    AKSPodIdentityParams p = in;
    if (!p.SubscriptionID) p.SubscriptionID = Subscription();
    if (!p.ResourceGroupName) p.ResourceGroupName = NodeResourceGroup();
    if (!p.Location) p.Location = Str(aks_, "location");
    return p;
  }

  Result<kube::RestConfig> getRestConfig(const Context& ctx) {
    TQ_ASSIGN_OR_RETURN(cfg_,
                        azureutil::azureManager{}.GetRestConfigFromAKSCluster(ctx, auth_, aks_));
    return cfg_;
  }

  Result<std::unique_ptr<kubeutil::Client>> getRunTimeClient(const Context& ctx) {
    TQ_ASSIGN_OR_RETURN(kube::RestConfig cfg, getRestConfig(ctx));
    return kubeutil::NewRuntimeClient(cfg);
  }

  // The identity is written before the binding that names it. If the binding fails, the identity
  // stays.
  Result<void> createOrUpdateAzureIdentity(const Context& ctx, const AKSPodIdentityParams& p,
                                           const MSI& msi) {
    TQ_ASSIGN_OR_RETURN(auto client, getRunTimeClient(ctx));
    auto identity = GetAzureIdentityObject(p.IdentityName, p.PodNamespace, msi.ID, msi.ClientID);
    if (!identity) {
      return identity.error().Wrap(
          fmt::format("failed to prepare AzureIdentity object {:?}", p.IdentityName));
    }
    TQ_TRY(kubeutil::CreateOrUpdate(*client, *identity));
    auto binding = GetAzureIdentityBindingObject(p.IdentityName, p.PodNamespace, p.PodSelector);
    if (!binding) {
      return binding.error().Wrap(
          fmt::format("failed to prepare AzureIdentityBinding object {:?}", p.IdentityName));
    }
    TQ_TRY(kubeutil::CreateOrUpdate(*client, *binding));
    return Ok();
  }

  Authorizer auth_;
  Json aks_;
  kube::RestConfig cfg_;
  std::optional<azureutil::ResID> res_id_;
};

}  // namespace

// Replaces the earlier callback; nullptr clears it. A version lookup already under way goes on
// with its own copy.
void SetPackageSources(PackageSources sources) {
  std::lock_guard lock(SourcesMutex());
  Sources() = std::move(sources);
}

Result<charts::ChartData> GetAADPodIdentityChart(const Context& ctx, std::string_view version,
                                                 bool keep_instance_metadata_open) {
  TQ_ASSIGN_OR_RETURN(
      auto files, charts::FetchThirdPartyChart(ctx, {"aad-pod-identity", std::string(version)}));
  charts::ChartData out;
  out.Data = std::move(files);
  // Release name and namespace are fixed, so a second install finds the first release and upgrades
  // it.
  out.ReleaseName = "aad-pod-identity";
  out.Namespace = "kube-system";
  // The last value is the inverse of the parameter: keeping instance metadata open sets
  // blockInstanceMetadata to false.
  out.Values = Json{{"forceNamespaced", true},
                    {"enableScaleFeatures", true},
                    {"metadataHeaderRequired", true},
                    {"blockInstanceMetadata", !keep_instance_metadata_open}};
  return out;
}

Result<std::unique_ptr<AKSClientInterface>> NewAKSClientFromName(const Context& ctx,
                                                                 Authorizer auth,
                                                                 std::string_view subscription_id,
                                                                 std::string_view group,
                                                                 std::string_view name) {
  // `auth` is passed on without a move here, since the client built at the end still takes it
  // over.
  auto clusters = azureclient::NewManagedClusterClient(subscription_id, auth);
  auto aks = clusters->Get(ctx, group, name);
  if (!aks) return aks.error().Wrap("failed to get AKS cluster");
  if (!aks->is_object()) return Error("failed to get AKS cluster: the answer is not a record");
  return std::unique_ptr<AKSClientInterface>(new aksClient(std::move(auth), std::move(*aks)));
}

Result<std::unique_ptr<AKSClientInterface>> NewAKSClientFromID(const Context& ctx, Authorizer auth,
                                                               std::string_view id) {
  // The names passed on are views into `r`, which lives until the call returns.
  TQ_ASSIGN_OR_RETURN(azureutil::ResID r, azureutil::NewResID(id));
  return NewAKSClientFromName(ctx, std::move(auth), r.Subscription, r.Resourcegroup, r.Name);
}

Result<kube::Unstructured> GetAzureIdentityObject(std::string_view name, std::string_view ns,
                                                  std::string_view resource_id,
                                                  std::string_view client_id) {
  kube::Unstructured u = PodIdentityObject("AzureIdentity", name, ns);
  u.Object()["metadata"]["annotations"] = Json{{"aadpodidentity.k8s.io/Behavior", "namespaced"}};
  // One id is enough for a spec, and an empty one is left out: client id "cid" alone gives type
  // and clientID but no resourceID.
  if (!resource_id.empty() || !client_id.empty()) {
    Json spec{{"type", 0}};
    if (!resource_id.empty()) spec["resourceID"] = resource_id;
    if (!client_id.empty()) spec["clientID"] = client_id;
    u.Object()["spec"] = std::move(spec);
  }
  return u;
}

Result<kube::Unstructured> GetAzureIdentityBindingObject(std::string_view name, std::string_view ns,
                                                         std::string_view selector) {
  kube::Unstructured u =
      PodIdentityObject("AzureIdentityBinding", fmt::format("{}-binding", name), ns);
  // The spec refers to the identity by its plain name; only the binding's own name has the suffix,
  // as in "tq-id-binding" for "tq-id".
  if (!selector.empty()) {
    u.Object()["spec"] = Json{{"azureIdentity", name}, {"selector", selector}};
  }
  return u;
}

}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
