// `tq create platformaccesstoken|workspaceaccesstoken`: creates the token
// object when missing, asks the platform for its secret and prints it as
// environment lines, the bare token or a whole client configuration.
#pragma once

#include <memory>
#include <string>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/cli/command.h"

namespace tq::cmd::policy::accesstoken {

std::unique_ptr<cli::Command> NewCmdCreatePlatformAccessToken(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateWorkspaceAccessToken(utils::Factory& f);

// The configuration `--show-config` prints, as YAML: one "default" profile,
// server and credentials entry holding `secret` as the refresh token.
Result<std::string> RenderConfigFile(const std::string& endpoint, const std::string& workspace,
                                     const std::string& secret);

}  // namespace tq::cmd::policy::accesstoken
