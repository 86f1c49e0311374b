/*
 * Builds the hidden parent command, which only prints help itself and passes the root on for its
 * docs child to walk.
 */
#include "cli/pkg/cmd/tq/generate/generate.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::generate {

std::unique_ptr<cli::Command> NewCmdGen(utils::Factory& f, cli::Command& root) {
  auto cmd = std::make_unique<cli::Command>("generate", "Generates one or more resources");
  cmd->SetAliases({"gen"});
  cmd->SetHidden();
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(NewCmdDocs(f, root));
  return cmd;
}

}  // namespace tq::cmd::generate
