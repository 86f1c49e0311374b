// Applications: `create application`, `delete application`, and the
// `deploy application|appcomponent` commands that render, print, save,
// eject or apply an application's manifests.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::application {

std::unique_ptr<cli::Command> NewCmdCreateApplication(utils::Factory& f);
std::unique_ptr<cli::Command> NewDeleteApplication(utils::Factory& f);

std::unique_ptr<cli::Command> NewDeployApplication(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeployComponent(utils::Factory& f);

}  // namespace tq::cmd::application
