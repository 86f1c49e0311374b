/*
 * Builds the use group, which shows help when run by itself; its workspace and profile children do
 * the switching, each built with the same factory.
 */
#include "cli/pkg/cmd/tq/use/use.h"

#include "cli/pkg/cmd/tq/profiles/profiles.h"
#include "cli/pkg/cmd/tq/workspace/workspace.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::use {

std::unique_ptr<cli::Command> NewCmdUse(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("use <command>", "Uses or switches to a resource");
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(workspace::NewCmdUseWorkspace(f));
  cmd->AddCommand(profiles::NewCmdUseProfile(f));
  return cmd;
}

}  // namespace tq::cmd::use
