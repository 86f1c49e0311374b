// `tq export` (alias `dump`): the configuration of a workspace, of the
// platform, or of everything, written as a tree of YAML files (one object
// per file, server-managed values stripped) that `tq apply -f` reads back.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"

namespace tq::cmd::dump {

struct DumpOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  utils::WorkspaceKey Workspace;
  std::string Scope;
  std::string Path;
  std::vector<std::string> Kinds;
  bool KeepAnnotations = false;
  bool KeepLabels = false;
  bool IncludeReadOnly = false;
  bool IncludeSystem = false;
  bool IncludeSecrets = false;

  Result<void> Validate() override;
  Result<void> Run() override;

 private:
  // The objects of one row, listed in `workspace` (all when empty).
  Result<void> SaveResources(const utils::WorkspaceKey& workspace, const utils::Resource& row);
};

std::unique_ptr<cli::Command> NewCmdExport(utils::Factory& f);

// Whether a name from the server may stand as one path element: not
// empty, not "." or "..", no "/", "\" or NUL, no drive prefix ("C:").
bool IsSafePathElement(std::string_view name);

// The file an object goes to below `root`: root/plural/name.yaml for
// platform objects, objects of the admin workspace and every object of a
// workspace export; root/workspaces/<key>/plural/name.yaml otherwise. An
// unsafe name or workspace is an error naming it.
Result<std::string> ObjectFilePath(const std::string& root, const std::string& plural,
                                   const json::Value& object, bool workspace_scope);

}  // namespace tq::cmd::dump
