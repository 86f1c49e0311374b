// Clusters of a workspace: `create cluster` (from a plan, a stage and a
// cloud access config), `delete cluster`, `get cluster` with its tenancy
// column, and the hidden `import cluster`, which adopts the cluster of the
// current kubectl context and registers it through the creation steps.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/result.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"
#include "lib/term/term.h"

namespace tq::cmd::cluster {

// The options of `create cluster`; the import fills one itself and calls
// Run without Validate.
struct ClusterOptions : utils::DefaultHandler {
  utils::Factory* Factory = nullptr;
  std::string Name;
  std::string Description;
  std::string Plan;
  std::string Stage;
  utils::WorkspaceKey Workspace;
  std::string ServiceAccount;
  std::string CloudAccess;
  bool NoWait = false;
  bool DryRun = false;
  bool ShowTime = false;
  std::vector<std::string> AllocateToWorkspaces;
  bool AllocateToAll = false;
  term::Stdio io;  // the console when empty

  Result<void> Validate() override;
  Result<void> Run() override;
};

// A yes to the confirmation questions: "y", "Y", "yes" or "Yes".
bool IsYes(std::string_view answer);

// The cloud access config a cluster is bound to.
struct CloudAccessRef {
  std::string namespace_;
  std::string name;
};

// The Cluster object sent for `plan` (the plan's JSON as the API gave it).
json::Value CreateCluster(const ClusterOptions& o, const json::Value& plan,
                          const CloudAccessRef* cloud_access);

// The tenancy text of a cluster's spec.allocation.type.
std::string TenancyText(std::string_view allocation_type);

// The items of a cluster list owned by another workspace than `workspace`.
Result<std::string> KeepShared(std::string_view list_json, const utils::WorkspaceKey& workspace);

// The manifests the import applies, rendered.
Result<std::string> GenerateAgentManifests(std::string_view text);
// The template text of those manifests.
std::string_view AgentManifestsTemplate();

std::unique_ptr<cli::Command> NewCmdCreateCluster(utils::Factory& f);
std::unique_ptr<cli::Command> NewDeleteCluster(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdGetCluster(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdImportCluster(utils::Factory& f);

}  // namespace tq::cmd::cluster
