/*
 * Readies a management network and then gets its provider. The network's five conditions are
 * registered and its reconcile is marked as started while logging is held down, and only then is
 * the provider looked up by cloud name with the caller's session.
 */
#include "cli/pkg/cmd/tq/install/infra/network.h"

#include <string_view>

#include "lib/base/log.h"
#include "pkg/observe/status.h"
#include "server/cloudinfra/networks/apis/networking/v2beta1/clusternetwork.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install::infra {

Result<std::unique_ptr<clusternetwork::Provider>> NewManagementNetworkProvider(
    const Context& ctx, const std::string& cloud, apis::networking::v2beta1::ClusterNetwork& net,
    std::any session) {
  // The reconcile-start line is for controllers; the command line keeps it
  // back unless tracing.
  LogLevel level = BaseLogOutput()->Level();
  if (level != LogLevel::kTrace) SetLogLevel(LogLevel::kError);
  observe::ConditionRegistrations regs;
  for (std::string_view t : {"CloudAccountAvailable", "NetworkAvailable", "SubnetsAvailable",
                             "ConnectivityEstablished", "Ready"}) {
    // Only the type is set; the registration's other fields keep their defaults.
    observe::ConditionRegistration reg;
    reg.type = std::string(t);
    regs.push_back(std::move(reg));
  }
  // No controller context here, so no reconcile metrics.
  observe::Status(net, {observe::WithoutMetrics()})
      .ReconciliationStarted(ctx, regs, "Preparing network for use");
  // Restored before the lookup, so whatever the provider logs follows the caller's level.
  SetLogLevel(level);
  return clusternetwork::GetNetworkFabricProvider(
      cloud, net, {clusternetwork::WithCloudSession(std::move(session))});
}

}  // namespace tq::cmd::install::infra
