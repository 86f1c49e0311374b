/*
 * Builds the commands that delete and list cloud access configs. Deletion reads the config first,
 * since its annotations tell whether the client created IAM roles for it. It then either marks the
 * config as orphan or removes those roles, and only after that deletes the config. Listing goes
 * through the normal resource request, except for --all-managed, which uses an endpoint of its own
 * and covers all workspaces. The flags of each command write into an options object that its run
 * function shares.
 */
#include "cli/pkg/cmd/tq/cloudaccess/cloudaccess.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cloudaccess/roles.h"
#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "pkg/client/errors.h"
#include "pkg/common/keys.h"
#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::cmd::cloudaccess {
namespace {

using cloudidentity::CompleteClouds;

// Only the presence of the key counts; an annotation with an empty value is also a match.
bool HasAnnotation(const ca::CloudAccessConfig& config, std::string_view key) {
  return config.GetAnnotations().count(std::string(key)) > 0;
}

// The roles in the cloud and the config on the platform are separate things, and the config holds
// the record of the roles. For that reason Run deals with the roles, or has the user decide to
// leave them, while the config still exists.
struct DeleteCloudAccessOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::vector<std::string> Args;
  utils::WorkspaceKey Workspace;
  bool NoWait = false;
  bool Admin = false;
  std::string Cloud;
  std::string Stage;
  std::string AccessName;
  bool DeleteRoles = false;
  bool Orphan = false;

  Result<void> Run() override {
    // Makes --admin and workspace "admin" mean the same, whichever was given. With --admin, any
    // other workspace is overridden.
    if (Admin) {
      Workspace = "admin";
    } else if (Workspace == "admin") {
      Admin = true;
    }
    // A positional name wins over --name, as both end up in the same field.
    if (!Args.empty()) AccessName = Args[0];
    std::string name = AccessName;
    if (name.empty()) {
      if (Admin) return Error("must specify name to delete an admin cloud access config");
      if (Cloud.empty() || Stage.empty()) {
        return Error("specify either name or --cloud and --stage to delete a cloud access config");
      }
      // Builds the name from the two flags: cloud GCP and stage nonprod give "gcp-nonprod". Only
      // the cloud is lowercased; the stage is used as typed. Admin configs are turned away above
      // and must be named in full.
      name = strings::ToLower(Cloud) + "-" + Stage;
    }
    utils::Resource row = f->Resources().MustLookup("CloudAccessConfig");
    ca::CloudAccessConfig config;
    auto read = f->ClientWithWorkspaceResource(Workspace, row);
    // The config is needed for its annotations and namespace, so a failed read ends the command. A
    // 404 is reworded to name the workspace, and other errors are passed on unchanged.
    if (auto got = read.Result(&config).Name(name).Get().Error(); !got) {
      const client::APIError* api = client::AsAPIError(got.error());
      if (api != nullptr && api->code == 404) {
        return Errorf("cloud access {} does not exist in workspace {}", name, Workspace.Key());
      }
      return got;
    }
    // Comes before the first change, so a refusal here leaves both the config and the roles as
    // they were.
    TQ_TRY(PreRemovalChecks(f->Client(), config));
    utils::CliProgressReporter r = f->Progress();
    // Policies recorded without the set-up's stamp are left by a set-up
    // that failed part-way: they are the client's to remove too.
    bool client_made = HasAnnotation(config, common::kAnnotationSetupRolesLastRun) ||
                       HasAnnotation(config, common::kAnnotationCloudRoleObjs);
    // Taken when the user wants to keep the roles, or when there are no client-made roles to
    // remove. Since --orphan is tested first, it wins if --delete-roles is given too.
    if (Orphan || !client_made) {
      // Works on the full set of annotations and puts it back, so the existing ones are kept
      // alongside the deletion policy.
      auto annotations = config.GetAnnotations();
      annotations[std::string(common::kAnnotationDeletionPolicy)] = "orphan";
      config.SetAnnotations(std::move(annotations));
      r.Step("Updating cloud access config to specify orphan: {}/{}", config.GetNamespace(),
             config.GetName());
      auto put = f->ClientWithWorkspaceResource(
          apis::core::v1alpha1::ToWorkspace(config.GetNamespace()), row);
      // The policy has to be stored before the deletion below, which passes only the name and so
      // cannot carry it.
      TQ_TRY(put.Name(config.GetName()).Payload(config).Update().Error());
    } else {
      // Client-made roles are not removed or abandoned without a clear choice. The command stops
      // here with nothing changed and names the two flags that settle it.
      if (!DeleteRoles) {
        return Errorf(
            "cloud access config {}/{} has IAM roles that Tessary created for you - run with "
            "either --orphan (to leave the IAM roles) or --delete-roles (to clean them up)",
            config.GetNamespace(), config.GetName());
      }
      TQ_ASSIGN_OR_RETURN(apiserver::types::ServerInfo info, f->ServerInfo());
      // The roles go before the config. If this fails, the config and its annotations are still
      // there, and the command can be run again.
      TQ_TRY(RemoveRoles(Background(), f->Client(), r, config, info));
    }
    auto del = f->ClientWithWorkspaceResource(Workspace, row);
    return utils::WaitForDeletion(del, name, {utils::WithNoWait(NoWait)});
  }
};

struct GetCloudAccessConfigOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  utils::WorkspaceKey Workspace;
  std::string Output;
  bool Headers = true;
  std::string Cloud;
  std::string Type;
  bool AllManaged = false;
  bool AllWorkspaces = false;

  // Either of the --all flags lifts the need for a workspace. A name is refused with them, because
  // it identifies a config only within one workspace.
  Result<void> Validate() override {
    if (!AllManaged && !AllWorkspaces && Workspace.empty()) {
      return Error(errors::ErrWorkspaceRequired);
    }
    if ((AllManaged || AllWorkspaces) && !Name.empty()) {
      return Error("when --all-workspaces / --all-managed is set, no name can be used");
    }
    return Ok();
  }

  Result<void> Run() override {
    // Leaves before the workspace and the name are looked at; Validate has already ruled out a
    // name in this case.
    if (AllManaged) return RunAllManaged();
    utils::Resource row = f->Resources().MustLookup("cloudaccessconfig");
    auto req = f->ClientWithResource(row);
    if (!AllWorkspaces) req.Workspace(Workspace);
    if (!Name.empty()) req.Name(Name);
    // Filters are added only when set, so a plain listing is sent without parameters.
    std::vector<client::ParameterFunc> params;
    if (!Cloud.empty()) params.push_back(client::QueryParameter("provider", Cloud));
    if (!Type.empty()) params.push_back(client::QueryParameter("type", Type));
    if (!params.empty()) req.Parameters(params);
    // An empty name tells the renderer that the answer is a list and not a single object.
    return utils::GetAndRenderWithRow(*f, row, req, Output, Headers, AllWorkspaces, Name.empty());
  }

  // The type filter cannot be applied on this endpoint, so any type other than "managed" is
  // refused and not silently dropped. The provider is sent even when --cloud was not given, unlike
  // in Run.
  Result<void> RunAllManaged() {
    if (!Type.empty() && Type != "managed") {
      return Error(
          "--all-managed is only supported for managed type cloud access, specify --type "
          "managed or no type");
    }
    json::Value list;
    auto req = f->ClientWithEndpoint("/cloudaccess/managedaccounts");
    TQ_TRY(req.Parameters({client::QueryParameter("provider", Cloud)}).Result(&list).Get().Error());
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(list));
    // This is a copy of the registry's columns, so adding one below does not change the table
    // shown by other commands.
    std::vector<utils::Column> columns = f->Resources().MustLookup("cloudaccessconfig").printer;
    // The answer spans workspaces, so each line has to say which one it belongs to.
    columns.push_back({"Workspace", "metadata.namespace", ""});
    return utils::RenderAnswer(f->Writer(), std::move(text), utils::ConvertColumnsToRender(columns),
                               Output, Headers, true);
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdDeleteCloudAccessConfig(utils::Factory& f) {
  // The flags store pointers to these fields, so the object is shared with the run function to
  // stay alive as long as the command can run.
  auto o = std::make_shared<DeleteCloudAccessOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>(
      "cloudaccess",
      "Removes cloud access from Tessary and de-provision the IAM roles in the cloud");
  cmd->SetAliases({"cloudaccessconfigs", "cloudaccessconfig"});
  cmd->SetLong(
      "Deletes cloud access from a workspace and removes the cloud-level IAM roles that its "
      "creation or set-up provisioned.\n\nAdministrative cloud access is removed with --admin and "
      "--name.");
  cmd->SetExample(
      "  # remove cloud access and the IAM roles made for it\n"
      "  tq delete cloudaccessconfig -w wsp -c gcp -s nonprod\n\n"
      "  # remove cloud access but leave the cloud-level IAM in place\n"
      "  tq delete cloudaccessconfig -w wsp -c gcp -s nonprod --orphan\n\n"
      "  # remove administrative cloud access\n"
      "  tq delete cloudaccessconfig --admin --name azure-dnsmanagement");
  auto& fl = cmd->Flags();
  fl.BoolVar(&o->Admin, "admin", "", false,
             "delete cloud access for Tessary-wide administrative purposes");
  fl.StringVar(&o->Cloud, "cloud", "c", "", "the cloud to remove account for: gcp, aws, azure");
  fl.StringVar(&o->Stage, "stage", "s", "", "stage to remove access for");
  fl.StringVar(&o->AccessName, "name", "", "", "name for the access config to delete in Tessary");
  fl.BoolVar(&o->DeleteRoles, "delete-roles", "", false,
             "Delete the cloud access configuration AND delete cloud-level IAM resources (that we "
             "created)");
  fl.BoolVar(&o->Orphan, "orphan", "", false,
             "Delete the cloud access configuration but leave cloud-level IAM resources in place");
  CompleteClouds(*cmd, "cloud");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdGetCloudAccessConfig(utils::Factory& f) {
  auto o = std::make_shared<GetCloudAccessConfigOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("cloudaccessconfig",
                                            "Retrieves cloud access configuration from tessary");
  cmd->SetAliases({"cloudaccessconfigs", "cloudaccess"});
  auto& fl = cmd->Flags();
  fl.StringVar(&o->Cloud, "cloud", "c", "", "the cloud this access is for: gcp, aws, azure");
  fl.StringVar(&o->Type, "type", "", "",
               "the type of access config: linked (for workspace infrastructure), organization "
               "(for account automation), managed (for tessary-provisioned)");
  fl.BoolVar(&o->AllManaged, "all-managed", "", false,
             "list tessary managed cloud access for all workspaces (admin only)");
  fl.BoolVar(&o->AllWorkspaces, "all-workspaces", "A", false,
             "Retrieve resources across all workspaces (subject to permissions)");
  CompleteClouds(*cmd, "cloud");
  (void)cmd->RegisterFlagCompletionFunc(
      "type", [](cli::Command&, const std::vector<std::string>&, std::string_view) {
        // Offers the three values that the flag's help text describes and switches off file name
        // completion, which would make no sense for a type.
        return cli::Completions{{"linked", "organization", "managed"}, cli::kCompNoFileComp};
      });
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cloudaccess
