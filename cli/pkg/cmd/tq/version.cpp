/*
 * Builds the version command, which prints the release and git hash of the client and, with
 * --server, those of the API.
 */
#include "pkg/apiserver/types/version.h"

#include "cli/pkg/cmd/tq/commands.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd {
namespace {

struct VersionOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  bool ServerVersion = false;

  Result<void> Run() override {
    // The client line needs no request and is printed first, so it still appears when the server
    // call below fails. Without --server that call is not made.
    factory->Println("Client: {} (git+sha: {})", apiserver::types::TQRelease(),
                     apiserver::types::TQGitSHA());
    if (!ServerVersion) return Ok();
    TQ_ASSIGN_OR_RETURN(auto info, factory->ServerInfo());
    factory->Println("Server: {} (git+sha: {})", info.version.release, info.version.sha);
    return Ok();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdVersion(utils::Factory& f) {
  auto o = std::make_shared<VersionOptions>();
  o->factory = &f;
  auto cmd =
      std::make_unique<cli::Command>("version", "Retrieves the version of the client and server");
  cmd->Flags().BoolVar(&o->ServerVersion, "server", "", false,
                       "Indicates we should retrieve the Tessary API version");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd
