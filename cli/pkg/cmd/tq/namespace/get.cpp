/*
 * Lists namespace claims or shows a single one, for one workspace or across all of them. Run
 * builds the final request step by step: first its scope, then an optional cluster filter, then
 * the claim's name. A namespace name is not a claim name, so a named lookup first lists the
 * workspace's claims and searches them for the matching one. The finished request goes to the
 * shared helper that fetches and renders it.
 */
#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/tq/namespace/namespace.h"
#include "cli/pkg/cmd/utils/cluster/cluster.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::namespace_ {
namespace {

namespace render = ::tq::utils::render;

struct GetNamespaceOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  utils::WorkspaceKey Workspace;
  std::string Name;
  std::string Output;
  bool Headers = true;
  std::string Cluster;
  bool AllWorkspaces = false;

  Result<void> Validate() override {
    if (Workspace.empty() && !AllWorkspaces) return Error(errors::ErrWorkspaceRequired);
    // The same namespace name may exist on several clusters, so a name alone does not pick out one
    // claim.
    if (!Name.empty() && Cluster.empty()) return Error("the -c|--cluster parameter must be set");
    return Ok();
  }

  Result<void> Run() override {
    const utils::Resource row = f->Resources().MustLookup("namespaceclaim");
    auto req = f->ClientWithResource(row);
    if (AllWorkspaces) {
      // The all-workspaces request is not bound to a workspace; the workspace is added as a query
      // parameter only when a cluster is given as well.
      if (!Workspace.empty() && !Cluster.empty()) {
        req.Parameters({client::QueryParameter("owningWorkspace", Workspace)});
      }
    } else {
      req.Workspace(Workspace);
    }
    json::Value cluster;
    if (!Cluster.empty()) {
      req.Parameters({client::QueryParameter("cluster", Cluster)});
      // Fetching the cluster makes an unknown one fail here, before any claims are read, and
      // supplies the metadata that the search below compares.
      TQ_TRY(f->ClientWithWorkspaceResource(Workspace, f->Resources().MustLookup("cluster"))
                 .Name(Cluster)
                 .Result(&cluster)
                 .Get()
                 .Error());
    }
    if (!Name.empty()) {
      json::Value list;
      auto listed = f->ClientWithWorkspaceResource(Workspace, row).Result(&list).Get().Error();
      if (!listed) {
        return listed.error().Within("error listing namespace claims - " + listed.error().Text());
      }
      std::string claim;
      if (list.is_object() && list.contains("items") && list["items"].is_array()) {
        const std::string cname = json::StringAt(cluster, {"metadata", "name"});
        const std::string cns = json::StringAt(cluster, {"metadata", "namespace"});
        for (const auto& item : list["items"]) {
          // All three fields must agree: clusters named "c1" in "ws-a" and in "ws-b" can each hold
          // a "web", and only the cluster's namespace tells those claims apart. The first match
          // ends the search.
          if (json::StringAt(item, {"spec", "name"}) == Name &&
              json::StringAt(item, {"spec", "cluster", "name"}) == cname &&
              json::StringAt(item, {"spec", "cluster", "namespace"}) == cns) {
            claim = json::StringAt(item, {"metadata", "name"});
            break;
          }
        }
      }
      // Also covers a reply without an "items" array, which leaves the claim name empty just as a
      // search without a match does.
      if (claim.empty()) return Errorf("namespace {} does not exist", Name);
      req.Name(claim);
    }
    return utils::GetAndRenderWithRow(*f, row, req, Output, Headers, AllWorkspaces, Name.empty());
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetNamespace(utils::Factory& f) {
  auto o = std::make_shared<GetNamespaceOptions>();
  o->f = &f;
  auto cmd =
      std::make_unique<cli::Command>("namespace", "Retrieves information about managed namespaces");
  cmd->SetAliases({"namespaces", "ns"});
  cmd->SetExample("tq get namespace [NAME] [options]");
  auto& flags = cmd->Flags();
  flags.StringVar(&o->Cluster, "cluster", "c", "",
                  "if set the command returns only the namespaces for the given cluster");
  flags.BoolVar(&o->AllWorkspaces, "all-workspaces", "A", false,
                "Retrieve resources across all workspaces (subject to permissions)");
  auto done = cmd->RegisterFlagCompletionFunc(
      "cluster", utils::cluster::AutoCompleteClusters(f.ClientPtr(), BuildTimeWorkspace(f)));
  if (!done) utils::CheckError(done.error());
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::namespace_
