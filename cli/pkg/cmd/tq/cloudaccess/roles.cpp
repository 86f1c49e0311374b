/*
 * Creates and removes the cloud-side roles that a cloud access config needs, choosing the AWS, GCP
 * or Azure code from the config's cloud name. Set-up picks the roles for the requested features,
 * loads the config's cloud identity, runs the cloud's code, then records the features and run time
 * in the config and saves it. Removal first tests the delete and the identity, runs the cloud's
 * code, then saves the config and deletes the identities that code hands back. The config is
 * passed by mutable reference throughout, so edits made along the way reach the server only
 * through a later write.
 */
#include "cli/pkg/cmd/tq/cloudaccess/roles.h"

#include <algorithm>
#include <iterator>

#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/tq/cloudidentity/login.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "lib/aws/iam.h"
#include "lib/base/clock.h"
#include "lib/base/time.h"
#include "lib/gcp/auth.h"
#include "lib/gcp/service.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/client/tqclient.h"
#include "pkg/common/keys.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/session.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/roles/awsroles/roles.h"
#include "server/cloudaccess/roles/azureroles/roles.h"
#include "server/cloudaccess/roles/gcproles/roles.h"

namespace tq::cmd::cloudaccess {
namespace {

namespace awsroles = ::tq::server::cloudaccess::roles::awsroles;
namespace azureroles = ::tq::server::cloudaccess::roles::azureroles;
namespace gcproles = ::tq::server::cloudaccess::roles::gcproles;
using ::tq::server::cloudaccess::roles::RolesResult;

// Turns a namespace into a workspace name: "ws-admin" gives "admin", while a name without the
// prefix comes back unchanged.
std::string WorkspaceOf(std::string_view ns) {
  return std::string(ns.starts_with("ws-") ? ns.substr(3) : ns);
}

// Resolves the kind first, so an unknown kind fails before a client is built. The caller still has
// to add the object name and the verb.
Result<client::RestInterface> WorkspaceRequest(client::Interface& c, std::string_view ns,
                                               std::string_view kind) {
  TQ_ASSIGN_OR_RETURN(utils::Resource row, utils::LookupResource(kind));
  return utils::ClientWithWorkspaceResource(c, WorkspaceOf(ns), row);
}

using cloudidentity::OperatorGCPSession;
using cloudidentity::OperatorIamClient;

// What one cloud's role set-up or removal runs with: the roles and the
// identity for a set-up, the identities to delete for a removal.
struct RolesRun {
  // These members are borrowed, so a run must not outlive the call it is built for.
  const Context& ctx;
  utils::CliProgressReporter& r;
  client::Interface& c;
  ca::CloudAccessConfig& config;
  const apiserver::types::ServerInfo& info;
  // The set-up functions dereference roles and identity without a null check, so a set-up run must
  // fill both. A removal run leaves them null.
  const std::vector<common::CloudAccessRoleInfo>* roles = nullptr;
  const ca::CloudIdentity* identity = nullptr;
  // Filled by the Azure removal and read later by FinishRemoval. The AWS and GCP removals leave
  // the list as it was.
  std::vector<ca::CloudIdentity>* to_delete = nullptr;
};

// A failed login returns false for "changed" together with the error, which tells the caller that
// there is no config edit to save.
RolesResult RemoveGCPRoles(const RolesRun& run) {
  run.r.Step("Checking GCP access ...");
  auto session = OperatorGCPSession(run.ctx);
  if (!session) return RolesResult{false, session.error()};
  return gcproles::RemoveRoles(run.ctx, run.r, *session, run.config, run.info.instance_identifier);
}

RolesResult RemoveAWSRoles(const RolesRun& run) {
  auto iam = OperatorIamClient();
  if (!iam) return RolesResult{false, iam.error()};
  return awsroles::RemoveRoles(run.ctx, run.r, *iam, run.config, run.info.instance_identifier);
}

// Adapts RemoveAzureRoles, which takes separate arguments, to the signature the table below needs.
RolesResult RemoveAzureConfigRoles(const RolesRun& run) {
  return RemoveAzureRoles(run.ctx, run.c, run.r, run.config, run.info, run.to_delete);
}

RolesResult SetupGCPRoles(const RolesRun& run) {
  run.r.Step("Checking GCP access ...");
  auto session = OperatorGCPSession(run.ctx);
  if (!session) return RolesResult{false, session.error()};
  return gcproles::SetupRoles(run.ctx, run.r, *session, run.config, run.info.instance_identifier,
                              *run.roles, *run.identity);
}

RolesResult SetupAWSRoles(const RolesRun& run) {
  auto iam = OperatorIamClient();
  if (!iam) return RolesResult{false, iam.error()};
  return awsroles::SetupRoles(run.ctx, run.r, *iam, run.config, run.info.instance_identifier,
                              *run.roles, *run.identity);
}

RolesResult SetupAzureRoles(const RolesRun& run) {
  utils::CliProgressReporter& r = run.r;
  client::Interface& c = run.c;
  auto arm = cloudidentity::GetAzureAuth(run.ctx, r);
  if (!arm) return RolesResult{false, arm.error()};
  // An implicit identity needs no Graph login, so that login is skipped and the
  // default-constructed authorizer is passed on together with the flag.
  const bool implicit = run.identity->spec.implicit_identity;
  azureroles::azureutil::Authorizer graph;
  if (!implicit) {
    auto g = cloudidentity::GetAzureGraphAuth();
    if (!g) return RolesResult{false, g.error()};
    graph = *g;
  }
  azureroles::RoleSetupOptions o;
  o.account = &run.config;
  o.roles = *run.roles;
  o.installation_identifier = run.info.instance_identifier;
  o.cluster_trust_provider = run.info.cluster_trust_provider;
  o.namespace_ = run.info.namespace_;
  // The callback holds the reporter and client by reference, which is enough here because both
  // outlive the SetupRoles call below. It lets the Azure code store an identity through this
  // command's client.
  o.save_identity = [&r, &c](const Context&, const ca::CloudIdentity& made) -> Result<void> {
    return cloudidentity::CreateOrUpdateCloudIdentity(r, c, made, true);
  };
  return azureroles::SetupRoles(run.ctx, r, *arm, graph, implicit, std::move(o)).outcome;
}

// The three clouds' role set-up and removal for a config.
struct CloudRoles {
  std::string_view cloud;
  RolesResult (*setup)(const RolesRun&);
  RolesResult (*remove)(const RolesRun&);
};
// A new cloud needs one row here, with both functions set, since callers invoke them without a
// null check.
constexpr CloudRoles kCloudRoles[] = {
    {"aws", SetupAWSRoles, RemoveAWSRoles},
    {"gcp", SetupGCPRoles, RemoveGCPRoles},
    {"azure", SetupAzureRoles, RemoveAzureConfigRoles},
};

// The match is exact and case-sensitive, so "aws" finds a row and "AWS" gives nullptr. The pointer
// refers to the static table and stays valid. SetupRoles treats nullptr as an error, while
// RemoveRoles skips the cloud step.
const CloudRoles* FindCloudRoles(std::string_view cloud) {
  auto it = std::ranges::find(kCloudRoles, cloud, &CloudRoles::cloud);
  return it == std::end(kCloudRoles) ? nullptr : &*it;
}

// One shared feature is enough: a role with features {x, y} serves a request for {y, z}. If either
// list is empty the answer is false.
bool Serves(const common::CloudAccessRoleInfo& role, const std::vector<std::string>& features) {
  for (const auto& f : role.feature) {
    if (std::find(features.begin(), features.end(), f) != features.end()) return true;
  }
  return false;
}

Result<void> WriteConfig(const Context& ctx, client::TQClient& typed,
                         ca::CloudAccessConfig& config) {
  if (auto put = typed.Update(ctx, config); !put) {
    return put.error().Within("failed to write updated cloud acccount details to Tessary: " +
                              put.error().Text());
  }
  return Ok();
}

}  // namespace

std::vector<common::CloudAccessRoleInfo> RolesForFeatures(
    const apiserver::types::CloudAccessProviderMeta& meta,
    const std::vector<std::string>& features) {
  // One entry per role, however many of the features it serves.
  std::vector<common::CloudAccessRoleInfo> roles;
  // Walking the roles rather than the features keeps the order of the metadata and avoids
  // duplicates.
  for (const auto& role : meta.account_roles) {
    if (Serves(role, features)) roles.push_back(role);
  }
  return roles;
}

Result<void> SetupRoles(const Context& ctx, utils::CliProgressReporter& r, client::Interface& c,
                        client::TQClient& typed, ca::CloudAccessConfig& config,
                        const apiserver::types::ServerInfo& info,
                        const apiserver::types::CloudAccessProviderMeta& meta,
                        const std::vector<std::string>& features) {
  std::vector<common::CloudAccessRoleInfo> roles = RolesForFeatures(meta, features);
  // The identity is loaded before the cloud is touched, so a missing or unready one stops the
  // set-up with nothing created.
  auto identity = GetCloudIdentity(c, config);
  if (!identity) {
    return identity.error().Within("unable to retrieve cloud identity for cloud: " +
                                   identity.error().Text());
  }
  const std::string& cloud = config.spec.cloud;
  const CloudRoles* row = FindCloudRoles(cloud);
  if (row == nullptr) return Errorf("roles setup is not currently supported for cloud: {}", cloud);
  RolesResult made = row->setup({.ctx = ctx,
                                 .r = r,
                                 .c = c,
                                 .config = config,
                                 .info = info,
                                 .roles = &roles,
                                 .identity = &*identity});
  if (made.error) {
    // Set-up may fail after it has already changed the config, so those edits are saved even now.
    // A failure of this write is only printed, because the caller needs the set-up error. The
    // requested features are not added on this path.
    if (made.changed) {
      if (auto written = WriteConfig(ctx, typed, config); !written) {
        r.Error("{}", written.error().Text());
      }
    }
    return *made.error;
  }
  // Merges without duplicates: {a} with a request for {a, b} becomes {a, b}. Features from earlier
  // runs stay.
  for (const auto& f : features) {
    auto& have = config.spec.features;
    if (std::find(have.begin(), have.end(), f) == have.end()) have.push_back(f);
  }
  // This is a copy, so the new entry counts only once SetAnnotations puts the map back.
  auto annotations = config.GetAnnotations();
  annotations[std::string(common::kAnnotationSetupRolesLastRun)] =
      FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(ctx.GetClock().Now()));
  config.SetAnnotations(std::move(annotations));
  r.Step("Updating cloud access config: {}/{}", config.GetNamespace(), config.GetName());
  // The cloud roles exist by this point, but a failed write still returns an error and skips the
  // success line.
  TQ_TRY(WriteConfig(ctx, typed, config));
  r.Success("SUCCESS - All required roles are created");
  return Ok();
}

// Unlike set-up, this always needs both the ARM and the Graph login. If either fails, the list of
// identities is left untouched; otherwise it is overwritten, even when the outcome carries an
// error. The list pointer must not be null.
RolesResult RemoveAzureRoles(const Context& ctx, client::Interface& c,
                             utils::CliProgressReporter& r, ca::CloudAccountOrOrg& account,
                             const apiserver::types::ServerInfo& info,
                             std::vector<ca::CloudIdentity>* to_delete) {
  auto arm = cloudidentity::GetAzureAuth(ctx, r);
  if (!arm) return RolesResult{false, arm.error()};
  auto graph = cloudidentity::GetAzureGraphAuth();
  if (!graph) return RolesResult{false, graph.error()};
  // Reshapes the lookup for the Azure code: false in the pair means the identity does not exist,
  // while a failed lookup stays an error.
  auto get = [&c](const Context&, std::string_view ns,
                  std::string_view name) -> Result<std::pair<ca::CloudIdentity, bool>> {
    TQ_ASSIGN_OR_RETURN(auto found, cloudidentity::GetNamespaceCloudIdentity(c, ns, name));
    if (!found) return std::pair<ca::CloudIdentity, bool>{ca::CloudIdentity{}, false};
    return std::pair<ca::CloudIdentity, bool>{std::move(*found), true};
  };
  auto res = azureroles::RemoveRoles(ctx, r, *arm, *graph, get, account, info.instance_identifier,
                                     info.cluster_trust_provider, info.namespace_);
  *to_delete = std::move(res.identities_to_delete);
  // The outcome is a member of a local, which a plain return would copy, hence the explicit move.
  return std::move(res.outcome);
}

// Runs after the cloud step even if that step failed, so partial changes are still saved. The
// removal error is held back until the deletes and writes are done. It works on the identity
// reference and a write callback, so it needs no knowledge of the config's type.
Result<void> FinishRemoval(client::Interface& c, utils::CliProgressReporter& r,
                           ca::CloudIdentityReference& identity_cred, const std::string& cloud,
                           const RolesResult& removed,
                           const std::vector<ca::CloudIdentity>& to_delete,
                           const std::function<Result<void>()>& write) {
  bool written = false;
  for (const auto& identity : to_delete) {
    // The account moves off an identity before that identity goes.
    if (identity_cred.namespace_ == identity.GetNamespace() &&
        identity_cred.name == identity.GetName()) {
      // Falls back to the same default that GetCloudIdentity uses, for example
      // ws-admin/cloudidentity-azure. If saving this fails, the function returns before the
      // delete, so the stored config does not point at a deleted identity.
      identity_cred.namespace_ = "ws-admin";
      identity_cred.name = "cloudidentity-" + cloud;
      TQ_TRY(write());
      written = true;
    }
    // When the delete fails its error is the one returned, so an earlier removal error is printed
    // first to keep it from being lost.
    if (auto gone = cloudidentity::DeleteCloudIdentity(c, r, identity); !gone) {
      if (removed.error) r.Error("{}", removed.error->Text());
      return gone.error();
    }
  }
  // A write made in the loop already sent the whole config, including the role changes, so a
  // second one is not needed.
  if (removed.changed && !written) {
    if (auto put = write(); !put) {
      if (removed.error) r.Error("{}", removed.error->Text());
      return put;
    }
  }
  if (removed.error) return *removed.error;
  if (!removed.left_in_place.empty()) {
    // Not a success line: the operator must know what is still there.
    r.Println("Removal finished with {} left in place:", removed.left_in_place.size());
    for (const auto& what : removed.left_in_place) r.Println("  {}", what);
    return Ok();
  }
  r.Success("SUCCESS - All roles have been removed");
  return Ok();
}

// Sends the delete as a dry run, so the server can refuse it before any cloud role is removed, and
// the config itself stays.
Result<void> PreRemovalChecks(client::Interface& c, const ca::CloudAccessConfig& config) {
  TQ_ASSIGN_OR_RETURN(auto req, WorkspaceRequest(c, config.GetNamespace(), "CloudAccessConfig"));
  return req.Name(config.GetName()).Parameters({client::DryRunParameter()}).Delete().Error();
}

Result<ca::CloudIdentity> GetCloudIdentity(client::Interface& c,
                                           const ca::CloudAccessConfig& config) {
  const auto& ref = config.spec.identity_cred;
  std::string ns = ref.namespace_, name = ref.name;
  // The reference counts only when both parts are set. With a namespace but no name, both are
  // replaced, giving ws-admin/cloudidentity-aws for an AWS config.
  if (ns.empty() || name.empty()) {
    ns = "ws-admin";
    name = "cloudidentity-" + config.spec.cloud;
  }
  ca::CloudIdentity identity;
  TQ_ASSIGN_OR_RETURN(auto req, WorkspaceRequest(c, ns, "CloudIdentity"));
  if (auto got = req.Result(&identity).Name(name).Get().Error(); !got) {
    return got.error().Within(fmt::format(
        "unable to get cloud credential {}/{} required for account {}/{}: {}", ref.namespace_,
        ref.name, config.GetNamespace(), config.GetName(), got.error().Text()));
  }
  // The object can exist before its status is filled in. Rejecting that case here means callers
  // always get an identity with a non-empty status value.
  if (identity.status.identity.empty()) {
    return Errorf(
        "cannot retrieve identity from cloudidentity {}/{} status - please try again later",
        identity.GetNamespace(), identity.GetName());
  }
  return identity;
}

Result<void> UpdateCloudAccount(client::Interface& c, utils::CliProgressReporter& r,
                                const ca::CloudAccessConfig& config) {
  r.Println("{} Updating CloudAccount \"{}\" in namespace \"{}\"", utils::IconWaiting,
            config.GetName(), config.GetNamespace());
  TQ_ASSIGN_OR_RETURN(auto req, WorkspaceRequest(c, config.GetNamespace(), "CloudAccessConfig"));
  return req.Name(config.GetName()).Payload(config).Update().Error();
}

Result<void> RemoveRoles(const Context& ctx, client::Interface& c, utils::CliProgressReporter& r,
                         ca::CloudAccessConfig& config, const apiserver::types::ServerInfo& info) {
  TQ_TRY(PreRemovalChecks(c, config));
  // Only success matters here and the identity is dropped: removal stops early if the config's
  // identity cannot be loaded.
  TQ_TRY(GetCloudIdentity(c, config));
  RolesResult removed;
  std::vector<ca::CloudIdentity> to_delete;
  const std::string cloud = config.spec.cloud;
  // For a cloud without a row nothing is removed, and FinishRemoval gets a default result and an
  // empty list.
  if (const CloudRoles* row = FindCloudRoles(cloud)) {
    removed = row->remove(
        {.ctx = ctx, .r = r, .c = c, .config = config, .info = info, .to_delete = &to_delete});
  }
  // The identity reference is part of config and the lambda captures config by reference, so a
  // change FinishRemoval makes to it is included in the update it then sends.
  return FinishRemoval(c, r, config.spec.identity_cred, cloud, removed, to_delete,
                       [&] { return UpdateCloudAccount(c, r, config); });
}

}  // namespace tq::cmd::cloudaccess
