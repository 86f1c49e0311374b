// `tq deploy`: the group of the commands that deploy applications and
// their components.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::deploy {

std::unique_ptr<cli::Command> NewCmdDeploy(utils::Factory& f);

}  // namespace tq::cmd::deploy
