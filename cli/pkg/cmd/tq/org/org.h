// Organisation administration: workspaces, workspace and platform groups
// and their members, administrators, workspace members, users and stages.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::org {

std::unique_ptr<cli::Command> NewCmdCreateWorkspace(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateWorkspaceGroup(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateGroupMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeleteGroupMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetWorkspaceGroupMember(utils::Factory& f);

std::unique_ptr<cli::Command> NewCmdCreateAdmin(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeleteAdmin(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetTessaryAdmins(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateTessaryGroupMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeleteTessaryGroupMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetTessaryGroupMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeleteMember(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetWorkspaceMembers(utils::Factory& f);
std::unique_ptr<cli::Command> NewCreateUser(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateStage(utils::Factory& f);

// The key rule of workspaces: "" when `key` is valid, else the reason.
std::string validateWorkspaceKey(const std::string& key);

}  // namespace tq::cmd::org
