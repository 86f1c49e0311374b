/*
 * Implements the GCP side of cloud access: it describes the roles on offer, checks credentials and
 * roles against live projects, opens sessions and manages the service accounts behind workload
 * identities. One table, RolePermissions, feeds both the role listing and VerifyRole, so a change
 * there alters what is shown and what is tested. Sessions travel as std::any holding
 * gcputil::Credentials; PrepareProviderSession puts them in and SessionOf takes them out. Methods
 * that need another role's session or a stored credential go through cloud_access_ and return an
 * error while it is null.
 */
#include "server/cloudaccess/providers/gcp/provider.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <regex>

#include "lib/base/strings.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/keys.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/gcp/clients/cloudresource/cloudresource.h"
#include "pkg/utils/cloud/gcp/serviceaccounts.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::server::cloudaccess::providers::gcp {
namespace {

namespace gcputil = ::tq::utils::cloud::gcp;
namespace core = ::tq::apis::core::v1alpha1;
using common::CloudAccessFeature;
using common::CloudAccessRoleInfo;

constexpr std::string_view kServiceAccountDomain = "iam.gserviceaccount.com";
constexpr std::string_view kWorkloadPoolSuffix = ".svc.id.goog";

// One row for each role on offer: display name, role, description and features. The permissions
// are not filled in here; SupportedRoles adds them to its own copies.
struct Catalogue {
  CloudAccessRoleInfo project_automation = RoleRow(
      "Project Automation", "AccountFactory", "Create and manage GCP Projects on behalf of users",
      {common::kFeatureAccountAutomation});
  CloudAccessRoleInfo project_manager =
      RoleRow("Project Manager", "AccountManager",
              "Create and manage IAM and API enablement in a GCP Project",
              {common::kFeatureAccountAdministration});
  CloudAccessRoleInfo cluster_manager =
      RoleRow("Cluster Manager", "ClusterManager", "Create and manage GKE Kubernetes clusters",
              {common::kFeatureProvisioning});
  CloudAccessRoleInfo dns_zone_manager =
      RoleRow("DNS Zone Manager", "DNSZoneManager", "Create and manage Cloud DNS zones",
              {common::kFeatureProvisioning, common::kFeatureDNSZoneManagement});
  CloudAccessRoleInfo network_manager =
      RoleRow("Network Manager", "NetworkManager", "Create and manage GCP networks",
              {common::kFeatureProvisioning});
  CloudAccessRoleInfo cost_audit =
      RoleRow("Cost Audit", "CostsManager",
              "Creates and manages cost reporting for all GCP projects in your GCP organization",
              {common::kFeatureCostsAudit});
  CloudAccessRoleInfo cost_estimates =
      RoleRow("Cost Estimates", "CloudInfo", "Retrieve pricing information for GCP cloud resources",
              {common::kFeatureCostsEstimates});
};

const Catalogue& TheCatalogue() {
  // Built on first use and never deleted, so references to it hold even while other static objects
  // are being destroyed at exit.
  static const Catalogue* c = new Catalogue();
  return *c;
}

// Newline-joined by RolePermissions for both ClusterManager and NetworkManager, then split again
// by VerifyRole, which asks GCP about each name.
constexpr const char* kClusterPermissions[] = {
    "container.clusterRoleBindings.create",
    "container.clusterRoleBindings.get",
    "container.clusterRoles.bind",
    "container.clusterRoles.create",
    "container.clusters.create",
    "container.clusters.delete",
    "container.clusters.getCredentials",
    "container.clusters.list",
    "container.operations.get",
    "container.operations.list",
    "container.podSecurityPolicies.create",
    "container.secrets.get",
    "container.serviceAccounts.create",
    "container.serviceAccounts.get",
    "iam.serviceAccounts.actAs",
    "iam.serviceAccounts.get",
    "iam.serviceAccounts.list",
    "resourcemanager.projects.get",
};

// Joins with newlines because the values of the permission table are single strings. VerifyRole
// splits on the same character, so the two have to change together.
std::string Lines(std::initializer_list<const char*> items) {
  std::vector<std::string> v(items.begin(), items.end());
  return strings::Join(v, "\n");
}

Result<gcputil::Credentials> SessionOf(const std::any& s) {
  // The pointer form of any_cast gives null for a wrong or empty content instead of throwing,
  // which lets the mismatch come back as a normal error.
  const auto* c = std::any_cast<gcputil::Credentials>(&s);
  if (c == nullptr) return Error("invalid session object for gcp");
  return *c;
}

// The account's ClusterManager session, which workload identities are made
// with.
Result<gcputil::Credentials> ClusterManagerSession(CloudAccess* access, const Context& ctx,
                                                   const ca::CloudAccessConfig& cfg) {
  if (access == nullptr) return Error("cloud access provider not initialised");
  TQ_ASSIGN_OR_RETURN(std::any s,
                      access->GetProviderSession(ctx, cfg.metadata.namespace_, cfg.metadata.name,
                                                 common::CloudAccessRole("ClusterManager"), {}));
  return SessionOf(s);
}

std::string KeyOf(const CredentialMap& creds) {
  // A missing entry and an empty one look the same to the caller: both give an empty string.
  auto it = creds.find("service_account_key");
  return it == creds.end() ? std::string() : it->second;
}

// The workload identity's service account as the manager takes it.
Result<gcputil::ServiceAccountSpec> WorkloadSpec(const ca::WorkloadIdentity& wi,
                                                 const Cluster& cluster,
                                                 const ca::CloudAccessConfig& cfg) {
  // The account id is derived from the cluster and the identity's name and is not stored, so
  // creating and deleting reach the same account as long as neither has changed.
  TQ_ASSIGN_OR_RETURN(std::string id, WorkloadServiceAccountID(wi, cluster));
  const auto& sa = wi.spec.cluster_service_account;
  // Both names go into the pool member below. Without them the binding would name no Kubernetes
  // service account.
  if (!sa || sa->namespace_.empty() || sa->name.empty()) {
    return Error("workload identity has no cluster service account to bind");
  }
  const std::string& project = cfg.spec.identifier;
  // For id tq-abc123-dns in project my-proj this gives
  // tq-abc123-dns@my-proj.iam.gserviceaccount.com, the address by which IAM knows the account.
  std::string email = fmt::format("{}@{}.{}", id, project, kServiceAccountDomain);
  gcputil::ServiceAccountSpec spec;
  spec.AccountID = id;
  spec.DisplayName = fmt::format("Tessary workload identity. Cluster: {}. Identity: {} ",
                                 cluster.metadata.name, wi.metadata.name);
  spec.Project = project;
  // The two DNS roles are the ones that get a project role here. For any other role the account is
  // made without one.
  if (wi.spec.role == ca::kRoleCertManager || wi.spec.role == ca::kRoleExternalDNS) {
    spec.ProjectRoles = {"roles/dns.admin"};
  }
  spec.OrgID = cfg.spec.org_identifier;
  spec.Owner = fmt::format("WorkloadIdentity/{}/{}", wi.metadata.namespace_, wi.metadata.name);
  // The member is the new account itself, so this lets it create tokens in its own name.
  gcputil::Binding token;
  token.role = gcputil::kTokenCreatorRole;
  token.members = {"serviceAccount:" + email};
  // Lets the Kubernetes service account act as this GCP account. For account ns/name in project
  // my-proj the member reads serviceAccount:my-proj.svc.id.goog[ns/name], so the pool is taken to
  // be that of the account's own project.
  gcputil::Binding pool;
  pool.role = "roles/iam.workloadIdentityUser";
  pool.members = {fmt::format("serviceAccount:{}{}[{}/{}]", project, kWorkloadPoolSuffix,
                              sa->namespace_, sa->name)};
  spec.ExtraBindings = {token, pool};
  return spec;
}

}  // namespace

void Register() { RegisterCloudAccessProvider(std::make_shared<GCPProvider>()); }

// Up to three keys, each a newline-separated list: "roles" for project roles, "orgroles" for
// organisation roles and "permissions" for what VerifyRole tests. A missing key has meaning.
// AccountManager has no "permissions", so nothing is tested for it, and "orgroles" is present for
// AccountFactory alone, which the deletion of workload identities relies on.
std::map<std::string, std::string> RolePermissions(std::string_view role) {
  std::map<std::string, std::string> m;
  if (role == "AccountFactory") {
    m["roles"] = "roles/browser";
    m["permissions"] = "resourcemanager.projects.get";
    m["orgroles"] =
        Lines({"roles/resourcemanager.projectCreator", "roles/resourcemanager.projectDeleter",
               "roles/resourcemanager.organizationViewer", "roles/browser", "roles/billing.user",
               "roles/billing.projectManager", "roles/iam.securityReviewer",
               "roles/orgpolicy.policyViewer"});
  } else if (role == "AccountManager") {
    m["roles"] = Lines({"roles/iam.securityAdmin", "roles/serviceusage.serviceUsageAdmin"});
  } else if (role == "DNSZoneManager") {
    m["roles"] = "roles/dns.admin";
    m["permissions"] =
        Lines({"dns.resourceRecordSets.list", "dns.changes.create", "dns.managedZones.get",
               "dns.managedZones.create", "dns.managedZones.delete"});
  } else if (role == "ClusterManager" || role == "NetworkManager") {
    m["roles"] = "roles/owner";
    std::vector<std::string> p(std::begin(kClusterPermissions), std::end(kClusterPermissions));
    m["permissions"] = strings::Join(p, "\n");
  } else if (role == "CloudInfo") {
    m["roles"] = "roles/compute.viewer";
    m["permissions"] = "compute.regions.list";
  } else {
    // Every role not named above ends up here, CostsManager and the workload roles among them, so
    // an unknown role gets the browser role and not an error.
    m["roles"] = "roles/browser";
    m["permissions"] = "resourcemanager.projects.get";
  }
  return m;
}

std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                             const common::CloudAccessRole& role, std::string_view suffix) {
  // A name already recorded on the account wins, so a resource that exists keeps its name even if
  // the scheme below changes.
  std::string recorded = ca::GetRoleCloudResourceName(account, role);
  if (!recorded.empty()) return recorded;
  // Keeps the last six characters: abcdef1234 becomes ef1234. A shorter suffix is used whole.
  std::string_view short_suffix = suffix.size() > 6 ? suffix.substr(suffix.size() - 6) : suffix;
  std::string lower = strings::ToLower(role);
  if (account != nullptr) {
    const std::string& ns = account->AsObject().metadata.namespace_;
    std::string ws = core::ToWorkspace(ns);
    // A workspace other than admin is put into the name, as in tq-team-clustermanager-ef1234.
    // Without an account, without a namespace or in the admin workspace the name is
    // tq-clustermanager-ef1234. The account's own name takes no part.
    if (!ns.empty() && ws != "admin") {
      return fmt::format("tq-{}-{}-{}", ws, lower, short_suffix);
    }
  }
  return fmt::format("tq-{}-{}", lower, short_suffix);
}

Result<std::string> WorkloadServiceAccountID(const ca::WorkloadIdentity& wi,
                                             const Cluster& cluster) {
  const auto& labels = cluster.metadata.labels;
  auto it = labels.find(std::string(common::kLabelClusterID));
  // Without six characters of cluster id the name would not be unique.
  if (it == labels.end() || it->second.size() < 6) {
    return Errorf("cluster {} has no cluster id label of at least 6 characters",
                  cluster.metadata.name);
  }
  // Removes "gke-" wherever it occurs in the name, not just at the front, which leaves more room
  // under the length limit below.
  std::string name = strings::ReplaceAll(wi.metadata.name, "gke-", "");
  std::string id = it->second.substr(0, 6) + "-" + name;
  // GCP allows 30 characters in a service account id, and "tq-" takes three. Six of cluster id, a
  // hyphen and a 21-character name make 28, which is cut to 27 and gives exactly 30. So at most 20
  // characters of the stripped name survive.
  if (id.size() >= 28) id.resize(27);
  return "tq-" + id;
}

// Brings the workload identity annotation of sa in line with the config and returns true if it
// changed it. Nothing is saved here; the change exists in the caller's object alone.
Result<bool> GCPProvider::ConfigureServiceAccountForRole(const Context& ctx, ServiceAccount& sa,
                                                         const ca::CloudAccessConfig& cfg,
                                                         const common::CloudAccessRole& role) {
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  const auto& ref = cfg.spec.identity_cred;
  auto identity = cloud_access_->GetCredential(ctx, ref.namespace_, ref.name);
  if (!identity) {
    return Wrapf(identity.error(), "failed to retrieve cloud credential {}/{}", ref.namespace_,
                 ref.name);
  }
  auto& ann = sa.metadata.annotations;
  std::string key(kWorkloadIdentityAnnotation);
  auto it = ann.find(key);
  // With an implicit identity there is no key, so the pod has to run as the GCP account named for
  // the role, and the annotation is what ties the two together.
  if (identity->spec.implicit_identity) {
    for (const auto& r : cfg.spec.roles) {
      if (r.role != role) continue;
      // Writes when the annotation is absent or names a different account, so a second run with
      // the same config returns false. If the role names no account to assume, an existing
      // annotation stays as it is.
      if (!r.assume_provider_role.empty() &&
          (it == ann.end() || it->second != r.assume_provider_role)) {
        ann[key] = r.assume_provider_role;
        return true;
      }
      return false;
    }
    return false;
  }
  // A credential with its own key needs no annotation, so one left from an earlier implicit setup
  // is removed. An absent or empty value counts as no change.
  if (it != ann.end() && !it->second.empty()) {
    ann.erase(it);
    return true;
  }
  return false;
}

std::vector<common::CloudCredentialField> GCPProvider::CredentialFields() const {
  // The field name has to stay the same as the one KeyOf looks up, or an entered key would never
  // be found.
  return {{"service_account_key", "Service Account Key (JSON)", true, true, true,
           "The full contents of the JSON key file generated when adding a key to your GCP "
           "Service Account"}};
}

Result<common::ReconcileResult> GCPProvider::EnsureWorkloadIdentity(
    const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
    const ca::CloudAccessConfig& cfg) {
  // Session and spec are settled before anything is created, so a bad label or a missing service
  // account fails without touching GCP's service accounts.
  TQ_ASSIGN_OR_RETURN(auto session, ClusterManagerSession(cloud_access_, ctx, cfg));
  TQ_ASSIGN_OR_RETURN(auto spec, WorkloadSpec(wi, cluster, cfg));
  auto made = gcputil::NewServiceAcctMgr(session.AuthOptions).EnsureServiceAccount(ctx, spec);
  if (!made) return Errorf("failed to ensure service account: {}", made.error().Text());
  // Set after success, so a failed run leaves the previous status in place.
  wi.status.identity = made->email;
  return common::ReconcileResult{};
}

Result<common::ReconcileResult> GCPProvider::EnsureWorkloadIdentityDeleted(
    const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
    const ca::CloudAccessConfig& cfg) {
  TQ_ASSIGN_OR_RETURN(auto session, ClusterManagerSession(cloud_access_, ctx, cfg));
  // The spec is rebuilt from the same inputs as on creation. The cluster's id label and the bound
  // service account must therefore still be present, or the deletion fails before it starts.
  TQ_ASSIGN_OR_RETURN(auto spec, WorkloadSpec(wi, cluster, cfg));
  // The organisation id is kept only if the role has organisation roles. CertManager and
  // ExternalDNS have none, so for them the deletion runs without an organisation.
  if (!RolePermissions(wi.spec.role).contains("orgroles")) spec.OrgID.clear();
  TQ_ASSIGN_OR_RETURN(
      std::string left,
      gcputil::NewServiceAcctMgr(session.AuthOptions).EnsureServiceAccountDeleted(ctx, spec));
  // A non-empty message from the manager is logged and does not fail the deletion.
  if (!left.empty()) common::Log(ctx).Info(left);
  return common::ReconcileResult{};
}

std::string GCPProvider::GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                                  const common::CloudAccessRole& role,
                                                  std::string_view suffix) const {
  // The same name serves on the provider side and the cloud side: this method and the next both
  // end in the free function.
  return gcp::GetCloudRoleName(account, role, suffix);
}

std::string GCPProvider::GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                                          const common::CloudAccessRole& role,
                                          std::string_view suffix) const {
  // The gcp:: qualifier is needed. An unqualified call would find this method again and recurse
  // without end.
  return gcp::GetCloudRoleName(account, role, suffix);
}

// Builds the credentials in layers: first the project from the config, then the key of the given
// identity, then impersonation of provider_role on top of whatever came before. Each layer is
// optional. Without an identity the credentials carry no more than the project, and impersonation
// starts from those. The role and the session options have no influence.
Result<std::any> GCPProvider::PrepareProviderSession(
    const Context& ctx, const ca::CloudAccessConfig* cfg, const ca::CloudIdentity* identity,
    const CredentialMap& creds, std::string_view provider_role, const common::CloudAccessRole&,
    const common::CloudAccessSessionOpts*) {
  gcputil::Credentials c;
  if (cfg != nullptr) c.Project = cfg->spec.identifier;
  if (identity != nullptr) {
    std::string project = c.Project;
    TQ_ASSIGN_OR_RETURN(c, gcputil::CredentialsFromServiceAccountKey(project, KeyOf(creds)));
  }
  if (!provider_role.empty()) {
    TQ_ASSIGN_OR_RETURN(c, gcputil::ImpersonateServiceAccount(ctx, c, std::string(provider_role)));
  }
  // The content has to be exactly gcputil::Credentials, since SessionOf accepts no other type.
  return std::any(std::move(c));
}

std::map<std::string, std::string> GCPProvider::RolePermissions(
    const common::CloudAccessRole& role) const {
  return gcp::RolePermissions(role);
}

std::vector<CloudAccessFeature> GCPProvider::SupportedFeatures() const {
  return Features({common::kFeatureAccountAutomation, common::kFeatureAccountAdministration,
                   common::kFeatureProvisioning, common::kFeatureDNSZoneManagement,
                   common::kFeatureCostsAudit, common::kFeatureCostsEstimates});
}

// The account type decides which rows apply: project automation is offered to organisations only
// and the project manager to linked accounts only. Any type other than the three gives an empty
// list.
std::vector<CloudAccessRoleInfo> GCPProvider::SupportedRoles(std::string_view account_type) const {
  const Catalogue& c = TheCatalogue();
  std::vector<const CloudAccessRoleInfo*> rows;
  if (account_type == "linked") {
    rows = {&c.cluster_manager, &c.dns_zone_manager, &c.network_manager,
            &c.cost_audit,      &c.cost_estimates,   &c.project_manager};
  } else if (account_type == "managed") {
    rows = {&c.cluster_manager, &c.dns_zone_manager, &c.network_manager};
  } else if (account_type == "organization") {
    rows = {&c.project_automation, &c.dns_zone_manager, &c.cost_audit, &c.cost_estimates};
  }
  std::vector<CloudAccessRoleInfo> out;
  for (const auto* r : rows) {
    // Copies the row before filling in its permissions, so the shared catalogue stays unchanged.
    out.push_back(*r);
    out.back().permissions = gcp::RolePermissions(r->role);
  }
  return out;
}

Result<void> GCPProvider::Validate(const Context&, const ca::CloudAccessConfig& cfg,
                                   ValidationError& errs) {
  // A config for another cloud is a failed call. A bad project id below goes into errs while the
  // call still returns Ok, so callers have to look at both.
  if (cfg.spec.cloud != "gcp") {
    return Errorf("GCP provider can only validate GCP accounts - supplied account is for {}",
                  cfg.spec.cloud);
  }
  // One letter, 4 to 28 middle characters and a closing letter or digit make 6 to 30 in all.
  // "my-app" passes; "my-ap" is too short, and "my-app-" fails on its last hyphen. An empty
  // identifier fails too.
  static const std::regex kProjectID("^[a-z][-a-z0-9]{4,28}[a-z0-9]$");
  if (!std::regex_match(cfg.spec.identifier, kProjectID)) {
    errs.AddFieldError("spec.identifier", std::string(apiserver::types::kErrCodeInvalidValue),
                       "invalid GCP project ID");
  }
  return Ok();
}

// Separates a check that could not be made from one that said no. A key or client that cannot be
// built is returned as an error, while a failed project listing gives a default VerifyResult. The
// identity argument is not used; everything comes from the key.
Result<VerifyResult> GCPProvider::VerifyCredential(const Context& ctx, const ca::CloudIdentity&,
                                                   const CredentialMap& creds) {
  std::string key = KeyOf(creds);
  // No project is given, because listing projects is not tied to one.
  auto session = gcputil::CredentialsFromServiceAccountKey("", key);
  if (!session) {
    common::Log(ctx).WithError(session.error()).Warnf("Unable to create client to access GCP");
    return session.error();
  }
  auto client = gcputil::cloudresource::New(ctx, session->AuthOptions);
  if (!client) {
    common::Log(ctx).WithError(client.error()).Warnf("Unable to create client to access GCP");
    return client.error();
  }
  if (auto listed = (*client)->ListProjects(ctx); !listed) {
    common::Log(ctx).WithError(listed.error()).Warnf("Error verifying credential");
    return VerifyResult{};
  }
  // The address is read from the key itself, and only after GCP has accepted a call made with that
  // key.
  TQ_ASSIGN_OR_RETURN(std::string email,
                      gcputil::GetServiceAccountKeyAttribute(key, "client_email"));
  return VerifyResult{true, std::move(email)};
}

// Checks in three steps: the role's session can list projects, the account's project is among
// them, and the role's permissions are held on it. Failures of the first two are errors; missing
// permissions are an answer, returned in the RoleCheck.
Result<RoleCheck> GCPProvider::VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                          const common::CloudAccessRole& role) {
  auto log =
      common::Log(ctx).WithField("role", std::string(role)).WithField("account", cfg.metadata.name);
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  TQ_ASSIGN_OR_RETURN(
      auto session,
      gcputil::GetGCPSession(ctx, *cloud_access_, cfg.metadata.namespace_, cfg.metadata.name, role,
                             {common::SessionWithRegion(cfg.spec.default_region)}));
  auto client = gcputil::cloudresource::New(ctx, session.AuthOptions);
  if (!client) {
    log.WithField("error", client.error().Text())
        .Warnf("unable to create client to access GCP API");
    return Errorf("failed to create GCP client - {}", client.error().Text());
  }
  // Unlike in VerifyCredential, a failed listing is an error here, since nothing can then be said
  // about the role.
  auto projects = (*client)->ListProjects(ctx);
  if (!projects) {
    log.WithField("error", projects.error().Text())
        .Warnf("credentials not valid to access GCP API");
    return Errorf("credentials not valid - {}", projects.error().Text());
  }
  const std::string& id = cfg.spec.identifier;
  // Valid credentials may belong to a different project, so being able to list is not enough. A
  // config without an identifier skips this comparison.
  if (!id.empty()) {
    std::vector<std::string> ids;
    for (const auto& p : *projects) ids.push_back(p.project_id);
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) {
      // The message lists what was visible, for example "expected p1, got [p2 p3]", which shows at
      // once if a key from another project was used.
      std::string msg = fmt::format(
          "access worked but we don't seem to have access to the correct GCP project (expected "
          "{}, got [{}])",
          id, fmt::join(ids, " "));
      log.Warnf("{}", msg);
      return Error(msg);
    }
  }
  log.Debugf("validating tessary role {}", std::string(role));
  auto perms = gcp::RolePermissions(role);
  std::vector<std::string> wanted;
  // Looked up with find because the key may be absent; wanted then stays empty. DNSZoneManager
  // gives five names to test, and a role the table does not know gives one.
  if (auto it = perms.find("permissions"); it != perms.end()) {
    wanted = strings::Split(it->second, "\n");
  }
  // A role without permissions to test (AccountManager) passes on the
  // project check alone.
  if (wanted.empty()) return RoleCheck{true, {}};
  auto tested = (*client)->TestIAMPermissions(ctx, id, wanted);
  if (!tested) {
    log.WithField("error", tested.error().Text())
        .Errorf("error verifying GCP access for tessary role {}", std::string(role));
    // The request itself failed, so it says nothing about the permissions and must not be reported
    // as a lack of them.
    return Wrapf(tested.error(), "error verifying GCP project {} tessary role {}",
                 cfg.metadata.name, std::string(role));
  }
  if (tested->granted) {
    log.Debugf("project valid for role {}", std::string(role));
  } else {
    log.WithField("missingPerms", fmt::format("{}", fmt::join(tested->missing, " ")))
        .Warnf("missing permissions for tessary role {}", std::string(role));
  }
  // The missing names are passed on with the verdict, so the caller can say which permissions to
  // grant.
  return RoleCheck{tested->granted, tested->missing};
}

}  // namespace tq::server::cloudaccess::providers::gcp
