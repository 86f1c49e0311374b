// `tq assign accessrole|tessaryrole`: binds a cluster access role or a
// platform role to an access token; the binding names the token as owner.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::policy::assign {

std::unique_ptr<cli::Command> NewCmdAssign(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdAssignAccessRole(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdAssignTessaryRole(utils::Factory& f);

}  // namespace tq::cmd::policy::assign
