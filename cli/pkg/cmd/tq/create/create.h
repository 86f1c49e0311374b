// `tq create`: the group of the kind-specific create commands.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::create {

std::unique_ptr<cli::Command> NewCmdCreate(utils::Factory& f);

}  // namespace tq::cmd::create
