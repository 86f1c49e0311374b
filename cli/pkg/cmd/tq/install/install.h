// `tq install`: gathers and checks every setting, reserves the cloud
// network and ingress addresses, checks DNS, builds the management cluster
// and hands over to the platform deployment; or installs into / removes
// from a namespace of the current kubectl context, or removes a cloud
// installation. `tq install infra` builds the infrastructure alone.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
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
  utils::ProgressReporter* reporter = nullptr;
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

struct InstallCommand : utils::DefaultHandler {
  utils::ProgressReporter reporter{nullptr};
  utils::Factory* factory = nullptr;
  conf::InfrastructureOptions infra;
  conf::TessaryOptions opts;
  conf::InstallType instType;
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
  bool inputFilesLoaded = false;
  std::string assignedAdminPassword;
  std::string inClusterKubeToken;
  // The run's context, from the command (the fake clouds run it on a test
  // clock).
  tq::Context Context;
  tq::Context ctx;

  Result<void> Run() override;

  // Stages, in the order Run calls them.
  Result<void> prepare();
  Result<void> loadValuesAndDefaults();
  Result<void> promptForSettings();
  Result<void> saveIfNeeded();
  Result<void> validateAllFlags();
  Result<void> validateInitialValues(bool strict);
  Result<void> validateOptionsAfterLoad();
  Result<void> chooseCloud();
  Result<void> chooseTessaryClusterName();
  Result<void> chooseAndValidateIdentityProvider();
  Result<void> ReadyToInstall();
  Result<void> verifyDNS(const infra::IngressAddresses& addresses);
  Result<void> installInCluster();
  Result<void> retrieveAssignedKubeToken(const kube::RestConfig& rest);
  Result<void> removeOrphanedSecrets(const kube::RestConfig& rest);
  void cleanupAfterRemove();
  Result<void> removeTessary(infra::Provider& provider, compute::Cluster& cluster,
                             infra::Manager& manager);
  Result<void> confirmDeleteTessary();
  Result<void> ensureClusterPrepared(const kube::RestConfig& rest, infra::Provider& provider,
                                     const infra::IngressAddresses& addresses,
                                     compute::Cluster& cluster);
  Result<void> installKubeDependencies(const kube::RestConfig& rest, infra::Provider& provider,
                                       const infra::IngressAddresses& addresses,
                                       compute::Cluster& cluster);
  Result<void> installTessary(const kube::RestConfig& rest, compute::Cluster& cluster,
                              infra::Provider& provider);
  Result<void> describeInstall(const std::vector<json::Value>& cloudAccessConfigs);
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

std::string defaultValuesFile(bool inCluster, const std::string& clusterName);
std::string defaultSecretsFile(bool inCluster, const std::string& clusterName);

// "tq setup cloudaccessconfig ..." per config (namespace, name and
// annotations are read).
std::vector<std::string> getSetupRolesCommands(const std::vector<json::Value>& configs);
// Lists the cloud access configs of the management cluster; none of them
// is handed on to the summary.
Result<std::vector<json::Value>> getCloudAccountsForRoles(const Context& ctx,
                                                          const kube::RestConfig& rest);

Result<void> waitForHost(const Context& ctx, utils::ProgressReporter& r, const std::string& host,
                         const std::vector<std::string>& expected, int minutes);

Result<void> validateClusterName(const std::any& value);
Result<void> welcomePrompt(utils::ProgressReporter& r, conf::InstallType& instType,
                           bool filesLoaded);
Result<void> chooseDomain(utils::ProgressReporter& r, conf::TessaryOptions& opts,
                          bool nonInteractive);

std::unique_ptr<cli::Command> NewCmdInstall(utils::Factory& f);
std::unique_ptr<cli::Command> NewCmdInstallHost(utils::Factory& f);

}  // namespace tq::cmd::install
