// `create appenv`: an environment of an application, on an existing
// cluster or on one made from a cluster plan.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::appenv {

std::unique_ptr<cli::Command> NewCmdCreateAppEnv(utils::Factory& f);

}  // namespace tq::cmd::appenv
