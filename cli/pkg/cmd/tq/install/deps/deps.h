// The management cluster's dependencies, in a fixed order: namespaces, a
// settled API, the ingress controller, the certificate manager and (AWS)
// the EBS CSI storage driver. `tq install deps` runs them alone.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli/pkg/cmd/tq/install/conf/options.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "cli/pkg/cmd/utils/progress.h"
#include "lib/base/context.h"
#include "lib/cli/command.h"
#include "lib/kube/rest_config.h"
#include "pkg/charts/thirdparty.h"
#include "pkg/utils/cloud/aws/iam.h"

namespace tq::apis::compute::v2beta1 {
struct Cluster;
}

namespace tq::cmd::install::deps {

namespace compute = ::tq::apis::compute::v2beta1;

// The version of a built-in package's chart; a missing package is a fault
// of the program and stops it.
std::string mustGetPackageDefinition(const std::string& chart);

// The published charts the dependencies of `opts` need on `cloud`, at the
// versions of the built-in packages.
std::vector<charts::ThirdPartyChart> NeededCharts(const conf::DepsOptions& opts,
                                                  const std::string& cloud);

// The IAM client of one attempt at the EBS CSI driver's role; by default
// a fresh session from the standard credential chain.
using IamFactory = std::function<Result<::tq::utils::cloud::aws::IamClient>()>;

class Manager {
 public:
  Manager(utils::CliProgressReporter& r, conf::DepsOptions opts,
          charts::thirdparty::Fetch fetch = {}, IamFactory iam = {});

  // Whether every chart the dependencies need can be had: one error naming
  // each that cannot, before anything is changed.
  Result<void> CheckCharts(const Context& ctx, const std::string& cloud);

  Result<void> InstallKubeDependencies(const Context& ctx, const kube::RestConfig& rest,
                                       const std::string& cloud, const std::string& account,
                                       compute::Cluster* cluster);

  Result<void> installIngress(const Context& ctx, const kube::RestConfig& rest,
                              const std::string& cloud);
  Result<void> installCertManager(const Context& ctx, const kube::RestConfig& rest);
  Result<void> installEBSCSIDriver(const Context& ctx, const kube::RestConfig& rest,
                                   const std::string& account, compute::Cluster* cluster);

 private:
  utils::CliProgressReporter& r_;
  conf::DepsOptions opts_;
  charts::thirdparty::Fetch fetch_;
  IamFactory iam_;
};

std::unique_ptr<cli::Command> NewCmdInstallDeps(utils::Factory& f);

}  // namespace tq::cmd::install::deps
