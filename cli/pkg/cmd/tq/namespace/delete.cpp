/*
 * Deletes the claim behind a namespace, after asking the user unless told not to. Validate
 * requires a name and a workspace, and makes --non-interactive depend on --confirm, so an
 * unattended run must state its consent. Run then composes the claim name from the cluster and the
 * namespace, sends the deletion through the shared wait helper, and rewords a missing claim.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/namespace/namespace.h"
#include "cli/pkg/cmd/utils/choice.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "cli/pkg/cmd/utils/wait.h"
#include "pkg/client/errors.h"

namespace tq::cmd::namespace_ {
namespace {

struct DeleteNamespaceOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  bool NoWait = false;
  utils::WorkspaceKey Workspace;
  bool Cascade = false;
  std::string Cluster;
  bool NonInteractive = false;
  bool Confirm = false;
  ::tq::Context Context;
  term::Stdio io;

  Result<void> Validate() override {
    if (Name.empty()) return Error(errors::ErrMissingName);
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    // With prompts off nobody can be asked, so without this check Run would skip the question and
    // delete unconfirmed.
    if (NonInteractive && !Confirm) {
      return Error("if running as --non-interactive the --confirm flag must be provided");
    }
    return Ok();
  }

  Result<void> Run() override {
    if (!Confirm && !NonInteractive) {
      utils::Choice confirm;
      confirm.Label =
          "This will delete any existing resources deployed in this namespace. Are you sure you "
          "wish to delete it? (You can skip this prompt by providing the '--confirm' flag)";
      confirm.Confirm = true;
      confirm.Default = "n";
      confirm.Stdio = io;
      TQ_ASSIGN_OR_RETURN(auto answer, confirm.Run());
      const std::string& v = answer->Value;
      // Only these four spellings go on. Other answers, the default "n" among them, end the
      // command as a success with nothing deleted.
      if (v != "Y" && v != "y" && v != "yes" && v != "Yes") return Ok();
    }
    // Must match the name RenderNamespaceClaim gives: cluster "c1" and name "web" make "c1-web". A
    // cluster of another workspace therefore has to be given with its owner, as "b.c1", to reach
    // "b.c1-web".
    const std::string claim = Cluster + "-" + Name;
    auto req =
        f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("namespaceclaim"));
    req.Name(claim);
    if (Cascade) req.Parameters({client::CascadeParameter()});
    auto done = utils::WaitForDeletion(req, claim,
                                       {utils::WithNoWait(NoWait), utils::WithContext(Context)});
    if (!done) {
      const client::APIError* api = client::AsAPIError(done.error());
      // The message names the whole claim, since a wrong cluster leads to a 404 just as a wrong
      // namespace does. Other errors, and success, are returned unchanged below.
      if (api != nullptr && api->code == 404) {
        return Errorf("namespace {} does not exist in workspace {}", claim, Workspace.Key());
      }
    }
    return done;
  }
};

}  // namespace

// Command building binds the flags to the shared options and marks the cluster as required,
// because the claim name cannot be composed without it.
std::unique_ptr<cli::Command> NewDeleteNamespace(utils::Factory& f) {
  auto o = std::make_shared<DeleteNamespaceOptions>();
  o->f = &f;
  auto cmd =
      std::make_unique<cli::Command>("namespace", "Deletes a namspace from the given cluster");
  cmd->SetAliases({"namespaces", "ns"});
  cmd->SetExample("tq delete namespace -c cluster <namespace name>");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Cluster, "cluster", "c", "", "the name of the cluster").MarkRequired();
  flags.BoolVar(&o->Cascade, "cascade", "", false,
                "if true, cascade the deletion of the resources managed by this resource");
  flags.BoolVar(&o->NonInteractive, "non-interactive", "", false,
                "disable all interactive prompts (such as confirmation of deletion)");
  flags.BoolVar(&o->Confirm, "confirm", "", false,
                "If true, overrides confirmation checks before deleting the resource (default: "
                "false)");
  auto done = cmd->RegisterFlagCompletionFunc(
      "cluster", utils::cluster::AutoCompleteClusters(f.ClientPtr(), BuildTimeWorkspace(f)));
  if (!done) utils::CheckError(done.error());
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::namespace_
