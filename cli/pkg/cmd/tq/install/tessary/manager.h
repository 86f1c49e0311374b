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

class Manager : public Deployment {
 public:
  explicit Manager(const DeploymentInputs& in);

  Result<std::string> Install(const Context& ctx, const InstallOptions& options) override;
  Result<void> Remove(const Context& ctx, const std::string& ns,
                      const std::string& release) override;
  Result<void> DumpEmbeddedHelm(std::ostream& out) override;
  Result<void> InstallKubeDependencies(const Context& ctx, const conf::DepsOptions& deps,
                                       const std::string& cloud, const std::string& account,
                                       compute::Cluster& cluster) override;

  // The ingress controller and (without supplied certificates) the
  // certificate manager running, and the ingress exposed.
  Result<void> VerifyDependencies(const Context& ctx);
  // The platform chart with `values`, retried as the options say.
  Result<void> deploy(const Context& ctx, const json::Value& values, const deployOpts& opts);

 private:
  utils::ProgressReporter& reporter_;
  conf::TessaryOptions& opts_;
  conf::InfrastructureOptions& infra_;
  std::shared_ptr<kube::RestConfig> rest_;
};

// One attempt at the platform chart: installed or upgraded, waited on.
Result<void> deployOnce(const Context& ctx, const deployOpts& opts,
                        std::shared_ptr<kube::RestConfig> rest, const json::Value& values);

// Makes the installer use this deployment; called once from start-up.
void RegisterDeployment();

}  // namespace tq::cmd::install::tessary
