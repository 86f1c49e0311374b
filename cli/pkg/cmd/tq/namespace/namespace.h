// Namespaces of a workspace on its clusters, held as namespace claims:
// `create namespace` (with its client and server dry runs), `delete
// namespace` and `get namespace`.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"

namespace tq::cmd::namespace_ {

// The claim of namespace `name` on `cluster` (a Cluster as JSON; only its
// metadata is read) for `workspace`, with the pod security level as a
// label when one is given.
json::Value RenderNamespaceClaim(const json::Value& cluster, const utils::WorkspaceKey& workspace,
                                 std::string_view name, std::string_view pod_security_level);

// The cluster's name as `workspace` sees it: bare for its own clusters,
// else "<owner>.<name>".
std::string ClusterUniqueName(const json::Value& cluster, const utils::WorkspaceKey& workspace);

// The workspace the -w flag defaults to when the commands are built.
utils::WorkspaceKey BuildTimeWorkspace(utils::Factory& f);

std::unique_ptr<cli::Command> NewCreateNamespace(utils::Factory& f);
std::unique_ptr<cli::Command> NewDeleteNamespace(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetNamespace(utils::Factory& f);

}  // namespace tq::cmd::namespace_
