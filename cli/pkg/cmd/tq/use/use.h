/*
 * Declares the builder of the group command `tq use`.
 */
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::use {

std::unique_ptr<cli::Command> NewCmdUse(utils::Factory& f);

}  // namespace tq::cmd::use
