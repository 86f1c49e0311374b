/*
 * Builds the `whoami` command, which asks the server's /whoami endpoint who the caller is and
 * prints the answer as a table on the factory's writer. NewCmdWhoami binds the options to the
 * factory and wraps them with DefaultRunFunc as the command's run function.
 */
#include "cli/pkg/cmd/tq/commands.h"
#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd {
namespace {

namespace render = ::tq::utils::render;

struct WhoAmIOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;

  Result<void> Run() override {
    auto req = factory->ClientWithEndpoint("/whoami");
    // A failed request returns here, so no table is rendered from a missing body.
    TQ_TRY(req.Get().Error());
    std::string body = req.Body();
    // Always a table with headers: -o and --show-headers do not apply here.
    return render::Render()
        ->Writer(&factory->Writer())
        .Format("table")
        .ShowHeaders(true)
        .Unknown("None")
        .Resource([body]() -> Result<std::string> { return body; })
        .Printer({render::Column("Username", "username"),
                  render::Column("User type", "subjectKind"), render::Column("Email", "email"),
                  render::Column("Workspaces", "workspaces|@sjoin"),
                  render::Column("Authentication", "authMethod")})
        .Do();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdWhoami(utils::Factory& f) {
  auto o = std::make_shared<WhoAmIOptions>();
  // Held as a plain pointer, so the factory has to outlive the command.
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>("whoami", "Used to retrieve details on your identity");
  cmd->SetAliases({"who"});
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd
