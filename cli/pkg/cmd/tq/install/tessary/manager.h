// The platform deployment behind the installer's seam: deploys the
// embedded platform chart with retries, checks the cluster dependencies,
// removes an instance's release and prints the embedded chart.
#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "cli/pkg/cmd/tq/install/install.h"
#include "lib/base/context.h"
#include "lib/json/value.h"
#include "lib/kube/rest_config.h"
#include "lib/kube/unstructured.h"
#include "pkg/utils/charts/thirdparty.h"

namespace tq::kube {
class Client;
}
namespace tq::charts {
struct ChartData;
}
namespace tq::charts::quillon {
struct Options;
}
namespace tq::client {
class Interface;
}
namespace tq::client::config {
struct Config;
}
namespace tq::apiserver::types {
struct ServerInfo;
}

namespace tq::cmd::install::tessary {

// The options of one call.
struct deployOpts {  // NOLINT(readability-identifier-naming): the system's name
  std::string targetNamespace;
  std::string releaseName;  // "" keeps the chart's "tessary"
  int retryMaxAttempts = 1;
  Duration retryInterval = std::chrono::seconds(30);
  std::string cliProfile;
  bool managementCRDs = false;
  compute::Cluster* cluster = nullptr;
  infra::Provider* provider = nullptr;
};
deployOpts resolveOpts(const Deployment::InstallOptions& options);

// The published charts a cloud install with `deps` needs on `cloud`.
std::vector<charts::ThirdPartyChart> InstallCharts(const conf::DepsOptions& deps,
                                                   const std::string& cloud);

class Manager : public Deployment {
 public:
  explicit Manager(const DeploymentInputs& in);

  Result<void> Install(const Context& ctx, const InstallOptions& options,
                       std::string& password) override;
  Result<void> Remove(const Context& ctx, const std::string& ns,
                      const std::string& release) override;
  Result<void> DumpEmbeddedHelm(std::ostream& out) override;
  Result<void> InstallKubeDependencies(const Context& ctx, const conf::DepsOptions& deps,
                                       const std::string& cloud, const std::string& account,
                                       compute::Cluster& cluster) override;
  // The dependencies' charts and, on Azure, the pod-identity chart.
  Result<void> CheckCharts(const Context& ctx, const conf::DepsOptions& deps,
                           const std::string& cloud) override;

  // The ingress controller and (without supplied certificates) the
  // certificate manager running, and the ingress exposed.
  Result<void> VerifyDependencies(const Context& ctx);
  // The TLS secret the chart names for the hosts, made or loaded when
  // needed; and the names of the API, portal and exposed kube API secrets.
  Result<void> EnsureCerts(const Context& ctx, const std::string& ns);
  conf::TLSSecretNames getCertSecrets() const;
  // Three tries of a certificate from the configured issuer.
  Result<void> ensureCertificate(const Context& ctx, kube::Client& client, const std::string& ns,
                                 const std::string& name, const std::vector<std::string>& hosts);
  // Profile `profile` for the new API, made current once it answers as
  // this instance.
  Result<apiserver::types::ServerInfo> ensureAccess(const Context& ctx, const std::string& profile,
                                                    client::config::Config& config,
                                                    client::Interface& client,
                                                    const std::string& token);
  Result<void> ensureManagementCRDs(const Context& ctx, client::Interface& client,
                                    infra::Provider& provider);
  // Posts the identity provider of the settings when the platform has none.
  Result<void> configureIDP(client::Interface& client);
  // The platform chart with `values`, retried as the options say.
  Result<void> deploy(const Context& ctx, const json::Value& values, const deployOpts& opts);
  // The Quillon server in `ns`, given the token the platform chart made.
  Result<void> deployQuillon(const Context& ctx, const std::string& ns);

 private:
  std::string certManagerSecretName() const;

  utils::CliProgressReporter& reporter_;
  utils::Factory* factory_;
  conf::TessaryOptions& opts_;
  conf::InfrastructureOptions& infra_;
  std::shared_ptr<kube::RestConfig> rest_;
};

// One attempt at the platform chart: installed or upgraded, waited on.
Result<void> deployOnce(const Context& ctx, const deployOpts& opts,
                        std::shared_ptr<kube::RestConfig> rest, const json::Value& values);

// Where the Quillon release and what the platform chart made for it live.
struct QuillonNames {
  std::string release;  // "" keeps the chart's "quillon"
  std::string token_secret;
  std::string rules_config_map;
};
QuillonNames quillonNames(const conf::TessaryOptions& o);
// The embedded Quillon chart at the version the chart sources name.
Result<charts::ChartData> getQuillonServerChart(const charts::quillon::Options& o);
// Installs or upgrades the Quillon release and waits for it.
Result<void> deployQuillonServer(const Context& ctx, std::shared_ptr<kube::RestConfig> rest,
                                 const std::string& release, const charts::quillon::Options& o);

// The administrator token the chart generated.
Result<std::string> GetAdminToken(const Context& ctx, const kube::RestConfig& rest,
                                  const std::string& ns, const std::string& instance);
// Until `url` answers 200 within `limit`, one "." per check; each check
// has its own limit, never longer than the wait.
Result<void> waitForUrlWithProgress(const Context& ctx, utils::CliProgressReporter& r,
                                    const std::string& url, Duration limit);
Result<void> waitForAPI(const Context& ctx, utils::CliProgressReporter& r,
                        const conf::TessaryOptions& o);
Result<void> waitForPortal(const Context& ctx, utils::CliProgressReporter& r,
                           const conf::TessaryOptions& o, Duration limit);

// Polls the certificate for five minutes; not ready is no error.
Result<bool> waitForCertificateReady(const Context& ctx, kube::Client& client,
                                     const kube::Unstructured& cert, utils::CliProgressReporter& r);

// Makes the installer use this deployment; called once from start-up.
void RegisterDeployment();

}  // namespace tq::cmd::install::tessary
