// Cloud identities: `tq get cloudidentity` and `tq setup cloudidentity`.
#pragma once

#include <memory>

namespace tq::cli {
class Command;
}
namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::cloudidentity {

std::unique_ptr<cli::Command> NewCmdGetCloudIdentity(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdSetupCloudIdentity(utils::Factory& f);

}  // namespace tq::cmd::cloudidentity
