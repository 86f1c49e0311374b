/*
 * Deletes one cluster of a workspace after looking it up and asking for confirmation. Run first
 * fetches the cluster, so a wrong name fails before any question is put, then prompts unless told
 * not to, and only then adds the parameters and sends the delete. A dry run sends the request with
 * a dry-run parameter and returns its outcome directly; a real one goes through the shared waiting
 * code.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "pkg/client/errors.h"

namespace tq::cmd::cluster {

// Exact comparison with four spellings. Everything else counts as a no, including an empty answer,
// "YES" and "y" with a trailing space, so a doubtful answer does not delete.
bool IsYes(std::string_view answer) {
  return answer == "Y" || answer == "y" || answer == "yes" || answer == "Yes";
}

namespace {

struct DeleteClusterOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::vector<std::string> Args;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool Cascade = false;
  bool Confirm = false;
  bool Force = false;
  bool DryRun = false;
  std::string Owner;
  bool NoWait = false;
  ::tq::Context Context;
  term::Stdio io;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    return Ok();
  }

  Result<void> Run() override {
    auto req = f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("cluster"));
    req.Name(Name);
    json::Value cluster;
    // The lookup runs on a duplicate, which keeps its result target off the request that is later
    // used for the delete.
    auto found = req.Duplicate().Result(&cluster).Get().Error();
    if (!found) {
      // The error may not come from the API at all, for example when the connection fails, so the
      // pointer is checked before its code. Only a 404 turns into the "does not exist" message;
      // other errors keep their own text behind a prefix.
      const client::APIError* api = client::AsAPIError(found.error());
      if (api != nullptr && api->code == 404) {
        return Errorf("failed to get cluster: {} does not exist in workspace {}", Name,
                      Workspace.Key());
      }
      return found.error().Within("failed to get cluster: " + found.error().Text());
    }
    if (!Confirm) {
      utils::Choice confirm;
      confirm.Label = fmt::format(
          "Are you sure you wish to delete the cluster {}. This action is irreversible? (You can "
          "skip this prompt by providing the '--confirm' flag)",
          json::StringAt(cluster, {"metadata", "name"}));
      confirm.Confirm = true;
      // Makes "n" the default answer, which IsYes rejects, so accepting the default leaves the
      // cluster alone.
      confirm.Default = "n";
      confirm.Stdio = io;
      TQ_ASSIGN_OR_RETURN(auto answer, confirm.Run());
      // Declining is not an error: the command ends successfully without having sent a delete.
      if (!IsYes(answer->Value)) return Ok();
    }
    std::vector<client::ParameterFunc> params;
    if (Cascade) params.push_back(client::CascadeParameter());
    if (Force) params.push_back(client::ForceParameter());
    if (!Owner.empty()) params.push_back(client::OwnerParameter(Owner));
    req.Parameters(params);
    // Still sends a delete, marked as a dry run, together with the cascade, force and owner
    // parameters set above. There is no removal to wait for, so the waiting code is bypassed.
    if (DryRun) {
      req.Parameters({client::DryRunParameter()});
      return req.Delete().Error();
    }
    return utils::WaitForDeletion(req, Name,
                                  {utils::WithNoWait(NoWait), utils::WithContext(Context)});
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewDeleteCluster(utils::Factory& f) {
  auto o = std::make_shared<DeleteClusterOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("cluster", "Deletes a cluster");
  cmd->SetAliases(f.Resources().MustLookup("cluster").GetAliases());
  cmd->SetLong("Deletes a cluster");
  cmd->SetExample(
      "\n# Delete a cluster of a workspace\n$ tq delete cluster <name> -w <workspace>\n\n"
      "# Delete the cluster and every object associated with it\n"
      "$ tq delete cluster <name> -w <workspace> --cascade\n");
  auto& flags = cmd->Flags();
  flags.BoolVar(&o->Cascade, "cascade", "", false,
                "Removes any objects associated with the cluster (default: false)");
  flags.BoolVar(&o->Confirm, "confirm", "", false,
                "If true, overrides confirmation checks before deleting the resource (default: "
                "false)");
  flags.BoolVar(&o->DryRun, "dry-run", "", false,
                "Performs validation of the deletion but does not perform it");
  flags.StringVar(&o->Owner, "owner", "", "", "Sets the owner on the delete to the provided value");
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceNames(f.ClientPtr(), "cluster"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::cluster
