#include "cli/pkg/cmd/tq/enable/enable.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::enable {

std::unique_ptr<cli::Command> NewCmdDisable(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("disable", "Disables a resource");
  cmd->SetRun(utils::RunHelp);
  // Kind commands join here, in this order (there is no disable of cluster
  // capabilities).
  cmd->AddCommand(NewCmdDisablePlan(f));
  cmd->AddCommand(NewCmdDisableClusterNetworkPlan(f));
  cmd->AddCommand(NewCmdDisableUser(f));
  cmd->AddCommand(NewCmdDisableAccessPolicy(f));
  cmd->AddCommand(NewCmdDisableGlobalAccessPolicy(f));
  cmd->AddCommand(NewCmdDisableAccessRole(f));
  cmd->AddCommand(NewCmdDisableGlobalAccessRole(f));
  return cmd;
}

}  // namespace tq::cmd::enable
