// Cloud organisations and the managed accounts requested from them.
#pragma once

#include <memory>

#include "lib/base/context.h"

namespace tq::cli {
class Command;
}
namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::cloudorg {

std::unique_ptr<cli::Command> NewCmdCreateCloudOrg(utils::Factory& f);
// `ctx` carries the clock of the identity wait and the cloud retries.
std::unique_ptr<cli::Command> NewCmdSetupCloudOrg(utils::Factory& f, Context ctx = Background());
// `ctx` carries the clock of the creation wait.
std::unique_ptr<cli::Command> NewCmdCreateManagedCloudAccount(utils::Factory& f,
                                                              Context ctx = Background());

}  // namespace tq::cmd::cloudorg
