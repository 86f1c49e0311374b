/*
 * Makes and removes the Azure side of the platform's roles, each backed by a managed identity or
 * by an application with a service principal. Set-up creates the role through a
 * RoleIdentityManager, saves the resulting CloudIdentity and then records that identity's name on
 * the account. Removal goes the other way: the recorded name leads to the CloudIdentity, whose
 * annotations tell what to delete in Azure. The account object is changed in memory as the loops
 * go on, so the outcome's changed flag matters to the caller even when an error comes with it.
 */
#include "server/cloudaccess/roles/azureroles/roles.h"

#include <fmt/format.h>

#include "lib/azure/client.h"
#include "lib/azure/environment.h"
#include "pkg/common/keys.h"
#include "pkg/common/progress.h"
#include "pkg/utils/azureclient/base.h"
#include "pkg/utils/azureclient/graphrbac/graphrbac.h"
#include "pkg/utils/cloud/azure/ownership.h"
#include "pkg/utils/cloud/azure/sdk-forks/graphrbac/client.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/providers/akshelpers/aks.h"
#include "server/cloudinfra/clusters/providers/akshelpers/role_identities.h"

namespace tq::server::cloudaccess::roles::azureroles {

namespace akshelpers = ::tq::server::cloudinfra::clusters::providers::akshelpers;

namespace {

namespace sdkgraph = ::tq::utils::cloud::azure::graphrbac;
namespace graph = ::tq::utils::azureclient::graphrbac;
namespace azureclient = ::tq::utils::azureclient;

// This display name is used as a search filter, and exactly one service principal must carry it
// for the grant to go ahead.
constexpr std::string_view kAADApplication = "Windows Azure Active Directory";
// An application permission that covers only the applications its holder owns, not all those in
// the directory.
constexpr std::string_view kOwnedByRole = "Application.ReadWrite.OwnedBy";

// A null manager means the shared default one, while callers can pass their own. The default is
// built on first use and never deleted, so the returned reference stays valid until the process
// ends.
const akshelpers::RoleIdentityManager& ManagerOr(const akshelpers::RoleIdentityManager* m) {
  static const akshelpers::RoleIdentityManager* real = new akshelpers::RoleIdentityManager();
  return m != nullptr ? *m : *real;
}

// Gives 0 for an error that is not a service answer, such as a failed connection. Callers compare
// with 404, so such an error never passes for "already gone".
int StatusOf(const Error& e) {
  const auto* se = As<::tq::azure::ServiceError>(e);
  return se == nullptr ? 0 : se->status;
}

// The two texts differ only in the "$ " before the command. Both are literals, so the returned
// view does not dangle.
std::string_view NotInAKSHint(bool with_prompt) {
  return with_prompt ? "Unable to create suitable identity roles as the AKS cluster isn't known to "
                       "Tessary. To resolve\nthis, please (re)run:\n\n$ tq setup cloudidentity\n\n"
                       "... and follow the resulting instructions.\n"
                     : "Unable to create suitable identity roles as the AKS cluster isn't known to "
                       "Tessary. To resolve\nthis, please (re)run:\n\ntq setup cloudidentity\n\n"
                       "... and follow the resulting instructions.\n";
}

// What one role hands back to SetupRoles: the principal to list under the role's name, and whether
// the account object was altered.
struct OneRole {
  std::string principal;
  bool changed = false;
};

// Creates one role and records it. The order is Azure objects, then the saved CloudIdentity, then
// the account, so that the account does not name an identity that was not saved. o.account must
// not be null here; SetupRoles checks that before its loop.
Result<OneRole> SetupRole(const Context& ctx, common::ProgressReporter& progress,
                          azureutil::Authorizer management, azureutil::Authorizer ad, bool implicit,
                          const RoleSetupOptions& o, const common::CloudAccessRoleInfo& role) {
  const auto& manager = ManagerOr(o.manager);
  ca::CloudAccountOrOrg& account = *o.account;
  ca::CloudIdentity identity;
  OneRole out;
  if (implicit) {
    progress.Step("Creating role with Azure managed identity");
    // A managed identity is bound to pods of the cluster, so without the cluster's id there is
    // nothing to bind it to. This is checked before the manager is called.
    if (o.cluster_trust_provider.empty()) {
      progress.Error("{}", NotInAKSHint(true));
      return Error("missing AKS cluster information in tessary server");
    }
    auto made = manager.EnsureRoleForCloudAccountWithManagedIdentity(
        ctx, management, account, role, o.installation_identifier, o.cluster_trust_provider,
        o.namespace_);
    if (!made) {
      // A cluster without pod identity gets the same advice and the same error text as an unknown
      // cluster, since the same command resolves both. Other errors go up unchanged.
      if (Is(made.error(), akshelpers::ErrAADPodIdentityNotInstalled)) {
        progress.Error("{}", NotInAKSHint(false));
        return Error("missing AKS cluster information in tessary server");
      }
      return made.error();
    }
    progress.Success("Created role with Azure managed identity {}", made->msi.Name);
    out.principal = made->msi.PrincipalID;
    identity = std::move(made->identity);
  } else {
    progress.Step("Creating role with Azure service principal credential");
    TQ_ASSIGN_OR_RETURN(auto made,
                        manager.EnsureRoleForCloudAccountWithServicePrincipal(
                            ctx, ad, management, account, role, o.installation_identifier));
    progress.Success("Created role with Azure service principal {}", made.sp.Name);
    out.principal = made.sp.PrincipleID;
    identity = std::move(made.identity);
  }
  if (!o.save_identity) return Error("no way to save the cloud identity was given");
  // Comes before the account is touched: if saving fails, the function returns with the entry for
  // this role as it was.
  TQ_TRY(o.save_identity(ctx, identity));
  // On Azure this field holds the name of the CloudIdentity, not a cloud id as on AWS. RemoveRole
  // later uses it to look the identity up.
  out.changed = account.SetAssumeProviderRole(role.role, identity.metadata.name);
  // `|=` evaluates its right side whatever the flag holds. A `||` would skip recording the hash
  // whenever the name had just changed.
  out.changed |= account.SetDeployedRoleHash(role.role, role.PermissionsHash());
  // The role "None" doubles as the account's own identity for minimal access, so it is also set on
  // the account itself. The step is printed only when that changes something.
  if (role.role == "None") {
    if (account.SetIdentity({identity.metadata.namespace_, identity.metadata.name})) {
      progress.Step("Updating account with new identity for minimal access: {}",
                    identity.metadata.name);
      out.changed = true;
    }
  }
  // AccountManager alone also needs a right in the directory, granted to the principal that was
  // just made.
  if (role.role == "AccountManager") {
    // The account keeps what was recorded so far even when this fails.
    if (auto r = EnsureADApplicationManagementAccess(ctx, progress, ad, account.OrgIdentifier(),
                                                     out.principal);
        !r) {
      return r.error();
    }
  }
  return out;
}

// One recorded role: (removed, identity found).
struct Removed {
  bool removed = false;
  std::optional<ca::CloudIdentity> identity;
};

// Deletes what one entry stands for: first the Azure role, then the identity behind it. An object
// that is already gone gives a warning, not an error, so a run that broke off halfway can be
// repeated.
Result<Removed> RemoveRole(const Context& ctx, common::ProgressReporter& progress,
                           azureutil::Authorizer management, azureutil::Authorizer ad,
                           const GetIdentity& get_identity, ca::CloudAccountOrOrg& account,
                           const ca::CloudAccessConfigRole& entry, std::string_view suffix,
                           std::string_view cluster_trust_provider, std::string_view pod_namespace,
                           const akshelpers::RoleIdentityManager& manager) {
  progress.Step("Removing Azure role \"{}\"", entry.assume_provider_role);
  std::string ns = account.AsObject().metadata.namespace_;
  // An account object without a namespace has its identities looked up in ws-admin.
  if (ns.empty()) ns = "ws-admin";
  TQ_ASSIGN_OR_RETURN(auto found, get_identity(ctx, ns, entry.assume_provider_role));
  // Without the CloudIdentity nothing tells which kind of Azure identity was used. The entry
  // counts as removed with no Azure call, and RemoveRoles then clears it.
  if (!found.second) return Removed{true, std::nullopt};
  ca::CloudIdentity identity = std::move(found.first);
  // `ann` refers into `identity`, so the identity may be moved away only after the last lookup
  // here, in the final return.
  const auto& ann = identity.metadata.annotations;
  std::string name;
  // The annotation holds the name the role was really given. The inferred name is a fallback and
  // depends on the account, the role and the suffix being the same as at set-up.
  if (auto it = ann.find(std::string(common::kAnnotationAzureRoleName)); it != ann.end()) {
    name = it->second;
  } else {
    progress.Warn(
        "Annotation \"{}\" not found on CloudIdentity \"{}\" - attempting to infer role "
        "name...",
        common::kAnnotationAzureRoleName, identity.metadata.name);
    name = akshelpers::GetCloudResourceNameForRole(account, entry.role, suffix);
  }
  const std::string owner = akshelpers::AccountOwner(account);
  auto leave = [&](const std::string& line) { progress.Println("{}", line); };
  TQ_ASSIGN_OR_RETURN(
      azureutil::Removal role_gone,
      manager.DeleteAzureRole(ctx, management, {owner, account.Identifier(), name}));
  // Three outcomes, none of them an error: `left` says why the role stays, `existed` means it was
  // deleted now, and neither means it was already gone. In each case the identity behind the role
  // is dealt with next.
  if (!role_gone.left.empty()) {
    leave(role_gone.left);
  } else if (role_gone.existed) {
    progress.Success("Azure role \"{}\" removed", name);
  } else {
    progress.Warn("Azure role \"{}\" does not exist (or has already been deleted)", name);
  }
  if (identity.spec.implicit_identity) {
    // The identity was made in the account's subscription (the account
    // factory's in the cluster's): a cluster of another is refused before
    // any call.
    if (entry.role != "AccountFactory") {
      TQ_TRY(azureutil::RequireSubscription("AKS cluster", cluster_trust_provider,
                                            account.Identifier()));
    }
    TQ_ASSIGN_OR_RETURN(auto aks,
                        akshelpers::NewAKSClientFromID(ctx, management, cluster_trust_provider));
    azureutil::AKSPodIdentityParams p;
    p.IdentityName = name;
    p.PodNamespace = std::string(pod_namespace);
    p.SubscriptionID = account.Identifier();
    // The managed identity is looked up in the cluster's node resource group. The contains() check
    // is needed because operator[] on a const JSON object is undefined for a missing key. A
    // cluster without the property gives an empty group name.
    const auto& res = aks->AKSResource();
    p.ResourceGroupName = res.contains("properties")
                              ? res["properties"].value("nodeResourceGroup", "")
                              : std::string();
    p.Location = account.DefaultRegion();
    p.Owner = owner;
    auto gone = aks->DeleteAzureIdentityForPod(ctx, p);
    if (!gone) return Wrapf(gone.error(), "failed to delete azure pod identity");
    if (!gone->left.empty()) leave(gone->left);
  } else {
    auto it = ann.find(std::string(common::kAnnotationCloudIdentity));
    // The application can be found only by the id in this annotation, so a missing one is an
    // error. By now the Azure role has been dealt with, and a repeated run merely warns that it is
    // gone.
    if (it == ann.end()) {
      return Errorf("annotation \"{}\" not found on CloudIdentity \"{}\"",
                    common::kAnnotationCloudIdentity, identity.metadata.name);
    }
    // `name` serves as the expected display name: an application called something else is left in
    // place.
    TQ_TRY(DeleteApplicationAndServicePrincipal(ctx, progress, ad, account.OrgIdentifier(),
                                                it->second, name));
  }
  // Objects left in place do not hold this up: the entry still counts as removed, and the identity
  // goes to the caller for deletion.
  return Removed{true, std::move(identity)};
}

}  // namespace

// Stops at the first role that fails and keeps the results of those before it. If the second of
// three fails, principals holds one entry, changed tells whether the first altered the account,
// and the third is not tried.
SetupResult SetupRoles(const Context& ctx, common::ProgressReporter& progress,
                       azureutil::Authorizer management, azureutil::Authorizer ad, bool implicit,
                       RoleSetupOptions opts) {
  SetupResult out;
  if (opts.account == nullptr) {
    out.outcome.error = Error("no account given");
    return out;
  }
  for (const auto& role : opts.roles) {
    progress.Step("Checking role {} is set up correctly", std::string(role.role));
    // Such roles are refused when their turn comes, not up front, so the roles listed before one
    // are already set up by then.
    if (role.non_tessary_role) {
      out.outcome.error = Error("not supported for Azure");
      break;
    }
    auto r = SetupRole(ctx, progress, management, ad, implicit, opts, role);
    if (!r) {
      out.outcome.error = r.error();
      break;
    }
    out.principals[role.role] = r->principal;
    out.outcome.changed |= r->changed;
  }
  return out;
}

// Clears each recorded role and gathers the CloudIdentity objects for the caller to delete, since
// nothing here deletes them.
RemoveResult RemoveRoles(const Context& ctx, common::ProgressReporter& progress,
                         azureutil::Authorizer management, azureutil::Authorizer ad,
                         const GetIdentity& get_identity, ca::CloudAccountOrOrg& account,
                         std::string_view installation_identifier,
                         std::string_view cluster_trust_provider, std::string_view namespace_,
                         const akshelpers::RoleIdentityManager* manager) {
  RemoveResult out;
  // A copy, because SetAssumeProviderRole changes the account's own entries while the loop runs.
  std::vector<ca::CloudAccessConfigRole> entries = account.GetRoles();
  for (const auto& entry : entries) {
    // An empty name marks a role that was not set up or is already removed, so a repeated run
    // takes up only what is left.
    if (entry.assume_provider_role.empty()) continue;
    auto r =
        RemoveRole(ctx, progress, management, ad, get_identity, account, entry,
                   installation_identifier, cluster_trust_provider, namespace_, ManagerOr(manager));
    if (!r) {
      out.outcome.error = r.error();
      // The caller gets identities to delete only from a run that went through all entries.
      out.identities_to_delete.clear();
      return out;
    }
    // The entry itself stays on the account; only its link to the identity is emptied, and that is
    // what the check at the top of the loop looks at.
    if (r->removed) out.outcome.changed |= account.SetAssumeProviderRole(entry.role, "");
    if (r->identity) out.identities_to_delete.push_back(std::move(*r->identity));
  }
  progress.Success("All roles for this account have been removed from Azure");
  return out;
}

// Lets a principal manage the applications it owns. It finds the directory's own service principal
// in the tenant, takes the id of the wanted app role from it and assigns that role unless the
// principal has it already. Running it again is therefore harmless.
Result<void> EnsureADApplicationManagementAccess(const Context& ctx,
                                                 common::ProgressReporter& progress,
                                                 azureutil::Authorizer ad, std::string_view tenant,
                                                 std::string_view principal_id) {
  progress.Step("Enabling Azure Active Directory automation for service principal {}",
                principal_id);
  TQ_ASSIGN_OR_RETURN(auto env, ::tq::azure::EnvironmentFromSettings());
  sdkgraph::ServicePrincipalsClient sps(
      sdkgraph::NewWithBaseURI(env.graph_endpoint, std::string(tenant)));
  sps.Authorizer = ad;
  TQ_ASSIGN_OR_RETURN(auto page,
                      sps.List(ctx, fmt::format("displayName eq '{}'", kAADApplication)));
  auto values = page.Values();
  // Neither zero nor several matches will do: the role id and the object id for the grant must
  // come from one known application.
  if (values.size() != 1) {
    return Error("unable to obtain AD application for Windows Azure Active Directory");
  }
  const auto& aad = values[0];
  std::optional<std::string> role_id;
  for (const auto& r : aad.AppRoles.value_or(std::vector<sdkgraph::AppRole>{})) {
    // App role ids are not written into the code. The role is found by its value, and its id is
    // read from the tenant's answer.
    if (r.Value.value_or("") == kOwnedByRole) {
      role_id = r.ID.value_or("");
      break;
    }
  }
  if (!role_id) {
    return Errorf("missing AD role information for \"{}\" on application \"{}\"", kOwnedByRole,
                  kAADApplication);
  }
  auto listed = sps.ListAppRoleAssignments(ctx, principal_id);
  if (!listed) {
    return Wrapf(listed.error(), "unable to list role assignments for service principle {}",
                 principal_id);
  }
  for (const auto& a : listed->Value.value_or(std::vector<sdkgraph::AppRoleAssignment>{})) {
    // Both parts must match: the principal may hold other roles. An assignment's ID is compared
    // with the role's id, the same value that is sent as p.ID below.
    if (a.PrincipalID.value_or("") == principal_id && a.ID.value_or("") == *role_id) {
      progress.Success(
          "SUCCESS - Azure Active Directory automation is already enabled for service principle {}",
          principal_id);
      return Ok();
    }
  }
  // The assignment joins three ids: the role, the principal that receives it and the service
  // principal that offers it.
  sdkgraph::ServicePrincipalAddRoleAssignmentParameters p;
  p.ID = *role_id;
  p.PrincipalID = std::string(principal_id);
  p.ResourceID = aad.ObjectID.value_or("");
  if (auto r = sps.AddAppRoleAssignment(ctx, principal_id, p); !r) {
    // The grant may exist although the listing did not show it. The service reports that as an
    // error, recognised here by its message text, and it counts as success.
    if (r.error().Text().find("Permission being assigned already exists on the object") ==
        std::string::npos) {
      return Wrapf(r.error(), "unable to assign access to own new applications in AD");
    }
  }
  progress.Success("SUCCESS - Azure Active Directory automation enabled for service principle {}",
                   principal_id);
  return Ok();
}

// Deletes the service principal first and the application last. The lookup starts from the
// application, so as long as that exists, a run that failed halfway can be repeated with the same
// application_id.
Result<void> DeleteApplicationAndServicePrincipal(const Context& ctx,
                                                  common::ProgressReporter& progress,
                                                  azureutil::Authorizer ad, std::string_view tenant,
                                                  std::string_view application_id,
                                                  std::string_view display_name) {
  auto apps = graph::NewApplicationsClient(tenant, ad);
  auto sps = graph::NewServicePrincipalsClient(tenant, ad);
  progress.Step("Fetching Azure Application \"{}\"", application_id);
  auto listed =
      apps->List(ctx, fmt::format("appId eq '{}'", azureclient::ODataQuote(application_id)));
  if (!listed) {
    return Wrapf(listed.error(), "failed to get object ID for app ID \"{}\"", application_id);
  }
  std::optional<nlohmann::json> app;
  for (const auto& a : *listed) {
    // The id is compared again, so a row that the service returned without an exact match is not
    // taken for deletion.
    if (azureclient::Str(a, "appId") == application_id) app = a;
  }
  if (!app) {
    // Deleting an application takes its service principal with it.
    progress.Warn("Azure Application does not exist (or has already been deleted)");
    return Ok();
  }
  // Applications take no tags: only the exact name this caller gives one
  // makes it the caller's.
  if (!azureutil::IsOwnApplication({"", "", std::string(display_name)}, *app)) {
    progress.Println(
        "left in place: Azure application {} ({}), not named {} as this caller names it",
        azureclient::Str(*app, "displayName"), application_id, display_name);
    return Ok();
  }
  // Deletion goes by object id, which differs from the application id used for the lookup.
  const std::string object_id = azureclient::Str(*app, "objectId");
  progress.Step("Fetching Azure Service Principal for application \"{}\"", application_id);
  auto sp = apps->GetServicePrincipalsIDByAppID(ctx, application_id);
  if (!sp) {
    // A 404 means that only the application is left, so the work goes on. Any other failure stops
    // here, before the application is deleted, including one without a service status, for which
    // StatusOf gives 0.
    if (StatusOf(sp.error()) != 404) {
      return Wrapf(sp.error(), "failed to get service principal for application \"{}\"",
                   application_id);
    }
    progress.Warn("Azure Service Principal does not exist (or has already been deleted)");
  } else {
    // A successful answer with an empty id is an error, since the delete call below needs an id.
    if (sp->empty()) {
      return Errorf("failed to get service principal ID for application \"{}\"", application_id);
    }
    progress.Step("Deleting Azure Service Principal \"{}\"", *sp);
    if (auto r = sps->Delete(ctx, *sp); !r) {
      return Wrapf(r.error(), "failed to delete service principal with ID \"{}\"", *sp);
    }
  }
  if (!object_id.empty()) {
    progress.Step("Deleting Azure Application with ID \"{}\"", object_id);
    auto r = apps->Delete(ctx, object_id);
    if (r) {
      progress.Success("Successfully deleted Azure Application");
      return Ok();
    }
    // A 404 means that the application went away after it was listed. That falls through to the
    // warning below and still returns Ok, because the wanted state is reached.
    if (StatusOf(r.error()) != 404) {
      return Wrapf(r.error(), "failed to delete application with object ID \"{}\"", object_id);
    }
  }
  progress.Warn("Azure Application does not exist (or has already been deleted)");
  return Ok();
}

}  // namespace tq::server::cloudaccess::roles::azureroles
