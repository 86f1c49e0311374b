// Clusters of a workspace: plain fetches, their ownership references, a
// picker and the shell completion of their names.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"
#include "lib/cli/command.h"
#include "lib/term/term.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
struct ClusterList;
}  // namespace tq::apis::compute::v2beta1
namespace tq::client {
class Interface;
}

namespace tq::cmd::utils::cluster {

using apis::compute::v2beta1::Cluster;
using apis::compute::v2beta1::ClusterList;
using apis::core::v1alpha1::WorkspaceKey;

Result<ClusterList> GetWorkspaceClusters(client::Interface& c, const WorkspaceKey& workspace);
Result<Cluster> GetWorkspaceCluster(client::Interface& c, std::string_view name,
                                    const WorkspaceKey& workspace);
Result<std::vector<apis::core::v1alpha1::Ownership>> GetAllClusterOwnerships(
    client::Interface& c, const WorkspaceKey& workspace);
// Asks even when there is one cluster; names are relative to `workspace`.
Result<Cluster> ChooseClusterWithMessage(client::Interface& c, const WorkspaceKey& workspace,
                                         std::string_view question, const term::Stdio& io = {});
// Lists the clusters of the command's "workspace" flag and answers their
// names relative to `workspace`, in list order.
cli::CompletionFunc AutoCompleteClusters(std::shared_ptr<client::Interface> c,
                                         WorkspaceKey workspace);

}  // namespace tq::cmd::utils::cluster
