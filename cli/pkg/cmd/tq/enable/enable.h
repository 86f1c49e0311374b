// `tq enable` and `tq disable`: switch plans, policies, roles and users on
// and off for use without deleting them.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::enable {

// The groups.
std::unique_ptr<cli::Command> NewCmdEnable(utils::Factory& f);
// Offers the same kinds as the enable group except cluster capabilities.
std::unique_ptr<cli::Command> NewCmdDisable(utils::Factory& f);

// Their kind commands.
std::unique_ptr<cli::Command> NewCmdEnableAccessPolicy(utils::Factory& f);
// Works inside a workspace, as the role pair does: validation fails when none is set.
std::unique_ptr<cli::Command> NewCmdDisableAccessPolicy(utils::Factory& f);
// Typed as `role`, while its names are completed from the word "accessrole".
std::unique_ptr<cli::Command> NewCmdEnableAccessRole(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisableAccessRole(utils::Factory& f);
// Typed as `clusterplan`; it needs no workspace.
std::unique_ptr<cli::Command> NewCmdEnablePlan(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisablePlan(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdEnableClusterNetworkPlan(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisableClusterNetworkPlan(utils::Factory& f);
// Switches the policy for the whole platform, so a workspace is neither required nor passed on.
std::unique_ptr<cli::Command> NewCmdEnableGlobalAccessPolicy(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisableGlobalAccessPolicy(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdEnableGlobalAccessRole(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisableGlobalAccessRole(utils::Factory& f);
// Platform-wide too: the workspace key is ignored.
std::unique_ptr<cli::Command> NewCmdEnableUser(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDisableUser(utils::Factory& f);

}  // namespace tq::cmd::enable
