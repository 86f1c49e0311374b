/*
 * Builds the serverinfo command, which asks the factory for the server's details and hands them to
 * the renderer with columns for the identifier, version and SHA.
 */
#include "cli/pkg/cmd/tq/serverinfo/serverinfo.h"

#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/from_struct.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::serverinfo {
namespace {

namespace render = ::tq::utils::render;

struct ServerInfoOptions : utils::DefaultHandler {
  utils::Factory* factory = nullptr;
  std::string Output;

  Result<void> Run() override {
    // A failed request returns here, before anything is rendered. The columns below are paths into
    // the converted structure, so "version.sha" has to match the field names that FromStruct
    // gives.
    TQ_ASSIGN_OR_RETURN(auto info, factory->ServerInfo());
    return render::Render()
        ->Writer(&factory->Writer())
        .Format(Output)
        .ShowHeaders(true)
        .Resource(render::FromStruct(info))
        .Printer({render::Column("Identifier", "instanceIdentifier"),
                  render::Column("Version", "version.release"),
                  render::Column("SHA", "version.sha")})
        .Do();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdServerInfo(utils::Factory& f) {
  auto o = std::make_shared<ServerInfoOptions>();
  o->factory = &f;
  auto cmd = std::make_unique<cli::Command>("serverinfo", "Retrieves details on the Tessary API");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::serverinfo
