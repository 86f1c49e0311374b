// `tq install`: gathers and checks every setting, reserves the cloud
// network and ingress addresses, checks DNS, builds the management cluster
// and hands over to the platform deployment; or installs into / removes
// from a namespace of the current kubectl context, or removes a cloud
// installation. `tq install infra` builds the infrastructure alone.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "cli/pkg/cmd/tq/install/infra/manager.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "cli/pkg/cmd/utils/run.h"
#include "lib/base/context.h"
#include "lib/cli/command.h"
#include "lib/kube/rest_config.h"
#include "pkg/utils/dns/dns.h"

namespace tq::cmd::install {

namespace compute = ::tq::apis::compute::v2beta1;

// The cluster dependencies and the platform's charts, built elsewhere; the
// flow calls them through this seam.
class Deployment {
 public:
  struct InstallOptions {
    std::optional<std::pair<int, Duration>> retry;  // attempts, pause
    std::string ns = "tessary";
    std::string release;  // "" leaves the deployment's default
    std::optional<bool> management_crds;
    compute::Cluster* cluster = nullptr;
    infra::Provider* provider = nullptr;
  };
  virtual ~Deployment() = default;
  // `password` gets the local administrator's password as soon as the
  // platform holds it ("" when this run left the administrator unchanged),
  // so a step failing after that does not lose it.
  virtual Result<void> Install(const Context& ctx, const InstallOptions& options,
                               std::string& password) = 0;
  virtual Result<void> Remove(const Context& ctx, const std::string& ns,
                              const std::string& release) = 0;
  virtual Result<void> DumpEmbeddedHelm(std::ostream& out) = 0;
  virtual Result<void> InstallKubeDependencies(const Context& ctx, const conf::DepsOptions& deps,
                                               const std::string& cloud, const std::string& account,
                                               compute::Cluster& cluster) = 0;
  // Whether the published charts a run on `cloud` needs can be had, before
  // it changes anything; by default nothing is needed.
  virtual Result<void> CheckCharts(const Context& ctx, const conf::DepsOptions& deps,
                                   const std::string& cloud) {
    (void)ctx, (void)deps, (void)cloud;
    return Ok();
  }
};
struct DeploymentInputs {
  utils::CliProgressReporter* reporter = nullptr;
  conf::TessaryOptions* opts = nullptr;
  conf::InfrastructureOptions* infra = nullptr;
  const kube::RestConfig* rest = nullptr;  // absent for a chart dump
  utils::Factory* factory = nullptr;
};
using DeploymentFactory = std::function<std::unique_ptr<Deployment>(const DeploymentInputs&)>;
// Until the charts are built in, the default answers "operation not
// implemented" for every step; an empty factory restores it.
void SetDeploymentFactory(DeploymentFactory factory);
// The resolver of the DNS check (the system's unless replaced).
void SetResolver(::tq::utils::dns::Resolver* resolver);

// `tq install`, by stage, each in a file of its own: the settings (flags,
// files and questions, settings.cpp with prompts/), the infrastructure
// (infrastructure.cpp, the DNS check in dns.cpp), the cluster's dependencies
// (dependencies.cpp), the platform (deployment.cpp), then the summary
// (summary.cpp) or the removal (removal.cpp); an in-cluster run has its own
// (incluster.cpp). The record holds the one copy of the settings: what the
// cloud provider works out is merged into it after each of its steps, and
// each stage saves the files in one place.
struct InstallCommand : utils::DefaultHandler {
  utils::CliProgressReporter reporter{nullptr};
  utils::Factory* f = nullptr;
  conf::InfrastructureOptions Infra;
  conf::TessaryOptions Opts;
  conf::InstallType InstType;
  bool NonInteractive = false;
  std::string ValuesFile;
  std::string SecretsFile;
  bool InitOnly = false;
  bool NoDNSCheck = false;
  bool NoManagementCRDs = false;
  bool LeaveNetworking = false;
  bool SkipKubeDepends = false;
  std::string JsonFile;
  std::string ConfirmInstanceIdentifierForDelete;
  bool DumpHelm = false;
  bool ForceRemove = false;
  bool Quiet = false;
  // The run's context, from the command (the fake clouds run it on a test
  // clock).
  tq::Context Context;
  bool input_files_loaded = false;
  std::string assigned_admin_password;
  std::string in_cluster_kube_token;

  Result<void> Run() override;

  // The management cluster's spec and the cloud provider prepared for it.
  struct Cloud {
    std::unique_ptr<compute::Cluster> cluster;
    std::unique_ptr<infra::Provider> provider;
  };
  // The settings stage: flags and files, then the questions and, but for
  // an in-cluster run, the cluster's spec and the provider's preparation;
  // the files are saved after each step.
  Result<void> prepare(Cloud& cloud);
  Result<void> loadValuesAndDefaults();
  Result<void> saveIfNeeded();
  Result<void> validateAllFlags();
  Result<void> validateInitialValues(bool strict);
  Result<void> validateOptionsAfterLoad();
  // The charts' check and the cluster's spec.
  Result<void> prepareCluster(Cloud& cloud);
  Result<void> prepareProvider(Cloud& cloud);

  // The infrastructure stage; nothing when an --init-only run ends there.
  Result<std::optional<kube::RestConfig>> buildInfrastructure(Cloud& cloud, infra::Manager& manager,
                                                              infra::IngressAddresses& addresses);
  Result<void> verifyDNS(const infra::IngressAddresses& addresses);

  // The dependencies and the platform, tried again on connection errors.
  Result<std::vector<json::Value>> deployPlatform(const kube::RestConfig& rest, Cloud& cloud,
                                                  const infra::IngressAddresses& addresses);
  Result<void> ensureClusterPrepared(const kube::RestConfig& rest, infra::Provider& provider,
                                     const infra::IngressAddresses& addresses,
                                     compute::Cluster& cluster);
  Result<void> installKubeDependencies(const kube::RestConfig& rest, infra::Provider& provider,
                                       const infra::IngressAddresses& addresses,
                                       compute::Cluster& cluster);
  Result<void> installTessary(const kube::RestConfig& rest, compute::Cluster& cluster,
                              infra::Provider& provider);

  // Removal of a cloud installation, once the identifier is confirmed.
  Result<void> removeFromCloud(Cloud& cloud, infra::Manager& manager);
  Result<void> removeTessary(infra::Provider& provider, compute::Cluster& cluster,
                             infra::Manager& manager);

  // In-cluster install and removal.
  Result<void> installInCluster();
  Result<void> retrieveAssignedKubeToken(const kube::RestConfig& rest);
  Result<void> removeOrphanedSecrets(const kube::RestConfig& rest);
  void cleanupAfterRemove();

  // The summary.
  Result<void> describeInstall(const std::vector<json::Value>& cloudAccessConfigs);
  void describeInitOnly(const infra::IngressAddresses& addresses);
  // After a failed deployment that already set the administrator's
  // password: the password on the console (and in --json-file).
  void reportPasswordOfFailedInstall();
  void printAssignedPassword(std::string_view intro, std::string_view advice);
  Result<void> jsonOutput(const std::vector<json::Value>& cloudAccessConfigs);
  // The JSON result, keys in the documented order, no final line end.
  std::string InstallerValuesJSON(const std::vector<json::Value>& cloudAccessConfigs) const;

 private:
  std::unique_ptr<Deployment> NewDeployment(const kube::RestConfig* rest);
};

// What the cloud provider worked out joins the settings. The provider works
// on a copy of them, and nothing else changes the infrastructure's settings
// while it does, so its copy replaces them.
void MergeCloudSettings(conf::InfrastructureOptions& settings,
                        const conf::InfrastructureOptions& worked);

// The dependencies a cloud install deploys (the ingress addresses aside).
conf::DepsOptions DependencyOptions(const conf::TessaryOptions& opts,
                                    const conf::InfrastructureOptions& infra);

// The infrastructure stage that `install` and `install infra` share: the
// initial network and the ingress addresses, then the full network, the
// cluster (or the existing one) and the cluster's access to the addresses.
struct InfrastructurePlan {
  std::string spec_instance_id;  // the cluster spec's instance identifier
  bool use_existing_cluster = false;
  // Runs once the addresses are reserved and what the provider worked out
  // is in the settings; false ends the stage there.
  std::function<Result<bool>(const infra::IngressAddresses&)> addressed;
};
Result<std::optional<kube::RestConfig>> BuildInfrastructure(
    const Context& ctx, utils::CliProgressReporter& r, infra::Provider& provider,
    infra::Manager& manager, conf::InfrastructureOptions& infra, compute::Cluster& cluster,
    const InfrastructurePlan& plan, infra::IngressAddresses& addresses);

std::string defaultValuesFile(bool inCluster, const std::string& clusterName);
std::string defaultSecretsFile(bool inCluster, const std::string& clusterName);

// "tq setup cloudaccessconfig ..." per config (namespace, name and
// annotations are read).
std::vector<std::string> getSetupRolesCommands(const std::vector<json::Value>& configs);
// Lists the cloud access configs of the management cluster; none of them
// is handed on to the summary.
Result<std::vector<json::Value>> getCloudAccountsForRoles(const Context& ctx,
                                                          const kube::RestConfig& rest);

Result<void> waitForHost(const Context& ctx, utils::CliProgressReporter& r, const std::string& host,
                         const std::vector<std::string>& expected, int minutes);

std::unique_ptr<cli::Command> NewCmdInstall(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdInstallHost(utils::Factory& f);

}  // namespace tq::cmd::install
