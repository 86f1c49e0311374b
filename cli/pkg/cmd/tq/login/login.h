// login and logout: signing in to a Tessary API server (browser, password
// or static token) and keeping the credentials in a profile.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/clock.h"
#include "lib/cli/command.h"

namespace tq::cmd::login {

struct LoginOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  std::string Endpoint;
  bool Force = false;
  bool LocalUser = false;
  std::string Username;
  std::string Password;
  bool NonInteractive = false;
  bool NoProfileChange = false;
  std::string Token;

  // The browser sign-in's limit runs on this clock (tests inject one).
  Clock* clock = nullptr;
  Duration callback_limit = std::chrono::seconds(30);

  Result<void> Validate() override;
  Result<void> Run() override;
  Result<void> SetupDefaultWorkspace(const std::string& profile);
  Result<void> RunIDAuth();
  Result<void> RunOAuth();
  Result<void> RunToken();
};

struct LogoutOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  Result<void> Run() override;
};

// The profile name `login -a URL` derives: the scheme ("http://" or
// "https://", lower case only) and an "api-" behind it removed, then every
// character but a-z, 0-9, "_", "." and "-" dropped.
std::string ProfileNameFromEndpoint(std::string_view endpoint);

std::unique_ptr<cli::Command> NewCmdLogin(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdLogout(utils::Factory& f);

}  // namespace tq::cmd::login
