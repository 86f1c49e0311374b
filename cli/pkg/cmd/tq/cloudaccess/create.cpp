// `tq create cloudaccessconfig` and `tq setup cloudaccessconfig`: register
// an account, preview its IAM and, with --apply or --setup, make the roles.
#include <algorithm>

#include "cli/pkg/cmd/tq/cloudaccess/cloudaccess.h"
#include "cli/pkg/cmd/tq/cloudaccess/roles.h"
#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/tq/cloudidentity/identity.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/gofmt.h"
#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "lib/json/value.h"
#include "pkg/apiserver/types/wire.h"
#include "pkg/client/errors.h"
#include "pkg/common/cloudaccess.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/iam.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::cmd::cloudaccess {
namespace {

using apiserver::types::CloudAccessProviderMeta;
using ca::CloudAccessConfigAndIAM;

// Creates cloud access configs and sets up their IAM, with one options object serving both
// commands and setup_mode telling them apart. Run checks the flags, looks for an existing config,
// settles the features and checks them against the provider's catalogue, then asks the platform
// for a proposed config with its IAM. That answer is printed, stored or used to make the roles,
// depending on the flags. The steps share the option fields and rewrite Cloud, Stage and Features
// on the way, so their order matters.
constexpr auto kCreateWait = std::chrono::seconds(15);

// The default features described here are the ones SetDefaultFeatures fills in, so a change to
// either belongs in both.
constexpr char kCreateLong[] =
    "\nCreates a cloud access config for a workspace, so that Tessary can provision "
    "infrastructure in a cloud account, subscription or project. A workspace has one per stage "
    "and per cloud provider.\n\n"
    "Admin cloud access configs (--admin) serve Tessary-wide functions such as global DNS zone "
    "management.\n\n"
    "The default feature of a workspace cloud access config is 'Provisioning': networks, "
    "clusters and DNS zones.\n\n"
    "The default features of an admin cloud access config are 'DNS zone management' and 'Cost "
    "estimates': global DNS zones, and pricing data for cost estimates.\n\n"
    "To see other features that can be enabled, run 'tq create cloudaccessconfig "
    "--list-features' and choose them with --feature.\n\n"
    "To see the IAM required, to be applied to the cloud provider, run 'tq setup "
    "cloudaccessconfig --display'.\n\n"
    "With --setup, this command configures the IAM itself, when you are logged in to the "
    "account, subscription or project in this terminal.";

constexpr char kCreateExample[] =
    "# Be prompted for all values:\n$ tq create cloudaccessconfig\n\n"
    "# An admin account, prompting for the rest:\n"
    "$ tq create cloudaccessconfig --admin --name aws-admin\n\n"
    "# A GCP project for a workspace:\n"
    "$ tq create cloudaccessconfig -w wsp -c gcp -s nonprod -i project-id --default-region "
    "europe-west2\n\n"
    "# An AWS account for a workspace:\n"
    "$ tq create cloudaccessconfig -w proj -c aws -s prod -i 123456654321 --default-region "
    "eu-west-2\n\n"
    "# An Azure subscription for a workspace:\n"
    "$ tq create cloudaccessconfig -w proj -c azure --stage prod -i subscription-id --org-id "
    "tenant-id --default-region uksouth\n\n"
    "# An Azure admin account - an admin account needs --name instead of --stage, as one cloud "
    "may have several admin accounts:\n"
    "$ tq create cloudaccessconfig --admin -c azure --name azure-dns -i subscription-id "
    "--default-region uksouth --org-id tenant-id --feature DNSZoneManagement --feature "
    "CostsAudit";

constexpr char kSetupLong[] =
    "\nSets up the IAM permissions for cloud access, given either a specific cloud access config "
    "or a cloud provider and features. It does one of two things:\n\n"
    "1. --display shows the IAM in a structured form, for a cloud provider and a config name "
    "that need not exist yet, to be handed to every account, subscription or project of your "
    "organization.\n\n"
    "2. --apply automates cloud access in one cloud account, creating the IAM objects with your "
    "own cloud login.\n\n"
    "To see other features that can be enabled, run 'tq setup cloudaccessconfig "
    "--list-features' and choose them with --feature.";

constexpr char kSetupExample[] =
    "# Administrative IAM Examples\n\n"
    "# Display the IAM of the admin cloud access config aws-admin:\n"
    "$ tq setup cloudaccessconfig aws-admin --cloud aws --admin --display\n\n"
    "# Apply the IAM of the admin cloud access config aws-admin:\n"
    "$ tq setup cloudaccessconfig aws-admin --cloud aws --admin --apply\n\n"
    "# Apply the IAM of the admin cloud access config aws-costs for cost estimates:\n"
    "$ tq setup cloudaccessconfig aws-costs --cloud aws --admin --feature CostsEstimates "
    "--apply\n\n"
    "# Workspace IAM examples\n\n"
    "# Display the IAM for a cloud access config that does not exist yet:\n"
    "$ tq setup cloudaccessconfig -w proj --cloud aws --stage prod -i 123456789012 --display\n\n"
    "# Apply the IAM to an existing cloud access config, by workspace, cloud and stage:\n"
    "$ tq setup cloudaccessconfig -w proj --cloud aws --stage prod --apply\n\n"
    "# Apply the IAM to an existing cloud access config, by name:\n"
    "$ tq setup cloudaccessconfig aws-prod --apply -w proj";

// The cloud goes into the path as given. Run and RunListRoles therefore lower-case what the user
// typed before they call this.
Result<CloudAccessProviderMeta> GetCloudAccessMeta(utils::Factory& f, const std::string& cloud) {
  CloudAccessProviderMeta meta;
  auto req = f.ClientWithEndpoint("/cloudaccess/meta/" + cloud);
  TQ_TRY(req.Result(&meta).Get().Error());
  return meta;
}

// Compact JSON indented by two blanks a level, keys in the order written.
std::string Indent(std::string_view compact) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  // Uses the depth at the moment of the call, so each caller adjusts depth first. At depth 2 the
  // new line starts with four blanks.
  auto line = [&] { out += '\n' + std::string(2 * depth, ' '); };
  for (size_t i = 0; i < compact.size(); ++i) {
    char ch = compact[i];
    // Text inside a string is copied untouched, so a brace, comma or colon in a value is not taken
    // for structure.
    if (in_string) {
      out += ch;
      // The escaped character is copied along with its backslash. Otherwise the quote in \" would
      // end the string early and the rest would be laid out as structure.
      if (ch == '\\' && i + 1 < compact.size()) {
        out += compact[++i];
      } else if (ch == '"') {
        in_string = false;
      }
      continue;
    }
    switch (ch) {
      case '"':
        in_string = true;
        out += ch;
        break;
      case '{':
      case '[':
        out += ch;
        // An empty object or array stays on one line. Both brackets are consumed here, so depth is
        // left alone: {"a":[]} becomes a brace, then "a": [] indented by two blanks, then the
        // closing brace.
        if (i + 1 < compact.size() && (compact[i + 1] == '}' || compact[i + 1] == ']')) {
          out += compact[++i];
          break;
        }
        ++depth;
        line();
        break;
      case '}':
      case ']':
        // The depth drops before the line break so that the closing bracket lines up with the line
        // that opened it.
        --depth;
        line();
        out += ch;
        break;
      case ',':
        out += ch;
        line();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

// The IAM record as indented JSON without a final line end.
Result<std::string> RenderIAM(const CloudAccessConfigAndIAM& answer, const std::string& format) {
  // Empty, json and table all give the same indented JSON. Anything else is refused before
  // encoding.
  if (!format.empty() && format != "json" && format != "table") {
    return Errorf("unsupported role render format: {}", format);
  }
  // Only the IAM part is encoded; the proposed config that came with it is left out.
  auto compact = json::Encode(answer.iam);
  if (!compact) return Errorf("error rendering json from roles: {}", compact.error().Text());
  return Indent(*compact);
}

// Holds the flags of one command run together with the values derived from them. Run overwrites
// several fields in place, so what a method here returns depends on how far Run has got.
struct CloudAccessConfigOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  bool setup_mode = false;
  std::vector<std::string> Args;
  utils::WorkspaceKey Workspace;
  bool NoWait = false;
  std::string Output;
  bool Admin = false;
  std::string Description, Cloud, Identifier, OrgIdentifier, DefaultRegion, Stage, AccessName;
  std::vector<std::string> Features, RoleNames;
  bool ListFeatures = false, ListRoles = false, Setup = false, DryRun = false, Display = false,
       Apply = false;
  // Set when roles are to be made in the cloud, by --apply in setup or --setup in create.
  bool SetupIAM = false;
  // The key is the Tessary role and the value the provider's role name, so ClusterManager=my-role
  // is stored under ClusterManager.
  std::map<std::string, std::string> provider_role_to_names;

  // Gives the flags for the follow-up commands shown to the user. With workspace dev, cloud aws
  // and stage dev it yields "-w dev --name aws-dev", the same name Run puts together.
  std::string SetupParams() const {
    if (Admin) return "--admin --name " + AccessName;
    return fmt::format("-w {} --name {}-{}", Workspace.Key(), Cloud, Stage);
  }

  // Judges the flags without sending a request. It runs once the positional name is in AccessName,
  // and it settles Admin and Workspace for all later steps.
  Result<void> ValidateInitialFlags() {
    // The flag --admin and the workspace admin imply each other. After this, testing Admin alone
    // is enough.
    if (Admin) {
      Workspace = "admin";
    } else if (Workspace == "admin") {
      Admin = true;
    }
    // A display without a name gets past this check, but Run still refuses an admin config whose
    // name is empty.
    if (Admin && AccessName.empty() && !Display) {
      return Error(
          "must specify name parameter to set the unique name of this cloud access in Tessary "
          "when an --admin account");
    }
    // A new workspace config takes its name from cloud and stage. Setup may be given a name
    // because it can point at a config that already exists.
    if (!Admin && !AccessName.empty() && !setup_mode) {
      return Error("cannot specify name parameter for a new workspace account");
    }
    if (Cloud.empty() && (!Identifier.empty() || !DefaultRegion.empty())) {
      return Error(
          "specify --cloud (-c) if specifying any other parameters, or run with no parameters to "
          "be prompted for all values");
    }
    // Cloud is still as typed at this point, so the comparison lower-cases it first.
    if (strings::ToLower(Cloud) == "azure" && OrgIdentifier.empty()) {
      return Error("must specify --org-id for an Azure account");
    }
    return Ok();
  }

  // Fills or extends Features. With none requested, an existing config's list is used, else the
  // default for admin or workspace. With some requested, the existing ones are appended, so asking
  // for CostsEstimates on a config with Provisioning gives CostsEstimates, Provisioning, and no
  // feature is dropped.
  void SetDefaultFeatures(const std::optional<ca::CloudAccessConfig>& existing) {
    if (Features.empty()) {
      // The existing list is taken even when it is empty. ExistingIAM then refuses to ask for no
      // features.
      if (existing) {
        Features = existing->spec.features;
      } else if (Admin) {
        Features = {std::string(::tq::common::kFeatureDNSZoneManagement),
                    std::string(::tq::common::kFeatureCostsEstimates)};
      } else {
        Features = {std::string(::tq::common::kFeatureProvisioning)};
      }
      return;
    }
    if (!existing) return;
    for (const auto& f : existing->spec.features) {
      if (std::find(Features.begin(), Features.end(), f) == Features.end()) Features.push_back(f);
    }
  }

  // Names are compared exactly, case included, and the first unknown one ends the check with a
  // list of what the cloud offers. Features merged in from an existing config are checked too.
  Result<void> ValidateSpecifiedFeatures(const CloudAccessProviderMeta& meta) {
    for (const auto& feature : Features) {
      bool offered = false;
      for (const auto& s : meta.shared_features) offered = offered || s.feature == feature;
      if (offered) continue;
      std::vector<std::string> lines;
      for (const auto& s : meta.shared_features) {
        lines.push_back(fmt::format("{} - {}\n", s.feature, s.description));
      }
      return Errorf(
          "feature {} is not valid for this cloud access configuration. Valid features:\n\n[{}]",
          feature, strings::Join(lines, " "));
    }
    return Ok();
  }

  Result<void> SanitizeRoles(const CloudAccessProviderMeta& meta) {
    // SetupRolesFor passes no overrides on to SetupRoles, so custom names are refused whenever
    // this command would make the roles itself.
    if (!RoleNames.empty() && (setup_mode || Setup)) {
      return Error(
          "custom provider role names are only supported when creating a new account without "
          "setup");
    }
    // A role is allowed as soon as one of its features is requested, and the break keeps it from
    // being listed twice. Features must be settled before this runs, or no role would qualify.
    std::vector<std::string> allowed;
    for (const auto& role : meta.account_roles) {
      for (const auto& f : role.feature) {
        if (std::find(Features.begin(), Features.end(), f) != Features.end()) {
          allowed.push_back(role.role);
          break;
        }
      }
    }
    for (const auto& entry : RoleNames) {
      auto parts = strings::Split(entry, "=");
      // Exactly one equals sign is accepted: a=b splits into two parts, while a and a=b=c give one
      // and three.
      if (parts.size() != 2) {
        return Errorf(
            "invalid role name: {}, must be in the format of <tessary-role>=<provider-role>",
            entry);
      }
      if (std::find(allowed.begin(), allowed.end(), parts[0]) == allowed.end()) {
        return Errorf("invalid role name: {}, must be one of [{}]", parts[0],
                      strings::Join(allowed, " "));
      }
      // When a role is given twice, the later entry wins.
      provider_role_to_names[parts[0]] = parts[1];
    }
    return Ok();
  }

  // Asks for the IAM of a stored config by its workspace and name, with the settled features in
  // the query. Identifier and region are not sent, as the stored config holds them.
  Result<CloudAccessConfigAndIAM> ExistingIAM(const ca::CloudAccessConfig& existing) {
    if (existing.GetName().empty()) {
      return Error(
          "unable to request IAM for existing config when existing cloud access config name is "
          "not present");
    }
    if (Features.empty())
      return Error("no features specified, unable to request IAM for no features");
    // Path values, so that an empty workspace or name is refused before
    // anything is sent.
    auto req = f->ClientWithEndpoint("/workspaces/{workspace}/cloudaccessconfigs/{name}/iam");
    std::vector<client::ParameterFunc> params = {
        client::PathParameter("workspace", Workspace.Key()),
        client::PathParameter("name", existing.GetName())};
    // Each feature becomes its own query parameter under the same key.
    for (const auto& feature : Features)
      params.push_back(client::QueryParameter("features", feature));
    req.Parameters(params);
    CloudAccessConfigAndIAM answer;
    TQ_TRY(req.Result(&answer).Get().Error());
    return answer;
  }

  // Asks for the IAM of a config that need not exist, so all its settings travel in the body. They
  // are read from the fields, which means Cloud must be lower-cased, an admin's Stage cleared and
  // Features filled in beforehand. The config itself is stored later, by CreateAndWait.
  Result<CloudAccessConfigAndIAM> SampleIAM(const std::string& name) {
    ca::GetRolesIAMRequest body;
    body.name = name;
    body.workspace = Workspace;
    body.provider = Cloud;
    body.role_name_overrides = provider_role_to_names;
    body.default_region = DefaultRegion;
    body.identifier = Identifier;
    body.org_identifier = OrgIdentifier;
    body.features = Features;
    body.stage = Stage;
    CloudAccessConfigAndIAM answer;
    auto req = f->ClientWithEndpoint("/cloudaccess/iam");
    TQ_TRY(req.Payload(body).Result(&answer).Post().Error());
    return answer;
  }

  // Makes the roles in the cloud for a config that the platform already holds. In create it must
  // therefore follow CreateAndWait.
  Result<void> SetupRolesFor(const std::string& ns, const std::string& name,
                             const CloudAccessProviderMeta& meta) {
    // Loads the stored config afresh instead of using the proposal, and fails when it is not
    // there. The namespace, such as ws-dev, is first turned back into a workspace.
    auto config = utils::GetCloudAccount(f->Client(), name, apis::core::v1alpha1::ToWorkspace(ns));
    if (!config) {
      return config.error().Within("unable to load created cloud access configuration: " +
                                   config.error().Text());
    }
    TQ_ASSIGN_OR_RETURN(apiserver::types::ServerInfo info, f->ServerInfo());
    utils::CliProgressReporter r = f->Progress();
    auto typed = f->TQClient();
    auto made = SetupRoles(Background(), r, f->Client(), *typed, *config, info, meta, Features);
    if (!made) {
      // The config is already stored when this fails, so the message names the setup command that
      // repeats just the role step.
      return made.error().Within(
          fmt::format("unable to set up roles - to retry, run `tq setup cloudaccessconfig {}`. "
                      "Error: {}",
                      SetupParams(), made.error().Text()));
    }
    return Ok();
  }

  // Returns the choice and leaves storing it to the caller, which also lower-cases it.
  static Result<std::string> AskCloud() {
    utils::Choice q;
    q.Label = "Choose cloud provider";
    q.Options.assign(std::begin(cloudidentity::kCloudNames), std::end(cloudidentity::kCloudNames));
    TQ_ASSIGN_OR_RETURN(auto answer, q.Run());
    return answer->Value;
  }

  // The prompt writes through a pointer into a local copy, which starts out as the current value.
  // If the prompt fails, the caller's value is unchanged.
  static Result<std::string> AskText(const std::string& label, const std::string& current) {
    std::string value = current;
    utils::Prompt q;
    q.Id = "Enter " + label;
    q.ErrMsg = "Invalid %s";
    q.Value = &value;
    TQ_TRY(q.Do());
    return value;
  }

  // Picks the wording for the cloud and asks for the account or, with org set, the organization.
  // Cloud must already be lower case, since AWS would miss the table and fall back to the general
  // labels.
  Result<std::string> GetIdentifier(bool org, const std::string& current) const {
    static const std::map<std::string, std::pair<std::string, std::string>> kLabels = {
        {"aws",
         {"AWS Account ID", "AWS Master Account ID (optional, enter a single space to skip)"}},
        {"gcp", {"GCP Project ID", "GCP Organization ID (optional, enter a single space to skip)"}},
        {"azure", {"Azure Subscription ID", "Azure Tenant ID"}},
    };
    auto it = kLabels.find(Cloud);
    std::string label = it == kLabels.end()
                            ? (org ? "Organization Identifier (optional, enter a single space to "
                                     "skip)"
                                   : "Identifier")
                            : (org ? it->second.second : it->second.first);
    return AskText(label, current);
  }

  // The account's values, each offered with what the flags or the existing
  // config hold; a display asks only for the account.
  Result<void> PromptSettings(const std::optional<ca::CloudAccessConfig>& existing) {
    // A flag comes first; the existing config's identifier is offered only when the flag was left
    // out.
    if (Identifier.empty() && existing) Identifier = existing->spec.identifier;
    TQ_ASSIGN_OR_RETURN(Identifier, GetIdentifier(false, Identifier));
    if (!Display) {
      if (OrgIdentifier.empty() && existing) OrgIdentifier = existing->spec.org_identifier;
      TQ_ASSIGN_OR_RETURN(std::string org, GetIdentifier(true, OrgIdentifier));
      // The labels tell the user to skip with a single space, and trimming turns that space into
      // an empty value.
      OrgIdentifier = std::string(strings::TrimSpace(org));
    }
    if (DefaultRegion.empty() && existing) DefaultRegion = existing->spec.default_region;
    if (!Display) {
      TQ_ASSIGN_OR_RETURN(
          DefaultRegion,
          AskText(fmt::format("a default {} region for this account - this will be used only when "
                              "an operation does not have a specific region",
                              strings::ToUpper(Cloud)),
                  DefaultRegion));
    }
    return Ok();
  }

  // The roles a set-up would make for the cloud and the requested (or
  // default) features, from the provider's catalogue.
  Result<void> RunListRoles() {
    // Needs just a cloud, so it asks for one when the flag is missing and does not look for an
    // existing config.
    if (Cloud.empty()) {
      TQ_ASSIGN_OR_RETURN(Cloud, AskCloud());
    }
    Cloud = strings::ToLower(Cloud);
    SetDefaultFeatures(std::nullopt);
    TQ_ASSIGN_OR_RETURN(CloudAccessProviderMeta meta, GetCloudAccessMeta(*f, Cloud));
    TQ_TRY(ValidateSpecifiedFeatures(meta));
    json::Value items = json::Value::array();
    // A role that serves several requested features should still make one row, with all its
    // features joined as in Provisioning,DNSZoneManagement.
    for (const auto& role : RolesForFeatures(meta, Features)) {
      std::string features;
      for (const std::string& feature : role.feature) {
        features += (features.empty() ? "" : ",") + feature;
      }
      items.push_back({{"role", static_cast<const std::string&>(role.role)},
                       {"name", role.name},
                       {"feature", features},
                       {"description", role.description}});
    }
    return utils::RenderAnswer(
        f->Writer(), json::Value{{"items", items}}.dump(),
        {::tq::utils::render::Column("Role", "role"), ::tq::utils::render::Column("Name", "name"),
         ::tq::utils::render::Column("Features", "feature"),
         ::tq::utils::render::Column("Description", "description")},
        "table", true, true);
  }

  // The features come from the server's general information and not from one provider's catalogue,
  // so no cloud is needed.
  Result<void> RunListFeatures() {
    TQ_ASSIGN_OR_RETURN(apiserver::types::ServerInfo info, f->ServerInfo());
    TQ_ASSIGN_OR_RETURN(std::string text, json::Encode(info.cloud_access_features));
    // The encoded list is spliced in as the items array, the same shape RunListRoles hands over.
    return utils::RenderAnswer(f->Writer(), "{\"items\":" + text + "}",
                               {::tq::utils::render::Column("Feature", "feature"),
                                ::tq::utils::render::Column("Description", "description")},
                               "table", true, true);
  }

  Result<void> Run() override {
    // A positional name replaces the one given with --name.
    if (!Args.empty()) AccessName = Args[0];
    // Comes before the flag checks, so a listing works even when the other flags would be refused.
    if (ListFeatures) return RunListFeatures();
    TQ_TRY(ValidateInitialFlags());
    // As every request refuses a dot segment; here the existence check
    // would hide the reason.
    if (AccessName == "." || AccessName == "..") {
      return Errorf("invalid name {}: may not be '{}'", Quote(AccessName), AccessName);
    }
    // Has to follow the flag checks, because they settle Admin, and Admin decides the default
    // features.
    if (ListRoles) return RunListRoles();
    // Prompts when no cloud is given, unless a workspace config is named. So `--admin --name
    // aws-admin` prompts, while `setup cloudaccessconfig aws-prod` does not and takes its cloud
    // from the stored config.
    const bool prompt_all = Cloud.empty() && (AccessName.empty() || Admin);
    if (setup_mode) {
      if (!Display && !Apply) return Error("must specify either --display or --apply");
      SetupIAM = Apply;
    } else if (!prompt_all) {
      // An admin config is identified by cloud and name, a workspace config by workspace, cloud
      // and stage.
      bool supplied = Admin ? !Cloud.empty() && !AccessName.empty()
                            : !Cloud.empty() && !Stage.empty() && !Workspace.empty();
      if (!supplied) {
        return Error(
            "required flags not supplied - run without --cloud to be prompted for all values");
      }
      if (Identifier.empty() || DefaultRegion.empty()) {
        return Error(
            "specify at minimum --identifier and --default-region, or run without --cloud to be "
            "prompted for all values");
      }
    }
    if (prompt_all) {
      TQ_ASSIGN_OR_RETURN(Cloud, AskCloud());
      if (Admin) {
        // An admin config has no stage, so a value given by flag is dropped.
        Stage.clear();
      } else {
        TQ_ASSIGN_OR_RETURN(
            Stage,
            utils::ChooseStage(f->Client(), "Choose a stage for this cloudaccess configuration"));
      }
    }
    SetupIAM = SetupIAM || Setup;
    // Done after the prompts so that typed and chosen values are treated alike. The name, the
    // label table and the catalogue path below depend on it.
    Cloud = strings::ToLower(Cloud);
    // Cloud aws and stage dev give aws-dev. Admin configs and a setup by name use the given name
    // instead.
    std::string name = Cloud + "-" + Stage;
    if (Admin || (setup_mode && !AccessName.empty())) {
      name = AccessName;
      if (name.empty()) return Error("must specify name for an admin account");
    }
    std::optional<ca::CloudAccessConfig> existing;
    // A dry run skips the lookup, so it shows the config as if it were new.
    if (!DryRun && !name.empty()) {
      ca::CloudAccessConfig found;
      auto req =
          f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("CloudAccessConfig"));
      auto got = req.Name(name).Result(&found).Get().Error();
      if (got) {
        existing = std::move(found);
      } else {
        const client::APIError* api = client::AsAPIError(got.error());
        // A 404 is the one failure that means there is no such config. Going on after any other
        // would treat a config that may exist as new.
        if (api == nullptr || api->code != 404) {
          return Error("failed to check for existing cloud access configurations");
        }
      }
    }
    // Placed between the lookup and the comparisons: the prompts can offer the stored values, and
    // the answers are then held against them.
    if (prompt_all) TQ_TRY(PromptSettings(existing));
    // A setup by name takes the stored config as it is, so it has nothing to compare. Otherwise a
    // different account or organization under the same name is refused rather than overwritten.
    if (existing && !(setup_mode && !AccessName.empty())) {
      if (!Display && existing->spec.cloud != Cloud) {
        return Errorf(
            "access {} already exists but for a different cloud provider ({}), cannot "
            "update",
            name, existing->spec.cloud);
      }
      if (existing->spec.identifier != Identifier) {
        return Errorf(
            "access {} already exists but for a different account identifier ({}), "
            "delete the existing access first",
            name, existing->spec.identifier);
      }
      if (existing->spec.org_identifier != OrgIdentifier) {
        return Errorf(
            "access {} already exists but for a different org identifier ({}), delete "
            "the existing access first",
            name, existing->spec.org_identifier);
      }
    }
    SetDefaultFeatures(existing);
    // The stored cloud and stage replace whatever the flags said, so the catalogue and the
    // messages match the config being set up.
    if (setup_mode && !AccessName.empty() && existing) {
      Cloud = existing->spec.cloud;
      Stage = existing->spec.stage;
    }
    // Reached by a setup that names a config which does not exist and gives no --cloud.
    if (Cloud.empty()) {
      return Error("cloud must be specified or available from existing cloud access config");
    }
    utils::CliProgressReporter r = f->Progress();
    TQ_ASSIGN_OR_RETURN(auto identity, cloudidentity::GetCloudIdentity(f->Client(), Cloud));
    if (!identity) {
      return Errorf(
          "no cloud identity exists for {}, please run `tq setup cloudidentity -c {}` "
          "first",
          Cloud, Cloud);
    }
    // An identity that is not verified brings a warning and the run goes on, whereas a missing one
    // stops it above.
    if (identity->status.common.status != "Success") {
      r.Println(
          "WARNING: Tessary's identity for {} has not been successfully verified and may not work "
          "- you can continue, but you (or a platform admin) may need to run `tq setup "
          "cloudidentity -c {}` to resolve issues with Tessary's identity before this account "
          "will work",
          Cloud, Cloud);
    }
    // Fetched once Cloud is final, since a setup by name may just have changed it. The feature
    // check comes before SanitizeRoles, which selects roles by those features.
    TQ_ASSIGN_OR_RETURN(CloudAccessProviderMeta meta, GetCloudAccessMeta(*f, Cloud));
    TQ_TRY(ValidateSpecifiedFeatures(meta));
    TQ_TRY(SanitizeRoles(meta));
    // A stored config is asked about by name. A new one, and every dry run, is described in full
    // by the fields.
    auto answer = existing ? ExistingIAM(*existing) : SampleIAM(name);
    if (!answer) {
      return answer.error().Within("unable to obtain role information - " + answer.error().Text());
    }
    if (!answer->cloud_access_config) return Error("unable to obtain role information - no config");
    // Refers into answer, which has to stay alive and unmoved until the last use below.
    ca::CloudAccessConfig& proposed = *answer->cloud_access_config;
    // Leaves before anything is stored or any role is made.
    if (DryRun) return utils::RenderRuntimeObjectToYAML({&proposed}, f->Writer());
    // A display does not end the run, so --display with --apply prints the IAM and then makes the
    // roles.
    if (Display) {
      TQ_ASSIGN_OR_RETURN(std::string text, RenderIAM(*answer, Output));
      r.Printf("{}\n", text);
    }
    if (!setup_mode) {
      TQ_TRY(CreateAndWait(r, proposed));
      // Without --setup the work is done, and CreateAndWait has already told the user what comes
      // next.
      if (!Setup) return Ok();
      r.Step(
          "Initial configuration created, setting up required roles for Tessary to use this "
          "account");
    }
    if (SetupIAM) TQ_TRY(SetupRolesFor(proposed.GetNamespace(), proposed.GetName(), meta));
    return Ok();
  }

  // Stores the proposed config as the platform returned it, waits up to kCreateWait and reports
  // one of three ends: roles still needed, ready, or still being verified.
  Result<void> CreateAndWait(utils::CliProgressReporter& r, const ca::CloudAccessConfig& proposed) {
    auto req =
        f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("CloudAccessConfig"));
    req.Payload(proposed);
    // Starts as merely requested, so the ready message depends on the wait having set it to
    // kReady.
    utils::WaitOutcome outcome = utils::WaitOutcome::kRequested;
    auto waited = f->WaitForCreation(
        req, {utils::WithCreate(), utils::WithNoWait(NoWait), utils::WithForce(true),
              utils::WithTimeout(kCreateWait), utils::WithOutcome(&outcome)});
    // A demand for user action is expected for an account whose roles have not been made yet, and
    // is explained below. Every other failure is returned.
    if (!waited && !utils::IsActionRequiredError(waited.error())) return waited;
    // With --setup the caller goes on to make the roles, so the hints for doing it by hand would
    // be out of place.
    if (Setup) return Ok();
    if (!waited) {
      r.Warn(
          "Access has been configured but requires cloud roles to be provisioned in the {} "
          "account {} for \nTessary to use this account.\n",
          Cloud, Identifier);
      // The hint to display the IAM is given for AWS alone; the hint to apply it is given for
      // every cloud.
      if (Cloud == "aws") {
        r.Printf(
            "\nTo display the required IAM objects, run:\ntq setup cloudaccessconfig "
            "--display {}\n",
            SetupParams());
      }
      r.Printf(
          "\nTo apply the required IAM directly, log in to the {} account {} in your "
          "terminal and run:\ntq setup cloudaccessconfig --apply {}\n",
          Cloud, Identifier, SetupParams());
      return Ok();
    }
    // Only a config the platform reported ready is announced as ready.
    if (outcome == utils::WaitOutcome::kReady) {
      r.Success("Cloud access configured and ready for use");
    } else {
      r.Step(
          "Cloud access configured and still being verified, check it with $ tq get "
          "cloudaccessconfig {} -w {} -o yaml",
          proposed.GetName(), Workspace.Key());
    }
    return Ok();
  }
};

std::unique_ptr<cli::Command> NewCommand(utils::Factory& f, bool setup_mode) {
  // The flags are bound to addresses inside this object, so it must outlive the parsing. The run
  // function is given the shared pointer for that reason.
  auto o = std::make_shared<CloudAccessConfigOptions>();
  o->f = &f;
  o->setup_mode = setup_mode;
  auto cmd = std::make_unique<cli::Command>(
      "cloudaccessconfig", setup_mode ? "Setup the IAM required for cloud access"
                                      : "Allows Tessary to access a cloud account, subscription or "
                                        "project");
  if (setup_mode) {
    cmd->SetLong(kSetupLong);
    cmd->SetExample(kSetupExample);
  } else {
    cmd->SetAliases({"cloudaccessconfigs", "cloudaccessconfig"});
    cmd->SetLong(kCreateLong);
    cmd->SetExample(kCreateExample);
  }
  auto& fl = cmd->Flags();
  fl.BoolVar(&o->Admin, "admin", "", false,
             "cloud access for Tessary-wide administrative purposes, such as global DNS zone "
             "management");
  fl.StringVar(&o->Description, "description", "d", "",
               "longer description of this access which workspaces will see if they have multiple "
               "allocated access");
  fl.StringVar(&o->Cloud, "cloud", "c", "", "the cloud this access is for: gcp, aws, azure");
  fl.StringVar(&o->Identifier, "identifier", "i", "",
               "the cloud provider's identifier for access, i.e. AWS Account ID, GCP Project, "
               "Azure Subscription ID");
  fl.StringVar(&o->OrgIdentifier, "org-id", "", "",
               "the cloud provider's identifier for the organization, i.e. Azure Tenant ID "
               "(required for certain features on Azure to function correctly)");
  fl.StringVar(&o->DefaultRegion, "default-region", "", "",
               "the default region for this account when a specific region is not provided for an "
               "operation");
  // The default is left empty so that SetDefaultFeatures can tell that nothing was requested.
  // Writing Provisioning here would add it to an admin config too.
  fl.StringSliceVar(&o->Features, "feature", "", {},
                    "ways in which this cloud access will be used - defaults to 'Provisioning' for "
                    "normal accounts, 'DNSZoneManagement' and 'CostEstimates' for admin accounts. "
                    "Can be specified multiple times to enable multiple features.");
  fl.StringSliceVar(&o->RoleNames, "role-name", "", {},
                    "provider role names to be used for cloud access in the format "
                    "role-name=provider-role-name. Can be specified multiple times to enable "
                    "multiple roles.");
  fl.StringVar(&o->Stage, "stage", "s", "",
               "stage this access can be used for - required unless this is an 'admin' cloud "
               "access config");
  fl.StringVar(&o->AccessName, "name", "", "", "name for the cloud access config in Tessary");
  fl.BoolVar(&o->ListFeatures, "list-features", "", false,
             "lists available features that can be enabled for a linked cloud access");
  fl.BoolVar(&o->ListRoles, "list-roles", "", false,
             "lists roles required for a given cloud provider and feature (or default features)");
  // Each command registers only its own mode flags. The other mode's stay false, and Run relies on
  // that: create does not see Display or Apply, and setup does not see Setup or DryRun.
  if (setup_mode) {
    fl.BoolVar(&o->Display, "display", "", false,
               "will display the cloud IAM objects that will be needed in cloud to setup the "
               "roles for this cloud access");
    fl.BoolVar(&o->Apply, "apply", "", false,
               "will apply the cloud IAM objects that will be needed in cloud to setup the roles "
               "for this cloud access");
  } else {
    fl.BoolVar(&o->Setup, "setup", "", false,
               "creates the cloud access config in Tessary and sets up the IAM in the cloud");
    fl.BoolVar(&o->DryRun, "dry-run", "", false,
               "shows the resource but does not apply or create (defaults: false)");
  }
  cloudidentity::CompleteClouds(*cmd, "cloud");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace

std::unique_ptr<cli::Command> NewCmdCreateCloudAccessConfig(utils::Factory& f) {
  return NewCommand(f, false);
}
std::unique_ptr<cli::Command> NewCmdSetupCloudAccessConfig(utils::Factory& f) {
  return NewCommand(f, true);
}

}  // namespace tq::cmd::cloudaccess
