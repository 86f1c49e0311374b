#pragma once

#include <memory>

#include "lib/cli/command.h"

namespace tq::cmd::utils {
class Factory;
}

namespace tq::cmd::search {

// "search": the group holding "cloud-resource".
std::unique_ptr<cli::Command> NewCmdSearch(utils::Factory& f);

}  // namespace tq::cmd::search
