/*
 * Declares the builder of the group command `tq setup`.
 */
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::setup {

std::unique_ptr<cli::Command> NewCmdSetup(utils::Factory& f);

}  // namespace tq::cmd::setup
