/*
 * Serves kubectl as a credentials plug-in and groups it with the feature gates under one parent
 * command. The authorize run gets a token for the current profile, from the configuration if it is
 * still valid and otherwise by a refresh, and writes it as one JSON document. A refresh holds a
 * lock on the configuration file from the second read until the new token is saved, so parallel
 * kubectl calls do not refresh the same token twice.
 */
#include "cli/pkg/cmd/tq/alpha/alpha.h"

#include <chrono>
#include <ostream>

#include "cli/pkg/cmd/errors/errors.h"
#include "cli/pkg/cmd/tq/featuregates/featuregates.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/time.h"
#include "lib/json/json.h"
#include "server/org/services/authentication/token.h"

namespace tq::cmd::alpha {
namespace {

namespace auth = ::tq::org::services::authentication;
using client::config::Config;

Error ProfileInvalid(const std::string& profile, std::string message) {
  return errors::ErrProfileInvalid{.custom = {std::move(message)}, .profile = profile}.ToError();
}

}  // namespace

// Writes the ExecCredential that kubectl reads from the plug-in's output. A token without an
// expiry is refused before anything is written.
Result<void> RenderKubectlCredentials(std::ostream& w, const ::tq::utils::jwt::JWTToken& token) {
  auto expiry = token.GetExpiry();
  if (!expiry) return Error("no expiration in token");
  // Rounding down keeps the stated expiry from lying after the real one: 12:00:00.7 is given as
  // 12:00:00.
  auto secs = std::chrono::floor<std::chrono::seconds>(*expiry);
  std::string out =
      R"({"apiVersion":"client.authentication.k8s.io/v1beta1","kind":"ExecCredential",)"
      R"("status":{"expirationTimestamp":)";
  json::AppendString(out, FormatRFC3339(std::chrono::sys_seconds(secs.time_since_epoch())));
  out += R"(,"token":)";
  // AppendString writes the value as a JSON string, so the fixed text around it has no quotes of
  // its own.
  json::AppendString(out, token.RawToken());
  out += "}}\n";
  w << out;
  w.flush();
  // Checked after the flush, because a buffered write may fail only at that point.
  if (!w) return Error("write of the credential failed");
  return Ok();
}

Result<::tq::utils::jwt::JWTToken> AuthorizeOptions::RequestKubeToken() {
  Config& cfg = conf();
  const std::string p = c->CurrentProfile();
  // A token still valid as first read is answered at once: the lock and the
  // second read only keep concurrent refreshes of an expired one apart.
  if (auto first = cfg.GetAuthInfo(p); first.identity) {
    // An error from this check is not returned; it leads to the locked path, where the same check
    // on the entry read there does return it.
    if (auto expired = auth::IsTokenExpired(first.identity->token); expired.ok() && !*expired) {
      return ::tq::utils::jwt::NewJWTTokenFromBytes(first.identity->token);
    }
  }
  // Declared outside the block so that the lock lasts until the function returns. Inside it, the
  // lock would be released before the refresh and the save.
  std::optional<client::config::ConfigLock> lock;
  if (!cfg.ephemeral) {
    std::string path = config_path();
    TQ_ASSIGN_OR_RETURN(auto held, client::config::ConfigLock::Acquire(path));
    lock.emplace(std::move(held));
    // Another plug-in may have refreshed while this one waited.
    TQ_ASSIGN_OR_RETURN(auto fresh, client::config::ReadConfigFile(path));
    // Assigns through the reference, so the shared configuration itself is replaced and later
    // changes build on what another process saved. If the read gives no configuration, the one in
    // memory stays.
    if (fresh) cfg = std::move(*fresh);
  }
  client::config::AuthInfo entry = cfg.GetAuthInfo(p);
  if (entry.identity) {
    const auto& id = *entry.identity;
    TQ_ASSIGN_OR_RETURN(bool expired, auth::IsTokenExpired(id.token));
    // True in particular when another process refreshed the token during the wait for the lock;
    // its result is used and no request is sent.
    if (!expired) return ::tq::utils::jwt::NewJWTTokenFromBytes(id.token);
    std::string token;
    // The kind of refresh token decides the call. If the kind cannot be determined, the ordinary
    // refresh is tried.
    if (auto x = auth::IsExchangeToken(id.refresh_token); x.ok() && *x) {
      TQ_ASSIGN_OR_RETURN(
          token, client::ExchangeAccessToken(*c, id.refresh_token, std::chrono::minutes(5)));
    } else {
      TQ_ASSIGN_OR_RETURN(token, client::RefreshTessaryIdentityToken(*c, id.refresh_token));
    }
    // entry is a local copy, so the new token has to be stored through the pointer into cfg for
    // the save to include it.
    if (auto* stored = cfg.FindAuthInfo(cfg.GetProfile(p).user); stored && stored->identity) {
      stored->identity->token = token;
    }
    // A failed save is returned as an error, and the new token is then not handed out.
    TQ_TRY(saveConfig());
    return ::tq::utils::jwt::NewJWTTokenFromBytes(token);
  }
  // Only a profile with an identity can authorize; a plain token gets its own message so that the
  // user sees why.
  if (entry.token) return ProfileInvalid(p, "token authentication cannot be used to authorize");
  return ProfileInvalid(p, "unsupported authorization mode");
}

Result<void> AuthorizeOptions::Run() {
  TQ_ASSIGN_OR_RETURN(auto token, RequestKubeToken());
  return RenderKubectlCredentials(*w, token);
}

std::unique_ptr<cli::Command> NewCmdAlphaAuthorize(utils::Factory& f) {
  auto o = std::make_shared<AuthorizeOptions>();
  o->c = &f.Client();
  // The configuration is looked up on each call and not when the command is built. The lambdas
  // hold f by reference, so it must outlive the command.
  o->conf = [&f]() -> Config& { return f.Config(); };
  o->saveConfig = [&f] { return f.UpdateConfig(); };
  o->w = &f.Writer();
  o->config_path = [] { return client::config::GetClientConfigurationPath(); };
  auto cmd = std::make_unique<cli::Command>("authorize",
                                            "Authorize myself and retrieve a kubernetes token");
  cmd->SetLong(
      "A kubectl credentials plug-in: it retrieves an authentication token from Tessary so that "
      "you can reach your Kubernetes infrastructure. It swaps the authentication method of the "
      "selected profile for a token that gives access to the clusters.\n\n"
      "This command is not meant to be used directly: kubectl runs it as an exec plug-in.");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

// The parent does no work of its own: without a subcommand it runs the help function.
std::unique_ptr<cli::Command> NewCmdAlpha(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("alpha", "Experimental services and operations");
  cmd->SetDisableFlagsInUseLine();
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(featuregates::NewCmdFeatureGates(f));
  cmd->AddCommand(NewCmdAlphaAuthorize(f));
  return cmd;
}

}  // namespace tq::cmd::alpha
