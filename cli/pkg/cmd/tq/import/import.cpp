#include "cli/pkg/cmd/tq/import/import.h"

#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::importcmd {

std::unique_ptr<cli::Command> NewCmdImport(utils::Factory& f) {
  (void)f;  // handed to the kind commands
  auto cmd = std::make_unique<cli::Command>("import", "Used to import one or more resources");
  cmd->SetHidden();
  cmd->SetRun(utils::RunHelp);
  // Kind commands join here: `cluster`, built with `f`.
  return cmd;
}

}  // namespace tq::cmd::importcmd
