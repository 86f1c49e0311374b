// Which manifest documents name objects the platform does not hold yet,
// so that a server dry run can leave out what depends on them (objects in
// a workspace, or cluster plans of a channel, that the same files create).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/manifest.h"
#include "lib/base/result.h"

namespace tq::client {
class Interface;
}

namespace tq::cmd::utils {

// The names, in document order, of the documents whose row's Kind is
// exactly `kind` and whose object does not exist (a GET answering 404).
// The first failed request ends the call. `kind` must name a row.
Result<std::vector<std::string>> GetMissingResourcesForKind(client::Interface& c,
                                                            const ResourceDocuments& documents,
                                                            std::string_view kind);

// A cluster plan (strictly decoded) whose spec.template.channel is one of
// `channels`; false for an empty list and for anything that fails.
bool IsClusterPlanInChannelList(const kube::Unstructured& object,
                                const std::vector<std::string>& channels);

// The generic object's workspace (its namespace without "ws-") is one of
// `workspaces`; false for an empty list or no workspace.
bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces);

}  // namespace tq::cmd::utils
