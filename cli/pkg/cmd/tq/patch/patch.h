// `tq patch KIND NAME KEY [VALUE]`: one field of one object set or removed
// at a JSON path, and the whole object stored again.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::patch {

std::unique_ptr<cli::Command> NewCmdPatch(utils::Factory& f);

}  // namespace tq::cmd::patch
