// The root command `tq`: global flags, the top-level commands and the hook
// that runs before every command.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "lib/base/result.h"
#include "lib/cli/command.h"
#include "pkg/client/client.h"
#include "pkg/client/config/config.h"

namespace tq::cmd {

// Loads (or first writes) the configuration, builds the platform client and
// the factory, then the command tree (its top-level commands are made when
// a run first reaches them).
Result<std::unique_ptr<cli::Command>> NewTessaryCommand(std::istream& in, std::ostream& out,
                                                        std::ostream& err);

// Saves the configuration after a token refresh; nothing in the in-memory
// mode.
client::UpdateHandlerFunc UpdateClientConfiguration(std::shared_ptr<client::config::Config> cfg);

// The global flags of the root, with the defaults of `--workspace` and
// `--profile`.
void AddGlobalFlags(cli::Command& root, const std::string& workspace, const std::string& profile);

// The process-wide root command, or nullptr before NewTessaryCommand.
cli::Command* RootCommand();

}  // namespace tq::cmd
