// kubeconfig: the workspace's clusters as kubectl contexts, reached through
// each cluster's authentication proxy with the user's platform identity.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/cli/command.h"
#include "lib/json/value.h"

namespace tq::cmd::kubeconfig {

struct KubeConfigOptions : utils::RunHandler {
  utils::Factory* factory = nullptr;
  std::string TessaryPath;
  std::string Workspace;
  bool FilterDeleting = true;
  std::string ClusterUniqueName;
  std::string Namespace;
  std::string KubeContext;
  std::string Output;
  bool Headers = true;
  bool NonInteractive = false;
  // Callers that must keep kubectl's current context (access
  // --no-context-change) leave out step 5 of Run.
  bool SkipContextSwitch = false;

  Result<void> Validate() override;
  Result<void> Run() override;
  // Merges the clusters (JSON objects) into the kubectl files named by
  // `paths`, under their lock from the read to the write, and gives the
  // merged configuration as written.
  Result<json::Value> WriteConfig(const std::vector<json::Value>& clusters,
                                  const std::vector<std::string>& paths);
  Result<void> ChooseKubeContext(const std::vector<std::string>& paths);

  // The context name of a cluster: KubeContext, else "<workspace>.<name>"
  // with the cluster's own workspace.
  std::string ContextName(const json::Value& cluster) const;
};

// The cluster entry: "server", and the CA only for a certificate whose
// first PEM block parses and names the endpoint's host.
json::Value ClusterEntry(const std::string& endpoint, const std::string& certificate_pem);

std::unique_ptr<cli::Command> NewCmdKubeConfig(utils::Factory& f);

}  // namespace tq::cmd::kubeconfig
