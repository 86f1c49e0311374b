/*
 * Lists the pods of one cluster namespace by asking the platform's own endpoint, not the cluster
 * directly. Validate makes sure that workspace, cluster and namespace are there, because each of
 * them becomes part of the request path. Run splits the cluster name into owner and name, has
 * PodListPath build the path, checks the answer and hands it to the common renderer with the
 * columns for the table.
 */
#include "cli/pkg/cmd/tq/pods/pods.h"

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/http/url.h"
#include "lib/json/json.h"
#include "pkg/common/vocabulary.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::pods {
namespace {

namespace render = ::tq::utils::render;

struct GetPodsOptions : utils::RunHandler {
  utils::Factory* f = nullptr;
  std::vector<std::string> Args;
  utils::WorkspaceKey Workspace;
  std::string Cluster;
  std::string Namespace;
  std::string Output;
  bool Headers = true;

  Result<void> Validate() override {
    if (Workspace.empty()) return Error(errors::ErrWorkspaceRequired);
    if (Cluster.empty()) return Error("cluster is required");
    if (Namespace.empty()) return Error("namespace is required");
    return Ok();
  }

  Result<void> Run() override {
    if (!Args.empty()) Cluster = Args[0];
    // The cluster may be given with its owner; the workspace is passed along as context for the
    // split. Both parts are needed, as the path names a cluster as owner.name.
    auto [owner, name] = common::ParseUniqueName(Cluster, Workspace);
    auto req = f->ClientWithEndpoint(PodListPath(Workspace, owner, name, Namespace));
    TQ_TRY(req.Get().Error());
    TQ_ASSIGN_OR_RETURN(json::Value list, json::Parse(req.Body()));
    // Valid JSON is not enough: an answer such as [] or null would parse, but it is not a list
    // object whose items can be shown.
    if (!list.is_object()) return Error("json: cannot unmarshal the answer into a pod list");
    TQ_ASSIGN_OR_RETURN(std::string text, json::Marshal(list));
    return utils::RenderAnswer(
        f->Writer(), std::move(text),
        {render::Column("Namespace", "metadata.namespace"), render::Column("Name", "metadata.name"),
         render::Column("Status", "status.phase"),
         render::Column("Age", "metadata.creationTimestamp", {render::Age()})},
        Output, Headers, true);
  }
};

}  // namespace

// Owner and cluster share one segment, joined by a literal dot. For "dev", "ws", "c1" and
// "default" the result is /workspaces/dev/resources/clusters/ws.c1/namespaces/default/pods; a
// namespace "a/b" would become a%2Fb and remain a single segment.
std::string PodListPath(const std::string& workspace, const std::string& owner,
                        const std::string& cluster, const std::string& ns) {
  // Escaped one by one: a "?", "#", "%" or "/" in a value must not reshape
  // the path.
  return "/workspaces/" + http::PathEscape(workspace) + "/resources/clusters/" +
         http::PathEscape(owner) + "." + http::PathEscape(cluster) + "/namespaces/" +
         http::PathEscape(ns) + "/pods";
}

std::unique_ptr<cli::Command> NewCmdGetPods(utils::Factory& f) {
  auto o = std::make_shared<GetPodsOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>(
      "pods", "Retrieves pod list in the specified cluster namespace");
  cmd->SetAliases({"pod", "po"});
  cmd->SetHidden();
  cmd->SetExample("tq get pods -c CLUSTER -n NAMESPACE [options]");
  cmd->Flags().StringVar(&o->Cluster, "cluster", "c", "", "Cluster name (unique)");
  cmd->Flags().StringVar(&o->Namespace, "namespace", "n", "", "Namespace in the cluster");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::pods
