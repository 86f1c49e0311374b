/*
 * Builds the stage command for reading stages. Its options go unchanged to GetAndRenderRow, the
 * shared helper that does the work for the resource kind "stage".
 */
#include "cli/pkg/cmd/tq/stage/stage.h"

#include "cli/pkg/cmd/utils/get_row.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::stage {
namespace {

struct GetStageOptions : utils::DefaultHandler {
  utils::Factory* f = nullptr;
  std::string Name;
  std::string Output;
  bool Headers = true;

  Result<void> Run() override { return utils::GetAndRenderRow(*f, "stage", Name, Output, Headers); }
};

}  // namespace

std::unique_ptr<cli::Command> NewCmdGetStage(utils::Factory& f) {
  auto o = std::make_shared<GetStageOptions>();
  // The options keep a bare pointer to the factory, so f has to outlive the command.
  o->f = &f;
  auto cmd = std::make_unique<cli::Command>("stage", "Retrieves one or all stages");
  cmd->SetAliases({"stages"});
  cmd->SetExample("tq get stage [NAME] [options]");
  cmd->SetRun(utils::DefaultRunFunc(o));
  return cmd;
}

}  // namespace tq::cmd::stage
