// `create appcomponent`: a container, cloud-resource or own-manifests
// component of an application.
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::appcomponent {

std::unique_ptr<cli::Command> NewCmdCreateAppComponent(utils::Factory& f);

}  // namespace tq::cmd::appcomponent
