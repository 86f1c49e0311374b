#include "cli/pkg/cmd/tq/deploy/deploy.h"

#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::deploy {

std::unique_ptr<cli::Command> NewCmdDeploy(utils::Factory& f) {
  (void)f;  // handed to the kind commands
  auto cmd = std::make_unique<cli::Command>("deploy", "Deploys a resource to Tessary");
  cmd->SetRun(utils::RunHelp);
  // Kind commands join here, in this order: `application` (alias `app`),
  // then `appcomponent` (alias `component`), each built with `f`.
  return cmd;
}

}  // namespace tq::cmd::deploy
