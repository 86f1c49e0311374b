/*
 * Declares the builder of the group command `tq set`.
 */
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::set {

std::unique_ptr<cli::Command> NewCmdSet(utils::Factory& f);

}  // namespace tq::cmd::set
