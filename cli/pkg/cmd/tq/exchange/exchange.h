// `tq exchange` (hidden): swaps the current profile's access token for a
// short-lived API token and prints it, bare or as shell export lines.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::exchange {

std::unique_ptr<cli::Command> NewCmdExchange(utils::Factory& f);

// The export lines: an empty line, the server, the workspace (when set) and
// the token.
Result<std::string> RenderEnvironment(const std::string& hostname, const std::string& workspace,
                                      const std::string& token);

}  // namespace tq::cmd::exchange
