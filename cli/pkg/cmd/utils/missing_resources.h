// Which manifest documents name objects the platform does not hold yet,
// so that a server dry run can leave out what depends on them (objects in
// a workspace, or cluster plans of a channel, that the same files create).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/manifest.h"
// GetMissingResourcesForKind and IsClusterPlanInChannelList live there.
#include "cli/pkg/cmd/utils/resources.h"

namespace tq::cmd::utils {

// The generic object's workspace (its namespace without "ws-") is one of
// `workspaces`; false for an empty list or no workspace.
bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces);

}  // namespace tq::cmd::utils
