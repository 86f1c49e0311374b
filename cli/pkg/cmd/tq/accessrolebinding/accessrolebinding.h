// `tq get accessrolebinding`: the access role bindings of a workspace,
// optionally of one access token.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::accessrolebinding {

std::unique_ptr<cli::Command> NewCmdGetAccessRoleBinding(utils::Factory& f);

}  // namespace tq::cmd::accessrolebinding
