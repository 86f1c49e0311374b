// `tq create configmap`: a config map of key-value pairs in a workspace.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace tq::cmd::config {

std::unique_ptr<cli::Command> NewCmdCreateConfig(utils::Factory& f);

// The ConfigMap's JSON for "KEY=VALUE" pairs (later keys win).
Result<std::string> RenderConfigMap(const std::string& name, const std::string& workspace,
                                    const std::vector<std::string>& pairs);

}  // namespace tq::cmd::config
