// `tq diff -f PATH...`: how each object of the files would change the
// platform's copy, as the server's dry-run apply answers it, printed as a
// structural YAML diff.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"

namespace tq::cmd::diff {

struct DiffOptions : utils::RunHandler {
  client::Interface* C = nullptr;
  utils::CliProgressReporter R{nullptr};
  std::function<std::istream&()> StdIn;
  std::shared_ptr<utils::ResourceLoader> ResourceLoader;
  std::vector<std::string> Paths;
  bool FailOnDiff = false;
  utils::WorkspaceKey Workspace;

  Result<void> Validate() override;
  Result<void> Run() override;
};

struct DiffCommand {
  std::unique_ptr<cli::Command> cmd;
  std::shared_ptr<DiffOptions> options;
};

DiffCommand NewDiff(utils::Factory& f, std::shared_ptr<utils::ResourceLoader> loader);

// The diff text of two stripped objects (null for a missing one): the
// lines of every result that is not equal, joined; empty when nothing
// differs.
Result<std::string> CalculateDiff(const json::Value& existing, const json::Value& applied);

// Replaces the values of a Secret's "data" and "stringData" on both sides
// by placeholders that differ exactly where the values do, so a diff
// shows which keys change without printing a secret.
void MaskSecretValues(json::Value& existing, json::Value& applied);

}  // namespace tq::cmd::diff
