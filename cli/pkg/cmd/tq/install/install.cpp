/*
 * Runs the install command from start to end and holds the replaceable factory for platform
 * deployments. Run first settles which kind of run this is: a chart dump, an in-cluster run, a
 * removal or a cloud install. A cloud install then builds the infrastructure, deploys the platform
 * and describes the result, and the first error ends it.
 */
#include "cli/pkg/cmd/tq/install/install.h"

#include <mutex>

#include "cli/pkg/cmd/tq/install/interrupt.h"
#include "cli/pkg/cmd/tq/install/prompts/questions.h"
#include "pkg/common/errors.h"
#include "server/cloudinfra/clusters/apis/compute/v2beta1/cluster.h"

namespace tq::cmd::install {
namespace {

class StubDeployment : public Deployment {
 public:
  Result<void> Install(const Context&, const InstallOptions&, std::string&) override {
    return Fail();
  }
  Result<void> Remove(const Context&, const std::string&, const std::string&) override {
    return Fail();
  }
  Result<void> DumpEmbeddedHelm(std::ostream&) override { return Fail(); }
  Result<void> InstallKubeDependencies(const Context&, const conf::DepsOptions&, const std::string&,
                                       const std::string&, compute::Cluster&) override {
    return Fail();
  }

 private:
  // Wraps the shared error value instead of making a new one, so the cause stays
  // ErrNotImplemented.
  static Error Fail() {
    return Error(common::ErrNotImplemented).Wrap("the platform deployment is not available");
  }
};

std::mutex& HooksMu() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}
// Callers hold HooksMu while they read or replace the factory.
DeploymentFactory& Deployments() {
  static DeploymentFactory* f = new DeploymentFactory(
      [](const DeploymentInputs&) { return std::make_unique<StubDeployment>(); });
  return *f;
}

}  // namespace

void SetDeploymentFactory(DeploymentFactory factory) {
  if (!factory) {
    factory = [](const DeploymentInputs&) { return std::make_unique<StubDeployment>(); };
  }
  std::lock_guard lock(HooksMu());
  Deployments() = std::move(factory);
}

std::unique_ptr<Deployment> InstallCommand::NewDeployment(const kube::RestConfig* rest) {
  // Copied under the lock and called outside it, so a factory may itself call SetDeploymentFactory
  // without deadlock.
  DeploymentFactory make;
  {
    std::lock_guard lock(HooksMu());
    make = Deployments();
  }
  // These are pointers into this command, so the deployment must not outlive it.
  return make(DeploymentInputs{&reporter, &Opts, &Infra, rest, f});
}

Result<void> InstallCommand::Run() {
  ResumeOnInterrupt interrupt;
  // Only ever turns the setting on; a value already true stays.
  if (NonInteractive) InstType.NonInteractive = true;
  // Comes before prepare, so a dump needs no settings, cloud or cluster.
  if (DumpHelm) return NewDeployment(nullptr)->DumpEmbeddedHelm(*reporter.Out());
  Cloud cloud;
  TQ_TRY(prepare(cloud));
  if (Opts.InClusterMode) return installInCluster();
  // The manager gets a bare pointer; `cloud` is declared earlier and so outlives it.
  auto manager = infra::NewManager(cloud.provider.get(), reporter);
  // With --init-only set, a removal request is passed over and the install path runs.
  if (InstType.Remove && !InitOnly) return removeFromCloud(cloud, *manager);

  TQ_TRY(validateInitialValues(true));
  if (!InstType.NonInteractive) {
    TQ_TRY(prompts::ReadyToInstall(reporter, Opts, InitOnly, InstType.NonInteractive));
  }
  infra::IngressAddresses addresses;
  TQ_ASSIGN_OR_RETURN(auto rest, buildInfrastructure(cloud, *manager, addresses));
  if (!rest) return Ok();  // --init-only ends with the DNS check
  TQ_ASSIGN_OR_RETURN(auto configs, deployPlatform(*rest, cloud, addresses));
  return describeInstall(configs);
}

}  // namespace tq::cmd::install
