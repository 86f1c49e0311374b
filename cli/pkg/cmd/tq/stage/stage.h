// `tq get stage`: one or all stages.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::stage {

std::unique_ptr<cli::Command> NewCmdGetStage(utils::Factory& f);

}  // namespace tq::cmd::stage
