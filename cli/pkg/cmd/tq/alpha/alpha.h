// The experimental command group and the kubectl credential plug-in that
// lives in it.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"
#include "pkg/utils/jwt/jwt.h"

namespace tq::cmd::alpha {

// The ExecCredential line kubectl reads: one compact JSON object, keys in
// the order kubectl's documentation shows, expiry in UTC whole seconds.
Result<void> RenderKubectlCredentials(std::ostream& w, const ::tq::utils::jwt::JWTToken& token);

struct AuthorizeOptions : utils::DefaultHandler {
  client::Interface* c = nullptr;
  std::function<client::config::Config&()> conf;
  std::function<Result<void>()> saveConfig;
  std::ostream* w = nullptr;
  // The configuration file the lock and the re-read apply to.
  std::function<std::string()> config_path;

  // The profile's platform token: the stored one while it is valid, else a
  // refreshed or exchanged one (saved). The read, the refresh and the save
  // run under the configuration's lock, after reading the file again, so
  // that parallel plug-ins refresh once and never lose a token.
  Result<::tq::utils::jwt::JWTToken> RequestKubeToken();
  Result<void> Run() override;
};

std::unique_ptr<cli::Command> NewCmdAlphaAuthorize(utils::Factory& f);
// `alpha`: the group; children are added in the order the tree lists them.
std::unique_ptr<cli::Command> NewCmdAlpha(utils::Factory& f);

}  // namespace tq::cmd::alpha
