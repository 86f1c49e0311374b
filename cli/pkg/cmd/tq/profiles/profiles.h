// The profile commands: list, switch, show, create by hand, remove, and
// read or write one value of the configuration by a dotted path.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"

namespace tq::cmd::profiles {

// The account types of `configure`, in order.
inline constexpr std::string_view kAccountTypes[] = {"basicauth", "token", "sso"};

// "current." becomes "profiles.<current profile, escaped>."; other paths
// are unchanged.
std::string normalizeProfilePath(std::string_view path, std::string_view current_profile);
// A key as one component of a dotted path: ".", "*" and "?" get a "\".
std::string EscapeJSONPath(std::string_view key);

struct ConfigureOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  std::string Endpoint;
  bool Force = false;
  std::string Account = "sso";
  std::string Token;
  Result<void> Validate() override;
  Result<void> Run() override;
  Result<void> GetLocalAccountDetails();
};

struct DeleteOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  bool Force = false;
  Result<void> Validate() override;
  Result<void> Run() override;
};

struct GetOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string Path;
  Result<void> Validate() override;
  Result<void> Run() override;
};

// Also run directly (with Path and Value set) by the command that switches
// the default workspace; it needs nothing but the factory and the two.
struct SetOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string Path;
  std::string Value;
  Result<void> Validate() override;
  Result<void> Run() override;
};

struct ListOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  bool Headers = true;
  std::string Output;
  Result<void> Run() override;
};

struct ShowOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string Output;
  bool Headers = true;
  Result<void> Validate() override;
  Result<void> Run() override;
};

struct UseOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Name;
  Result<void> Run() override;
};

// Switches the current profile (`profiles use` and `use profile`).
Result<void> UseProfile(utils::Factory& f, const std::string& name);

std::unique_ptr<cli::Command> NewCmdProfiles(utils::Factory& f);
// `use profile`, a child of `use`.
std::unique_ptr<cli::Command> NewCmdUseProfile(utils::Factory& f);

}  // namespace tq::cmd::profiles
