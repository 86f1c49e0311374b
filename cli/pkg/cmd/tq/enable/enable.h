// `tq enable`: the group of commands that switch something on.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::enable {

std::unique_ptr<cli::Command> NewCmdEnable(utils::Factory& f);

}  // namespace tq::cmd::enable
