#include "cli/pkg/cmd/tq/install/infra/provider.h"
#include "lib/base/log.h"
#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"

namespace tq::cmd::install::infra {

void StartNetworkReconcile(const Context& ctx, apis::networking::v2beta1::ClusterNetwork& network) {
  // The reconcile-start line is for controllers; the command line keeps it
  // back unless tracing.
  LogLevel level = BaseLogOutput()->Level();
  if (level != LogLevel::kTrace) SetLogLevel(LogLevel::kError);
  observe::ConditionRegistrations regs;
  for (auto [type, name] : {std::pair{"CloudAccountAvailable", "Cloud account available"},
                            {"NetworkAvailable", "Network available"},
                            {"SubnetsAvailable", "Subnets available"},
                            {"ConnectivityEstablished", "Connectivity established"},
                            {"Ready", "Network healthy"}}) {
    observe::ConditionRegistration reg;
    reg.type = std::string(type);
    reg.name = name;
    regs.push_back(std::move(reg));
  }
  // No controller context here, so no reconcile metrics.
  observe::Status(network, {observe::WithoutMetrics()})
      .ReconciliationStarted(ctx, regs, "Preparing network for use");
  SetLogLevel(level);
}

}  // namespace tq::cmd::install::infra
