/*
 * Trades the long-lived token stored for the current profile for a short-lived one. Run reads the
 * stored token, has the client exchange it, and prints the result either bare or as shell export
 * lines. The profile lookup is done against the client's loaded configuration, and any failing
 * step ends the command before anything is printed.
 */
#include "cli/pkg/cmd/tq/exchange/exchange.h"

#include <chrono>

#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/template/template.h"

namespace tq::cmd::exchange {
namespace {

using client::config::Config;

// Each "{{-" drops the newline before it. Without a workspace the token line therefore follows the
// server line directly, with no blank line where the workspace would have been.
constexpr std::string_view kEnvironmentTemplate =
    "\n"
    "export TESSARY_SERVER={{ .Hostname }}\n"
    "{{- if .Workspace }}\n"
    "export TESSARY_WORKSPACE={{ .Workspace }}\n"
    "{{- end }}\n"
    "export TESSARY_TOKEN={{ .Token }}\n";

struct ExchangeOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  bool EnvFile = false;
  // The flag below repeats this default; change both together.
  std::chrono::nanoseconds Expires = std::chrono::minutes(30);
  utils::WorkspaceKey Workspace;

  // The credentials entry of the profile in use, when it has one.
  const client::config::AuthInfo* entry() const {
    // Goes from profile to user name to credentials. An unknown profile and a user without an
    // entry both give nullptr. The result points into the client's configuration, so it must not
    // be kept beyond it.
    const Config& cfg = f->Client().Config();
    std::string profile = f->Client().CurrentProfile();
    if (!cfg.HasProfile(profile)) return nullptr;
    auto it = cfg.auth_infos.find(cfg.GetProfile(profile).user);
    return it == cfg.auth_infos.end() ? nullptr : &it->second;
  }

  // The access token is kept in the refresh_token field of the identity. Any other kind of
  // identity is refused here, before a request is made.
  Result<std::string> getToken() const {
    const client::config::AuthInfo* auth = entry();
    if (auth != nullptr && auth->identity && auth->identity->IsExchangeToken()) {
      return auth->identity->refresh_token;
    }
    return Error("current identity is not an access token, cannot exchange");
  }

  Result<void> Run() override {
    TQ_ASSIGN_OR_RETURN(std::string access, getToken());
    TQ_ASSIGN_OR_RETURN(std::string token,
                        client::ExchangeAccessToken(f->Client(), access, Expires));
    // The exchange has already happened either way; the flag changes only the output.
    if (EnvFile) return WriteEnvironmentFile(token);
    f->Println("{}", token);
    return Ok();
  }

  // Prints the lines rather than opening a file, so the caller evaluates or redirects them.
  Result<void> WriteEnvironmentFile(const std::string& token) {
    // Stays empty when the profile or its server is not found; the server variable is then
    // exported empty.
    std::string hostname;
    const Config& cfg = f->Client().Config();
    std::string profile = f->Client().CurrentProfile();
    if (cfg.HasProfile(profile)) {
      if (auto server = cfg.GetServer(cfg.GetProfile(profile).server)) hostname = server->endpoint;
    }
    TQ_ASSIGN_OR_RETURN(std::string text, RenderEnvironment(hostname, Workspace.Key(), token));
    f->Println("{}", text);
    return Ok();
  }
};

}  // namespace

Result<std::string> RenderEnvironment(const std::string& hostname, const std::string& workspace,
                                      const std::string& token) {
  ::tq::utils::template_::Value data = {
      {"Hostname", hostname}, {"Workspace", workspace}, {"Token", token}};
  return ::tq::utils::template_::Compile(kEnvironmentTemplate, data);
}

std::unique_ptr<cli::Command> NewCmdExchange(utils::Factory& f) {
  auto o = std::make_shared<ExchangeOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("exchange",
                                            "Exchanges an access token for a short-lived token");
  cmd->SetHidden(true);
  cmd->SetLong(
      "Access tokens do not by themselves grant access to resources: they are exchanged for "
      "short-lived access tokens (30 minutes by default), which then serve as the authorization "
      "for requests.");
  cmd->SetExample(
      "# Exchange the access token of the current profile:\n$ tq exchange [-w WORKSPACE]\n\n"
      "# Use the exchanged token in a shell:\n$ eval $(tq exchange --env-file)\n\n"
      "# Ask for a 24 hour token (subject to the platform's policies):\n"
      "$ tq exchange --expires 24h\n\n"
      "# Write the server, workspace and token variables and source them:\n"
      "$ tq exchange --env-file > tessary.env && . ./tessary.env\n\n"
      "# Then run further commands with the short-lived token:\n$ tq get clusters");
  auto& flags = cmd->Flags();
  flags.DurationVar(&o->Expires, "expires", "", std::chrono::minutes(30),
                    "expiration of the access token");
  flags.BoolVar(&o->EnvFile, "env-file", "", false,
                "writes session token and environment variables to file");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::exchange
