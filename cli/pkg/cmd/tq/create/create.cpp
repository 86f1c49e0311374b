/*
 * Builds the `create` command, which prints help itself and leaves the work to the children that
 * kindcommands adds.
 */
#include "cli/pkg/cmd/tq/create/create.h"

#include "cli/pkg/cmd/tq/kindcommands/kindcommands.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::create {

std::unique_ptr<cli::Command> NewCmdCreate(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("create", "Creates one or more resources");
  cmd->SetRun(utils::RunHelp);
  kindcommands::AddChildren(*cmd, "create", f, nullptr);
  return cmd;
}

}  // namespace tq::cmd::create
