// `tq create secret generic`: Secrets in a workspace built from literals,
// one file or an environment file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"

namespace tq::cmd::secrets {

// The `secret` group of `create`, holding `generic`.
std::unique_ptr<cli::Command> NewCmdCreateSecrets(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdCreateGenericSecret(utils::Factory& f);

using SecretData = std::map<std::string, std::string>;

// Each "KEY=VALUE" (value may hold "="); later keys replace earlier ones.
Result<SecretData> createSecretFromLiterals(const std::vector<std::string>& literals);
// "KEY=PATH": the whole file under the key.
Result<SecretData> createSecretFromFile(std::string_view spec);
// "KEY=VALUE" lines; comments, blank-led and empty lines are skipped.
Result<SecretData> createSecretFromEnvironmentFile(const std::string& path);
// The same over the file's text; `path` only names it in errors.
Result<SecretData> ParseEnvironment(std::string_view text, std::string_view path);

}  // namespace tq::cmd::secrets
