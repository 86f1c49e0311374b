/*
 * Builds the hidden import group, which shows help when run on its own and leaves the importing to
 * its cluster child.
 */
#include "cli/pkg/cmd/tq/import/import.h"

#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::importcmd {

std::unique_ptr<cli::Command> NewCmdImport(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("import", "Used to import one or more resources");
  cmd->SetHidden();
  cmd->SetRun(utils::RunHelp);
  // Kind commands join here.
  cmd->AddCommand(cluster::NewCmdImportCluster(f));
  return cmd;
}

}  // namespace tq::cmd::importcmd
