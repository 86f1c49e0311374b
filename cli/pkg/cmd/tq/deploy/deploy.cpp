#include "cli/pkg/cmd/tq/deploy/deploy.h"

#include "cli/pkg/cmd/tq/application/application.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::deploy {

std::unique_ptr<cli::Command> NewCmdDeploy(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("deploy", "Deploys a resource to Tessary");
  cmd->SetRun(utils::RunHelp);
  // Kind commands join here, in this order: `application` (alias `app`),
  // then `appcomponent` (alias `component`).
  cmd->AddCommand(application::NewDeployApplication(f));
  cmd->AddCommand(application::NewCmdDeployComponent(f));
  return cmd;
}

}  // namespace tq::cmd::deploy
