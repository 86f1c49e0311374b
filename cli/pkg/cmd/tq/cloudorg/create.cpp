// `tq create cloudorg NAME`: a cloud organisation registered with the
// platform, with one account naming rule per stage and its allocation.
#include <algorithm>
#include <cctype>
#include <iterator>

#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "pkg/client/client.h"
#include "server/accountfactory/apis/accountfactory/v2beta1/types.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"
#include "server/org/apis/org/v2beta1/types.h"

namespace tq::cmd::cloudorg {
namespace {

namespace af = ::tq::apis::accountfactory::v2beta1;
// Limit given to WaitForCreation. Run turns an action-required outcome of that wait into a warning
// and success.
constexpr auto kCreateWait = std::chrono::seconds(15);

// The free-text question: the value held is the default answer, an empty
// answer is refused and the answer is kept trimmed.
Result<void> Ask(const std::string& label, std::string* value) {
  utils::Prompt p;
  p.Id = label;
  p.ErrMsg = "Invalid %s";
  // Used both ways: the prompt takes its default from here and writes the answer back, so a flag's
  // value turns up as the suggested answer.
  p.Value = value;
  return p.Do();
}

// A selection list; the chosen entry's value.
Result<std::string> Select(const std::string& label,
                           std::vector<std::pair<std::string, std::string>> entries) {
  utils::Choice q;
  q.Label = label;
  for (auto& [name, value] : entries) {
    q.Selections.push_back(std::make_shared<utils::Selection>(
        utils::Selection{.Description = "", .Name = std::move(name), .Value = std::move(value)}));
  }
  TQ_ASSIGN_OR_RETURN(auto chosen, q.Run());
  // Callers get the value, never the displayed name: picking "Enterprise Agreement (EA)" returns
  // "EA", which AskAzure then compares.
  return chosen->Value;
}

// Wording for the two identifier questions in AskValues, each shown after "Enter ".
struct IdentifierLabels {
  std::string org;
  std::string account;  // empty: the organisation's identifier is used
};

// Declared early because OrgCloudDetails holds a pointer to one of its member functions.
struct CreateCloudOrgOptions;

// The three clouds: the prompts' names of the identifiers and what fills
// the organisation's provider details.
struct OrgCloudDetails {
  std::string_view cloud;
  IdentifierLabels labels;
  // Receives the whole organisation as well as its provider details, since AWS may also have to
  // add a role to the spec.
  Result<void> (CreateCloudOrgOptions::*details)(af::CloudOrg& org,
                                                 af::CloudOrgProviderDetails& details);
};
// Defined after CreateCloudOrgOptions, because its table takes the addresses of that struct's
// members and needs the full definition.
const OrgCloudDetails* FindOrgCloudDetails(std::string_view cloud);

// Expects the cloud in lower case, as the table lookup is exact. A cloud without a row gets the
// neutral wording below.
IdentifierLabels LabelsFor(const std::string& cloud) {
  if (const OrgCloudDetails* row = FindOrgCloudDetails(cloud)) return row->labels;
  return {"Organization Identifier", "Identifier"};
}

// Flags and prompts fill the same fields, so Run builds the organisation in one way for both. The
// order in Run matters: flags are checked first, then the name and the cloud identity, then come
// the questions, the provider details and the naming rules, and last the resource is printed or
// created.
struct CreateCloudOrgOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Cloud;
  std::string AccountIdentifier;
  std::string OrgIdentifier;
  std::string DefaultRegion;
  af::GCPOrganizationParameters GCPOrg;
  af::AWSOrganizationParameters AWSOrg;
  // Kept apart from AWSOrg because it ends up in the organisation's roles, not in the provider
  // details.
  std::string AWSOrgRoleARN;
  af::AzureTenantParameters AzureOrg;
  std::vector<std::string> Stages;
  std::string AccountPrefix;
  std::vector<std::string> AllocateToWorkspaces;
  bool AllocateToAll = false;
  bool DryRun = false;
  bool NoWait = false;
  // Set once at the start of Run from an empty Cloud. It stays true after the user has picked a
  // cloud, so test this field and not Cloud to tell the modes apart.
  bool prompt_mode = false;

  // Appended to the errors about missing provider flags, which arise only when --cloud was given.
  std::string PromptHint() const {
    return ", or run 'tq create cloudorg " + Name + "' to be prompted for all values";
  }

  // Makes no request, so a bad combination fails before the platform is contacted. Needs
  // prompt_mode to be set already.
  Result<void> CheckFlags() const {
    if (prompt_mode) {
      // Only these two flags are refused without --cloud. Others pass, and one such as
      // --gcp-billing-account becomes the default answer to its question.
      if (!OrgIdentifier.empty() || !DefaultRegion.empty()) {
        return Error(
            "specify --cloud (-c) if specifying any other parameters, or run with no parameters "
            "to be prompted for all values");
      }
      return Ok();
    }
    // --org-id is not demanded here because AWS can do without it; PrepareGCP and PrepareAzure
    // insist on it themselves.
    if (AccountIdentifier.empty() || DefaultRegion.empty()) {
      return Error(
          "specify at minimum --identifier and --default-region, or run without --cloud to be "
          "prompted for all values");
    }
    // True when both or neither are given. With neither, AllocateToAll is false and the list is
    // empty, so false == !true holds and the error is returned; with --all-workspaces alone, true
    // == !true fails and the check passes.
    if (AllocateToAll == !AllocateToWorkspaces.empty()) {
      return Error(
          "you must specify either '--all-workspaces', '--allocate workspace1,workspace2' to "
          "control which workspaces can use this organization");
    }
    return Ok();
  }

  Result<void> AWSDetails(af::CloudOrg& org, af::CloudOrgProviderDetails& details) {
    // Must come before AWSOrg is copied: in prompt mode this call is what fills it. It also evens
    // out the two identifiers that Run reads afterwards.
    TQ_TRY(PrepareAWS());
    details.type = std::string(af::kProviderAWS);
    details.aws = AWSOrg;
    // Without an ARN no role is recorded, and access is left to `tq setup cloudorg`.
    if (!AWSOrgRoleARN.empty()) {
      org.spec.roles.push_back({.role = "AccountFactory",
                                .cloud_resource_name = "",
                                .assume_provider_role = AWSOrgRoleARN,
                                .deployed_resource_hash = ""});
    }
    return Ok();
  }

  // The organisation is not used here, but the parameter stays so that the signature fits the
  // pointer in OrgCloudDetails.
  Result<void> GCPDetails(af::CloudOrg&, af::CloudOrgProviderDetails& details) {
    TQ_TRY(PrepareGCP());
    details.type = std::string(af::kProviderGCP);
    details.gcp = GCPOrg;
    return Ok();
  }

  Result<void> AzureDetails(af::CloudOrg&, af::CloudOrgProviderDetails& details) {
    TQ_TRY(PrepareAzure());
    details.type = std::string(af::kProviderAzure);
    details.azure = AzureOrg;
    return Ok();
  }

  // For AWS the account and the organisation are both named by the master account, so the two
  // identifiers must end up equal.
  Result<void> PrepareAWS() {
    if (!AccountIdentifier.empty() && !OrgIdentifier.empty() &&
        AccountIdentifier != OrgIdentifier) {
      return Error(
          "for AWS Organizations, both identifier and org identifier must point to the same AWS "
          "Master Account ID");
    }
    // Whichever identifier is missing takes the other's value: `-i 123456789012` without --org-id
    // leaves both as 123456789012. If both were given, the check above has already proved them
    // equal.
    if (AccountIdentifier.empty()) AccountIdentifier = OrgIdentifier;
    if (OrgIdentifier.empty()) OrgIdentifier = AccountIdentifier;
    // The prompts need no check afterwards, since Ask refuses an empty answer.
    if (prompt_mode) {
      TQ_TRY(Ask("OU to provision accounts in", &AWSOrg.ou_name));
      TQ_TRY(
          Ask("Region that AWS Control Tower is enabled in (this does not restrict or control "
              "where accounts are provisioned)",
              &AWSOrg.region));
      TQ_TRY(
          Ask("SSO User Email - this email address will own the created AWS Accounts, supply "
              "an email address controlled by your company",
              &AWSOrg.sso_user.email));
      TQ_TRY(Ask("SSO User First Name", &AWSOrg.sso_user.first_name));
      return Ask("SSO User Last Name", &AWSOrg.sso_user.last_name);
    }
    // Applies to flags only. The five values are required together, and one message names them all
    // instead of reporting them one at a time.
    if (AWSOrg.ou_name.empty() || AWSOrg.region.empty() || AWSOrg.sso_user.email.empty() ||
        AWSOrg.sso_user.first_name.empty() || AWSOrg.sso_user.last_name.empty()) {
      return Error(
          "supply --aws-org-ou, --aws-org-control-tower-region, --aws-org-sso-email, "
          "--aws-org-sso-first-name and --aws-org-sso-last-name to provision an AWS "
          "organization" +
          PromptHint());
    }
    return Ok();
  }

  Result<void> PrepareGCP() {
    // Set ahead of the prompt branch so that both modes send it.
    GCPOrg.parent_type = "organization";
    // The organisation ID is not asked for here because AskValues has already done so.
    if (prompt_mode) return Ask("Billing Account ID", &GCPOrg.billing_account);
    if (OrgIdentifier.empty() || GCPOrg.billing_account.empty()) {
      return Error("supply --org-id and --gcp-billing-account to provision a GCP organisation" +
                   PromptHint());
    }
    return Ok();
  }

  // The agreement type is asked first since it decides which billing questions close the list.
  // Answers go straight into AzureOrg.
  Result<void> AskAzure() {
    auto& a = AzureOrg;
    TQ_ASSIGN_OR_RETURN(
        a.agreement_type,
        Select(
            "Choose the agreement type you have with Microsoft for Azure - you must have an MCA "
            "or EA to use Azure Subscription Automation",
            {{"Microsoft Customer Agreement (MCA)", "MCA"}, {"Enterprise Agreement (EA)", "EA"}}));
    TQ_TRY(Ask("Azure AD Principal Object ID to own created subscriptions", &a.owner_object_id));
    // Ask does not accept an empty answer, so a space is the way to decline an optional value.
    // PrepareAzure clears what remains.
    TQ_TRY(
        Ask("Azure AD Principal Object ID to be given Contributor access to created "
            "subscriptions (optional - enter a single space for none)",
            &a.contributor_object_id));
    TQ_TRY(
        Ask("Azure Management Group ID to nest created subscriptions in (optional - enter a "
            "single space for none)",
            &a.management_group_id));
    TQ_TRY(Ask("Billing Account ID", &a.billing_account));
    // The selection yields MCA or EA and nothing else, so the question after this block is reached
    // for EA alone.
    if (a.agreement_type == "MCA") {
      TQ_TRY(Ask("Billing Profile ID", &a.billing_profile));
      return Ask("Invoice Section ID", &a.invoice_section);
    }
    return Ask("Enrollment Account ID", &a.enrollment_account);
  }

  Result<void> PrepareAzure() {
    if (prompt_mode) {
      // The result is held back until the optional answers have been tidied, and then returned, so
      // a failed prompt still stops the command.
      auto asked = AskAzure();
      // A single blank stands for none.
      for (std::string* v : {&AzureOrg.contributor_object_id, &AzureOrg.management_group_id}) {
        if (strings::TrimSpace(*v).empty()) v->clear();
      }
      return asked;
    }
    // Contributor and management group are optional and therefore not tested; what an agreement
    // type needs in addition is checked further down.
    const auto& a = AzureOrg;
    if (OrgIdentifier.empty() || a.agreement_type.empty() || a.billing_account.empty() ||
        a.owner_object_id.empty()) {
      return Error(
          "supply --org-id, --azure-agreement-type, --azure-billing-account and "
          "--azure-subscription-owner to provision an Azure organisation" +
          PromptHint());
    }
    // The comparison is exact, so `--azure-agreement-type ea` ends in the last branch and is
    // refused.
    if (a.agreement_type == "EA") {
      if (a.enrollment_account.empty()) {
        return Error(
            "supply --azure-ea-enrollment-account to provision an Azure organisation for "
            "--azure-agreement-type EA" +
            PromptHint());
      }
    } else if (a.agreement_type == "MCA") {
      if (a.billing_profile.empty() || a.invoice_section.empty()) {
        return Error(
            "supply --azure-mca-billing-profile and --azure-mca-invoice-section to provision an "
            "Azure organisation for --azure-agreement-type MCA" +
            PromptHint());
      }
    } else {
      return Error("only MCA and EA are supported for --azure-agreement-type");
    }
    return Ok();
  }

  // Builds one rule for each stage the platform lists, whatever --stage says; that flag only goes
  // into the organisation's own stages. The stages are fetched from the platform, so a dry run
  // needs a connection too.
  Result<std::vector<af::CloudAccountNamingRule>> NamingRules() {
    TQ_ASSIGN_OR_RETURN(utils::Resource row, utils::LookupResource("stage"));
    apis::org::v2beta1::StageList list;
    TQ_TRY(f->ClientWithResource(row).Result(&list).Get().Error());
    std::vector<af::CloudAccountNamingRule> rules;
    for (const auto& s : list.items) {
      const std::string& stage = s.metadata.name;
      // With the default prefix, a stage called prod gives a rule named prod with prefix tq and
      // suffix prod that applies to prod alone.
      rules.push_back({.name = stage,
                       .description = "Naming rule for the " + stage + " stage",
                       .stages = {stage},
                       .suffix = stage,
                       .prefix = AccountPrefix});
    }
    return rules;
  }

  // The identifiers, the default region and the allocation, asked in
  // this order once the cloud is known.
  Result<void> AskValues() {
    IdentifierLabels labels = LabelsFor(Cloud);
    TQ_TRY(Ask("Enter " + labels.org, &OrgIdentifier));
    // AWS has an empty account label because its two identifiers are the same, so the answer is
    // copied and the second question skipped.
    if (labels.account.empty()) {
      AccountIdentifier = OrgIdentifier;
    } else {
      TQ_TRY(Ask("Enter " + labels.account, &AccountIdentifier));
    }
    // A copy for the question's text only; Cloud itself must stay in lower case for the table
    // lookup in Run.
    std::string upper = Cloud;
    // The parameter is unsigned char because std::toupper is undefined for negative char values.
    std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return std::toupper(c); });
    TQ_TRY(Ask("Enter a default " + upper +
                   " region for this organization - this will be used only when an operation "
                   "does not have a specific region",
               &DefaultRegion));
    TQ_ASSIGN_OR_RETURN(std::string to,
                        Select("Do you wish to make this org available to",
                               {{"All workspaces", "all"}, {"Specified workspaces", "some"}}));
    AllocateToAll = to == "all";
    // A list left over from --allocate does no harm here, as Run ignores it when AllocateToAll is
    // set.
    if (AllocateToAll) return Ok();
    std::string list;
    TQ_TRY(
        Ask("Enter a comma-separated list of workspace names to allocate to (e.g. "
            "workspace1,workspace2,workspace3)",
            &list));
    // The answer replaces whatever --allocate supplied instead of adding to it.
    AllocateToWorkspaces.clear();
    for (const auto& w : strings::Split(list, ",")) {
      std::string name(strings::TrimSpace(w));
      // Blank entries are dropped and names trimmed, so "team-a, ,team-b" gives team-a and team-b.
      if (!name.empty()) AllocateToWorkspaces.push_back(std::move(name));
    }
    return Ok();
  }

  Result<void> Run() override {
    // Has to be read before the selection below fills Cloud, or the mode would be lost.
    prompt_mode = Cloud.empty();
    TQ_TRY(CheckFlags());
    // A dry run creates nothing, so a name already in use does not matter to it.
    if (!DryRun) {
      af::CloudOrg found;
      auto existing = f->ClientWithResource(f->Resources().MustLookup("CloudOrg"))
                          .Name(Name)
                          .Result(&found)
                          .Get()
                          .Error();
      // Here success is the bad case: the lookup found an organisation of that name, and going on
      // would risk changing it.
      if (existing)
        return Errorf("the name {} is already in use, please choose another name", Name);
      // Only a not-found answer shows that the name is free. Any other error, such as a failed
      // connection, leaves that open and ends the command.
      if (!cloudidentity::IsNotFound(existing.error())) return existing.error();
    }
    if (prompt_mode) {
      TQ_ASSIGN_OR_RETURN(Cloud, Select("Choose cloud provider",
                                        {{"aws", "aws"}, {"gcp", "gcp"}, {"azure", "azure"}}));
    }
    // Lets `-c AWS` work: the identity lookup, the provider table and the stored spec all get
    // "aws".
    std::ranges::transform(Cloud, Cloud.begin(), [](unsigned char c) { return std::tolower(c); });
    // Looked up before the long list of questions, so nobody answers them only to learn that the
    // identity is missing. A dry run is held to this as well.
    TQ_ASSIGN_OR_RETURN(auto identity, cloudidentity::GetCloudIdentity(f->Client(), Cloud));
    if (!identity) {
      return Errorf(
          "no cloud identity exists for {}, please run `tq setup cloudidentity -c {}` "
          "first",
          Cloud, Cloud);
    }
    if (prompt_mode) TQ_TRY(AskValues());
    af::CloudOrg org;
    org.GetObjectKind().kind = "CloudOrg";
    org.GetObjectKind().api_version = "accountfactory.corvane.io/v2beta1";
    org.metadata.name = Name;
    org.metadata.namespace_ = "ws-admin";
    org.spec.name = Name;
    org.spec.cloud = Cloud;
    af::CloudOrgProviderDetails details;
    if (const OrgCloudDetails* row = FindOrgCloudDetails(Cloud)) {
      // Calls the provider's step through the member pointer of its row. It may still prompt, and
      // it may change the options as well as the organisation.
      TQ_TRY((this->*row->details)(org, details));
    }
    org.spec.provider_details = std::move(details);
    // Copied only after the provider step, because PrepareAWS may just have filled in one of the
    // two identifiers. Moving these lines up would store an empty organisation identifier for an
    // AWS run with -i alone.
    org.spec.org_identifier = OrgIdentifier;
    org.spec.account_identifier = AccountIdentifier;
    org.spec.default_region = DefaultRegion;
    org.spec.stages = Stages;
    TQ_ASSIGN_OR_RETURN(org.spec.naming_rules, NamingRules());
    // CheckFlags or AskValues has settled this choice; the workspace list counts only when
    // AllocateToAll is false.
    if (AllocateToAll) {
      org.spec.allocation.type = "all";
    } else {
      org.spec.allocation.type = "workspaces";
      for (const auto& w : AllocateToWorkspaces) org.spec.allocation.workspaces.emplace_back(w);
    }
    // Placed after the checks and lookups, so the YAML shows the same object that would otherwise
    // be sent.
    if (DryRun) return utils::RenderRuntimeObjectToYAML({&org}, f->Writer());

    auto req = f->ClientWithResource(f->Resources().MustLookup("CloudOrg"));
    req.Payload(org);
    auto waited = f->WaitForCreation(
        req, {utils::WithCreate(), utils::WithNoWait(NoWait), utils::WithTimeout(kCreateWait)});
    // The organisation exists at this point and lacks only its access rights. That is a normal
    // stage of the set-up, so the user is told the next command and the run counts as a success.
    if (!waited && utils::IsActionRequiredError(waited.error())) {
      f->Progress().Warn(
          "*** ACTION REQUIRED *** The org has been provisioned, run `tq setup cloudorg {}` to "
          "grant the required access to manage accounts",
          Name);
      return Ok();
    }
    return waited;
  }
};

// The table is static, so the returned pointer stays valid after the call. Supporting another
// cloud takes a row here, an entry in the selection in Run and a details method.
const OrgCloudDetails* FindOrgCloudDetails(std::string_view cloud) {
  static const OrgCloudDetails kClouds[] = {
      {"aws", {"AWS Master Account ID", ""}, &CreateCloudOrgOptions::AWSDetails},
      {"gcp", {"GCP Organization ID", "GCP Project ID"}, &CreateCloudOrgOptions::GCPDetails},
      {"azure", {"Azure Tenant ID", "Azure Subscription ID"}, &CreateCloudOrgOptions::AzureDetails},
  };
  // Compares the cloud field of each row exactly, so callers pass lower case; null means there is
  // no such row.
  auto it = std::ranges::find(kClouds, cloud, &OrgCloudDetails::cloud);
  return it == std::end(kClouds) ? nullptr : &*it;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateCloudOrg(utils::Factory& f) {
  // Shared because the flags below write to its fields by address and the run function uses them
  // later; handing the pointer to DefaultRunFunc keeps the options alive as long as the command
  // can run.
  auto o = std::make_shared<CreateCloudOrgOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>(
      "cloudorg", "Add a cloud organization to Tessary for cloud account automation");
  cmd->SetAliases({"cloudorgs"});
  cmd->SetLong(
      "\nAdds a cloud organization to Tessary that it can use for performing account management "
      "activities.\n\nChoose between allocating it to all workspaces (--all-workspaces) or to "
      "specific ones (--allocate workspace1,workspace2,etc).\n\nOptional suffixes and prefixes for "
      "production and non-production accounts can be configured in more detail in the Tessary "
      "web interface or in a cloud org manifest for tq apply.");
  cmd->SetExample(
      "# Be prompted for the values:\n$ tq create cloudorg [accountname]\n\n# A GCP "
      "organization:\n$ tq create cloudorg gcporg -c gcp --org-id 123456789 -i my-project "
      "--gcp-billing-account 0A0A0A-0B0B0B-0C0C0C --default-region europe-west2 "
      "--all-workspaces\n\n# An AWS organization:\n$ tq create cloudorg awsorg -c aws -i "
      "123456789012 --aws-org-ou Workloads --aws-org-control-tower-region eu-west-2 "
      "--aws-org-sso-email cloud@example.com --aws-org-sso-first-name Cloud "
      "--aws-org-sso-last-name Owner --default-region eu-west-2 --all-workspaces\n\n# An Azure "
      "organization with an MCA agreement:\n$ tq create cloudorg azorg -c azure --org-id tenant "
      "-i subscription --azure-agreement-type MCA --azure-billing-account acct "
      "--azure-mca-billing-profile profile --azure-mca-invoice-section section "
      "--azure-subscription-owner owner --default-region uksouth --all-workspaces\n\n# An Azure "
      "organization with an EA agreement:\n$ tq create cloudorg azorg -c azure --org-id tenant -i "
      "subscription --azure-agreement-type EA --azure-billing-account acct "
      "--azure-ea-enrollment-account enrollment --azure-subscription-owner owner "
      "--azure-subscription-contributor contributor --default-region uksouth --all-workspaces");
  cmd->SetPreRunE(utils::RequireName);
  auto& fl = cmd->Flags();
  // The empty default carries meaning: leaving --cloud out is what switches Run to prompting.
  fl.StringVar(&o->Cloud, "cloud", "c", "", "the cloud: gcp, aws, azure");
  fl.StringVar(&o->OrgIdentifier, "org-id", "", "",
               "the cloud provider's identifier for the organization, i.e. GCP Org ID, Azure "
               "Tenant ID, AWS Master Account ID");
  fl.StringVar(&o->AccountIdentifier, "identifier", "i", "",
               "cloud provider's identifier for the account to use for org-wide resources/access "
               "relating to this cloud org, i.e. AWS Account ID, GCP Project, Azure Subscription "
               "ID");
  fl.StringVar(&o->DefaultRegion, "default-region", "", "",
               "the default region for this account when a specific region is not provided for an "
               "operation");
  // Must not be combined with --all-workspaces, and one of the two is required once --cloud is
  // given; CheckFlags enforces both.
  fl.StringSliceVar(&o->AllocateToWorkspaces, "allocate", "a", {},
                    "list of workspaces to allocate to, e.g. workspace1,workspace2");
  fl.BoolVar(&o->AllocateToAll, "all-workspaces", "", false,
             "make this org available to all workspaces");
  // This and the other provider flags write directly into the parameter structs, which the details
  // methods copy whole. Only the struct of the chosen cloud is used, so flags for another cloud
  // have no effect.
  fl.StringVar(&o->GCPOrg.billing_account, "gcp-billing-account", "", "",
               "the GCP Billing Account ID (for GCP)");
  fl.StringVar(&o->AWSOrgRoleARN, "aws-org-role-arn", "", "",
               "the AWS Role ARN to be assumed when provisioning accounts (for AWS) - needed only "
               "if NOT using tq setup cloudorg to provision this for you");
  fl.StringVar(&o->AWSOrg.ou_name, "aws-org-ou", "", "",
               "the AWS OU Name in which to provision accounts (for AWS)");
  fl.StringVar(&o->AWSOrg.region, "aws-org-control-tower-region", "", "",
               "the AWS Region in which Control Tower is installed for your organization (for "
               "AWS)");
  fl.StringVar(&o->AWSOrg.sso_user.email, "aws-org-sso-email", "", "",
               "the AWS SSO User Email to own provisioned accounts (for AWS)");
  fl.StringVar(&o->AWSOrg.sso_user.first_name, "aws-org-sso-first-name", "", "",
               "the AWS SSO User First Name to own provisioned accounts (for AWS)");
  fl.StringVar(&o->AWSOrg.sso_user.last_name, "aws-org-sso-last-name", "", "",
               "the AWS SSO User Last Name to own provisioned accounts (for AWS)");
  fl.StringVar(&o->AzureOrg.agreement_type, "azure-agreement-type", "", "",
               "the Azure agreement type (MCA or EA) (for Azure)");
  fl.StringVar(&o->AzureOrg.billing_account, "azure-billing-account", "", "",
               "the Azure Billing Account ID (for Azure");
  fl.StringVar(&o->AzureOrg.enrollment_account, "azure-ea-enrollment-account", "", "",
               "the Azure Enrollment Account ID (for Azure, agreement type EA)");
  fl.StringVar(&o->AzureOrg.billing_profile, "azure-mca-billing-profile", "", "",
               "the Azure Billing Profile ID (for Azure, agreement type MCA)");
  fl.StringVar(&o->AzureOrg.invoice_section, "azure-mca-invoice-section", "", "",
               "the Azure Invoice Section ID (for Azure, agreement type MCA)");
  fl.StringVar(&o->AzureOrg.owner_object_id, "azure-subscription-owner", "", "",
               "the Object ID of an Azure AD Principal to own created subscriptions (for Azure)");
  fl.StringVar(&o->AzureOrg.contributor_object_id, "azure-subscription-contributor", "", "",
               "the Object ID of an Azure AD Principal to be given contributor access to created "
               "subscriptions (for Azure)");
  fl.StringVar(&o->AzureOrg.management_group_id, "azure-mgt-group", "", "",
               "the ID of an Azure Management Group to nest created subscriptions in (for Azure)");
  // Left empty, the organisation's stage list is sent empty, which the help text defines as all
  // stages.
  fl.StringSliceVar(&o->Stages, "stage", "", {},
                    "stage this org can be used for (supports multiple values, e.g. --stage prod "
                    "--stage nonprod) - default is ALL stages if none specified");
  // Goes unchanged into each rule that NamingRules builds.
  fl.StringVar(&o->AccountPrefix, "account-prefix", "", "tq", "prefix to use for naming rules");
  fl.BoolVar(&o->DryRun, "dry-run", "", false,
             "shows the resource but does not apply or create (defaults: false)");
  cloudidentity::CompleteClouds(*cmd);
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudorg
