#include "cli/pkg/cmd/tq/create/create.h"

#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/tq/config/config.h"
#include "cli/pkg/cmd/tq/namespace/namespace.h"
#include "cli/pkg/cmd/tq/secrets/secrets.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::create {

std::unique_ptr<cli::Command> NewCmdCreate(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("create", "Creates one or more resources");
  cmd->SetRun(utils::RunHelp);
  // In the group's order; the kind commands of other areas join them here.
  cmd->AddCommand(config::NewCmdCreateConfig(f));
  cmd->AddCommand(secrets::NewCmdCreateSecrets(f));
  cmd->AddCommand(cluster::NewCmdCreateCluster(f));
  cmd->AddCommand(namespace_::NewCreateNamespace(f));
  return cmd;
}

}  // namespace tq::cmd::create
