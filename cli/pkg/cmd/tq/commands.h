// Constructors of the small top-level commands.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd {

std::unique_ptr<cli::Command> NewCmdVersion(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdWhoami(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCompletion(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCompletionsBash(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCompletionsFish(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCompletionsZsh(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCostEstimates(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdBeaver(utils::Factory& f);

// The beaver banner's centring: dashes either side, the odd one on the right.
std::string CenterText(std::string_view text);

}  // namespace tq::cmd
