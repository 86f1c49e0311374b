// `tq enable capabilities` and `tq get capabilities`: the add-ons the
// platform can switch on or off for a cluster.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::capability {

std::unique_ptr<cli::Command> NewCmdEnableClusterCapabilities(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetClusterCapabilities(utils::Factory& f);

}  // namespace tq::cmd::capability
