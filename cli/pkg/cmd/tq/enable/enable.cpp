#include "cli/pkg/cmd/tq/enable/enable.h"

#include "cli/pkg/cmd/tq/capability/capability.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::enable {

std::unique_ptr<cli::Command> NewCmdEnable(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("enable", "Enables a resource");
  cmd->SetRun(utils::RunHelp);
  // Kind commands join here, in this order; the cluster capability switch
  // (`capabilities`) comes last.
  cmd->AddCommand(NewCmdEnablePlan(f));
  cmd->AddCommand(NewCmdEnableClusterNetworkPlan(f));
  cmd->AddCommand(NewCmdEnableAccessPolicy(f));
  cmd->AddCommand(NewCmdEnableGlobalAccessPolicy(f));
  cmd->AddCommand(NewCmdEnableAccessRole(f));
  cmd->AddCommand(NewCmdEnableGlobalAccessRole(f));
  cmd->AddCommand(NewCmdEnableUser(f));
  cmd->AddCommand(capability::NewCmdEnableClusterCapabilities(f));
  return cmd;
}

}  // namespace tq::cmd::enable
