// The platform stage: the dependencies and the platform's charts on the
// management cluster, tried again when the cloud's connection fails.
#include "cli/pkg/cmd/tq/install/install.h"
#include "lib/kube/client.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/retry/retry.h"
#include "server/cloudinfra/networks/clusternetwork/provider.h"

namespace tq::cmd::install {

namespace clusternetwork = ::tq::server::cloudinfra::networks::clusternetwork;

namespace {

using namespace std::chrono_literals;
namespace retry = ::tq::utils::retry;
namespace kubeutil = ::tq::utils::kubernetes;

}  // namespace

// Saving comes last, so a failed install returns before saveIfNeeded. A failure to save counts as
// a failure of the attempt in deployPlatform.
Result<void> InstallCommand::installTessary(const kube::RestConfig& rest, compute::Cluster& cluster,
                                            infra::Provider& provider) {
  Deployment::InstallOptions io;
  io.retry = std::pair{10, Duration(30s)};
  io.ns = "tessary";
  io.management_crds = !NoManagementCRDs;
  io.cluster = &cluster;
  io.provider = &provider;
  TQ_TRY(NewDeployment(&rest)->Install(Context, io, assigned_admin_password));
  return saveIfNeeded();
}

// The result is empty on success, but the calls still matter: an error from connecting or listing
// reaches deployPlatform, which then treats the attempt as failed.
Result<std::vector<json::Value>> getCloudAccountsForRoles(const Context& ctx,
                                                          const kube::RestConfig& rest) {
  std::unique_ptr<kube::Client> client;
  // Returning false asks for another try, so a client that cannot be built yet is not fatal. With
  // 15 seconds between tries, 5 minutes allow about 300 / 15 = 20. The error of a single try is
  // dropped; the caller sees the one from the retry itself.
  auto made = retry::RetryWithTimeout(ctx, 5min, 15s, [&]() -> Result<bool> {
    auto c = kubeutil::NewRuntimeClient(rest);
    if (!c) return false;
    client = std::move(*c);
    return true;
  });
  if (!made) return made.error().Within("unable to get kube client - " + made.error().Text());
  auto list = client->List({"cloudaccess.corvane.io", "v2beta1", "CloudAccessConfig"}, "");
  if (!list)
    return list.error().Within("unable to list cloudaccessconfigs - " + list.error().Text());
  // The management config and read-only ones are never offered, and the
  // remaining ones are set up from the portal: none is handed on.
  return std::vector<json::Value>{};
}

// Runs preparation, install and account listing as one unit. Each attempt starts again from the
// preparation, and a step runs only if the one before it succeeded.
Result<std::vector<json::Value>> InstallCommand::deployPlatform(
    const kube::RestConfig& rest, Cloud& cloud, const infra::IngressAddresses& addresses) {
  std::vector<json::Value> configs;
  std::optional<Error> last;
  auto body = retry::Retry(
      Context, {.attempts = 3, .interval = 1s, .jitter = false}, [&]() -> Result<bool> {
        Result<void> r = ensureClusterPrepared(rest, *cloud.provider, addresses, *cloud.cluster);
        if (r) r = installTessary(rest, *cloud.cluster, *cloud.provider);
        if (r) {
          auto c = getCloudAccountsForRoles(Context, rest);
          if (c)
            configs = std::move(*c);
          else
            r = c.error();
        }
        if (r) return true;
        // Kept outside the lambda because returning false carries no error; without it the caller
        // would learn only that the attempts ran out.
        last = r.error();
        // Only connection errors are worth another attempt. Returning any other error ends the
        // retry at once and hands that error to the caller.
        if (clusternetwork::IsNetworkConnectionErr(r.error())) return false;
        return r.error();
      });
  if (!body) {
    reportPasswordOfFailedInstall();
    // When the attempts run out, the last connection error says more than the retry's own, so it
    // takes its place. Other endings, such as a cancelled context, pass through unchanged.
    if (Is(body.error(), retry::ErrReachedMaxAttempts) && last) {
      reporter.Warn(
          "Too many network connection errors - please check connectivity to cloud provider {} "
          "before re-running",
          Infra.Cloud);
      return *last;
    }
    return body.error();
  }
  return configs;
}

}  // namespace tq::cmd::install
