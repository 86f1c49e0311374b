/*
 * Pauses or resumes the reconciliation of one object by fetching it, changing an annotation in its
 * JSON text and sending the text back. Both commands keep their own handler but delegate the
 * checks and the request to a shared options object. Their Validate copies the user's input into
 * it and resolves the resource kind, and this has to happen before Run asks it for a request. The
 * two directions meet in SetPausedAnnotation, where a non-empty reason pauses and an empty one
 * resumes.
 */
#include "cli/pkg/cmd/tq/pause/pause.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/jsonpath/gjson.h"
#include "lib/jsonpath/set.h"
#include "pkg/common/vocabulary.h"

namespace tq::cmd::pause {
namespace {

constexpr std::string_view kForceHelp =
    "Overrides read-only (ignored unless you are a Tessary admin)";

// The annotation key is escaped because a dot separates levels in a path: an unescaped key "a.b"
// would be read as member b inside member a.
std::string AnnotationPath() {
  return "metadata.annotations." + utils::EscapeJSONPath(common::kAnnotationPaused);
}

// The part common to pausing and resuming. It is not a handler itself: the two handlers own one
// each and fill it.
struct PauseResumeReconciliationOptions {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::string Resource;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool Force = false;
  // Set by validate and read by getRequest and the messages; until validate has succeeded it is an
  // empty row.
  utils::Resource row;

  // The kind is resolved before the workspace test, because the row tells whether a workspace is
  // needed. The name comes last, so a call lacking both is told about the workspace first.
  Result<void> validate() {
    if (Resource.empty()) return Error(errors::ErrMissingResource);
    auto found = utils::LookupResource(Resource);
    if (!found) return Error("unknown resource type");
    row = *found;
    if (row.IsWorkspaceScoped() && Workspace.empty()) {
      return Errorf("resource {} is workspace scoped, you must provide a workspace with -w",
                    row.name);
    }
    if (Name.empty()) return Error(errors::ErrMissingName);
    return Ok();
  }

  // Gives a request already aimed at the named object, which the callers use first for the read
  // and then for the update. Since the force parameter is set here, it goes along with both calls.
  client::RestInterface getRequest() {
    auto req = row.IsScoped(utils::kGlobalScope)
                   ? utils::ClientWithResource(*c, row)
                   : utils::ClientWithWorkspaceResource(*c, Workspace, row);
    req.Name(Name);
    if (Force) req.Parameters({client::ForceParameter()});
    return req;
  }
};

struct PauseReconciliationOptions : utils::DefaultHandler {
  std::shared_ptr<PauseResumeReconciliationOptions> base =
      std::make_shared<PauseResumeReconciliationOptions>();
  std::string Reason;
  // Filled by the run wrapper, handed to the shared options.
  std::string Resource;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool Force = false;

  // Copies at validation time, not at construction: when the command is built these fields are
  // still empty, and the run wrapper fills them later.
  void Share() {
    base->Resource = Resource;
    base->Name = Name;
    base->Workspace = Workspace;
    base->Force = Force;
  }

  Result<void> Validate() override {
    Share();
    TQ_TRY(base->validate());
    // An empty reason must not get through: SetPausedAnnotation takes it as the order to remove
    // the annotation, so pausing would turn into resuming.
    if (Reason.empty()) return Error("must provide --reason that the resource is being paused");
    return Ok();
  }

  Result<void> Run() override {
    auto& o = *base;
    o.r.Step("Pausing {} {}...", o.row.name, o.Name);
    auto req = o.getRequest();
    // The read must succeed first, as its body is the text to be edited. Pausing an object that is
    // already paused replaces the old reason with the new one.
    TQ_TRY(req.Get().Error());
    TQ_ASSIGN_OR_RETURN(std::string changed, SetPausedAnnotation(req.Body(), Reason));
    TQ_TRY(req.RawPayload(changed).Update().Error());
    o.r.Success("Resource reconciliation paused - to resume use: `tq resume reconciliation {} {}`",
                o.row.name, o.Name);
    return Ok();
  }
};

struct ResumeReconciliationOptions : utils::RunHandler {
  std::shared_ptr<PauseResumeReconciliationOptions> base =
      std::make_shared<PauseResumeReconciliationOptions>();
  std::string Resource;
  std::string Name;
  utils::WorkspaceKey Workspace;
  bool Force = false;

  Result<void> Validate() override {
    base->Resource = Resource;
    base->Name = Name;
    base->Workspace = Workspace;
    base->Force = Force;
    return base->validate();
  }

  Result<void> Run() override {
    auto& o = *base;
    auto req = o.getRequest();
    TQ_TRY(req.Get().Error());
    std::string body = req.Body();
    // Without a reason there is nothing to remove, so the command ends with success and sends no
    // update. An annotation holding something other than a string counts as not paused too, as
    // PausedReason returns empty for it.
    if (PausedReason(body).empty()) {
      o.r.Success("Resource is not paused, nothing to do");
      return Ok();
    }
    o.r.Step("Resuming {} {}...", o.row.name, o.Name);
    TQ_ASSIGN_OR_RETURN(std::string changed, SetPausedAnnotation(body, ""));
    TQ_TRY(req.RawPayload(changed).Update().Error());
    o.r.Success("Resource reconciliation resumed");
    return Ok();
  }
};

}  // namespace

// The type is checked because a path that leads nowhere also gives a value, just not one of string
// type; both cases end as an empty string.
std::string PausedReason(std::string_view object_json) {
  auto v = jsonpath::Get(object_json, AnnotationPath());
  return v.type == jsonpath::Type::kString ? v.str : "";
}

Result<std::string> SetPausedAnnotation(std::string_view object_json, std::string_view reason) {
  // Checks the text before editing it: broken JSON, or a valid root such as an array or a bare
  // string, gives an error here and is never sent back as an update.
  if (!jsonpath::Valid(object_json) || !jsonpath::Parse(object_json).IsObject()) {
    return Error("the server's answer is not a JSON object");
  }
  if (reason.empty()) return jsonpath::Delete(object_json, AnnotationPath());
  // Written as a JSON string, the one type that PausedReason accepts, so a resume finds what a
  // pause has set.
  return jsonpath::SetString(object_json, AnnotationPath(), reason);
}

std::unique_ptr<cli::Command> NewCmdPause(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("pause", "Pauses an element of the system");
  // The parent command does nothing itself: called alone it shows its help, and the work lies in
  // the subcommand.
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdPauseReconciliation(f));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdResume(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("resume", "Resumes an element of the system");
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdResumeReconciliation(f));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdPauseReconciliation(utils::Factory& f) {
  auto o = std::make_shared<PauseReconciliationOptions>();
  // Client and reporter go straight into the shared options, since they are known now; resource,
  // name, workspace and force follow in Validate.
  o->base->c = &f.Client();
  o->base->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>(
      "reconciliation",
      "Pauses Tessary's reconciliation of a resource, preventing any changes by Tessary to the "
      "infrastructure or configuration associated with a resource");
  cmd->SetAliases({"management"});
  cmd->SetLong(
      "\nPauses Tessary's reconciliation of a resource. While a resource is paused Tessary\n"
      "makes no changes to its cloud infrastructure, does not update its status and does\n"
      "not reconcile the resources below it (for example the node pools of a cluster).\n");
  cmd->SetExample(
      "\n# Pause a cluster\n$ tq pause reconciliation cluster mycluster -w dev --reason "
      "\"maintenance\"\n");
  cmd->Flags()
      .StringVar(&o->Reason, "reason", "r", "", "Reason to set when pausing (required)")
      .MarkRequired();
  cmd->Flags().BoolVar(&o->Force, "force", "", false, std::string(kForceHelp));
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceKindAndName(f.ClientPtr()));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

std::unique_ptr<cli::Command> NewCmdResumeReconciliation(utils::Factory& f) {
  auto o = std::make_shared<ResumeReconciliationOptions>();
  o->base->c = &f.Client();
  o->base->r = f.Progress();
  auto cmd = std::make_unique<cli::Command>(
      "reconciliation", "Resumes Tessary's reconciliation of a resource previously paused");
  cmd->SetAliases({"management"});
  cmd->SetLong(
      "\nResumes Tessary's reconciliation of a resource that was paused, by an upgrade or\n"
      "by `tq pause reconciliation`.\n");
  cmd->SetExample("\n# Resume a cluster\n$ tq resume reconciliation cluster mycluster -w dev\n");
  cmd->Flags().BoolVar(&o->Force, "force", "", false, std::string(kForceHelp));
  cmd->SetValidArgsFunction(utils::AutoCompleteResourceKindAndName(f.ClientPtr()));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::pause
