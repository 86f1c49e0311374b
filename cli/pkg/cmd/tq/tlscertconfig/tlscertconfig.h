/*
 * Declares the builder of the command that sets the TLS email.
 */
#pragma once

#include <memory>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::tlscertconfig {

std::unique_ptr<cli::Command> NewCmdSetEmail(utils::Factory& f);

}  // namespace tq::cmd::tlscertconfig
