// `tq follow`: the readiness of one object, or of every object in
// manifest files, until all report success or the time runs out.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::follow {

std::unique_ptr<cli::Command> NewCmdFollow(utils::Factory& f);

}  // namespace tq::cmd::follow
