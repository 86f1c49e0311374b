/*
 * Builds the command that gives the caller a role on a cluster for a limited time. Flags and an
 * optional positional role fill an options object; its run turns them into an access request, lets
 * the question flow complete that request and return a binding document, and then either prints
 * the document or creates it. Creation comes after a wait for the cluster's authentication proxy
 * and before the optional wait for the binding itself.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/access/access.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/token_workspace.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::access {

Result<void> AssumeOptions::Validate() {
  if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
  return Ok();
}

Result<void> AssumeOptions::Run() {
  utils::Factory& f = *factory;
  // A positional role replaces whatever Name held. If the result is empty, the request carries no
  // role and the user is asked to pick one.
  if (!Args.empty()) Name = Args.front();
  AccessRequest request;
  request.Namespace = Namespace;
  request.ClusterUniqueName = ClusterUniqueName;
  request.Role = Name;
  request.Expiration = Expiration;
  request.accessMode = kAccessCluster;
  // Fills in request as it goes (cluster document, unique name, namespace), so the steps below
  // read the cluster from request and not from the options.
  TQ_ASSIGN_OR_RETURN(json::Value binding,
                      GenerateAccessRoleBindingWithUX(f, Workspace, request, Context, Stdio));
  // A dry run leaves before the binding is created, but the questions and lookups above have
  // already run.
  if (DryRun) {
    std::string text = binding.dump();
    return ::tq::utils::render::Render()
        ->Writer(&f.Writer())
        .Format("yaml")
        .Resource([text]() -> Result<std::string> { return text + "\n"; })
        .Do();
  }
  TQ_TRY(WaitForClusterReady(f, Workspace, Context, request.Cluster));
  TQ_TRY(CreateAccessRoleBinding(f, Workspace, binding));
  if (!NoWait) TQ_TRY(WaitForAccessRoleBindingReady(f, Workspace, Context, binding));
  // The role comes from the binding because request.Role stays empty when the user picked the role
  // from the list.
  const auto& spec = binding["spec"];
  f.Println("{} Successfully assumed access to cluster {} with role {} (expiration {})",
            utils::IconGood, request.ClusterUniqueName, spec["accessRoleRef"].get<std::string>(),
            ExpiryText(binding));
  // Runs last, so an error here is returned although the binding already exists.
  return utils::EnsureTokenWorkspace(f, Workspace);
}

std::unique_ptr<cli::Command> NewCmdAssume(utils::Factory& f) {
  // The flags write into this object through raw pointers, so it has to live as long as the
  // command does.
  auto o = std::make_shared<AssumeOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>("assume [ROLE]",
                                            "Escalates your privileges for a short-lived time");
  cmd->SetLong(
      "Users hold no long-lived permissions on clusters or on the Tessary API. Instead they "
      "assume a set of permissions for a period of time, after which the permissions roll "
      "back, provided they meet the constraints placed on the role.");
  cmd->SetExample(
      "# Assume a role by name\n$ tq assume namespace.admin\n\n"
      "# Skip the questions\n$ tq assume namespace.admin --cluster dev --namespace web\n\n"
      "# The command always waits for the access to be in force, unless --no-wait is given\n"
      "$ tq assume namespace.admin --cluster dev --namespace web --no-wait");
  auto& fl = cmd->Flags();
  fl.StringVar(&o->ClusterUniqueName, "cluster", "", "", "Cluster name you wish to assume");
  fl.StringVar(&o->Namespace, "namespace", "", "", "Namespace you wish to assume into");
  fl.DurationVar(&o->Expiration, "expire", "", kDefaultExpiration,
                 "Expiration of the role assumption");
  fl.BoolVar(&o->DryRun, "dry-run", "", false, "Shows the resource but does not apply or create");
  cmd->SetValidArgsFunction(CompleteRoles(f));
  (void)cmd->RegisterFlagCompletionFunc(
      "cluster", utils::cluster::AutoCompleteClusters(f.ClientPtr(), ProfileWorkspace(f)));
  (void)cmd->RegisterFlagCompletionFunc(
      "namespace", utils::AutoCompleteResourceNames(f.ClientPtr(), "namespaceclaim"));
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::access
