#include "cli/pkg/cmd/tq/stage/stage.h"

#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::stage {
namespace {

namespace render = ::tq::utils::render;

struct GetStageOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override {
    utils::Resource row = f->Resources().MustLookup("stage");
    auto renderer = render::Render();
    auto req = f->ClientWithResource(row);
    if (!Name.empty()) req.Name(Name);
    TQ_TRY(req.Get().Error());
    std::string body = req.Body();
    renderer->Writer(&f->Writer())
        .ShowHeaders(Headers)
        .Format(Output)
        .Resource([body]() -> Result<std::string> { return body; })
        .Printer(utils::ConvertColumnsToRender(row.printer));
    if (Name.empty()) renderer->Foreach("items");
    return renderer->Do();
  }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetStage(utils::Factory& f) {
  auto o = std::make_shared<GetStageOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("stage", "Retrieves one or all stages");
  cmd->SetAliases({"stages"});
  cmd->SetExample("tq get stage [NAME] [options]");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::stage
