/*
 * Declares the builder of `api-resources`; the command keeps pointing at the factory.
 */
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::apiresources {

std::unique_ptr<cli::Command> NewCmdAPIResources(utils::Factory& f);

}  // namespace tq::cmd::apiresources
