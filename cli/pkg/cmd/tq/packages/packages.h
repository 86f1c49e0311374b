// `tq get package`: one or all packages.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::packages {

std::unique_ptr<cli::Command> NewCmdGetPackage(utils::Factory& f);

}  // namespace tq::cmd::packages
