/*
 * Makes and deletes one GCP service account per platform role and keeps the role records on the
 * account in step. Set-up and removal work out the account name from the same config, role and
 * suffix and pass the same owner text, so removal needs the suffix that set-up was given. Both
 * stop at the first error and return the change flag gathered so far, so the account may be partly
 * updated even when an error is set.
 */
#include "server/cloudaccess/roles/gcproles/roles.h"

#include <fmt/format.h>

#include "lib/base/strings.h"
#include "pkg/common/progress.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/gcp/provider.h"

namespace tq::server::cloudaccess::roles::gcproles {
namespace {

namespace gcputil = ::tq::utils::cloud::gcp;

// Looks the key up without adding it. A value "a\nb" gives the two entries "a" and "b".
std::vector<std::string> Entry(const common::CloudAccessRoleInfo& role, const char* key) {
  auto it = role.permissions.find(key);
  if (it == role.permissions.end()) return {};
  return strings::Split(it->second, "\n");
}

}  // namespace

// A config dev in namespace ws-admin gives <kind>/ws-admin/dev. Set-up and removal both put this
// text in the spec, so a change of format would no longer match accounts made before it.
std::string Owner(const ca::CloudAccountOrOrg& account) {
  const auto& o = account.AsObject();
  // Organisations have no namespace.
  if (o.metadata.namespace_.empty()) return fmt::format("{}/{}", o.Info().kind, o.metadata.name);
  return fmt::format("{}/{}/{}", o.Info().kind, o.metadata.namespace_, o.metadata.name);
}

std::vector<std::string> GetProjectRoles(const common::CloudAccessRoleInfo& role) {
  return Entry(role, "roles");
}

std::vector<std::string> GetOrgRoles(const common::CloudAccessRoleInfo& role) {
  return Entry(role, "orgroles");
}

RolesResult SetupRoles(const Context& ctx, common::ProgressReporter& progress,
                       const gcputil::Credentials& session, ca::CloudAccountOrOrg& account,
                       std::string_view suffix,
                       const std::vector<common::CloudAccessRoleInfo>& roles,
                       const ca::CloudIdentity& platform_identity) {
  RolesResult out;
  auto mgr = gcputil::NewServiceAcctMgr(session.AuthOptions);
  for (const auto& role : roles) {
    // Checked role by role, so the roles listed before a refused one have already been made and
    // recorded.
    if (role.non_tessary_role) {
      out.error = Error("not supported for GCP");
      return out;
    }
    std::string name = providers::gcp::GetCloudRoleName(&account, role.role, suffix);
    progress.Step("Ensuring service account {} exists for role {}", name, std::string(role.role));
    gcputil::ServiceAccountSpec spec;
    spec.AccountID = name;
    spec.DisplayName = name;
    spec.Project = account.Identifier();
    spec.ProjectRoles = GetProjectRoles(role);
    spec.OrgRoles = GetOrgRoles(role);
    spec.OrgID = account.OrgIdentifier();
    // The platform identity's status must be filled in before the call, since its identity is the
    // one let in as token creator.
    spec.TokenCreators = {platform_identity.status.identity};
    spec.Owner = Owner(account);
    auto made = mgr.EnsureServiceAccount(ctx, spec);
    if (!made) {
      out.error = Wrapf(made.error(), "error ensuring GCP service account {}", name);
      return out;
    }
    // The |= operator evaluates its right side even when the flag is already true, so both setters
    // run for each role; a short-circuiting || would skip them.
    out.changed |= account.SetAssumeProviderRole(role.role, made->email);
    out.changed |= account.SetDeployedRoleHash(role.role, role.PermissionsHash());
  }
  return out;
}

RolesResult RemoveRoles(const Context& ctx, common::ProgressReporter& progress,
                        const gcputil::Credentials& session, ca::CloudAccountOrOrg& account,
                        std::string_view suffix) {
  RolesResult out;
  auto mgr = gcputil::NewServiceAcctMgr(session.AuthOptions);
  // A copy of the records, so clearing them on the account below does not disturb the loop.
  std::vector<ca::CloudAccessConfigRole> entries = account.GetRoles();
  // A recorded account of another project is refused before any call.
  for (const auto& entry : entries) {
    if (entry.assume_provider_role.empty()) continue;
    // The project is read from the recorded e-mail. Going through all records first means that a
    // mismatch in the last one stops the removal before an earlier account is deleted.
    if (auto same = gcputil::RequireProject("GCP service account " + entry.assume_provider_role,
                                            gcputil::ProjectOf(entry.assume_provider_role),
                                            account.Identifier());
        !same) {
      out.error = same.error();
      return out;
    }
  }
  std::vector<std::string> left;
  for (const auto& entry : entries) {
    if (entry.assume_provider_role.empty()) continue;
    // Worked out anew from the role and suffix; the recorded e-mail serves only for the checks.
    std::string name = providers::gcp::GetCloudRoleName(&account, entry.role, suffix);
    progress.Step("Removing GCP service account: {}", name);
    gcputil::ServiceAccountSpec spec;
    spec.AccountID = name;
    spec.DisplayName = name;
    spec.Project = account.Identifier();
    spec.Owner = Owner(account);
    // Organisation bindings go only for roles the provider gives any.
    if (providers::gcp::RolePermissions(entry.role).contains("orgroles")) {
      spec.OrgID = account.OrgIdentifier();
    }
    auto r = mgr.EnsureServiceAccountDeleted(ctx, spec);
    if (!r) {
      out.error = r.error();
      return out;
    }
    // A non-empty text means that the account was left in place, and says why. It is a warning,
    // and the loop goes on.
    if (!r->empty()) {
      progress.Warn("{}", *r);
      left.push_back(*r);
    }
    // Cleared for accounts left in place too, so a later removal skips them.
    out.changed |= account.SetAssumeProviderRole(entry.role, "");
  }
  // Holds back the closing success line, but sets no error.
  if (!left.empty()) {
    progress.Warn("{} GCP service account(s) of this account were left in place", left.size());
    return out;
  }
  progress.Success("All service accounts / roles for this account have been removed from GCP");
  return out;
}

}  // namespace tq::server::cloudaccess::roles::gcproles
