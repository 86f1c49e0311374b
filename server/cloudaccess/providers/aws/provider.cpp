/*
 * Turns stored cloud access configuration into AWS sessions, IAM roles and validation results. A
 * session starts from static keys or from the process's own identity, may then assume a role, and
 * travels as a std::any that WorkloadIamClient unpacks to create or delete workload identity
 * roles. Those operations share one naming function and one owner, so deletion addresses the role
 * that creation made. The role lists come from a single constant catalogue, copied with policy
 * documents attached on request. Methods that need cloud_access_ return an error, or false for the
 * implicit identity check, until Initialise has set it.
 */
#include "server/cloudaccess/providers/aws/provider.h"

#include <fmt/format.h>

#include "lib/aws/iam.h"
#include "pkg/apiserver/types/validation.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/session.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/providers/aws/documents.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::server::cloudaccess::providers::aws {
namespace {

namespace awsutil = ::tq::utils::cloud::aws;
namespace core = ::tq::apis::core::v1alpha1;
using common::CloudAccessFeature;
using common::CloudAccessRoleInfo;

// Rows are shared and constant. Copies sets the permissions on its own copy, so policy documents
// need not be kept here.
struct Catalogue {
  CloudAccessRoleInfo account_automation = RoleRow(
      "Account Automation", "AccountFactory", "Create and manage AWS Accounts on behalf of users",
      {common::kFeatureAccountAutomation});
  // Absent from the lists in RolesFor; it is handed out by ExtraRoles, and there for organizations
  // alone.
  CloudAccessRoleInfo account_manager_for_provider =
      RoleRow("Account Manager For Cloud Provider", "AccountManagerForProvider",
              "Allows AWS to manage specific IAM permissions for a Tessary managed AWS account",
              {common::kFeatureAccountAutomation}, true, true);
  CloudAccessRoleInfo account_manager =
      RoleRow("Account Manager", "AccountManager",
              "Manage specific IAM permissions for a Tessary managed AWS account",
              {common::kFeatureAccountAdministration});
  CloudAccessRoleInfo cost_estimates =
      RoleRow("Cost Estimates", "CloudInfo", "Retrieve pricing information for AWS cloud resources",
              {common::kFeatureCostsEstimates});
  CloudAccessRoleInfo cluster_manager =
      RoleRow("Cluster Manager", "ClusterManager", "Create and manage EKS Kubernetes clusters",
              {common::kFeatureProvisioning});
  CloudAccessRoleInfo cost_audit =
      RoleRow("Cost Audit", "CostsManager",
              "Creates and manages cost reporting for all AWS accounts in your AWS organization",
              {common::kFeatureCostsAudit});
  // The feature list is empty, yet linked and managed accounts still get this role, because
  // RolesFor chooses by account type and not by feature.
  CloudAccessRoleInfo dns_zone_editor =
      RoleRow("DNS Zone Editor", "DNSZoneEditor",
              "Create and manage entries in Route 53 DNS Zones for workspace workloads", {});
  CloudAccessRoleInfo dns_zone_manager =
      RoleRow("DNS Zone Manager", "DNSZoneManager",
              "Create and manage Route 53 DNS Zones for automated DNS management",
              {common::kFeatureProvisioning, common::kFeatureDNSZoneManagement});
  CloudAccessRoleInfo network_manager =
      RoleRow("Network Manager", "NetworkManager", "Create and manage VPCs for EKS clusters",
              {common::kFeatureProvisioning, common::kFeatureNetworkPeering});
};

// Built on first use, which C++ makes thread-safe, and never freed, so the row pointers from
// RolesFor stay valid until the process ends.
const Catalogue& TheCatalogue() {
  static const Catalogue* c = new Catalogue();
  return *c;
}

// Returns pointers into the catalogue, in the order callers will see. Managed accounts lack the
// two cost roles that linked ones have, and account automation belongs to organizations. An
// unknown type gives an empty list, not an error.
std::vector<const CloudAccessRoleInfo*> RolesFor(std::string_view account_type) {
  const Catalogue& c = TheCatalogue();
  if (account_type == "linked") {
    return {&c.cluster_manager, &c.dns_zone_manager, &c.dns_zone_editor, &c.network_manager,
            &c.cost_audit,      &c.cost_estimates,   &c.account_manager};
  }
  if (account_type == "managed") {
    return {&c.cluster_manager, &c.dns_zone_manager, &c.dns_zone_editor, &c.network_manager,
            &c.account_manager};
  }
  if (account_type == "organization") {
    return {&c.account_automation, &c.dns_zone_manager, &c.network_manager, &c.cost_audit,
            &c.cost_estimates};
  }
  return {};
}

std::vector<CloudAccessRoleInfo> Copies(const std::vector<const CloudAccessRoleInfo*>& rows) {
  std::vector<CloudAccessRoleInfo> out;
  out.reserve(rows.size());
  for (const auto* r : rows) {
    out.push_back(*r);
    // Looks up the policies by the role of the copy just added, leaving the catalogue row
    // untouched.
    out.back().permissions = GetPolicyDocumentsForRole(out.back().role);
  }
  return out;
}

// A missing key and an empty value look the same to the caller: both give an empty string.
std::string Get(const CredentialMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

awsutil::IamClient ClientOn(awsutil::AwsSession session) {
  // The service takes its session before the next line moves it away; swapping the two would hand
  // the service a moved-from session.
  auto svc = std::make_shared<::tq::aws::IAM>(session);
  return awsutil::IamClient{std::move(session), std::move(svc), ""};
}

// Passes a default config without keys, for identities that are implicit. Callers that merely
// probe turn retries off.
awsutil::AwsSession ChainSession(bool retries) {
  ::tq::aws::Config config;
  return awsutil::GetSessionFromConfig(config, retries);
}

}  // namespace

// The new instance has no cloud_access_ yet, so registration alone does not make the methods that
// depend on it usable.
void Register() { RegisterCloudAccessProvider(std::make_shared<AWSProvider>()); }

std::string GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                             const common::CloudAccessRole& role, std::string_view suffix) {
  // A recorded name is returned as it stands, without prefix, workspace or suffix being added, so
  // a role that does not follow the default rule can still be addressed.
  std::string recorded = ca::GetRoleCloudResourceName(account, role);
  if (!recorded.empty()) return recorded;
  return DefaultCloudRoleName(account, role, suffix);
}

// With role ClusterManager and suffix "abc", an account in workspace "team1" gives
// tq-ClusterManager-team1-abc; no account, an empty namespace or the workspace "admin" gives
// tq-ClusterManager-abc.
std::string DefaultCloudRoleName(const ca::CloudAccountOrOrg* account,
                                 const common::CloudAccessRole& role, std::string_view suffix) {
  if (account == nullptr) return fmt::format("tq-{}-{}", std::string(role), suffix);
  const std::string& ns = account->AsObject().metadata.namespace_;
  std::string ws = core::ToWorkspace(ns);
  if (ns.empty() || ws == "admin") return fmt::format("tq-{}-{}", std::string(role), suffix);
  return fmt::format("tq-{}-{}-{}", std::string(role), ws, suffix);
}

// Creation, ownership and deletion all call this, so a change to the rule would make them look for
// a different role than the one already in AWS. Without a cloud resource name, the namespace and
// name joined by a dash serve as the base.
std::string WorkloadIdentityRoleName(const ca::WorkloadIdentity& wi) {
  std::string base = wi.spec.cloud_resource_name;
  if (base.empty()) base = wi.metadata.namespace_ + "-" + wi.metadata.name;
  std::string name = fmt::format("tq-{}-{}", base, common::InstanceIdentifier());
  // IAM allows 64 characters in a role name, but the cut is one lower: a 64-byte name becomes 63
  // bytes, while a 63-byte name stays whole.
  if (name.size() >= 64) name.resize(63);
  return name;
}

awsutil::Owner WorkloadIdentityOwner(const ca::WorkloadIdentity& wi) {
  // The lambda keeps its own copy of the name, so the owner remains usable after the workload
  // identity is gone.
  return {awsutil::ConfigOwner("WorkloadIdentity", wi.metadata.namespace_, wi.metadata.name,
                               common::InstanceIdentifier()),
          [name = WorkloadIdentityRoleName(wi)](std::string_view n) { return n == name; }};
}

// For account 123456789012, "arn:aws:iam:::policy/team/x" becomes
// "arn:aws:iam::123456789012:policy/team/x". An AWS-managed ARN such as
// "arn:aws:iam::aws:policy/ReadOnlyAccess" has "aws" in the account field, misses the prefix and
// is returned unchanged.
std::string RewritePolicyARN(std::string_view arn, std::string_view account_id) {
  constexpr std::string_view kAccountless = "arn:aws:iam:::policy/";
  if (arn.starts_with(kAccountless)) {
    return fmt::format("arn:aws:iam::{}:policy/{}", account_id, arn.substr(kAccountless.size()));
  }
  return std::string(arn);
}

Result<common::ReconcileResult> EnsureWorkloadIdentity(const Context& ctx, awsutil::IamClient& iam,
                                                       ca::WorkloadIdentity& wi,
                                                       const Cluster& cluster,
                                                       const ca::CloudAccessConfig& cfg) {
  // Both documents are generated before the first IAM call, so an identity for which either fails
  // leaves AWS untouched.
  TQ_ASSIGN_OR_RETURN(std::string trust, GetWorkloadIdentityTrustPolicy(wi, cluster, cfg));
  // Has to be set before the role is ensured, since the client passed in does not yet carry this
  // identity's owner.
  iam.owner = WorkloadIdentityOwner(wi);
  std::string policy;
  const auto& details = wi.spec.provider_details;
  // Without a predefined role the policy is the custom one from the AWS details, or stays empty if
  // none is given. With a predefined role the custom policy is not read.
  if (wi.spec.role == ca::kRoleNone) {
    if (details && details->aws && !details->aws->custom_iam_policy.empty()) {
      policy = details->aws->custom_iam_policy.bytes;
    }
  } else {
    auto p = GetWorkloadIdentityRolePolicy(wi, cluster, cfg);
    if (!p) return Wrapf(p.error(), "failed to generate IAM policy");
    policy = std::move(*p);
  }
  std::string description =
      fmt::format("Assumed identity of a tessary service in the EKS cluster {}",
                  cluster.spec.cloud_resource_name);
  TQ_ASSIGN_OR_RETURN(
      auto role, iam.EnsureIAMRoleWithEmbeddedPolicy(WorkloadIdentityRoleName(wi), description,
                                                     trust, policy, !wi.spec.identity_only, ""));
  // Stops an empty ARN from being recorded as the identity in the status below.
  if (role.Arn.empty()) {
    return Error("invalid role - creation appeared to succeed but no ARN available");
  }
  if (details && details->aws && !details->aws->iam_policies.empty()) {
    std::vector<std::string> arns;
    for (const auto& a : details->aws->iam_policies) {
      // Account-less ARNs are completed with the config's account, so one workload identity
      // definition can serve different accounts.
      arns.push_back(RewritePolicyARN(a, cfg.spec.identifier));
    }
    // The role already exists here. A failure returns before the status is written, and a later
    // call goes through the same steps again.
    if (auto r = iam.EnsureRolePolicyAttachments(ctx, role.RoleName, arns); !r) {
      return Wrapf(r.error(), "role present but failed to attach additional IAM policies");
    }
  }
  // Written last, so a newly recorded ARN means that the role and its extra attachments both
  // succeeded.
  wi.status.identity = role.Arn;
  return common::ReconcileResult{};
}

// Brings the role annotation in line with the kind of credential in use. It edits only the object
// in memory and returns true when that object changed, which tells the caller whether there is
// something to save.
Result<bool> AWSProvider::ConfigureServiceAccountForRole(const Context& ctx, ServiceAccount& sa,
                                                         const ca::CloudAccessConfig& cfg,
                                                         const common::CloudAccessRole& role) {
  const auto& ref = cfg.spec.identity_cred;
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  auto identity = cloud_access_->GetCredential(ctx, ref.namespace_, ref.name);
  if (!identity) {
    return Wrapf(identity.error(), "failed to retrieve cloud credential {}/{}", ref.namespace_,
                 ref.name);
  }
  auto& ann = sa.metadata.annotations;
  std::string key(kEKSRoleARNAnnotation);
  if (identity->spec.implicit_identity) {
    // The first entry for the role wins. A missing entry and one with an empty ARN lead to the
    // same error, as neither gives an ARN to annotate.
    const ca::CloudAccessConfigRole* entry = nullptr;
    for (const auto& r : cfg.spec.roles) {
      if (r.role == role) {
        entry = &r;
        break;
      }
    }
    if (entry == nullptr || entry->assume_provider_role.empty()) {
      return Errorf(
          "cloud access config {} has no associated AWS IAM role ARN, you need to run - tq setup "
          "cloudaccessconfig --apply",
          cfg.metadata.name);
    }
    auto it = ann.find(key);
    // Already correct, so reporting no change spares the caller a needless update.
    if (it != ann.end() && it->second == entry->assume_provider_role) return false;
    ann[key] = entry->assume_provider_role;
    return true;
  }
  // With static keys the annotation has to go, because EKS would otherwise still supply pods of
  // this service account with web identity settings for the old role. An annotation that is
  // present but empty is left alone and counts as no change.
  auto it = ann.find(key);
  if (it != ann.end() && !it->second.empty()) {
    ann.erase(it);
    return true;
  }
  return false;
}

// The first string of each field is the key under which PrepareProviderSession and
// VerifyCredential read the value, so renaming one here means renaming it there.
std::vector<common::CloudCredentialField> AWSProvider::CredentialFields() const {
  return {
      {"access_key_id", "Access Key ID", true, false, false,
       "The ID of a key associated with your IAM user, e.g. QZXW7RTY38PLMHGF9UEJS"},
      {"access_secret_key", "Access Secret Key", true, true, false,
       "The secret key associated with this Access Key ID"},
  };
}

// Obtains a session in the ClusterManager role for the given config and wraps it in an IAM client.
// The client has no workload owner yet; the create and delete paths set it.
Result<awsutil::IamClient> AWSProvider::WorkloadIamClient(const Context& ctx,
                                                          const ca::CloudAccessConfig& cfg) {
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  TQ_ASSIGN_OR_RETURN(
      std::any s, cloud_access_->GetProviderSession(ctx, cfg.metadata.namespace_, cfg.metadata.name,
                                                    common::CloudAccessRole("ClusterManager"), {}));
  // The pointer form of any_cast gives null on a type mismatch instead of throwing. The type must
  // be the exact one that PrepareProviderSession stores.
  const auto* session = std::any_cast<awsutil::Session>(&s);
  if (session == nullptr) return Error("invalid session type returned");
  return ClientOn(session->session);
}

Result<common::ReconcileResult> AWSProvider::EnsureWorkloadIdentity(
    const Context& ctx, ca::WorkloadIdentity& wi, const Cluster& cluster,
    const ca::CloudAccessConfig& cfg) {
  TQ_ASSIGN_OR_RETURN(auto iam, WorkloadIamClient(ctx, cfg));
  // The qualifier picks the free function; inside the class the bare name would find the member
  // overloads instead.
  return aws::EnsureWorkloadIdentity(ctx, iam, wi, cluster, cfg);
}

Result<common::ReconcileResult> AWSProvider::EnsureWorkloadIdentityDeleted(
    const Context& ctx, ca::WorkloadIdentity& wi, const Cluster&,
    const ca::CloudAccessConfig& cfg) {
  TQ_ASSIGN_OR_RETURN(auto iam, WorkloadIamClient(ctx, cfg));
  // Same owner as at creation, so the client judges the role by the identity that made it.
  iam.owner = WorkloadIdentityOwner(wi);
  TQ_TRY(iam.DeleteRole(ctx, WorkloadIdentityRoleName(wi)));
  // Reached only after a successful delete; on failure the ARN stays in the status.
  wi.status.identity.clear();
  return common::ReconcileResult{};
}

std::vector<CloudAccessRoleInfo> AWSProvider::ExtraRoles(std::string_view account_type) const {
  if (account_type != "organization") return {};
  return Copies({&TheCatalogue().account_manager_for_provider});
}

// A recorded name goes into the ARN too: for account 123456789012 and name "custom" the result is
// arn:aws:iam::123456789012:role/custom. Without an account the account field is empty.
std::string AWSProvider::GetCloudProviderRoleName(const ca::CloudAccountOrOrg* account,
                                                  const common::CloudAccessRole& role,
                                                  std::string_view suffix) const {
  return fmt::format("arn:aws:iam::{}:role/{}", account ? account->Identifier() : "",
                     GetCloudRoleName(account, role, suffix));
}

std::string AWSProvider::GetCloudRoleName(const ca::CloudAccountOrOrg* account,
                                          const common::CloudAccessRole& role,
                                          std::string_view suffix) const {
  // Without the qualifier this would call itself without end.
  return aws::GetCloudRoleName(account, role, suffix);
}

// True needs two things: the process's own AWS credentials work, and the tessary service account
// carries the role annotation. Any failure on the way counts as false.
bool AWSProvider::ImplicitCloudIdentity(const Context& ctx) {
  // Retries are off so that a process running outside AWS gets its answer quickly. That is an
  // ordinary situation, hence the debug level below.
  auto iam = ClientOn(ChainSession(false));
  if (auto arn = iam.GetARNIdentity(); !arn) {
    common::Log(ctx).Debugf("unable to contact aws - {}", arn.error().Text());
    return false;
  }
  if (cloud_access_ == nullptr) return false;
  auto sa = cloud_access_->GetTessaryIdentityServiceAccount(ctx);
  if (!sa) {
    common::Log(ctx).Warnf(
        "unable to access tessary service account so unable to check cloudidentity - {}",
        sa.error().Text());
    return false;
  }
  // Tests for the presence of the annotation, not for its value.
  return sa->metadata.annotations.contains(std::string(kEKSRoleARNAnnotation));
}

// Builds the base session first, then layers the assumed role on top. The result keeps the base
// credentials and the role ARN beside the session.
Result<std::any> AWSProvider::PrepareProviderSession(
    const Context&, const ca::CloudAccessConfig* cfg, const ca::CloudIdentity* identity,
    const CredentialMap& creds, std::string_view provider_role, const common::CloudAccessRole&,
    const common::CloudAccessSessionOpts* opts) {
  if (identity == nullptr) return Error(awsutil::ErrAccountNotReady);
  if (opts == nullptr) return Error("session options must be given");
  awsutil::Credentials c;
  if (cfg != nullptr) c.AccountID = cfg->spec.identifier;
  // Retrying is the default; a caller has to switch it off explicitly.
  bool retries = opts->implicit_retries.value_or(true);
  awsutil::Session out;
  // The key fields stay empty on this path, so the returned credentials then hold at most the
  // account id.
  if (identity->spec.implicit_identity) {
    out.session = ChainSession(retries);
  } else {
    c.AccessKeyID = Get(creds, "access_key_id");
    c.SecretAccessKey = Get(creds, "access_secret_key");
    out.session = awsutil::GetSession(c, opts->region, retries);
  }
  // An empty role means that the base identity is used directly. Otherwise the base session is the
  // one that asks to assume the role, so it must exist by now.
  if (!provider_role.empty()) {
    out.session =
        awsutil::AssumeRoleFromSession(out.session, opts->region, std::string(provider_role));
  }
  // Moved only now because GetSession above still reads it. These are the base identity's keys,
  // not temporary ones of the assumed role.
  out.credentials = std::move(c);
  out.role_arn = std::string(provider_role);
  return std::any(std::move(out));
}

common::CloudAccessProviderData AWSProvider::ProviderMetaData() const {
  common::AWSProviderData d;
  d.tessary_role_org_stack_set = std::string(TemplateText("ProvisioningRoles.yaml"));
  // These names have neither workspace nor suffix, for example tq-ClusterManager, unlike the ones
  // DefaultCloudRoleName makes.
  for (const char* p : {"AccountManager", "NetworkManager", "ClusterManager", "DNSZoneManager",
                        "RegistryManager"}) {
    d.tessary_role_org_stack_set_params[p] = fmt::format("tq-{}", p);
  }
  d.tessary_role_org_stack_set_params["AccountCloudUserName"] = "tq-cloud-user-proxy";
  d.tessary_role_org_stack_set_params["AllowAssumeFromARN"] = "";
  d.tessary_role_org_stack_set_params["AdministratorAccountId"] = "";
  return common::CloudAccessProviderData{std::move(d)};
}

// Same source as the permissions in SupportedRoles and ExtraRoles, so the answers agree for a
// given role.
std::map<std::string, std::string> AWSProvider::RolePermissions(
    const common::CloudAccessRole& role) const {
  return GetPolicyDocumentsForRole(role);
}

// Listed by hand and not derived from the catalogue, so a feature added to a row there must be
// added here as well.
std::vector<CloudAccessFeature> AWSProvider::SupportedFeatures() const {
  return Features({common::kFeatureAccountAutomation, common::kFeatureAccountAdministration,
                   common::kFeatureProvisioning, common::kFeatureDNSZoneManagement,
                   common::kFeatureNetworkPeering, common::kFeatureCostsAudit,
                   common::kFeatureCostsEstimates, common::kFeatureContainerRegistryManagement});
}

std::vector<CloudAccessRoleInfo> AWSProvider::SupportedRoles(std::string_view account_type) const {
  return Copies(RolesFor(account_type));
}

// Findings about the config are collected in errs while the call itself succeeds, so callers must
// look at both. The returned error is kept for a config that belongs to another cloud.
Result<void> AWSProvider::Validate(const Context&, const ca::CloudAccessConfig& cfg,
                                   ValidationError& errs) {
  if (cfg.spec.cloud != "aws") {
    return Errorf("AWS provider can only validate AWS accounts - supplied account is for {}",
                  cfg.spec.cloud);
  }
  const std::string& id = cfg.spec.identifier;
  // The id is placed in an ARN, such as arn:aws:iam::123456789012:root, so that the ARN parser
  // decides whether it is acceptable.
  if (!awsutil::GetAccountIDFromARN(fmt::format("arn:aws:iam::{}:root", id))) {
    errs.AddFieldErrorf("identifier", std::string(apiserver::types::kErrCodeInvalidValue),
                        "invalid account id \"{}\"", id);
  }
  for (const auto& r : cfg.spec.roles) {
    // A role without an ARN is allowed here; ConfigureServiceAccountForRole reports it when an
    // implicit identity needs one.
    if (r.assume_provider_role.empty()) continue;
    std::string account;
    if (auto a = awsutil::GetAccountIDFromARN(r.assume_provider_role); a) {
      account = *a;
    } else {
      errs.AddFieldErrorf("roles", std::string(apiserver::types::kErrCodeInvalidValue),
                          "invalid role arn \"{}\": {}", r.assume_provider_role, a.error().Text());
    }
    // A role must live in the config's own account: with id 123456789012, an ARN in 210987654321
    // is reported. The loop then goes on, so one pass reports the problems of all roles.
    if (account != id) {
      errs.AddFieldErrorf("roles", std::string(apiserver::types::kErrCodeInvalidValue),
                          "role arn \"{}\" does not match account id {}", r.assume_provider_role,
                          id);
    }
  }
  return Ok();
}

Result<void> AWSProvider::ValidateWorkloadIdentity(const Context&, const ca::WorkloadIdentity& wi,
                                                   ValidationError& errs) {
  const auto& sa = wi.spec.cluster_service_account;
  // A role for a service account trusts a specific namespace and name, so both parts are required
  // and a half-filled reference counts as missing.
  if (!sa || sa->namespace_.empty() || sa->name.empty()) {
    errs.AddFieldError("spec.clusterServiceAccount",
                       std::string(apiserver::types::kErrCodeRequired),
                       "clusterServiceAccount required for AWS");
  }
  // The parameter is optional: absence passes, and the format is checked only when it is given.
  if (auto z = wi.spec.role_parameters.find("ZoneIDs");
      z != wi.spec.role_parameters.end() && !ValidZoneIDs(z->second)) {
    errs.AddFieldError("spec.roleParameters.ZoneIDs",
                       std::string(apiserver::types::kErrCodeInvalidValue),
                       "ZoneIDs must be comma-separated Route 53 hosted zone ids");
  }
  return Ok();
}

// A credential that AWS refuses is a successful call with an empty result, not an error. A valid
// one returns the ARN of the identity it belongs to.
Result<VerifyResult> AWSProvider::VerifyCredential(const Context& ctx,
                                                   const ca::CloudIdentity& identity,
                                                   const CredentialMap& creds) {
  awsutil::AwsSession session;
  if (identity.spec.implicit_identity) {
    session = ChainSession(false);
  } else {
    awsutil::Credentials c;
    c.AccessKeyID = Get(creds, "access_key_id");
    c.SecretAccessKey = Get(creds, "access_secret_key");
    // No region is given, since the only call made with this session is the IAM identity lookup.
    session = awsutil::GetSession(c, "", true);
  }
  auto iam = ClientOn(std::move(session));
  auto arn = iam.GetARNIdentity();
  if (!arn) {
    // The refusal is the answer; only the log keeps its reason.
    common::Log(ctx).WithError(arn.error()).Warnf("Error verifying credential");
    return VerifyResult{};
  }
  return VerifyResult{true, std::move(*arn)};
}

// Opens a session in the role and asks AWS which account it ends up in, which tests the
// credentials and the way into the role together.
Result<RoleCheck> AWSProvider::VerifyRole(const Context& ctx, const ca::CloudAccessConfig& cfg,
                                          const common::CloudAccessRole& role) {
  auto log =
      common::Log(ctx).WithField("role", std::string(role)).WithField("account", cfg.metadata.name);
  if (cloud_access_ == nullptr) return Error("cloud access provider not initialised");
  TQ_ASSIGN_OR_RETURN(
      auto session,
      awsutil::GetAWSSession(ctx, *cloud_access_, cfg.metadata.namespace_, cfg.metadata.name, role,
                             {common::SessionWithRegion(cfg.spec.default_region)}));
  auto iam = ClientOn(session.session);
  auto account = iam.GetAWSAccountID();
  // IAM changes take time to spread, so a role made moments ago can fail here and work later; the
  // message therefore advises waiting first.
  if (!account) {
    log.WithField("error", account.error().Text()).Warnf("credentials not valid to access AWS API");
    return Errorf(
        "access not available - if access or role recently created or updated, it can take a few "
        "minutes to reflect, please wait then check credentials and roles are valid if error "
        "continues - error: {}",
        account.error().Text());
  }
  // Working credentials can still lead to the wrong account, so the ids are compared. A config
  // without an identifier has nothing to compare and passes this step.
  if (!cfg.spec.identifier.empty() && cfg.spec.identifier != *account) {
    log.Warnf(
        "access worked but we don't seem to be in the correct AWS account (expected {}, got {})",
        cfg.spec.identifier, *account);
    return Errorf(
        "credentials worked but appear to be for a different account - expected {}, got {}",
        cfg.spec.identifier, *account);
  }
  log.Debugf("validating account against tessary role {}", std::string(role));
  log.Debugf("account valid for role {}", std::string(role));
  return RoleCheck{true, {}};
}

}  // namespace tq::server::cloudaccess::providers::aws
