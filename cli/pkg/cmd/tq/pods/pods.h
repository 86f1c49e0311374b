// `tq get pods` (hidden): the pods of one namespace of a workspace cluster,
// through the platform.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::pods {

std::unique_ptr<cli::Command> NewCmdGetPods(utils::Factory& f);

// The pod-list endpoint; every value is one escaped path segment.
std::string PodListPath(const std::string& workspace, const std::string& owner,
                        const std::string& cluster, const std::string& ns);

}  // namespace tq::cmd::pods
