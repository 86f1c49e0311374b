// User identities: set a local password, remove an sso or basicauth
// identity, list identities.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"

namespace tq::cmd::identity {

// Sets a user's local password, asked twice or read from standard input.
struct BasicAuthOptions : utils::DefaultHandler {
  // The caller's identity; absent when another command builds the record.
  std::function<std::pair<apiserver::types::WhoAmI, Result<void>>()> whoami;
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::function<std::istream&()> input;
  std::string Username;
  bool PassStdin = false;
  std::string Password;

  Result<void> Run() override;
};

// PUT identities/<object name of user>/basicauth with all three keys.
Result<void> SetUserPassword(client::Interface& c, const std::string& username,
                             const std::string& password);

std::unique_ptr<cli::Command> NewCmdCreateIdentity(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdDeleteIdentity(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetIdentity(utils::Factory& f);

}  // namespace tq::cmd::identity
