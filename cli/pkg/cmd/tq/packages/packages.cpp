/*
 * Builds the command that shows packages, leaving the request and the rendering to
 * GetAndRenderRow; the options object carries the user's input from the command to that call.
 */
#include "cli/pkg/cmd/tq/packages/packages.h"

#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::packages {
namespace {

struct GetPackageOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override {
    // The command treats NAME as optional, so an empty Name is passed on unchecked.
    return utils::GetAndRenderRow(*f, "packages", Name, Output, Headers);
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
