/*
 * Builds the setup group, whose own run just shows help. The work lies in three children from the
 * cloudaccess, cloudidentity and cloudorg namespaces, each built with the same factory, so a new
 * kind of setup is added as one more child here.
 */
#include "cli/pkg/cmd/tq/setup/setup.h"

#include "cli/pkg/cmd/tq/cloudaccess/cloudaccess.h"
#include "cli/pkg/cmd/tq/cloudidentity/cloudidentity.h"
#include "cli/pkg/cmd/tq/cloudorg/cloudorg.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::setup {

std::unique_ptr<cli::Command> NewCmdSetup(utils::Factory& f) {
  auto cmd =
      std::make_unique<cli::Command>("setup", "Initialises dependencies required to run tessary");
  cmd->SetLong(
      "\nThe setup section contains commands to initialise various resources, such as cloud "
      "provider IAM roles and workload identity, in order to run Tessary.\n\nSee the "
      "sub-commands for documentation about the things that can be initialised.");
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(cloudaccess::NewCmdSetupCloudAccessConfig(f));
  cmd->AddCommand(cloudidentity::NewCmdSetupCloudIdentity(f));
  cmd->AddCommand(cloudorg::NewCmdSetupCloudOrg(f));
  return cmd;
}

}  // namespace tq::cmd::setup
