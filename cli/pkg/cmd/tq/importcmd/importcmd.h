// `tq import`: the hidden group of the import commands.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::importcmd {

std::unique_ptr<cli::Command> NewCmdImport(utils::Factory& f);

}  // namespace tq::cmd::importcmd
