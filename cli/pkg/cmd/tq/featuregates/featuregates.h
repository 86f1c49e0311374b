// `tq alpha feature-gates [enable|disable]`: the client's feature gates.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::featuregates {

std::unique_ptr<cli::Command> NewCmdFeatureGates(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdEnabledFeatureGate(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisableFeatureGate(utils::Factory& f);

// Completion of the known gate names.
cli::CompletionFunc FindFeatureGates(utils::Factory& f);

}  // namespace tq::cmd::featuregates
