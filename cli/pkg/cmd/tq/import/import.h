// `tq import` (hidden): the group of the commands that bring existing
// resources, such as clusters, under the platform.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

// "import" begins module imports in C++20, so the namespace is spelled out.
namespace tq::cmd::importcmd {

std::unique_ptr<cli::Command> NewCmdImport(utils::Factory& f);

}  // namespace tq::cmd::importcmd
