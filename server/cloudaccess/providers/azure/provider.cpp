/*
 * Turns stored Azure credentials into sessions and uses those sessions to give cluster workloads a
 * managed identity with the roles they need. PrepareProviderSession picks a credential and
 * GetSessionFromCred builds authorizers from it; WorkloadSession gets a ClusterManager session
 * back through cloud_access_, so Initialise must have run first. EnsureWorkloadIdentity then
 * creates the identity, WorkloadRoleAssignments lists its roles, and RoleAssignment::Reconcile
 * makes each one, asking for a requeue while Azure catches up. The validation methods collect
 * field errors, and the role catalogue is joined with its permission documents on request.
 */
#include "server/cloudaccess/providers/azure/provider.h"

#include <fmt/format.h>

#include <set>

#include "lib/azure/client.h"
#include "lib/azure/environment.h"
#include "lib/azure/token.h"
#include "lib/base/log.h"
#include "lib/base/strings.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/log.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/random/random.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/azure/assets/role_definitions.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/akshelpers/resource_groups.h"

namespace tq::server::cloudaccess::providers::azure {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

namespace {

namespace core = ::tq::apis::core::v1alpha1;
namespace authz = ::tq::utils::azureclient::authorization;
using common::CloudAccessRoleInfo;
namespace vt = ::tq::apiserver::types;

// One shared row per role. The second argument is the key that GetDefinitionForRole matches, with
// DNSZoneEditor as the one key that has no document there; a changed spelling on one side would
// leave the row without permissions. The rows hold no documents themselves, since SupportedRoles
// adds them to its copies.
struct Catalogue {
  CloudAccessRoleInfo cluster_manager =
      RoleRow("Cluster Manager", "ClusterManager", "Create and manage AKS Kubernetes clusters",
              {common::kFeatureProvisioning});
  CloudAccessRoleInfo network_manager =
      RoleRow("Network Manager", "NetworkManager", "Create and manage VNets for AKS clusters",
              {common::kFeatureProvisioning});
  CloudAccessRoleInfo dns_zone_manager =
      RoleRow("DNS Zone Manager", "DNSZoneManager",
              "Create and manage Azure DNS Zones for automated DNS management",
              {common::kFeatureProvisioning, common::kFeatureDNSZoneManagement});
  CloudAccessRoleInfo dns_zone_editor =
      RoleRow("DNS Zone Editor", "DNSZoneEditor",
              "Create and manage entries in Azure DNS Zones for workspace workloads", {});
  CloudAccessRoleInfo cost_audit =
      RoleRow("Cost Audit", "CostsManager",
              "Creates and manages cost reporting for Azure subscriptions in your tenant",
              {common::kFeatureCostsAudit});
  CloudAccessRoleInfo cost_estimates = RoleRow(
      "Cost Estimates", "CloudInfo", "Retrieve pricing information for Azure cloud resources",
      {common::kFeatureCostsEstimates});
  CloudAccessRoleInfo minimum_access =
      RoleRow("Minimum Access", "None", "Obtain current Subscription and Tenant information",
              {common::kFeatureAccountAutomation, common::kFeatureAccountAdministration,
               common::kFeatureProvisioning, common::kFeatureDNSZoneManagement,
               common::kFeatureCostsAudit, common::kFeatureCostsEstimates},
              false);
  CloudAccessRoleInfo subscription_manager =
      RoleRow("Subscription Manager", "AccountManager",
              "Control IAM and service enablement in this subscription",
              {common::kFeatureAccountAdministration});
  CloudAccessRoleInfo subscription_automation =
      RoleRow("Subscription Automation", "AccountFactory",
              "Create and manage Azure Subscriptions on behalf of users",
              {common::kFeatureAccountAutomation});
};

// Built on the first call, which C++ makes thread-safe for a local static. The object is never
// deleted, so it can still be read while other statics are being destroyed at exit.
const Catalogue& TheCatalogue() {
  static const Catalogue* c = new Catalogue();
  return *c;
}

// An absent key and a key with an empty value both give an empty string, so callers cannot tell
// the two apart.
std::string Get(const CredentialMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The cast matters because isxdigit has undefined behaviour for negative values, which a plain
// char can hold for non-ASCII bytes.
bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// 8-4-4-4-12 hexadecimal digits.
bool IsDefinitionGUID(std::string_view s) {
  // 32 digits and 4 dashes make 36 characters. The dashes sit at 8, then 8+1+4 = 13, 18 and 23,
  // which leaves 12 digits from 24 to 35. Unlike ValidGUID the layout is strict, because Reconcile
  // takes text that fails here as a role name.
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !IsHex(s[i])) return false;
  }
  return true;
}

// Gives 0 for an error that did not come from the service as a ServiceError, so a comparison with
// a real HTTP status such as 404 simply fails.
int StatusOf(const Error& e) {
  const auto* se = As<::tq::azure::ServiceError>(e);
  return se == nullptr ? 0 : se->status;
}

// A DNS zone id: subscription, resource group and zone name.
struct ZoneID {
  std::string subscription, group;
};
// The leading "/" makes the first part empty. For example
// "/subscriptions/S/resourceGroups/G/providers/Microsoft.Network/dnszones/example.com" splits into
// 9 parts, with S at 2, G at 4 and the zone name at 8. Other shapes give nullopt rather than an
// error, and the caller decides what that means.
std::optional<ZoneID> ParseZoneID(std::string_view id) {
  auto parts = strings::Split(id, "/");
  // "", subscriptions, S, resourceGroups, G, providers, Microsoft.Network, dnszones, NAME
  if (parts.size() != 9 || !parts[0].empty()) return std::nullopt;
  // Azure resource ids are case-insensitive, so "dnsZones" and "dnszones" must both match.
  auto eq = [](const std::string& a, std::string_view b) {
    return strings::ToLower(a) == strings::ToLower(b);
  };
  if (!eq(parts[1], "subscriptions") || !eq(parts[3], "resourceGroups") ||
      !eq(parts[5], "providers") || !eq(parts[6], "Microsoft.Network") ||
      !eq(parts[7], "dnszones")) {
    return std::nullopt;
  }
  // These are the variable parts: subscription, group and zone name. An empty one would still pass
  // the count check, as in "/subscriptions//resourceGroups/...", and would lead to a scope that
  // names nothing.
  for (size_t i : {2u, 4u, 8u}) {
    if (parts[i].empty()) return std::nullopt;
  }
  return ZoneID{parts[2], parts[4]};
}

}  // namespace

// The registered provider has no CloudAccess yet. Until Initialise supplies one, the methods that
// need it return a "not initialised" error.
void Register() { RegisterCloudAccessProvider(std::make_shared<AzureProvider>()); }

bool ValidGUID(std::string_view s) {
  int digits = 0;
  // Dashes are skipped wherever they stand, so 32 bare hex digits pass as well as the usual dashed
  // form. Empty text or dashes alone end with 0 digits and fail.
  for (char c : s) {
    if (c == '-') continue;
    if (!IsHex(c)) return false;
    ++digits;
  }
  return digits == 32;
}

// A role outside the list gives an empty map, not an error. A listed role without its embedded
// JSON document is treated as fatal, so a new name here needs its asset in the same build.
std::map<std::string, std::string> GetDefinitionForRole(std::string_view role) {
  std::map<std::string, std::string> m;
  for (std::string_view r : {"AccountManager", "NetworkManager", "ClusterManager", "DNSZoneManager",
                             "AccountFactory", "CloudInfo", "CostsManager", "None"}) {
    if (r != role) continue;
    auto text = assets::RoleDefinition(fmt::format("{}.json", role));
    if (!text) BaseLogger().Fatalf("embedded asset does not exist {} - file does not exist", role);
    m[std::string(role)] = std::string(*text);
  }
  // This role carries two documents, so callers must be ready for more than one entry, and for a
  // key that is not the role's own name.
  if (role == "AccountFactory") {
    m["AccountFactoryMSI"] = std::string(*assets::RoleDefinition("AccountFactoryMSI.json"));
  }
  return m;
}

// The role allows a single read action, and its one assignable scope ties it to the given
// subscription: for id "S" that is "/subscriptions/S".
json::Value GetTessaryCredentialRoleDefinition(std::string_view subscription_id,
                                               std::string_view role_name) {
  return {
      {"roleName", role_name},
      {"description", "Minimal Tessary permissions"},
      {"permissions",
       json::Value::array({{{"actions", {"Microsoft.Resources/subscriptions/resources/read"}}}})},
      {"assignableScopes", {fmt::format("/subscriptions/{}", subscription_id)}}};
}

// Two roles have fixed selectors and ignore the provider details; the Terraform executor and
// "none" roles must bring their own. ValidateWorkloadIdentity shows this error text to the user as
// the field message, so the wording matters.
Result<std::string> GetPodSelector(const ca::WorkloadIdentity& wi) {
  const std::string& role = wi.spec.role;
  if (role == ca::kRoleCertManager) return std::string("cert-manager");
  if (role == ca::kRoleExternalDNS) return std::string("external-dns");
  if (role == ca::kRoleTerraformExecutor || role == ca::kRoleNone) {
    const auto& d = wi.spec.provider_details;
    if (!d || !d->azure || d->azure->pod_selector.empty()) {
      return Errorf(
          "require .ProviderDetails.Azure.PodSelector specified for workload identity "
          "role {}",
          role);
    }
    return d->azure->pod_selector;
  }
  return Errorf("no selectors defined for the role \"{}\"", role);
}

std::string GetCloudRoleName(const ca::CloudAccountOrOrg& account,
                             const common::CloudAccessRole& role, std::string_view suffix) {
  // A name already recorded on the account must win, because the role may exist in the cloud under
  // it and a newly computed name would point elsewhere.
  std::string recorded = ca::GetRoleCloudResourceName(&account, role);
  if (!recorded.empty()) return recorded;
  const auto& meta = account.AsObject().metadata;
  std::string ws = core::ToWorkspace(meta.namespace_);
  // Accounts without a namespace or in the admin workspace leave the workspace out. With account
  // "prod", role "ClusterManager" and suffix "x1" the result is "tq-prod-clustermanager-x1", while
  // workspace "dev" gives "tq-dev-prod-clustermanager-x1".
  if (meta.namespace_.empty() || ws == "admin") {
    return strings::ToLower(fmt::format("tq-{}-{}-{}", meta.name, std::string(role), suffix));
  }
  return strings::ToLower(fmt::format("tq-{}-{}-{}-{}", ws, meta.name, std::string(role), suffix));
}

// SubscriptionID is left unset here; PrepareProviderSession fills it in when it has an account
// config.
Result<azureutil::Session> GetSessionFromCred(const ca::CloudIdentity& identity,
                                              const CredentialMap& secret,
                                              const std::vector<std::string>& extra_resources) {
  azureutil::Session s;
  TQ_ASSIGN_OR_RETURN(auto env, ::tq::azure::EnvironmentFromSettings());
  // The implicit branch reads neither the secret nor extra_resources, so such a session has only
  // the Resource Manager authorizer and an empty AuthByResource.
  if (identity.spec.implicit_identity) {
    if (identity.spec.implicit_identity_id.empty()) {
      return Error(
          "a valid client ID in the ImplicitIdentityID field is expected for Azure when "
          "using implicit identity");
    }
    s.ClientID = identity.spec.implicit_identity_id;
    s.Auth = std::make_shared<::tq::azure::Authorizer>(
        ::tq::azure::NewManagedIdentitySource(env.resource_manager_endpoint, s.ClientID));
    return s;
  }
  // Keys absent from the secret become empty strings and are not rejected at this point, so a bad
  // credential shows up when a token is requested.
  std::string tenant = Get(secret, "tenant_id");
  s.ClientID = Get(secret, "client_id");
  std::string client_secret = Get(secret, "client_secret");
  ::tq::azure::OAuthConfig oauth{env.active_directory_endpoint, tenant, nullptr};
  // Each resource gets its own authorizer because the token is requested for one resource. The
  // lambda reads s.ClientID by reference, so that field must be set before the first call.
  auto make = [&](std::string resource) {
    return std::make_shared<::tq::azure::Authorizer>(
        ::tq::azure::NewClientSecretSource(oauth, s.ClientID, client_secret, std::move(resource)));
  };
  s.Auth = make(env.resource_manager_endpoint);
  for (const auto& r : extra_resources) s.AuthByResource[r] = make(r);
  return s;
}

// First resolves the role to a full definition id, then looks for an assignment of that id to the
// principal, and creates one only if none is found. Running it again after success therefore
// changes nothing.
Result<common::ReconcileResult> RoleAssignment::Reconcile(const Context& ctx) const {
  std::string definition;
  // A GUID is enough to build the definition id without a request. A name has to be looked up at
  // the scope.
  if (IsDefinitionGUID(role)) {
    definition =
        fmt::format("/subscriptions/{}/providers/Microsoft.Authorization/roleDefinitions/{}",
                    subscription_id, role);
  } else {
    auto defs = authz::NewRoleDefinitionsClient(subscription_id, authorizer)
                    ->List(ctx, scope, fmt::format("roleName eq '{}'", role));
    if (!defs) {
      // The scope may be a resource group or zone that is still being created, so a 404 asks for
      // another run instead of failing.
      if (StatusOf(defs.error()) == 404) {
        common::Log(ctx).Debugf("scope {} does not exist, waiting", scope);
        return common::ReconcileResult{false, std::chrono::seconds(10)};
      }
      return Wrapf(defs.error(), "failed to list role definitions");
    }
    // Waiting does not make an unknown role name valid, so the error carries CriticalError to set
    // it apart from failures worth retrying.
    if (defs->empty()) {
      return Error::WithPayload(fmt::format("role {} is invalid for scope {}", role, scope),
                                CriticalError{});
    }
    // Role names are not a unique key in this lookup, and picking one of several could grant the
    // wrong permissions. A GUID avoids the lookup altogether.
    if (defs->size() > 1) {
      return Error::WithPayload(
          fmt::format("multiple roles found for \"{}\", please use GUID name instead", role),
          CriticalError{});
    }
    definition = (*defs)[0].value("id", "");
  }
  auto assignments = authz::NewRoleAssignmentsClient(subscription_id, authorizer);
  auto listed =
      assignments->ListForScope(ctx, scope, fmt::format("principalId eq '{}'", principal_id));
  if (!listed) return Wrapf(listed.error(), "failed to list role assignments");
  for (const auto& a : listed->value("value", json::Value::array())) {
    // Accepts entries with their fields nested under "properties" as well as entries that hold
    // them directly.
    const auto& props = a.contains("properties") ? a["properties"] : a;
    // Compared in lower case because the service may return the id in a different case from the
    // one built above; an exact comparison could miss the existing assignment.
    if (strings::ToLower(props.value("roleDefinitionId", "")) == strings::ToLower(definition)) {
      return common::ReconcileResult{};
    }
  }
  // The assignment's own name is a fresh random UUID on each attempt, so it cannot reveal a
  // duplicate. The search above and the RoleAssignmentExists case below do that.
  auto name = utils::random::RandomUUID();
  if (!name) return Wrapf(name.error(), "failed to generate random UUID");
  common::Log(ctx)
      .WithField("id", *name)
      .WithField("roleID", definition)
      .WithField("principalID", principal_id)
      .Debugf("creating role assignment");
  auto made = assignments->Create(ctx, scope, *name, definition, principal_id);
  if (!made) {
    const std::string text = made.error().Text();
    // An identity created moments ago may not have spread through the directory yet, so this is a
    // short wait and not a failure.
    if (text.find("PrincipalNotFound") != std::string::npos) {
      return common::ReconcileResult{false, std::chrono::seconds(2)};
    }
    // Someone else may have created the same assignment after the listing. The wanted state is
    // reached, so it counts as success.
    if (text.find("RoleAssignmentExists") != std::string::npos) return common::ReconcileResult{};
    return Wrapf(made.error(), "failed to assign {} role", role);
  }
  return common::ReconcileResult{};
}

// Only builds the list and makes no requests. Roles without a branch, including "none", end in the
// error at the bottom; EnsureWorkloadIdentity avoids that for identity-only workloads by returning
// before it calls this.
Result<std::vector<RoleAssignment>> WorkloadRoleAssignments(const ca::WorkloadIdentity& wi,
                                                            const ca::CloudAccessConfig& cfg,
                                                            const std::string& infra_group,
                                                            azureutil::Authorizer auth,
                                                            const std::string& principal_id) {
  const std::string& role = wi.spec.role;
  const std::string& sub = cfg.spec.identifier;
  std::vector<RoleAssignment> out;
  auto add = [&](std::string s, std::string g, std::string r, std::string scope) {
    out.push_back({auth, std::move(s), std::move(g), principal_id, std::move(r), std::move(scope)});
  };
  if (role == ca::kRoleCertManager || role == ca::kRoleExternalDNS) {
    // Reader on the cluster's infrastructure group is added even when no zones are given, so the
    // list for these two roles is never empty.
    add(sub, infra_group, "Reader",
        fmt::format("/subscriptions/{}/resourceGroups/{}", sub, infra_group));
    std::set<std::string> readers;
    auto it = wi.spec.role_parameters.find("ZoneIDs");
    if (it != wi.spec.role_parameters.end() && !it->second.empty()) {
      for (const auto& part : strings::Split(it->second, ",")) {
        auto zone = ParseZoneID(part);
        if (!zone) continue;
        // Contributor is limited to the zone itself. Subscription and group come from the zone id
        // and not from the account config, so a zone in another subscription is addressed there.
        add(zone->subscription, zone->group, "Contributor", part);
        std::string reader =
            fmt::format("/subscriptions/{}/resourceGroups/{}", zone->subscription, zone->group);
        // Reader covers the whole group around the zone, so it is added once per group. Two zones
        // in group G give two Contributor entries and one Reader for G, which with the
        // infrastructure Reader makes four.
        if (readers.insert(reader).second) add(zone->subscription, zone->group, "Reader", reader);
      }
    }
    return out;
  }
  if (role == ca::kRoleTerraformExecutor) {
    add(sub, "", "Contributor", fmt::format("/subscriptions/{}", sub));
    return out;
  }
  return Errorf("unsuppported role assignment for {}", role);
}

// The keys tenant_id, client_id and client_secret are the ones GetSessionFromCred looks up, so a
// rename has to be made in both places.
std::vector<common::CloudCredentialField> AzureProvider::CredentialFields() const {
  return {
      {"tenant_id", "Tenant ID", true, false, false,
       "Identifier (GUID) for the tenant in which this Service Principal exists"},
      {"client_id", "Client ID", true, false, false,
       "Client ID (or App ID) GUID of the Service Principal"},
      {"client_secret", "Client Secret", true, true, false,
       "Secret provided when you created the Service Principal"},
  };
}

// Works with the account's ClusterManager role, whatever role the workload itself has. The last
// argument only completes the error message.
Result<azureutil::Session> AzureProvider::WorkloadSession(const Context& ctx,
                                                          const ca::CloudAccessConfig& cfg,
                                                          std::string_view what) {
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  TQ_ASSIGN_OR_RETURN(
      std::any s, cloud_access_->GetProviderSession(ctx, cfg.metadata.namespace_, cfg.metadata.name,
                                                    common::CloudAccessRole("ClusterManager"), {}));
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. It needs
  // exactly azureutil::Session, the type PrepareProviderSession stores.
  const auto* session = std::any_cast<azureutil::Session>(&s);
  if (session == nullptr) return Errorf("invalid session object for azure getting {}", what);
  return *session;
}

namespace {

// Creation and deletion both take their parameters from here, so deletion addresses the identity
// that creation made. A change to how the name is formed would cut existing identities off from
// their deletion.
Result<azureutil::AKSPodIdentityParams> PodIdentity(const ca::WorkloadIdentity& wi,
                                                    const Cluster& cluster,
                                                    const ca::CloudAccessConfig& cfg) {
  const auto& sa = wi.spec.cluster_service_account;
  if (!sa || sa->namespace_.empty()) {
    return Error("workload identity has no cluster service account namespace");
  }
  auto selector = GetPodSelector(wi);
  if (!selector) {
    return Errorf("no pod selector defined for workload identity \"{}\"",
                  std::string(wi.spec.role));
  }
  azureutil::AKSPodIdentityParams p;
  // Namespace "team-a" and name "dns" give "tq-team-a-dns"; with cloud_resource_name "dns1" the
  // result is "tq-dns1".
  p.IdentityName =
      "tq-" + (wi.spec.cloud_resource_name.empty() ? wi.metadata.namespace_ + "-" + wi.metadata.name
                                                   : wi.spec.cloud_resource_name);
  p.PodNamespace = sa->namespace_;
  p.PodSelector = *selector;
  p.SubscriptionID = cfg.spec.identifier;
  p.ResourceGroupName = akshelpers::InfraResourceGroupName(cluster);
  p.Location = cluster.spec.shared.region;
  p.Owner = fmt::format("WorkloadIdentity/{}/{}", wi.metadata.namespace_, wi.metadata.name);
  return p;
}

}  // namespace

// The order is fixed by what each step yields: the session opens the AKS client, the client
// creates the identity, and the identity's principal id is needed for the role assignments.
Result<common::ReconcileResult> AzureProvider::EnsureWorkloadIdentity(
    const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
    const ca::CloudAccessConfig& cfg) {
  TQ_ASSIGN_OR_RETURN(auto session, WorkloadSession(ctx, cfg, "role assignments"));
  auto aks = akshelpers::NewAKSClientFromName(ctx, session.Auth, cfg.spec.identifier,
                                              akshelpers::ResourceGroupName(cluster),
                                              cluster.spec.cloud_resource_name);
  if (!aks) return Wrapf(aks.error(), "unable to get the aks cluster");
  TQ_ASSIGN_OR_RETURN(auto params, PodIdentity(wi, cluster, cfg));
  auto msi = (*aks)->EnsureAzureIdentityForPod(ctx, params);
  if (!msi) {
    return Wrapf(msi.error(), "unable to ensure azure managed identity \"{}\"",
                 params.IdentityName);
  }
  // Recorded before the roles are assigned, so the status names the identity even if a later step
  // fails or has to wait.
  wi.status.identity = params.IdentityName;
  if (wi.spec.identity_only) return common::ReconcileResult{};
  // The dereference relies on PodIdentity having set ResourceGroupName, which it does whenever it
  // succeeds.
  TQ_ASSIGN_OR_RETURN(auto steps, WorkloadRoleAssignments(wi, cfg, *params.ResourceGroupName,
                                                          session.Auth, msi->PrincipalID));
  std::vector<common::EnsureFunc> funcs;
  for (const auto& s : steps) {
    // The assignment is captured by value so that each function owns its data and does not refer
    // to the loop variable.
    funcs.push_back([s](const Context& c) { return s.Reconcile(c); });
  }
  return common::EnsureRunner{}.Run(ctx, funcs);
}

Result<common::ReconcileResult> AzureProvider::EnsureWorkloadIdentityDeleted(
    const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
    const ca::CloudAccessConfig& cfg) {
  TQ_ASSIGN_OR_RETURN(auto session, WorkloadSession(ctx, cfg, "role assignment"));
  auto aks = akshelpers::NewAKSClientFromName(ctx, session.Auth, cfg.spec.identifier,
                                              akshelpers::ResourceGroupName(cluster),
                                              cluster.spec.cloud_resource_name);
  if (!aks) return Wrapf(aks.error(), "unable to get the aks cluster");
  TQ_ASSIGN_OR_RETURN(auto params, PodIdentity(wi, cluster, cfg));
  TQ_ASSIGN_OR_RETURN(auto gone, (*aks)->DeleteAzureIdentityForPod(ctx, params));
  // Text in left is only logged; the deletion still counts as done and is not requeued.
  if (!gone.left.empty()) common::Log(ctx).Info(gone.left);
  return common::ReconcileResult{};
}

// Keeps the case of its parts, unlike GetCloudRoleName. For ClusterManager, a null account gives
// "ClusterManager", stage "prod" gives "azure-prod-ClusterManager", and an account "acct1" without
// a stage gives "acct1-ClusterManager".
std::string AzureProvider::GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                                    const common::CloudAccessRole& role,
                                                    std::string_view) const {
  if (account == nullptr) return std::string(role);
  if (!account->Stage().empty()) {
    return fmt::format("azure-{}-{}", account->Stage(), std::string(role));
  }
  return fmt::format("{}-{}", account->AsObject().metadata.name, std::string(role));
}

std::string AzureProvider::GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                                            const common::CloudAccessRole& role,
                                            std::string_view suffix) const {
  if (account == nullptr)
    return strings::ToLower(fmt::format("tq-{}-{}", std::string(role), suffix));
  // The azure:: qualifier is needed because this method hides the free function of the same name.
  return azure::GetCloudRoleName(*account, role, suffix);
}

// A non-empty provider_role overrides the identity and credentials passed in with ones looked up
// in the account's namespace. Otherwise the caller's own are used, and a null identity is an
// error.
Result<std::any> AzureProvider::PrepareProviderSession(
    const Context& ctx, const ca::CloudAccessConfig* cfg, const ca::CloudIdentity* identity,
    const CredentialMap& creds, std::string_view provider_role, const common::CloudAccessRole& role,
    const common::CloudAccessSessionOpts*) {
  // Declared at function level because identity is later pointed at its contents, which must live
  // until the session has been built.
  std::optional<ca::CloudIdentity> looked_up;
  CredentialMap secret = creds;
  if (!provider_role.empty()) {
    if (cfg == nullptr) return Error("a cloud access config is needed for a provider role");
    if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
    auto found = cloud_access_->GetCredential(ctx, cfg->metadata.namespace_, provider_role);
    if (!found) {
      return Wrapf(found.error(), "unable to get credential for role {}", provider_role);
    }
    looked_up = std::move(*found);
    identity = &*looked_up;
    // A managed identity has no stored secret, so asking for one is skipped.
    if (!identity->spec.implicit_identity) {
      auto s = cloud_access_->GetCredentialSecret(ctx, *identity);
      if (!s) {
        return Wrapf(s.error(), "unable to retrieve secret for credential specified for role {}",
                     provider_role);
      }
      secret = std::move(*s);
    }
  }
  if (identity == nullptr) return Error("no credential avaiable");
  std::vector<std::string> extra;
  // This role also needs the Graph endpoint, which takes a separate authorizer. It takes effect
  // for service principals only, since the implicit branch of GetSessionFromCred ignores extra
  // resources.
  if (role == "AccountManager") {
    TQ_ASSIGN_OR_RETURN(auto env, ::tq::azure::EnvironmentFromSettings());
    extra.push_back(env.graph_endpoint);
  }
  TQ_ASSIGN_OR_RETURN(auto session, GetSessionFromCred(*identity, secret, extra));
  if (cfg != nullptr) session.SubscriptionID = cfg->spec.identifier;
  return std::any(std::move(session));
}

// The Minimum Access row of the catalogue names the same six features, so a feature added here
// usually concerns that row too.
std::vector<common::CloudAccessFeature> AzureProvider::SupportedFeatures() const {
  return Features({common::kFeatureAccountAutomation, common::kFeatureAccountAdministration,
                   common::kFeatureProvisioning, common::kFeatureDNSZoneManagement,
                   common::kFeatureCostsAudit, common::kFeatureCostsEstimates});
}

// An unknown account type leaves the list empty instead of failing. Only "organization" offers
// Subscription Automation, and only "linked" offers Subscription Manager.
std::vector<CloudAccessRoleInfo> AzureProvider::SupportedRoles(std::string_view type) const {
  const Catalogue& c = TheCatalogue();
  std::vector<const CloudAccessRoleInfo*> rows;
  if (type == "linked") {
    rows = {&c.cluster_manager, &c.network_manager, &c.dns_zone_manager, &c.dns_zone_editor,
            &c.cost_audit,      &c.cost_estimates,  &c.minimum_access,   &c.subscription_manager};
  } else if (type == "managed") {
    rows = {&c.cluster_manager, &c.network_manager, &c.dns_zone_manager, &c.dns_zone_editor,
            &c.minimum_access};
  } else if (type == "organization") {
    rows = {&c.subscription_automation, &c.dns_zone_manager, &c.cost_audit, &c.cost_estimates,
            &c.minimum_access};
  }
  std::vector<CloudAccessRoleInfo> out;
  for (const auto* r : rows) {
    // The row is copied before its permissions are set, because the catalogue is shared and
    // constant.
    out.push_back(*r);
    out.back().permissions = GetDefinitionForRole(r->role);
  }
  return out;
}

// An account for another cloud is a returned error. Problems with fields go into errs while the
// result stays Ok, so the caller has to check both.
Result<void> AzureProvider::Validate(const Context&, const ca::CloudAccessConfig& cfg,
                                     ValidationError& errs) {
  if (cfg.spec.cloud != "azure") {
    return Errorf("Azure provider can only validate Azure accounts - supplied account is for {}",
                  cfg.spec.cloud);
  }
  // The platform has no managed identity of its own here, so the tenant
  // must be named.
  if (cfg.spec.org_identifier.empty()) {
    errs.AddFieldError("spec.orgIdentifier", "mustExist",
                       "requires the tenant id for azure when Tessary is not installed in Azure");
  }
  // Empty text has 0 digits and fails this check too, so an empty tenant id gets both field
  // errors.
  if (!ValidGUID(cfg.spec.org_identifier)) {
    errs.AddFieldError("spec.orgIdentifier", std::string(vt::kErrCodeInvalidValue),
                       "must be a valid Azure tenant ID");
  }
  if (!ValidGUID(cfg.spec.identifier)) {
    errs.AddFieldError("spec.identifier", std::string(vt::kErrCodeInvalidValue),
                       "must be a valid Azure subscription ID");
  }
  return Ok();
}

// The checks do not stop at the first problem, so one run can report several fields.
Result<void> AzureProvider::ValidateWorkloadIdentity(const Context&, const ca::WorkloadIdentity& wi,
                                                     ValidationError& errs) {
  const auto& sa = wi.spec.cluster_service_account;
  if (!sa || sa->namespace_.empty()) {
    errs.AddFieldError("spec.clusterServiceAccount", std::string(vt::kErrCodeRequired),
                       "clusterServiceAccount Namespace required for Azure");
  }
  const auto& d = wi.spec.provider_details;
  if (wi.spec.identity_only && (!d || !d->azure || d->azure->pod_selector.empty())) {
    errs.AddFieldError("spec.providerDetails.azure.podSelector", std::string(vt::kErrCodeRequired),
                       "podSelector required for Azure when identityOnly is true");
  }
  // Runs the same function that PodIdentity uses later, so a role without a selector is turned
  // down before any identity is created.
  if (auto s = GetPodSelector(wi); !s) {
    errs.AddFieldError("spec.role", std::string(vt::kErrCodeInvalidValue), s.error().Text());
  }
  return Ok();
}

// A session that cannot be built is returned as an error. If the session is built but the
// subscriptions cannot be listed, the answer is a default VerifyResult and no error, so callers
// must look at the result itself.
Result<VerifyResult> AzureProvider::VerifyCredential(const Context& ctx,
                                                     const ca::CloudIdentity& identity,
                                                     const CredentialMap& creds) {
  auto session = GetSessionFromCred(identity, creds, {});
  if (!session) {
    common::Log(ctx).WithError(session.error()).Warnf("Error getting session to verify credential");
    return session.error();
  }
  // Listing subscriptions puts the credential to use against Azure; the returned list is not
  // examined.
  if (auto subs = utils::azureclient::ListSubscriptions(ctx, session->Auth); !subs) {
    common::Log(ctx).WithError(subs.error()).Warnf("Error verifying credential");
    return VerifyResult{};
  }
  return VerifyResult{true, session->ClientID};
}

// Success means that a session for this role could be obtained for the account, using its default
// region. A failed attempt is logged and returned as an error, not as a negative RoleCheck.
Result<RoleCheck> AzureProvider::VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                            const common::CloudAccessRole& role) {
  auto log =
      common::Log(ctx).WithField("role", std::string(role)).WithField("account", cfg.metadata.name);
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  auto session =
      azureutil::GetAzureSession(ctx, *cloud_access_, cfg.metadata.namespace_, cfg.metadata.name,
                                 role, {common::SessionWithRegion(cfg.spec.default_region)});
  if (!session) {
    log.WithField("error", session.error().Text())
        .Warnf("failed to get Azure session to verify role {}", std::string(role));
    return session.error();
  }
  log.Debugf("role verified successfully");
  return RoleCheck{true, {}};
}

}  // namespace tq::server::cloudaccess::providers::azure
