#include "cli/pkg/cmd/tq/packages/packages.h"

#include "cli/pkg/cmd/utils/run.h"
#include "pkg/utils/render/render.h"

namespace tq::cmd::packages {
namespace {

namespace render = ::tq::utils::render;

struct GetPackageOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override {
    utils::Resource row = f->Resources().MustLookup("packages");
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

std::unique_ptr<cli::Command> NewCmdGetPackage(utils::Factory& f) {
  auto o = std::make_shared<GetPackageOptions>();
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("package", "Retrieves one or all packages");
  cmd->SetAliases({"packages"});
  cmd->SetExample("tq get package [NAME] [options]");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::packages
