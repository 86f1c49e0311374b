// Cloud access configs: `tq get cloudaccessconfig` and `tq delete
// cloudaccess`, which removes the cloud-level roles the client made.
#pragma once

#include <memory>

namespace tq::cli {
class Command;
}
namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::cloudaccess {

std::unique_ptr<cli::Command> NewCmdGetCloudAccessConfig(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeleteCloudAccessConfig(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateCloudAccessConfig(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdSetupCloudAccessConfig(utils::Factory& f);

}  // namespace tq::cmd::cloudaccess
