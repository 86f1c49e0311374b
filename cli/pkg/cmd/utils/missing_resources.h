// Which manifest documents name objects the platform does not hold yet,
// so that a server dry run can leave out what depends on them (objects in
// a workspace, or cluster plans of a channel, that the same files create).
#pragma once

#include <memory>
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
// `kind` (exactly) and that do not exist on the platform. The first failed
// request ends the search with its error. A kind that names no row is a
// defect and stops the process.
Result<std::vector<std::string>> GetMissingResourcesForKind(client::Interface& client,
                                                            const ResourceDocuments& documents,
                                                            std::string_view kind);

// The object decodes strictly as a ClusterPlan whose template channel
// ("spec.template.channel") is one of `channels`; false on any failure and
// for an empty list.
bool IsClusterPlanInChannelList(const kube::Unstructured& object,
                                const std::vector<std::string>& channels);

}  // namespace tq::cmd::utils
