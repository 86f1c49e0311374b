#include "cli/pkg/cmd/tq/enable/enable.h"

#include "cli/pkg/cmd/tq/capability/capability.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::enable {

std::unique_ptr<cli::Command> NewCmdEnable(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("enable", "Enables one or more resources");
  cmd->SetRun(utils::RunHelp);
  // The kind commands of other areas join here.
  cmd->AddCommand(capability::NewCmdEnableClusterCapabilities(f));
  return cmd;
}

}  // namespace tq::cmd::enable
