// `tq use workspace`: the current profile's default workspace.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::workspace {

std::unique_ptr<cli::Command> NewCmdUseWorkspace(utils::Factory& f);

}  // namespace tq::cmd::workspace
