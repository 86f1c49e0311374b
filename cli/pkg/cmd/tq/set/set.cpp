/*
 * Builds the set group, which shows help when run by itself and leaves the work to its tls-config
 * child.
 */
#include "cli/pkg/cmd/tq/set/set.h"

#include "cli/pkg/cmd/tq/tlscertconfig/tlscertconfig.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::set {

std::unique_ptr<cli::Command> NewCmdSet(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("set", "Sets one or more resources");
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(tlscertconfig::NewCmdSetEmail(f));
  return cmd;
}

}  // namespace tq::cmd::set
