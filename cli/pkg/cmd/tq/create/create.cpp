#include "cli/pkg/cmd/tq/create/create.h"

#include "cli/pkg/cmd/tq/appcomponent/appcomponent.h"
#include "cli/pkg/cmd/tq/appenv/appenv.h"
#include "cli/pkg/cmd/tq/application/application.h"
#include "cli/pkg/cmd/tq/cluster/cluster.h"
#include "cli/pkg/cmd/tq/config/config.h"
#include "cli/pkg/cmd/tq/identity/identity.h"
#include "cli/pkg/cmd/tq/namespace/namespace.h"
#include "cli/pkg/cmd/tq/org/org.h"
#include "cli/pkg/cmd/tq/policy/accesstoken/accesstoken.h"
#include "cli/pkg/cmd/tq/secrets/secrets.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::create {

std::unique_ptr<cli::Command> NewCmdCreate(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("create", "Creates one or more resources");
  cmd->SetRun(utils::RunHelp);
  // In the group's order; the kind commands of other areas join them here.
  cmd->AddCommand(config::NewCmdCreateConfig(f));
  cmd->AddCommand(secrets::NewCmdCreateSecrets(f));
  cmd->AddCommand(identity::NewCmdCreateIdentity(f));
  cmd->AddCommand(org::NewCmdCreateAdmin(f));
  cmd->AddCommand(org::NewCmdCreateMember(f));
  cmd->AddCommand(org::NewCmdCreateStage(f));
  cmd->AddCommand(org::NewCreateUser(f));
  cmd->AddCommand(org::NewCmdCreateTessaryGroupMember(f));
  cmd->AddCommand(org::NewCmdCreateWorkspace(f));
  cmd->AddCommand(org::NewCmdCreateWorkspaceGroup(f));
  cmd->AddCommand(org::NewCmdCreateGroupMember(f));
  cmd->AddCommand(policy::accesstoken::NewCmdCreatePlatformAccessToken(f));
  cmd->AddCommand(policy::accesstoken::NewCmdCreateWorkspaceAccessToken(f));
  cmd->AddCommand(application::NewCmdCreateApplication(f));
  cmd->AddCommand(appenv::NewCmdCreateAppEnv(f));
  cmd->AddCommand(appcomponent::NewCmdCreateAppComponent(f));
  cmd->AddCommand(cluster::NewCmdCreateCluster(f));
  cmd->AddCommand(namespace_::NewCreateNamespace(f));
  return cmd;
}

}  // namespace tq::cmd::create
