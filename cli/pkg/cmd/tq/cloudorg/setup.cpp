// `tq setup cloudorg NAME`: the organisation-level roles and grants that let
// the platform manage accounts in a cloud organisation, made (or removed)
// with the operator's own cloud login and recorded on the CloudOrg.
#include <algorithm>
#include <chrono>
#include <iterator>

#include "cli/pkg/cmd/tq/cloudaccess/roles.h"
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/tq/cloudidentity/login.h"
#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/azure/environment.h"
#include "lib/base/clock.h"
#include "lib/base/time.h"
#include "lib/cli/command.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/client.h"
#include "pkg/client/tqclient.h"
#include "pkg/common/keys.h"
#include "pkg/common/log.h"
#include "pkg/utils/cloud/aws/iam.h"
#include "pkg/utils/cloud/aws/organizations.h"
#include "pkg/utils/cloud/azure/manager.h"
#include "pkg/utils/cloud/azure/sdk-forks/billing/billing.h"
#include "pkg/utils/cloud/azure/sdk-forks/graphrbac/client.h"
#include "pkg/utils/cloud/gcp/session.h"
#include "pkg/utils/retry/retry.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/cloudaccess/roles/awsroles/roles.h"
#include "server/cloudaccess/roles/azureroles/roles.h"
#include "server/cloudaccess/roles/gcproles/roles.h"

namespace tq::cmd::cloudorg {
namespace {

namespace af = ::tq::apis::accountfactory::v2beta1;
namespace ca = ::tq::apis::cloudaccess::v2beta1;
namespace awsutil = ::tq::utils::cloud::aws;
namespace azureutil = ::tq::utils::cloud::azure;
namespace billing = ::tq::utils::cloud::azure::billing;
namespace sdkgraph = ::tq::utils::cloud::azure::graphrbac;
namespace awsroles = ::tq::server::cloudaccess::roles::awsroles;
namespace azureroles = ::tq::server::cloudaccess::roles::azureroles;
namespace gcproles = ::tq::server::cloudaccess::roles::gcproles;
using apiserver::types::CloudAccessProviderMeta;
using apiserver::types::ServerInfo;
using ::tq::server::cloudaccess::roles::RolesResult;

// Prepares a cloud organisation for account management, or undoes that. Run loads the CloudOrg,
// insists on a valid identity, reads the cloud's role list from the server and then goes to
// SetupAll or RemoveAll, which pick the cloud's own steps from one table. Those steps share the
// in-memory org: role set-up records its results on it and raises a flag when there is something
// to keep. SetupAll writes the org back at the end, and also after a failure if that flag is up.
// Removal starts with a dry-run delete and hands its results to the shared finishing code along
// with a write-back callback.
constexpr auto kIdentityWait = std::chrono::seconds(180);
// With the 180-second limit above, this gives roughly 36 polls before the wait for a valid
// identity is given up.
constexpr auto kIdentityPoll = std::chrono::seconds(5);
constexpr auto kManagementGroupPause = std::chrono::seconds(5);
// Azure's built-in Contributor role.
constexpr std::string_view kContributorRoleID = "b24988ac-6180-42a0-ab88-20f7382dd24c";
// Compared exactly with the role names the billing API lists, so a change of case or spacing here
// would make the lookup fail with "unable to find invoice section role ID".
constexpr std::string_view kInvoiceSectionContributor = "Invoice section contributor";
// A fragment of the directory's error text. AddToOwnerGroup searches for it to tell a repeated
// add, which counts as success, from a real failure.
constexpr std::string_view kAlreadyMember =
    "One or more added object references already exist for the following modified properties";

// The first condition of type IdentityValid decides and later ones are not looked at. An
// organisation without that condition counts as not valid, which is what makes CheckIdentity wait
// for a freshly created one.
bool IdentityValid(const af::CloudOrg& org) {
  for (const auto& c : org.status.common.conditions) {
    if (c.type != "IdentityValid") continue;
    return c.status == "True" || (c.negative_polarity && c.status == "False");
  }
  return false;
}

// One role to look up by name, together with which of the server's two lists it must come from. A
// role is not searched for in the other list.
struct RoleWanted {
  std::string_view role;
  bool extra;  // from orgExtraRoles, else orgRoles
};

// Returns copies of the wanted roles in the order asked for, not in the server's order. One
// missing role fails the whole lookup, so role set-up is not started with a partial set.
Result<std::vector<common::CloudAccessRoleInfo>> FindRoles(const CloudAccessProviderMeta& meta,
                                                           std::vector<RoleWanted> wanted) {
  std::vector<common::CloudAccessRoleInfo> out;
  for (const auto& w : wanted) {
    const auto& list = w.extra ? meta.org_extra_roles : meta.org_roles;
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const common::CloudAccessRoleInfo& r) { return r.role == w.role; });
    if (it == list.end()) return Errorf("expected role {} not found, cannot continue", w.role);
    out.push_back(*it);
  }
  return out;
}

// Strips every trailing slash, so "a//" becomes "a" and a string made only of slashes becomes
// empty. AddToOwnerGroup needs this to join path parts with exactly one slash.
std::string WithoutTrailingSlash(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// Holds the flags and the working state of one command run. Run must fill info and org before
// other methods are called, since they read both without checking. The factory is a borrowed
// pointer and has to outlive the command.
struct SetupOrgOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  Context ctx;
  std::string Name;
  std::string AWSOUName;
  bool Remove = false;
  bool NonInteractive = false;

  // Starts without a real reporter and is replaced in the first line of Run, so nothing may report
  // progress before that.
  utils::CliProgressReporter r{nullptr};
  ServerInfo info;
  // The working copy of the organisation. The cloud steps change it in place, and those changes
  // reach the server only through WriteOrg or WriteOrgByName.
  af::CloudOrg org;
  // What a failed set-up must still write back: roles or details it
  // recorded on the organisation.
  bool recorded = false;

  // Stops at the first failure, and the order matters: the identity check needs org, and the
  // metadata path needs the cloud named in its spec. The metadata is read for a removal too, so
  // --remove also fails when it can't be loaded.
  Result<void> Run() override {
    r = f->Progress();
    // Without a name the read below would be a list of every organisation.
    if (Name.empty()) return Error("name is missing");
    TQ_ASSIGN_OR_RETURN(info, f->ServerInfo());
    TQ_ASSIGN_OR_RETURN(org, utils::GetCloudOrg(f->Client(), Name));
    TQ_TRY(CheckIdentity());
    const std::string cloud = org.spec.cloud;
    CloudAccessProviderMeta meta;
    auto read = f->ClientWithEndpoint("/cloudaccess/meta/{cloud}")
                    .Parameters({client::PathParameter("cloud", cloud)})
                    .Result(&meta)
                    .Get()
                    .Error();
    // The request's own error is dropped in favour of a message that names the cloud, as a cloud
    // the server has no metadata for ends up here too.
    if (!read)
      return Errorf("unable to load valid features and permission data for cloud {}", cloud);
    return Remove ? RemoveAll() : SetupAll(meta);
  }

  // Returns at once when the loaded organisation is already valid. Otherwise an interactive run
  // polls until it is, while a non-interactive run fails immediately with the command to inspect
  // the status.
  Result<void> CheckIdentity() {
    if (IdentityValid(org)) return Ok();
    if (NonInteractive) {
      return Errorf(
          "cloud organization does not have a valid identity, please check the status of the "
          "cloud organization (tq get cloudorg {} -o yaml) then retry",
          Name);
    }
    return ::tq::utils::retry::WaitUntilComplete(
        ctx, kIdentityWait, kIdentityPoll, [&]() -> Result<bool> {
          r.Step("Waiting for cloud org identity to be verified");
          // Assigns to the member and not to a local, so the steps after the wait work on the
          // version of the organisation that passed the check. A failed read is returned from the
          // poll as an error, not as "not yet".
          TQ_ASSIGN_OR_RETURN(org, utils::GetCloudOrg(f->Client(), Name));
          return IdentityValid(org);
        });
  }

  // The platform's identity that the organisation's roles trust.
  Result<ca::CloudIdentity> LookupIdentity() {
    const auto& ref = org.spec.identity_cred;
    // Gives the failures below one wording, naming both the credential and the organisation that
    // refers to it.
    auto fail = [&](const std::string& cause) {
      return Errorf("unable to get cloud credential {}/{} required for account {}/{}: {}",
                    ref.namespace_, ref.name, org.GetNamespace(), org.GetName(), cause);
    };
    if (ref.name.empty()) return fail("the organization names no cloud identity");
    TQ_ASSIGN_OR_RETURN(utils::Resource row, utils::LookupResource("CloudIdentity"));
    std::string_view ws = ref.namespace_;
    // The reference holds a namespace, while the client call takes a workspace name: "ws-admin"
    // becomes "admin". A namespace without the prefix is passed on as it is.
    if (ws.starts_with("ws-")) ws.remove_prefix(3);
    ca::CloudIdentity identity;
    auto got = utils::ClientWithWorkspaceResource(f->Client(), std::string(ws), row)
                   .Name(ref.name)
                   .Result(&identity)
                   .Get()
                   .Error();
    if (!got) return got.error().Within(fail(got.error().Text()).Text());
    // The roles are made to trust this value, so an identity whose status doesn't carry it yet
    // can't be used, even though the object exists.
    if (identity.status.identity.empty()) {
      return Errorf(
          "cannot retrieve identity from cloudcredential {}/{} status - please try again later",
          org.GetNamespace(), org.GetName());
    }
    return identity;
  }

  // ---- Set-up ----

  Result<void> SetupAll(const CloudAccessProviderMeta& meta) {
    const std::string& cloud = org.spec.cloud;
    const OrgCloud* row = FindOrgCloud(cloud);
    // An unsupported cloud is turned away here, before anything is made or written.
    if (row == nullptr) {
      return Errorf("roles setup is not currently supported for cloud: {}", cloud);
    }
    // The table holds pointers to member functions, so the call has to name the object: row->setup
    // is read first, then called on this.
    Result<void> step = (this->*row->setup)(meta);
    if (!step) {
      // What the step made stays findable for a later removal; the
      // set-up stamp is left off, as the set-up did not finish.
      if (recorded) {
        // A failed write is only reported, so that the caller still gets the error that stopped
        // the set-up.
        if (auto w = WriteOrg(); !w) r.Error("{}", w.error().Text());
      }
      return step;
    }
    // This is a copy of the annotations, so the new entry takes effect only through SetAnnotations
    // below. Annotations already present are kept.
    auto annotations = org.GetAnnotations();
    annotations[std::string(common::kAnnotationSetupRolesLastRun)] =
        FormatRFC3339(std::chrono::time_point_cast<std::chrono::seconds>(ctx.GetClock().Now()));
    org.SetAnnotations(std::move(annotations));
    TQ_TRY(WriteOrg());
    r.Success("SUCCESS - All required roles are created");
    return Ok();
  }

  // The write-back used by set-up. It sends the whole in-memory organisation, so whatever the
  // steps changed on it goes along, and not just the roles.
  Result<void> WriteOrg() {
    r.Println("{} Updating cloud org: {}/{}", utils::IconWaiting, org.GetNamespace(),
              org.GetName());
    auto typed = f->TQClient();
    if (auto put = typed->Update(ctx, org); !put) {
      return put.error().Within("failed to write updated cloud acccount details to Tessary: " +
                                put.error().Text());
    }
    return Ok();
  }

  // Keeps what the role set-up recorded, error or not.
  Result<void> Recorded(const RolesResult& made) {
    // Adds to the flag and never clears it: when SetupAWS has already set it for a new OU name and
    // the roles turn out unchanged, it stays true and the name is still written after an error.
    recorded |= made.changed;
    if (made.error) return *made.error;
    return Ok();
  }

  // Hands out an IAM client only when the login's account equals the organisation's
  // accountIdentifier. Both set-up and removal go through it, so a terminal logged in to another
  // account can't have roles made or deleted there.
  Result<awsutil::IamClient> CheckAWSAccess() {
    auto iam = cloudidentity::OperatorIamClient();
    if (!iam) return iam.error();
    auto account = iam->GetAWSAccountID();
    if (!account) {
      return Error(
          "unable to contact AWS to verify account ID, ensure you are logged in to AWS in your "
          "terminal before running this command");
    }
    if (*account != org.spec.account_identifier) {
      return Errorf(
          "WRONG ACCOUNT: You are logged in to account {} - your terminal must be logged in to "
          "account {} before running this command",
          *account, org.spec.account_identifier);
    }
    return iam;
  }

  // Checks the identity, the login and the OU name before changing anything, then ensures the
  // stack set and sets up the roles. The OU name is recorded only once the stack set step has
  // succeeded.
  Result<void> SetupAWS(const CloudAccessProviderMeta& meta) {
    TQ_ASSIGN_OR_RETURN(ca::CloudIdentity identity, LookupIdentity());
    r.Println("{} Checking access to AWS account {}", utils::IconWaiting,
              org.spec.account_identifier);
    TQ_ASSIGN_OR_RETURN(awsutil::IamClient iam, CheckAWSAccess());
    r.Println("{} Access available", utils::IconGood);
    auto& details = org.spec.provider_details;
    // An OU name already on the organisation wins over the flag: with "Workloads" stored,
    // --aws-ou-name Sandbox is ignored. The flag only fills an empty value.
    std::string ou = details && details->aws ? details->aws->ou_name : std::string();
    if (ou.empty()) ou = AWSOUName;
    if (ou.empty()) {
      return Error(
          "must specify --aws-ou-name when setting up tq access for an organisation account");
    }
    TQ_TRY(EnsureStackSet(meta, iam, identity, ou));
    // The provider details may be absent altogether, so each level is created before it is written
    // to. A type that is already set is left alone.
    if (!details) details.emplace();
    if (details->type.empty()) details->type = std::string(af::kProviderAWS);
    if (!details->aws) details->aws.emplace();
    if (details->aws->ou_name != ou) {
      details->aws->ou_name = ou;
      // From here on a failure still saves the organisation, so the next run finds the OU name
      // without the flag.
      recorded = true;
    }
    // AccountManagerForProvider is the one role taken from the extra list. The other two must be
    // among the organisation's normal roles.
    TQ_ASSIGN_OR_RETURN(auto roles, FindRoles(meta, {{"AccountFactory", false},
                                                     {"CloudInfo", false},
                                                     {"AccountManagerForProvider", true}}));
    return Recorded(
        awsroles::SetupRoles(ctx, r, iam, org, info.instance_identifier, roles, identity));
  }

  // Builds the stack set's parameters from the server's template data and the organisation, then
  // has the account client ensure that it exists. It returns before any AWS call when the template
  // data or the Control Tower region is missing.
  Result<void> EnsureStackSet(const CloudAccessProviderMeta& meta, const awsutil::IamClient& iam,
                              const ca::CloudIdentity& identity, const std::string& ou) {
    r.Println("{} Ensuring stackset for tessary managed account permissions exists",
              utils::IconWaiting);
    const auto& data = meta.provider_info.aws_provider_data;
    if (!data)
      return Error("essential data for tq setup missing from server - do you need to upgrade");
    // Works on a copy of the server's parameters. The two keys below are overwritten if the server
    // sent them, and the others pass through unchanged.
    std::map<std::string, std::string> params = data->tessary_role_org_stack_set_params;
    params["AllowAssumeFromARN"] = identity.status.identity;
    params["AdministratorAccountId"] = org.spec.org_identifier;
    const auto& details = org.spec.provider_details;
    std::string region = details && details->aws ? details->aws->region : std::string();
    // Without the Control Tower region the stack set would land wherever
    // the login's default region points.
    if (region.empty())
      return Error("please ensure you have set the control tower region on the cloudaccount");
    awsutil::Account account;
    account.ManagedOrganizationalUnit = ou;
    // Two regions are in play: the organisation's default region goes here, while the Control
    // Tower region is given to the client below.
    account.PrimaryResourceRegion = org.spec.default_region;
    awsutil::AccountClient client = awsutil::NewAccountClientFromSession(
        iam.session, "", region, data->tessary_role_org_stack_set, std::move(params), account);
    auto arn = client.EnsureTessaryAccessStackSet(ctx);
    if (!arn) {
      // Replaced with the same wording as the check above, so the operator gets one instruction
      // for this problem wherever it is noticed.
      if (IsTop(arn.error(), awsutil::ErrControlTowerRegionNotSpecified)) {
        return Error("please ensure you have set the control tower region on the cloudaccount");
      }
      return arn.error().Within("unable to setup aws organisation stackset for tq cloud access - " +
                                arn.error().Text());
    }
    r.Println("{} stackset exists for tessary managed permissions: {}", utils::IconGood, *arn);
    return Ok();
  }

  // Opens the operator's session before reading the identity, so a missing GCP login is reported
  // first. Unlike AWS, it needs no provider details and takes both of its roles from the normal
  // list.
  Result<void> SetupGCP(const CloudAccessProviderMeta& meta) {
    r.Println("{} Checking GCP access ...", utils::IconWaiting);
    TQ_ASSIGN_OR_RETURN(auto session, cloudidentity::OperatorGCPSession(ctx));
    TQ_ASSIGN_OR_RETURN(ca::CloudIdentity identity, LookupIdentity());
    TQ_ASSIGN_OR_RETURN(auto roles,
                        FindRoles(meta, {{"AccountFactory", false}, {"CloudInfo", false}}));
    return Recorded(
        gcproles::SetupRoles(ctx, r, session, org, info.instance_identifier, roles, identity));
  }

  // Looks only at what is stored on the organisation and calls no cloud. Passing it guarantees
  // that the Azure details exist, which SetupAzure relies on when it dereferences them. The
  // management group is not checked, as it is optional.
  Result<void> CheckTenant() const {
    const auto& details = org.spec.provider_details;
    if (!details || !details->azure)
      return Error("must supply azure tenant information on account");
    const auto& a = *details->azure;
    // Any other value is refused, an empty one included, because the later steps use billing
    // profiles and invoice sections.
    if (a.agreement_type != "MCA") {
      return Error(
          "cannot setup roles for account management for an enterprise agreement this time");
    }
    if (a.billing_account.empty() || a.billing_profile.empty() || a.invoice_section.empty() ||
        org.spec.account_identifier.empty()) {
      return Error("missing azure tenant details required to setup subscription automation");
    }
    if (a.owner_object_id.empty()) {
      return Error("missing azure tenant OwnerObjectID (owner group) for subscription automation");
    }
    return Ok();
  }

  // Makes the roles first, then gives the AccountFactory principal its further access: the billing
  // role, membership of the owner group and, if one is named, the management group. The tenant
  // details are checked before the first change is made.
  Result<void> SetupAzure(const CloudAccessProviderMeta& meta) {
    TQ_ASSIGN_OR_RETURN(ca::CloudIdentity identity, LookupIdentity());
    TQ_ASSIGN_OR_RETURN(auto arm, cloudidentity::GetAzureAuth(ctx, r));
    TQ_ASSIGN_OR_RETURN(auto graph, cloudidentity::GetAzureGraphAuth());
    TQ_TRY(CheckTenant());
    TQ_ASSIGN_OR_RETURN(
        auto roles,
        FindRoles(meta, {{"None", false}, {"CloudInfo", false}, {"AccountFactory", false}}));
    azureroles::RoleSetupOptions o;
    // The role set-up is given the working copy itself, so roles it records there are part of what
    // SetupAll later writes.
    o.account = &org;
    o.roles = std::move(roles);
    o.installation_identifier = info.instance_identifier;
    o.cluster_trust_provider = info.cluster_trust_provider;
    o.namespace_ = info.namespace_;
    o.save_identity = [this](const Context&, const ca::CloudIdentity& made) -> Result<void> {
      return cloudidentity::CreateOrUpdateCloudIdentity(r, f->Client(), made, true);
    };
    auto made =
        azureroles::SetupRoles(ctx, r, arm, graph, identity.spec.implicit_identity, std::move(o));
    // Must come before the billing and group steps. If one of those fails, the flag is already
    // raised and the roles just made are still written to the organisation.
    TQ_TRY(Recorded(made.outcome));
    const std::string principal = made.principals["AccountFactory"];
    TQ_ASSIGN_OR_RETURN(auto env, ::tq::azure::EnvironmentFromSettings());
    const auto& tenant = *org.spec.provider_details->azure;
    TQ_TRY(EnableSubscriptionAutomation(env, arm, tenant, principal));
    TQ_TRY(AddToOwnerGroup(env, graph, tenant, principal));
    if (!tenant.management_group_id.empty()) {
      TQ_TRY(AssignManagementGroup(arm, tenant.management_group_id, principal));
    }
    return Ok();
  }

  // Lets the principal create subscriptions under the invoice section. It finds the role's ID by
  // name, looks for an existing assignment and adds one only if there is none, so it can be
  // repeated.
  Result<void> EnableSubscriptionAutomation(const ::tq::azure::Environment& env,
                                            const azureutil::Authorizer& arm,
                                            const af::AzureTenantParameters& t,
                                            const std::string& principal) {
    r.Step("Enabling subscription automation for principal ID {}", principal);
    // Both billing clients below need the same endpoint, subscription and authorizer, so each is
    // built from a fresh base client made here.
    auto client = [&] {
      auto c = billing::NewWithBaseURI(env.resource_manager_endpoint, org.spec.account_identifier);
      c.Authorizer = arm;
      return c;
    };
    billing::RoleDefinitionsClient defs(client());
    TQ_ASSIGN_OR_RETURN(auto page, defs.ListByInvoiceSection(ctx, t.billing_account,
                                                             t.billing_profile, t.invoice_section));
    std::string role_id;
    for (const auto& d : page.Values()) {
      // Entries without properties or an ID are passed over, since both are dereferenced below.
      if (!d.RoleDefinitionProperties || !d.ID) continue;
      if (d.RoleDefinitionProperties->RoleName.value_or("") == kInvoiceSectionContributor) {
        role_id = *d.ID;
      }
    }
    if (role_id.empty()) {
      return Errorf(
          "unable to find invoice section role ID for billing account {} with billing profile {} "
          "and invoice section {}",
          t.billing_account, t.billing_profile, t.invoice_section);
    }
    billing::RoleAssignmentsClient assignments(client());
    // An assignment already there is not made again.
    bool assigned = false;
    // A failed listing is not an error here. It leaves assigned false, and the add below then
    // succeeds or reports the problem.
    if (auto have = assignments.ListByInvoiceSection(ctx, t.billing_account, t.billing_profile,
                                                     t.invoice_section);
        have && have->Value) {
      for (const auto& a : *have->Value) {
        const auto& p = a.RoleAssignmentProperties;
        // Both the principal and the role have to match. The same principal holding another
        // billing role does not count as assigned.
        assigned |= p && p->PrincipalID.value_or("") == principal &&
                    p->RoleDefinitionID.value_or("") == role_id;
      }
    }
    if (!assigned) {
      billing::RoleAssignmentCreateProperties props{principal, role_id};
      auto added = assignments.AddByInvoiceSectionName(ctx, t.billing_account, t.billing_profile,
                                                       t.invoice_section, props);
      if (!added) {
        return Errorf("error assigning billing role {} ({}) to principal {} - {}",
                      kInvoiceSectionContributor, role_id, principal, added.error().Text());
      }
    }
    r.Success("Subscription automation enabled");
    return Ok();
  }

  // Makes the principal a member of the tenant's owner group. A failed listing of the members is
  // passed over, because the add that follows gives the deciding answer.
  Result<void> AddToOwnerGroup(const ::tq::azure::Environment& env,
                               const azureutil::Authorizer& graph,
                               const af::AzureTenantParameters& t, const std::string& principal) {
    const std::string& tenant = org.spec.org_identifier;
    sdkgraph::GroupsClient groups(sdkgraph::NewWithBaseURI(env.graph_endpoint, tenant));
    groups.Authorizer = graph;
    const std::string member = fmt::format(
        "{}/{}/directoryObjects/{}", WithoutTrailingSlash(env.graph_endpoint), tenant, principal);
    // A member already listed is not added again; the listing is one
    // page, and a member beyond it is still recognised by the answer.
    if (auto links = groups.GetMemberLinks(ctx, t.owner_object_id); links) {
      const std::string mark = "/directoryObjects/" + principal;
      for (const auto& url : *links) {
        auto at = url.find(mark);
        // The ID must end the link or be followed by a slash. For principal "abc", links ending in
        // "/directoryObjects/abc" or going on with "/directoryObjects/abc/" match, while
        // "/directoryObjects/abcd" does not.
        if (at != std::string::npos &&
            (at + mark.size() == url.size() || url[at + mark.size()] == '/')) {
          return Ok();
        }
      }
    }
    sdkgraph::GroupAddMemberParameters params;
    params.URL = member;
    auto added = groups.AddMember(ctx, t.owner_object_id, params);
    if (!added && added.error().Text().find(kAlreadyMember) == std::string::npos) {
      return added.error().Within("error adding principle to group - " + added.error().Text());
    }
    return Ok();
  }

  // Gives the principal the Contributor role on the whole management group. For group "mg1" the
  // scope is "/providers/Microsoft.Management/managementGroups/mg1".
  Result<void> AssignManagementGroup(const azureutil::Authorizer& arm, const std::string& group,
                                     const std::string& principal) {
    const std::string scope = "/providers/Microsoft.Management/managementGroups/" + group;
    azureutil::azureManager manager;
    azureutil::RoleAssignementInput in;
    in.RoleUUID = std::string(kContributorRoleID);
    in.TenantScopedRoleDefinition = true;
    in.PrincipleID = principal;
    in.Scope = scope;
    std::optional<Error> failed;
    auto done = ::tq::utils::retry::Retry(
        ctx, {.attempts = 1, .interval = kManagementGroupPause, .jitter = false},
        [&]() -> Result<bool> {
          auto assigned = manager.AssignRole(ctx, arm, in);
          if (!assigned) {
            failed = assigned.error();
            return false;
          }
          // False without an error means the assignment has not taken effect yet, which the log
          // puts down to directory replication of the new principal.
          if (!*assigned) {
            common::Log(ctx).Infof("Waiting for Azure Active Directory replication");
            common::Log(ctx).Debugf("Access scope: {:?}", scope);
          }
          return *assigned;
        });
    if (failed) return *failed;
    return done;
  }

  // ---- Removal ----

  Result<void> WriteOrgByName() {
    r.Step("Updating cloud org {:?}", Name);
    return f->ClientWithResource(f->Resources().MustLookup("CloudOrg"))
        .Name(Name)
        .Payload(org)
        .Update()
        .Error();
  }

  // Removes the cloud roles but not the CloudOrg itself. The delete request is a dry run: if the
  // server refuses it, the command stops before anything in the cloud is touched.
  Result<void> RemoveAll() {
    TQ_TRY(f->ClientWithResource(f->Resources().MustLookup("CloudOrg"))
               .Name(Name)
               .Parameters({client::DryRunParameter()})
               .Delete()
               .Error());
    // Called only for its check. A removal stops here when the organisation's identity is missing
    // or has no status yet.
    TQ_TRY(LookupIdentity());
    const std::string cloud = org.spec.cloud;
    RolesResult removed;
    std::vector<ca::CloudIdentity> to_delete;
    // The result is not examined here. An error in it, and the identities gathered in to_delete,
    // are passed on to FinishRemoval.
    if (const OrgCloud* row = FindOrgCloud(cloud)) removed = (this->*row->remove)(&to_delete);
    return cloudaccess::FinishRemoval(f->Client(), r, org.spec.identity_cred, cloud, removed,
                                      to_delete, [this] { return WriteOrgByName(); });
  }

  // The unnamed parameter is there because the table needs one signature for the three clouds; AWS
  // has no identities to hand back. A failed login check is returned as a result with nothing
  // changed.
  RolesResult RemoveAWS(std::vector<ca::CloudIdentity>*) {
    r.Step("Checking access to AWS account {}", org.spec.account_identifier);
    auto iam = CheckAWSAccess();
    if (!iam) return RolesResult{false, iam.error()};
    r.Success("Access available");
    return awsroles::RemoveRoles(ctx, r, *iam, org, info.instance_identifier);
  }

  // A login failure becomes a result marked unchanged, the same form that RemoveAWS uses, so
  // RemoveAll can treat the clouds alike.
  RolesResult RemoveGCP(std::vector<ca::CloudIdentity>*) {
    r.Step("Checking GCP access ...");
    auto session = cloudidentity::OperatorGCPSession(ctx);
    return session ? gcproles::RemoveRoles(ctx, r, *session, org, info.instance_identifier)
                   : RolesResult{false, session.error()};
  }

  // The only removal that passes to_delete on, so that cloud identities belonging to the Azure
  // roles can be deleted during the finish.
  RolesResult RemoveAzure(std::vector<ca::CloudIdentity>* to_delete) {
    return cloudaccess::RemoveAzureRoles(ctx, f->Client(), r, org, info, to_delete);
  }

  // The three clouds' set-up and removal of an organisation's roles.
  struct OrgCloud {
    std::string_view cloud;
    Result<void> (SetupOrgOptions::*setup)(const CloudAccessProviderMeta&);
    RolesResult (SetupOrgOptions::*remove)(std::vector<ca::CloudIdentity>* to_delete);
  };
  // Returns null for a cloud not in the table. The table is static, so the returned pointer stays
  // valid after the call. A new cloud needs a row here with both a set-up and a removal.
  static const OrgCloud* FindOrgCloud(std::string_view cloud) {
    static constexpr OrgCloud kClouds[] = {
        {"aws", &SetupOrgOptions::SetupAWS, &SetupOrgOptions::RemoveAWS},
        {"gcp", &SetupOrgOptions::SetupGCP, &SetupOrgOptions::RemoveGCP},
        {"azure", &SetupOrgOptions::SetupAzure, &SetupOrgOptions::RemoveAzure},
    };
    auto it = std::ranges::find(kClouds, cloud, &OrgCloud::cloud);
    return it == std::end(kClouds) ? nullptr : &*it;
  }
};

}  // namespace

// Builds the command and binds its flags to fields of the options object. That object must outlive
// this function, so it is shared and passed on to the run function.
std::unique_ptr<cli::Command> NewCmdSetupCloudOrg(utils::Factory& f, Context ctx) {
  auto o = std::make_shared<SetupOrgOptions>();
  o->f = &f;
  o->ctx = std::move(ctx);
  auto cmd = std::make_unique<cli::Command>(
      "cloudorg",
      "Creates the access privileges required in your cloud provider to use cloud account "
      "management for the specified organization");
  cmd->SetLong(
      "\nEnsures a cloud org has the right cloud roles (permissions) in the cloud provider to "
      "manage accounts for the specified organization.\n\nYou must be logged in to the specific "
      "cloud being set up before running this command.\n\nFor AWS: Ensure you have a profile "
      "configured and selected before running these commands.\n"
      "https://docs.aws.amazon.com/cli/latest/userguide/cli-configure-quickstart.html");
  cmd->SetExample(
      "# To set up the roles required for a cloud organization:\n$ tq setup cloudorg "
      "awsorg-myorg\n\n# Remove all roles (and associated cloud IAM objects) for an organisation "
      "account called awsorg-myorg\n$ tq setup cloudorg awsorg-myorg --remove");
  auto& fl = cmd->Flags();
  fl.StringVar(&o->AWSOUName, "aws-ou-name", "", "",
               "the name of the OU to use for managed AWS accounts");
  fl.BoolVar(&o->Remove, "remove", "", false,
             "removes all IAM resources created and removes the associated Tessary role entries");
  // Read in CheckIdentity, where it turns the wait of up to three minutes into an immediate error.
  fl.BoolVar(&o->NonInteractive, "non-interactive", "", false,
             "suppress any prompts, will fail if all required parameters are not provided");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudorg
