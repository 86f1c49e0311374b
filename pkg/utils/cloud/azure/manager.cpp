/*
 * Creates, finds and deletes the Azure objects behind the operator's access: role definitions and
 * assignments, applications with service principals, managed identities, and REST configurations
 * for AKS clusters. EnsureAzureServicePrincipalWithRole settles the application and its password,
 * then the service principal, and hands the principal's object ID to EnsureAzureRole, which writes
 * the definition and assigns it per scope through AssignRole. The Ensure methods, DeleteAzureRole
 * and DeleteAzureIdentity check ownership before changing an existing object; the helpers
 * DeleteRoleByID and RemoveAllRoleAssignments do not.
 */
#include "pkg/utils/cloud/azure/manager.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "lib/base/log.h"
#include "lib/base/time.h"
#include "pkg/common/log.h"
#include "pkg/utils/azureclient/authorization/authorization.h"
#include "pkg/utils/azureclient/graphrbac/graphrbac.h"
#include "pkg/utils/azureclient/services.h"
#include "pkg/utils/cloud/azure/naming.h"
#include "pkg/utils/cloud/azure/ownership.h"
#include "pkg/utils/random/random.h"
#include "pkg/utils/retry/retry.h"

namespace tq::utils::cloud::azure {
namespace {

namespace azureclient = ::tq::utils::azureclient;
using azureclient::ODataQuote;
using azureclient::Str;

// Case-sensitive search of the error text. AssignRole and EnsureAzureRole tell service errors
// apart this way, so the wording of those errors decides which branch they take.
bool Has(const Error& e, std::string_view text) { return e.Text().find(text) != std::string::npos; }

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), ::tolower);
  return s;
}

std::string Rfc3339(std::chrono::system_clock::time_point t) {
  return FormatRFC3339(std::chrono::floor<std::chrono::seconds>(t));
}

}  // namespace

Result<Session> GetAzureSession(const Context& ctx, common::CloudAccessSessionProvider& provider,
                                std::string_view namespace_, std::string_view name,
                                const common::CloudAccessRole& role,
                                const std::vector<common::CloudAccessSessionOptionFunc>& opts) {
  TQ_ASSIGN_OR_RETURN(std::any s, provider.GetProviderSession(ctx, namespace_, name, role, opts));
  // The pointer form of any_cast gives null on a type mismatch instead of throwing, so a session
  // of another type ends in the error below.
  if (const Session* session = std::any_cast<Session>(&s)) return *session;
  return Error("invalid session type returned");
}

Result<std::string> parseRoleDefinitionId(std::string_view id) {
  return azureclient::authorization::ParseRoleDefinitionName(id);
}

// Compares the parsed definition names without regard to case, so names AB-1 and ab-1 are the same
// role. If either ID does not parse, the whole strings must be equal, case included.
bool SameRoleDefinition(std::string_view a, std::string_view b) {
  auto ga = parseRoleDefinitionId(a), gb = parseRoleDefinitionId(b);
  if (!ga || !gb) return a == b;
  return Lower(*ga) == Lower(*gb);
}

// Looks a definition up by its display name within the scope. An empty optional means not found,
// which is not an error; two or more hits are an error because nothing here could choose between
// them.
Result<std::optional<Json>> FindRoleDefinition(const Context& ctx, Authorizer auth,
                                               std::string_view subscription,
                                               std::string_view scope,
                                               std::string_view display_name) {
  auto rd = azureclient::authorization::NewRoleDefinitionsClient(subscription, auth);
  // The display name is quoted because an apostrophe in it would otherwise end the string literal
  // in the filter.
  TQ_ASSIGN_OR_RETURN(
      auto all,
      rd->ListComplete(ctx, scope, fmt::format("roleName eq '{}'", ODataQuote(display_name))));
  if (all.size() >= 2) {
    return Errorf("expected to find at most 1 role with display name {:?}, but found {} roles",
                  display_name, all.size());
  }
  // An entry without a name counts as not found, since callers use the name to update, assign or
  // delete the definition.
  if (all.empty() || Str(all.back(), "name").empty()) return std::optional<Json>();
  return std::optional<Json>(all.back());
}

namespace {

// A permission block as the service stores it: absent lists are empty.
Json NormalPermissions(const Json& permissions) {
  Json out = Json::array();
  // Anything that is not an array, null included, becomes an empty list, so a missing permissions
  // value equals an empty one.
  if (!permissions.is_array()) return out;
  for (const Json& p : permissions) {
    Json one = Json::object();
    // Only these four lists are copied, so other fields in a block never count as a difference. A
    // block with just actions ["a"] comes out with that list and three empty ones.
    for (const char* key : {"actions", "notActions", "dataActions", "notDataActions"}) {
      one[key] = p.is_object() && p.contains(key) ? p[key] : Json::array();
    }
    out.push_back(std::move(one));
  }
  return out;
}

}  // namespace

// The comparison runs one way: each key of wanted must be in stored with an equal value, while
// extra keys in stored are ignored. Wanted {"roleName": "x"} matches stored {"roleName": "x",
// "type": "y"}, but not the other way round. JSON arrays compare in order, so the same actions in
// another order are a difference.
bool RoleDefinitionMatches(const Json& stored, const Json& wanted) {
  if (!stored.is_object() || !wanted.is_object()) return false;
  for (const auto& [key, value] : wanted.items()) {
    if (key == "permissions") {
      if (NormalPermissions(stored.value("permissions", Json::array())) !=
          NormalPermissions(value)) {
        return false;
      }
      continue;
    }
    if (!stored.contains(key) || stored[key] != value) return false;
  }
  return true;
}

Result<RoleIDLookup> azureManager::GetRoleIDByDisplayName(const Context& ctx, Authorizer auth,
                                                          std::string_view subscription,
                                                          std::string_view scope,
                                                          std::string_view display_name) const {
  TQ_ASSIGN_OR_RETURN(auto found, FindRoleDefinition(ctx, auth, subscription, scope, display_name));
  // A missing role is reported through found being false, not as an error. The name returned is
  // the definition's own name field, not the display name that was searched for.
  RoleIDLookup out;
  if (found) out.name = Str(*found, "name");
  out.found = !out.name.empty();
  return out;
}

// Makes sure the principal holds the role at the scope. True means the assignment exists, whether
// found or just created; false means the directory does not know the principal yet, so the caller
// should wait and try again; other failures come back as errors.
Result<bool> azureManager::AssignRole(const Context& ctx, Authorizer auth,
                                      const RoleAssignementInput& in) const {
  auto ra = azureclient::authorization::NewRoleAssignmentsClient(in.SusbscriptionID, auth);
  auto page = ra->ListForScope(ctx, in.Scope,
                               fmt::format("principalId eq '{}'", ODataQuote(in.PrincipleID)));
  if (!page) return page.error().Wrap("failed to list role assignments");
  std::string def_id =
      std::string(azureclient::authorization::kRoleDefinitionsSeparator) + in.RoleUUID;
  // For subscription s1 and role r1 the ID is "/subscriptions/s1", the separator and "r1"; a
  // tenant-scoped ID starts at the separator.
  if (!in.TenantScopedRoleDefinition) def_id = "/subscriptions/" + in.SusbscriptionID + def_id;
  if (page->is_object() && page->contains("value") && (*page)["value"].is_array()) {
    // The listing is filtered by principal only, so the role is compared here. SameRoleDefinition
    // allows for IDs whose definition names differ in letter case.
    for (const Json& a : (*page)["value"]) {
      std::string have = Str(a, "properties", "roleDefinitionId");
      if (!have.empty() && SameRoleDefinition(have, def_id)) return true;
    }
  }
  // Each new assignment gets a fresh random name, so a repeated call cannot recognise an earlier
  // one by name. The search above and the RoleAssignmentExists case below are what make repeats
  // succeed.
  TQ_ASSIGN_OR_RETURN(std::string name, random::RandomUUID());
  auto created = ra->Create(ctx, in.Scope, name, def_id, in.PrincipleID);
  if (created) return true;
  const Error& e = created.error();
  // A principal created moments ago may not have replicated through the directory. Both texts must
  // be present for the error to count as that temporary state.
  if (Has(e, "PrincipalNotFound") && Has(e, "does not exist in the directory")) return false;
  // An assignment the listing did not show, for example one made by a concurrent call, is still
  // the wanted result.
  if (Has(e, "RoleAssignmentExists")) return true;
  return e.Wrap(fmt::format("failed to assign {} role", in.RoleUUID));
}

// Works in two phases: find or write the definition until def_name is set, then assign that name
// to req.IdentityID at each scope in turn. A scope that fails ends the call and leaves earlier
// assignments in place; a later call finds them and moves on.
Result<void> azureManager::EnsureAzureRole(const Context& ctx, Authorizer auth,
                                           const roleAndAssigmnet& req) const {
  auto rd = azureclient::authorization::NewRoleDefinitionsClient(req.SubscriptionID, auth);
  const std::string scope = "/subscriptions/" + req.SubscriptionID;
  const std::string role_name = Str(req.RoleDef, "roleName");
  if (req.Owner.empty()) return Errorf("role definition {}: no owner given", req.RoleName);
  Json wanted = req.RoleDef;
  // The owner is recorded in the description, where DescribedOwner reads it back. The description
  // is also part of the comparison below, so a definition whose owner text has changed is written
  // again.
  wanted["description"] = DescribeOwned(Str(req.RoleDef, "description"), req.Owner);
  const OwnerRule rule{req.Owner, req.SubscriptionID, req.RoleName};
  std::optional<Error> remembered;
  std::string def_name;
  // Up to five attempts, five seconds apart. Each one searches again, so a definition that has
  // appeared since the last attempt is updated under its own name, not created a second time.
  auto created = retry::Retry(
      ctx, {.attempts = 5, .interval = std::chrono::seconds(5)}, [&]() -> Result<bool> {
        TQ_ASSIGN_OR_RETURN(auto found,
                            FindRoleDefinition(ctx, auth, req.SubscriptionID, scope, req.RoleName));
        std::string name;
        if (found) {
          name = Str(*found, "name");
          // Checked before the comparison, so a foreign definition is refused even when its
          // content is already what is wanted.
          if (DecideRoleDefinition(rule, *found) == Ownership::kForeign) {
            auto other = DescribedOwner(Str(*found, "properties", "description"));
            return Errorf(
                "role definition {} exists and was not made by {} (its owner: {}); refusing to "
                "change it",
                req.RoleName, req.Owner, other ? *other : std::string("none named"));
          }
          // Read before write: a converged definition is not sent again.
          if (RoleDefinitionMatches(found->value("properties", Json::object()), wanted)) {
            def_name = name;
            return true;
          }
        } else {
          // The UUID becomes the name of a new definition only; an existing one keeps its name,
          // because writing under another would be a create.
          auto id = random::RandomUUID();
          if (!id) {
            return id.error().Wrap(
                fmt::format("failed to generate random UUID for role {}", req.RoleName));
          }
          name = *id;
        }
        auto res = rd->CreateOrUpdate(ctx, scope, name, Json{{"properties", wanted}});
        if (res) {
          def_name = Str(*res, "name");
          // The assignments below need a definition name, so the one sent is used when the reply
          // carries none.
          if (def_name.empty()) def_name = name;
          return true;
        }
        // The search covers this subscription's scope only, so a definition of the same name
        // elsewhere first shows up as this error. It is retried, and the message kept here is
        // returned if the attempts run out.
        if (Has(res.error(), "RoleDefinitionWithSameNameExists")) {
          remembered = Errorf(
              "role definition cannot be created as another with the same name ({}) exists in a "
              "different subscription to that selected - you must select the same subscription "
              "used previously for this role",
              role_name);
          return false;
        }
        return res.error().Wrap(fmt::format("unable to create role definition {}", role_name));
      });
  if (!created) {
    if (Is(created.error(), retry::ErrReachedMaxAttempts) && remembered) return *remembered;
    return created.error();
  }
  std::optional<Error> last_assign_error;
  for (const std::string& assign_scope : req.AssignmentScopes) {
    // Each scope gets its own ten attempts, five seconds apart, which gives a new principal time
    // to replicate.
    auto assigned = retry::Retry(
        ctx, {.attempts = 10, .interval = std::chrono::seconds(5)}, [&]() -> Result<bool> {
          // The false marks the definition as subscription-scoped, matching the scope it was
          // written at above.
          RoleAssignementInput in{req.SubscriptionID, def_name, false, req.IdentityID,
                                  assign_scope};
          auto done = AssignRole(ctx, auth, in);
          // Errors are retried here just like the replication case, whereas most errors in writing
          // the definition are passed on from the first phase.
          if (!done) {
            last_assign_error = done.error();
            return false;
          }
          if (!*done) {
            common::Log(ctx).Infof("Waiting for Azure Active Directory replication");
            common::Log(ctx).Debugf("Access scope: {:?}", assign_scope);
            return false;
          }
          return true;
        });
    if (!assigned) {
      if (Is(assigned.error(), retry::ErrReachedMaxAttempts) && last_assign_error) {
        return *last_assign_error;
      }
      return assigned.error();
    }
  }
  return Ok();
}

// Deletes by the definition's name field, not its display name, and checks neither owner nor
// assignments; DeleteAzureRole does both first.
Result<Json> azureManager::DeleteRoleByID(const Context& ctx, Authorizer auth,
                                          std::string_view subscription, std::string_view scope,
                                          std::string_view name) const {
  return azureclient::authorization::NewRoleDefinitionsClient(subscription, auth)
      ->Delete(ctx, scope, name);
}

// Goes through the assignments listed for the subscription and deletes those whose definition name
// equals definition_name, ignoring case. The first failure ends the run, with earlier deletions
// already done. The count covers the deletions that went through.
Result<int> azureManager::RemoveAllRoleAssignments(const Context& ctx, Authorizer auth,
                                                   std::string_view subscription,
                                                   std::string_view definition_name) const {
  auto ra = azureclient::authorization::NewRoleAssignmentsClient(subscription, auth);
  TQ_ASSIGN_OR_RETURN(auto all, ra->ListComplete(ctx, ""));
  int count = 0;
  for (const Json& a : all) {
    std::string def_id = Str(a, "properties", "roleDefinitionId");
    if (def_id.empty()) continue;
    auto parsed = parseRoleDefinitionId(def_id);
    // An ID that cannot be parsed might belong to this role, so the run stops instead of skipping
    // it.
    if (!parsed) return parsed.error().Wrap("failed to parse role definition ID");
    if (Lower(*parsed) != Lower(std::string(definition_name))) continue;
    std::string id = Str(a, "id");
    auto del = ra->DeleteByID(ctx, id);
    // Status 204 means there is no content to return, so it counts as deleted even when it arrives
    // as an error.
    if (!del && ::tq::azure::StatusOf(del.error()) != 204) {
      return del.error().Wrap(fmt::format("failed to delete role assignment ID {:?}", id));
    }
    ++count;
  }
  return count;
}

Result<Removal> azureManager::DeleteAzureRole(const Context& ctx, Authorizer auth,
                                              const OwnerRule& rule) const {
  std::string scope = "/subscriptions/" + rule.subscription;
  TQ_ASSIGN_OR_RETURN(auto found,
                      FindRoleDefinition(ctx, auth, rule.subscription, scope, rule.name));
  // Nothing by that name exists, so a repeated delete succeeds with an empty Removal.
  if (!found) return Removal{};
  // Another owner's definition keeps its assignments too.
  if (DecideRoleDefinition(rule, *found) == Ownership::kForeign) {
    return Removal{true, LeftInPlace("role definition " + rule.name, rule.owner)};
  }
  std::string name = Str(*found, "name");
  // Assignments go first because Azure refuses to delete a definition that is still assigned. If
  // this step fails the definition stays, so a later call can find it by name and carry on.
  auto removed = RemoveAllRoleAssignments(ctx, auth, rule.subscription, name);
  if (!removed) {
    return removed.error().Wrap(
        fmt::format("failed to remove role assignments associated with role {:?}", rule.name));
  }
  auto del = DeleteRoleByID(ctx, auth, rule.subscription, scope, name);
  if (!del && ::tq::azure::StatusOf(del.error()) != 204) {
    return del.error().Wrap(fmt::format("unable to delete role definition {}", rule.name));
  }
  return Removal{true, "", *removed};
}

Result<std::string> azureManager::GetTenantIDBySubscriptionID(const Context& ctx, Authorizer auth,
                                                              std::string_view subscription) const {
  TQ_ASSIGN_OR_RETURN(auto subs, azureclient::ListSubscriptions(ctx, auth));
  // Only subscriptions this authorizer can list are searched, and IDs are compared exactly, letter
  // case included. The error therefore can also mean that the login has no access to the
  // subscription.
  for (const Json& s : subs) {
    if (Str(s, "subscriptionId") == subscription) return Str(s, "tenantId");
  }
  return Errorf("tenant not found after checking {} subscriptions", subs.size());
}

// Returns the application's object ID, or an empty string without an error when no application
// matches, so callers must test for empty.
Result<std::string> azureManager::GetObjectIDByApplicationID(const Context& ctx, Authorizer graph,
                                                             std::string_view tenant,
                                                             std::string_view app_id) const {
  auto apps = azureclient::graphrbac::NewApplicationsClient(tenant, graph)
                  ->List(ctx, fmt::format("appId eq '{}'", ODataQuote(app_id)));
  if (!apps) return apps.error().Wrap("unable to list applications");
  for (const Json& a : *apps) {
    if (Str(a, "appId") == app_id) return Str(a, "objectId");
  }
  return std::string();
}

// Can be repeated: an owned application and its service principal are reused, but every call that
// gets that far adds a new password. Older passwords stay until RemoveOldApplicationPasswords is
// called with the returned key ID. The graph authorizer serves applications and principals, the
// manager authorizer serves roles.
Result<SP> azureManager::EnsureAzureServicePrincipalWithRole(
    const Context& ctx, Authorizer graph, Authorizer manager, std::string_view tenant,
    std::string_view subscription, std::string_view name, std::string_view scope,
    const Json& role_definition, std::string_view owner) const {
  if (owner.empty()) return Errorf("application {}: no owner given", name);
  // The password and key ID are generated before the first Azure request, so a failure here leaves
  // nothing changed.
  auto password = random::GeneratePassword(32, true);
  if (!password) {
    return Errorf("error generating a client secret token for {} - {}", name,
                  password.error().Text());
  }
  auto key_id = random::RandomUUID();
  if (!key_id) {
    return key_id.error().Wrap(
        fmt::format("failed to generate random UUID for application secret {}", name));
  }
  auto now = ctx.GetClock().Now();
  // The password is valid from the context clock's current time for 24 * 365 = 8760 hours, that is
  // 365 days.
  Json credential = {{"startDate", Rfc3339(now)},
                     {"endDate", Rfc3339(now + std::chrono::hours(24 * 365))},
                     {"keyId", *key_id},
                     {"value", *password}};
  auto apps = azureclient::graphrbac::NewApplicationsClient(tenant, graph);
  auto listed = apps->List(ctx, fmt::format("displayName eq '{}'", ODataQuote(name)));
  if (!listed)
    return listed.error().Wrap(fmt::format("unable to list applications with name {:?}", name));
  std::optional<Json> match;
  // Applications take no tags: only the exact display name of the
  // caller's naming rule makes one the caller's.
  const OwnerRule app_rule{std::string(owner), std::string(subscription), std::string(name)};
  for (const Json& a : *listed) {
    // An application that is not the caller's is passed over, not refused; if no other matches, a
    // new one is created below. Two that are the caller's stop the call, as either could be the
    // one in use.
    if (!IsOwnApplication(app_rule, a)) continue;
    if (match) {
      return Errorf(
          "more than one application exists with the name {} - rename or remove one of these "
          "applications in Azure in order to continue",
          name);
    }
    match = a;
  }
  std::string app_id, app_object_id;
  if (match) {
    app_id = Str(*match, "appId");
    app_object_id = Str(*match, "objectId");
    if (app_object_id.empty()) return Errorf("application {} has no object id", name);
    // The new password goes beside the old ones: a caller that fails before
    // storing it still holds a working secret.
    auto old = apps->ListPasswordCredentials(ctx, app_object_id);
    if (!old) {
      return Errorf("cannot update application credential for service principal {} - {}", name,
                    old.error().Text());
    }
    // The update replaces the whole list, so the old entries must be sent along with the new one.
    // With two existing passwords, three are sent.
    std::vector<Json> creds;
    for (const Json& c : *old) {
      Json kept = c;
      kept.erase("value");  // the service never returns it; don't send it back
      creds.push_back(kept);
    }
    creds.push_back(credential);
    if (auto up = apps->UpdatePasswordCredentials(ctx, app_object_id, creds); !up) {
      return Errorf("cannot update application credential for service principal {} - {}", name,
                    up.error().Text());
    }
  } else {
    Json params = {{"displayName", name},
                   {"identifierUris", {fmt::format("api://{}/{}", tenant, name)}},
                   {"availableToOtherTenants", false},
                   {"passwordCredentials", {credential}}};
    auto created = apps->Create(ctx, params);
    if (!created) {
      return Errorf("cannot create application for service principal {} - {}", name,
                    created.error().Text());
    }
    app_id = Str(*created, "appId");
    app_object_id = Str(*created, "objectId");
  }
  // Covers both branches: the service principal below is looked up and created by application ID.
  if (app_id.empty()) return Errorf("application {} has no application id", name);
  auto sps = azureclient::graphrbac::NewServicePrincipalsClient(tenant, graph);
  TQ_ASSIGN_OR_RETURN(auto principals,
                      sps->List(ctx, fmt::format("appId eq '{}'", ODataQuote(app_id))));
  std::string principal_id;
  for (const Json& p : principals) {
    if (Str(p, "appId") == app_id) {
      principal_id = Str(p, "objectId");
      break;
    }
  }
  // Also completes an earlier run that stopped after creating the application but before its
  // service principal.
  if (principal_id.empty()) {
    TQ_ASSIGN_OR_RETURN(Json sp,
                        sps->Create(ctx, Json{{"appId", app_id}, {"accountEnabled", true}}));
    principal_id = Str(sp, "objectId");
    if (principal_id.empty()) return Errorf("service principal of {} has no object id", name);
  }
  // The name given for the application is also the role's name, and the scope becomes the single
  // assignment scope. The definition itself is still written at subscription level.
  roleAndAssigmnet req{std::string(subscription), std::string(name), principal_id,
                       {std::string(scope)},      role_definition,   std::string(owner)};
  TQ_TRY(EnsureAzureRole(ctx, manager, req));
  return SP{app_id, *password, principal_id, *key_id, app_object_id};
}

// Keeps the one password whose key ID is given and drops the rest. Call it only once the new
// password is stored where it is used, since the older ones stop working.
Result<int> azureManager::RemoveOldApplicationPasswords(const Context& ctx, Authorizer graph,
                                                        std::string_view tenant,
                                                        std::string_view app_object_id,
                                                        std::string_view keep_key_id) const {
  auto apps = azureclient::graphrbac::NewApplicationsClient(tenant, graph);
  TQ_ASSIGN_OR_RETURN(auto old, apps->ListPasswordCredentials(ctx, app_object_id));
  std::vector<Json> keep;
  for (const Json& c : old) {
    if (Str(c, "keyId") == keep_key_id) {
      Json k = c;
      k.erase("value");
      keep.push_back(k);
    }
  }
  // Without this check an unknown key ID would send an empty list and remove every password the
  // application has.
  if (keep.empty()) {
    return Errorf("application {} has no password with key id {}; nothing removed", app_object_id,
                  keep_key_id);
  }
  // With three passwords listed and one kept, this is 2. Zero means there is nothing to drop, and
  // the update is skipped.
  int removed = static_cast<int>(old.size() - keep.size());
  if (removed == 0) return 0;
  TQ_TRY(apps->UpdatePasswordCredentials(ctx, app_object_id, keep));
  return removed;
}

Result<Removal> azureManager::DeleteAzureIdentity(const Context& ctx, Authorizer auth,
                                                  const AKSPodIdentityParams& params) const {
  const std::string sub = params.SubscriptionID.value_or("");
  const std::string group = params.ResourceGroupName.value_or("");
  auto ids = azureclient::NewUserAssignedIdentitiesClient(sub, auth);
  auto got = ids->Get(ctx, group, params.IdentityName);
  if (!got) {
    // Already gone, so a repeated delete succeeds with an empty Removal.
    if (::tq::azure::StatusOf(got.error()) == 404) return Removal{};
    return got.error().Wrap(
        fmt::format("failed to get Azure user-assigned identity {:?}", params.IdentityName));
  }
  const OwnerRule rule{params.Owner, sub, params.IdentityName, params.AcceptOwner};
  // With no owner given, ownership cannot be shown, so the identity is left in place without
  // asking Decide. The result still reports it as existing, with the reason in the message.
  if (params.Owner.empty() || Decide(rule, *got) == Ownership::kForeign) {
    return Removal{true, LeftInPlace("managed identity " + params.IdentityName,
                                     params.Owner.empty() ? "this caller" : params.Owner)};
  }
  auto r = ids->Delete(ctx, group, params.IdentityName);
  // A 404 here means the identity disappeared between the Get and the Delete, which is the wanted
  // end state.
  if (!r && ::tq::azure::StatusOf(r.error()) != 404) {
    return r.error().Wrap(
        fmt::format("failed to delete Azure user-assigned identity {:?}", params.IdentityName));
  }
  return Removal{true, ""};
}

Result<ClusterAuth> azureManager::GetAKSClusterAuthFromClusterName(
    const Context& ctx, azureclient::ManagedCluster& client, std::string_view group,
    std::string_view name, std::string_view server_fqdn) const {
  TQ_ASSIGN_OR_RETURN(Json creds,
                      client.ListClusterAdminCredentials(ctx, group, name, server_fqdn));
  return azureclient::ClusterAuthFromCredentials(creds);
}

// The subscription and resource group are taken from the cluster's resource ID, so JSON without an
// id cannot be used.
Result<ResID> getResID(const Json& cluster) {
  std::string id = Str(cluster, "id");
  if (id.empty()) return Error("invalid aks structure, expecting ID");
  return NewResID(id);
}

// Builds the configuration from the cluster's JSON plus admin credentials fetched from Azure. The
// domain name and resource ID are checked first, so incomplete JSON fails before any credentials
// are requested.
Result<kube::RestConfig> azureManager::GetRestConfigFromAKSCluster(const Context& ctx,
                                                                   Authorizer auth,
                                                                   const Json& cluster) const {
  std::string fqdn = Str(cluster, "properties", "fqdn");
  if (fqdn.empty()) return Error("invalid aks structure, expecting Fqdn");
  TQ_ASSIGN_OR_RETURN(ResID id, getResID(cluster));
  auto client = azureclient::NewManagedClusterClient(id.Subscription, auth);
  TQ_ASSIGN_OR_RETURN(
      ClusterAuth ca,
      GetAKSClusterAuthFromClusterName(ctx, *client, id.Resourcegroup, Str(cluster, "name"), fqdn));
  kube::RestConfig cfg;
  // No port is given, so the https default of 443 applies.
  cfg.host = "https://" + fqdn;
  cfg.bearer_token = ca.Token;
  // Always verified: ClusterAuth refuses an empty CA.
  cfg.ca_data = ca.CA;
  return cfg;
}

}  // namespace tq::utils::cloud::azure
