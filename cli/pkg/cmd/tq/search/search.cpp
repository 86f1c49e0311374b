/*
 * Builds the search group, which shows help when run by itself and leaves the work to its
 * cloud-resource child.
 */
#include "cli/pkg/cmd/tq/search/search.h"

#include "cli/pkg/cmd/tq/search/lmctl/lmctl.h"
#include "cli/pkg/cmd/utils/run.h"

namespace tq::cmd::search {

std::unique_ptr<cli::Command> NewCmdSearch(utils::Factory& f) {
  auto cmd = std::make_unique<cli::Command>("search", "Used to search for resources");
  cmd->SetRun(utils::RunHelp);
  cmd->AddCommand(lmctl::NewCmdSearch(f));
  return cmd;
}

}  // namespace tq::cmd::search
