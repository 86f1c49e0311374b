/*
 * Fetches the clusters of a workspace and builds a picker, a list of ownership references and a
 * shell completion on top of that. GetWorkspaceClusters is the base of these three, while
 * GetWorkspaceCluster requests a single cluster by name. Both look up the "cluster" resource first
 * and then send a request scoped to the workspace. Failures travel back as error results, except
 * in the completion, which can only answer with an error code.
 */
#include "cli/pkg/cmd/utils/cluster/cluster.h"

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/pickers.h"
#include "cli/pkg/cmd/utils/request.h"
#include "cli/pkg/cmd/utils/resources.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::utils::cluster {

Result<ClusterList> GetWorkspaceClusters(client::Interface& c, const WorkspaceKey& workspace) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource("cluster"));
  ClusterList list;
  // The response is read into the local list, which is returned only if the request succeeded.
  TQ_TRY(ClientWithWorkspaceResource(c, workspace, row).Result(&list).Get().Error());
  return list;
}

Result<Cluster> GetWorkspaceCluster(client::Interface& c, std::string_view name,
                                    const WorkspaceKey& workspace) {
  TQ_ASSIGN_OR_RETURN(Resource row, LookupResource("cluster"));
  Cluster cl;
  TQ_TRY(ClientWithWorkspaceResource(c, workspace, row)
             .Name(std::string(name))
             .Result(&cl)
             .Get()
             .Error());
  return cl;
}

Result<std::vector<apis::core::v1alpha1::Ownership>> GetAllClusterOwnerships(
    client::Interface& c, const WorkspaceKey& workspace) {
  TQ_ASSIGN_OR_RETURN(ClusterList list, GetWorkspaceClusters(c, workspace));
  std::vector<apis::core::v1alpha1::Ownership> out;
  // References keep the order of the list, and an empty workspace gives an empty vector, not an
  // error.
  for (const auto& cl : list.items) out.push_back(apis::core::v1alpha1::GetOwnershipFromObject(cl));
  return out;
}

Result<Cluster> ChooseClusterWithMessage(client::Interface& c, const WorkspaceKey& workspace,
                                         std::string_view question, const term::Stdio& io) {
  auto list = GetWorkspaceClusters(c, workspace);
  if (!list) return list.error().Within("error listing clusters - " + list.error().Text());
  // An empty list becomes an error with advice, so the prompt below has at least one name to
  // offer.
  if (list->items.empty()) {
    return Errorf(
        "no clusters available to the current workspace ({}), create a new cluster or use `tq "
        "use workspace` to change to another workspace",
        static_cast<const std::string&>(workspace));
  }
  std::vector<std::string> names;
  // Names are added in list order, so the index from the prompt also finds the cluster in `list`.
  for (const auto& cl : list->items) names.push_back(cl.UniqueName(workspace));
  TQ_ASSIGN_OR_RETURN(int index, SelectionPrompt(question, names, io));
  return list->items[static_cast<std::size_t>(index)];
}

cli::CompletionFunc AutoCompleteClusters(std::shared_ptr<client::Interface> c,
                                         WorkspaceKey workspace) {
  // The closure runs after this function has returned, so it keeps its own share of the client and
  // its own workspace key.
  return [c = std::move(c), workspace = std::move(workspace)](
             cli::Command& cmd, const std::vector<std::string>&,
             std::string_view) -> cli::Completions {
    if (!c) return {{}, cli::kCompError};
    auto flag = cmd.GetString("workspace");
    // Two workspaces are in play: the flag decides which clusters are listed, with a
    // default-constructed key when it can't be read, while the captured workspace decides how
    // their names are written.
    auto list = GetWorkspaceClusters(*c, flag ? WorkspaceKey(*flag) : WorkspaceKey());
    if (!list) return {{}, cli::kCompError};
    std::vector<std::string> names;
    for (const auto& cl : list->items) names.push_back(cl.UniqueName(workspace));
    // Tells the shell not to add file names to the suggestions.
    return {std::move(names), cli::kCompNoFileComp};
  };
}

}  // namespace tq::cmd::utils::cluster
