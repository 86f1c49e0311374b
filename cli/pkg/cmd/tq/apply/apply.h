// `tq apply -f PATH...`: makes the platform match a set of manifest files
// (create or update each object, optionally mark an owner, prune that
// owner's objects no longer in the files, wait for readiness).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/manifest.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/context.h"
#include "lib/cli/command.h"
#include "lib/term/term.h"

namespace tq::cmd::apply {

// One object of the owned-resources answer.
struct OwnedResource {
  std::string name;
  std::string kind;
  std::string workspace;  // empty for a platform-wide object
};

// "Kind/ws-<workspace>/name", or "Kind/name" without a workspace.
std::string GetDisplayName(const OwnedResource& owned);

struct ApplyOptions : utils::RunHandler {
  client::Interface* c = nullptr;
  utils::CliProgressReporter r{nullptr};
  std::function<std::istream&()> stdIn;
  std::shared_ptr<utils::ResourceLoader> resourceLoader;
  std::vector<std::string> Paths;
  utils::WorkspaceKey Workspace;
  bool Force = false;
  Duration WaitForReady{0};
  std::string DryRun = "none";
  std::string Output;
  std::string Owner;
  bool Prune = false;
  std::string PruneScope;
  bool Confirm = false;
  bool NonInteractive = false;
  std::string logSuffix;
  // The terminal of the prune question (the console when empty) and the
  // clock of the readiness wait.
  term::Stdio stdio;
  ::tq::Context Context = Background();

  Result<void> Validate() override;
  Result<void> Run() override;

 private:
  Result<void> ApplyDocuments(const utils::ResourceDocuments& docs);
  Result<void> RunPrune(const utils::ResourceDocuments& docs);
};

struct ApplyCommand {
  std::unique_ptr<cli::Command> cmd;
  std::shared_ptr<ApplyOptions> options;
};

ApplyCommand NewApply(utils::Factory& f, std::shared_ptr<utils::ResourceLoader> loader);

// The checks made on every document before anything is sent: a strict
// decode into its platform kind (Secrets and ConfigMaps pass), no owner
// references, and no field the kind does not know.
Result<void> ValidateObject(const kube::Unstructured& object);

// The document as "yaml" or "json", as `-o` prints it.
Result<std::string> RenderDocument(const kube::Unstructured& object, std::string_view format);

}  // namespace tq::cmd::apply
