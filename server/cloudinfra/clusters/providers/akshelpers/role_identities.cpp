/*
 * Sets up the Azure identity behind a cloud account's role and builds the CloudIdentity that
 * records it. Both manager methods follow one path: find the role's permission document, scope it
 * to a subscription, put the generated name in it, have Azure objects ensured from it, and copy
 * the resulting IDs into the record. The service principal path stores a client secret in the
 * record, while the managed identity path stores a client ID and leaves the secret reference
 * empty. The account factory role branches off to its own function, which works in the cluster's
 * subscription instead of the account's.
 */
#include "server/cloudinfra/clusters/providers/akshelpers/role_identities.h"

#include <fmt/format.h>

#include <algorithm>

#include "lib/base/log.h"
#include "pkg/common/keys.h"
#include "pkg/common/log.h"

namespace tq::server::cloudinfra::clusters::providers::akshelpers {
namespace {

namespace azureutil = ::tq::utils::cloud::azure;
namespace ca = ::tq::apis::cloudaccess::v2beta1;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

// Builds an owner reference to the account. The kind set on the object itself comes first, with
// the type's registered kind as fallback when that is empty. A group "g" with version "v1" gives
// the API version "g/v1", while an empty group gives plain "v1".
kube::OwnerReference OwnerOf(const CloudAccountOrOrg& account, bool block) {
  const auto& obj = account.AsObject();
  kube::GroupVersionKind gvk = obj.GroupVersionKind();
  if (gvk.kind.empty()) gvk = obj.Info().GVK();
  kube::OwnerReference ref;
  ref.api_version = gvk.group.empty() ? gvk.version : gvk.group + "/" + gvk.version;
  ref.kind = gvk.kind;
  ref.name = obj.GetName();
  ref.uid = obj.GetUID();
  ref.block_owner_deletion = block;
  return ref;
}

// Matches on UID, kind and name only, so a reference that differs just in API version or in its
// blocking flag counts as already present.
bool HasOwner(const CloudIdentity& id, const kube::OwnerReference& ref) {
  for (const auto& r : id.GetOwnerReferences()) {
    if (r.uid == ref.uid && r.kind == ref.kind && r.name == ref.name) return true;
  }
  return false;
}

// Marks the identity as made now, bound to the pods rather than a secret.
void FinishManagedIdentity(CloudIdentity& id, const azureutil::MSI& msi) {
  id.spec.implicit_identity = true;
  id.spec.implicit_identity_id = msi.ClientID;
  id.spec.credentials_updated = kube::Time::Now();
  id.spec.secret_ref = ca::SecretReference{};
}

}  // namespace

Result<Json> GetSubscriptionScopedRoleDefinition(std::string_view text,
                                                 std::string_view subscription_id) {
  // The last argument turns exceptions off: bad input comes back as a discarded value, which the
  // next check turns into an error result.
  Json def = Json::parse(text, nullptr, false);
  if (def.is_discarded()) return Error("invalid role definition: the document is not valid JSON");
  if (!def.is_object()) return Error("invalid role definition: the document is not an object");
  // Replaces whatever scopes the document carried, so the role can be assigned in this one
  // subscription only.
  def["assignableScopes"] = Json::array({"/subscriptions/" + std::string(subscription_id)});
  return def;
}

std::string GetCloudResourceNameForRole(const CloudAccountOrOrg& account, std::string_view role,
                                        std::string_view suffix) {
  // A recorded name is returned exactly as stored, without lower-casing, so a role that already
  // has a name keeps it even if the generated form would differ.
  for (const auto& r : account.GetRoles()) {
    if (r.role == role && !r.cloud_resource_name.empty()) return r.cloud_resource_name;
  }
  std::string ws = account.AsObject().GetNamespace();
  // Only a leading "ws-" is dropped. Namespace "ws-Team", account "Dev", role "Ops" and suffix
  // "x1" give "tq-team-dev-ops-x1"; in "ws-admin", or with no namespace, the workspace part is
  // left out and the result is "tq-dev-ops-x1".
  if (ws.rfind("ws-", 0) == 0) ws.erase(0, 3);
  const std::string& name = account.AsObject().GetName();
  if (ws == "admin" || ws.empty()) return Lower(fmt::format("tq-{}-{}-{}", name, role, suffix));
  return Lower(fmt::format("tq-{}-{}-{}-{}", ws, name, role, suffix));
}

std::string AccountOwner(const CloudAccountOrOrg& account) {
  const auto& o = account.AsObject();
  if (o.metadata.namespace_.empty()) return fmt::format("{}/{}", o.Info().kind, o.metadata.name);
  return fmt::format("{}/{}/{}", o.Info().kind, o.metadata.namespace_, o.metadata.name);
}

std::string getCredNameForRole(std::string_view account_name, std::string_view role) {
  return Lower(fmt::format("{}-{}", account_name, role));
}

// Builds the record in memory only and fills in no credentials; the callers add those once Azure
// has returned them. The definition must already hold its final roleName, because that value is
// copied into an annotation here.
CloudIdentity getRoleCredDefinitionForRole(const CloudAccountOrOrg& account,
                                           const Json& role_definition,
                                           const common::CloudAccessRoleInfo& role) {
  CloudIdentity id;
  id.type_meta.kind = "CloudIdentity";
  id.type_meta.api_version = fmt::format("{}/{}", ca::kGroup, ca::kVersion);
  const auto& obj = account.AsObject();
  id.SetName(getCredNameForRole(obj.GetName(), role.role));
  // An organisation has no namespace, so its record goes into the admin workspace.
  id.SetNamespace(obj.GetNamespace().empty() ? "ws-admin" : obj.GetNamespace());
  id.spec.name = fmt::format("Role identity for {} with {}", role.name, obj.GetName());
  id.spec.cloud = account.Cloud();
  // A missing or non-string roleName gives an empty annotation; the type check keeps the
  // conversion from throwing.
  std::string role_name = role_definition.is_object() && role_definition.contains("roleName") &&
                                  role_definition["roleName"].is_string()
                              ? role_definition["roleName"].get<std::string>()
                              : std::string();
  id.metadata.annotations[std::string(common::kAnnotationCloudRoleCredential)] = "true";
  id.metadata.annotations[std::string(common::kAnnotationAzureRoleName)] = role_name;
  auto ref = OwnerOf(account, false);
  if (!HasOwner(id, ref)) id.metadata.owner_references.push_back(ref);
  return id;
}

// Works wholly in the subscription of the cluster: the role definition, its scopes and the
// identity all use aks.Subscription(), not the account's identifier.
Result<MSIAndIdentity> ensureRoleForCloudOrgForAccountFactory(
    const Context& ctx, AKSClientInterface& aks, const CloudAccountOrOrg& account,
    std::string_view suffix, const common::CloudAccessRoleInfo& role,
    std::string_view pod_namespace) {
  // The managed identity variant of the permissions has its own key, so role "AccountFactory"
  // looks up "AccountFactoryMSI".
  std::string key = role.role + "MSI";
  auto doc = role.permissions.find(key);
  if (doc == role.permissions.end()) {
    return Errorf("missing managed identity role for account factory: {:?}", key);
  }
  TQ_ASSIGN_OR_RETURN(Json def,
                      GetSubscriptionScopedRoleDefinition(doc->second, aks.Subscription()));
  std::string name = GetCloudResourceNameForRole(account, role.role, suffix);
  // Must come before the record is built, which reads roleName from the definition.
  def["roleName"] = name;
  CloudIdentity identity = getRoleCredDefinitionForRole(account, def, role);
  std::string node_group =
      ::tq::utils::azureclient::Str(aks.AKSResource(), "properties", "nodeResourceGroup");
  std::string sub_scope = fmt::format("/subscriptions/{}", aks.Subscription());
  AKSPodIdentityParams p;
  p.IdentityName = name;
  p.PodNamespace = std::string(pod_namespace);
  p.SubscriptionID = aks.Subscription();
  p.ResourceGroupName = node_group;
  p.Location = ::tq::utils::azureclient::Str(aks.AKSResource(), "location");
  p.RoleDefinition = def;
  // The role is granted on the subscription and also on the cluster's node resource group, where
  // the identity itself is placed.
  p.RoleScopes = {sub_scope, fmt::format("{}/resourceGroups/{}", sub_scope, node_group)};
  p.Owner = AccountOwner(account);
  TQ_ASSIGN_OR_RETURN(azureutil::MSI msi, aks.EnsureAzureIdentityForPod(ctx, p));
  FinishManagedIdentity(identity, msi);
  return MSIAndIdentity{msi, std::move(identity)};
}

Result<SPAndIdentity> RoleIdentityManager::EnsureRoleForCloudAccountWithServicePrincipal(
    const Context& ctx, Authorizer graph, Authorizer manager, const CloudAccountOrOrg& account,
    const common::CloudAccessRoleInfo& role, std::string_view suffix) const {
  auto doc = role.permissions.find(role.role);
  // A missing document and an empty one are both refused here, before anything is created in
  // Azure.
  if (doc == role.permissions.end() || doc->second.empty()) {
    return Errorf("unable to create role when no permissions found for role {:?}",
                  std::string(role.role));
  }
  TQ_ASSIGN_OR_RETURN(
      Json def, akshelpers::GetSubscriptionScopedRoleDefinition(doc->second, account.Identifier()));
  common::Log(ctx).Infof("Creating role with Azure service principal credential for role {:?}",
                         std::string(role.role));
  std::string name = akshelpers::GetCloudResourceNameForRole(account, role.role, suffix);
  def["roleName"] = name;
  TQ_ASSIGN_OR_RETURN(azureutil::SP sp,
                      EnsureAzureServicePrincipalWithRole(
                          ctx, graph, manager, account.OrgIdentifier(), account.Identifier(), name,
                          fmt::format("/subscriptions/{}", account.Identifier()), def,
                          akshelpers::AccountOwner(account)));
  common::Log(ctx).Infof("Service principal app {:?} created", sp.AppID);
  // Filled by position, so the order must follow the fields of ServicePrincipalIdentity; the sixth
  // value is left empty on purpose of position, with the key ID after it.
  azureutil::ServicePrincipalIdentity out{
      name, sp.AppID, sp.PrincipleID, sp.ClientSecret, account.Identifier(),
      "",   sp.KeyID, sp.AppObjectID};
  CloudIdentity identity = akshelpers::getRoleCredDefinitionForRole(account, def, role);
  identity.spec.credentials_input_data = {{"tenant_id", account.OrgIdentifier()},
                                          {"client_id", sp.AppID},
                                          {"client_secret", sp.ClientSecret}};
  const auto& owner = account.AsObject();
  if (owner.GetName().empty() || owner.Info().kind.empty()) {
    return Error(
        "failed to add owner reference to generated Cloud Credential: the account has no name or "
        "kind");
  }
  identity.metadata.annotations[std::string(common::kAnnotationCloudIdentity)] = sp.AppID;
  return SPAndIdentity{std::move(out), std::move(identity)};
}

Result<MSIAndIdentity> RoleIdentityManager::EnsureRoleForCloudAccountWithManagedIdentity(
    const Context& ctx, Authorizer auth, const CloudAccountOrOrg& account,
    const common::CloudAccessRoleInfo& role, std::string_view suffix,
    std::string_view aks_cluster_id, std::string_view pod_namespace) const {
  if (aks_cluster_id.empty()) return Error("missing aks cluster information in tessary server");
  // Other roles' identities go into the cluster's node group in the
  // account's subscription: a cluster of another subscription is refused
  // before any call.
  if (role.role != "AccountFactory") {
    // The account factory role is exempt because its function takes the subscription from the
    // cluster itself, so the account's identifier need not match.
    TQ_TRY(azureutil::RequireSubscription("AKS cluster", aks_cluster_id, account.Identifier()));
  }
  auto aks = akshelpers::NewAKSClientFromID(ctx, auth, aks_cluster_id);
  if (!aks) return Errorf("cannot get cluster client {}", aks.error().Text());
  if (role.role == "AccountFactory") {
    return akshelpers::ensureRoleForCloudOrgForAccountFactory(ctx, **aks, account, suffix, role,
                                                              pod_namespace);
  }
  // With no document for the role an empty string is passed on, which fails to parse as JSON, so
  // the call ends in an error and not in a role without permissions.
  auto doc = role.permissions.find(role.role);
  TQ_ASSIGN_OR_RETURN(
      Json def,
      akshelpers::GetSubscriptionScopedRoleDefinition(
          doc == role.permissions.end() ? std::string_view() : doc->second, account.Identifier()));
  std::string name = akshelpers::GetCloudResourceNameForRole(account, role.role, suffix);
  def["roleName"] = name;
  CloudIdentity identity = akshelpers::getRoleCredDefinitionForRole(account, def, role);
  // Asked before the identity is ensured, so a cluster that lacks the pod identity add-on gets a
  // clear error and no new identity.
  TQ_ASSIGN_OR_RETURN(bool installed, (*aks)->IsAzureIdentityInstalled(ctx));
  if (!installed) return Error(akshelpers::ErrAADPodIdentityNotInstalled);
  AKSPodIdentityParams p;
  p.IdentityName = name;
  p.PodNamespace = std::string(pod_namespace);
  p.SubscriptionID = account.Identifier();
  p.ResourceGroupName =
      ::tq::utils::azureclient::Str((*aks)->AKSResource(), "properties", "nodeResourceGroup");
  // The location is the account's default region, whereas the account factory path uses the
  // cluster's own location.
  p.Location = account.DefaultRegion();
  p.RoleDefinition = def;
  p.RoleScopes = {"/subscriptions/" + account.Identifier()};
  p.Owner = akshelpers::AccountOwner(account);
  TQ_ASSIGN_OR_RETURN(MSI msi, (*aks)->EnsureAzureIdentityForPod(ctx, p));
  // These are the same four fields that FinishManagedIdentity sets on the account factory path;
  // keep the two in step.
  identity.spec.implicit_identity = true;
  identity.spec.implicit_identity_id = msi.ClientID;
  identity.spec.credentials_updated = kube::Time::Now();
  identity.spec.secret_ref = ::tq::apis::cloudaccess::v2beta1::SecretReference{};
  return MSIAndIdentity{msi, std::move(identity)};
}

}  // namespace tq::server::cloudinfra::clusters::providers::akshelpers
