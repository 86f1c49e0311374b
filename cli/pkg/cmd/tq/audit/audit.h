// `tq get audit`: the audit log of a workspace, or of all of them.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::audit {

std::unique_ptr<cli::Command> NewCmdGetAudit(utils::Factory& f);

}  // namespace tq::cmd::audit
