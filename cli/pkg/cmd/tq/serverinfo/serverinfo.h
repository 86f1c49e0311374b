/*
 * Declares the builder of the command that shows the server's details.
 */
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::serverinfo {

std::unique_ptr<cli::Command> NewCmdServerInfo(utils::Factory& f);

}  // namespace tq::cmd::serverinfo
