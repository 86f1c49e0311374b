/*
 * Puts the platform chart into a cluster and takes it out again, from resolving the options to the
 * last check that the portal answers. Install checks the cluster, gets certificates, computes the
 * chart values once and hands them to deploy, which calls deployOnce until an attempt succeeds.
 * The admin token read from the cluster afterwards is what the profile, cloud access and identity
 * provider steps build on, so their order is fixed. The cluster settings copied by the constructor
 * may be absent, and the methods that need them then return an error.
 */
#include "cli/pkg/cmd/tq/install/tessary/manager.h"

#include <ostream>

#include "cli/pkg/cmd/tq/install/deps/deps.h"
#include "cli/pkg/cmd/utils/factory.h"
#include "pkg/charts/quillon/quillon.h"
#include "pkg/charts/tessary/tessary.h"
#include "pkg/common/log.h"
#include "pkg/utils/charts/charts.h"
#include "pkg/utils/charts/thirdparty.h"
#include "pkg/utils/kubernetes/kubernetes.h"
#include "pkg/utils/retry/retry.h"

namespace tq::cmd::install::tessary {
namespace {

using namespace std::chrono_literals;
namespace retry = ::tq::utils::retry;
namespace kubeutil = ::tq::utils::kubernetes;

// Bounds one chart attempt in deployOnce and, separately, each deployment and service check in
// VerifyDependencies.
constexpr Duration kReadyLimit = 600s;
constexpr Duration kExposedLimit = 1200s;
constexpr Duration kPoll = 5s;
constexpr Duration kPortalWait = 180s;

// An empty name leaves the chart's own value in place. deployOnce and Remove both place the chart
// through here; if one of them set the names differently, Remove would look for a release that
// Install never made.
charts::ChartData Placed(charts::ChartData chart, const std::string& ns,
                         const std::string& release) {
  if (!release.empty()) chart.ReleaseName = release;
  if (!ns.empty()) chart.Namespace = ns;
  return chart;
}

}  // namespace

// Settings the caller left out keep the defaults of deployOpts: without retry that is one attempt
// and a 30 s interval. cluster and provider are taken over only along with management_crds, so a
// provider given without it is dropped. cliProfile stays empty for Install to fill in.
deployOpts resolveOpts(const Deployment::InstallOptions& options) {
  deployOpts o;
  if (options.retry) {
    o.retryMaxAttempts = options.retry->first;
    o.retryInterval = options.retry->second;
  }
  o.targetNamespace = options.ns;
  o.releaseName = options.release;
  if (options.management_crds) {
    o.managementCRDs = *options.management_crds;
    o.cluster = options.cluster;
    o.provider = options.provider;
  }
  return o;
}

// Reporter, options and infrastructure are kept as references, so their pointers must not be null
// and must outlive the Manager. The cluster settings are copied instead, and a null rest is
// allowed: the chart dump and CheckCharts work without a cluster.
Manager::Manager(const DeploymentInputs& in)
    : reporter_(*in.reporter),
      factory_(in.factory),
      opts_(*in.opts),
      infra_(*in.infra),
      rest_(in.rest ? std::make_shared<kube::RestConfig>(*in.rest) : nullptr) {}

Result<void> deployOnce(const Context& ctx, const deployOpts& opts,
                        std::shared_ptr<kube::RestConfig> rest, const json::Value& values) {
  // Loaded anew on each call because Placed takes the chart by move; a retry therefore starts from
  // the embedded chart and the same values.
  TQ_ASSIGN_OR_RETURN(charts::ChartData chart, charts::tessary::GetTessaryChart("tessary", values));
  auto d = charts::NewFromConfig(Placed(std::move(chart), opts.targetNamespace, opts.releaseName),
                                 std::move(rest));
  charts::DeployOptions o;
  // The target namespace has to exist by now. With both waits on, an attempt counts as successful
  // once the release's resources are ready and its jobs are done, and it fails when the 600 s run
  // out.
  o.create_namespace = false;
  o.dry_run = false;
  o.wait = true;
  o.wait_for_jobs = true;
  o.timeout = kReadyLimit;
  o.history_limit = 20;
  return d.InstallOrUpgrade(ctx, o);
}

Result<void> Manager::deploy(const Context& ctx, const json::Value& values,
                             const deployOpts& opts) {
  if (!rest_) return Error("no cluster to deploy to");
  std::optional<Error> last;
  auto r = retry::Retry(
      ctx, {.attempts = opts.retryMaxAttempts, .interval = opts.retryInterval, .jitter = true},
      [&]() -> Result<bool> {
        // A failed attempt is reported, kept in last and answered with false instead of an error,
        // so the retry goes on. With 10 attempts, a lasting failure prints the message 10 times.
        auto one = deployOnce(ctx, opts, rest_, values);
        if (one) return true;
        reporter_.Error("Tessary install failed. Will retry: {}", one.error().Text());
        last = one.error();
        return false;
      });
  if (r) return Ok();
  // The chart's own error tells the operator more than the retry's, so it is preferred. The
  // retry's error remains for the case that it ended before an attempt had failed.
  if (last) return last->Wrap("unable to deploy Tessary");
  return r.error();
}

// Runs its waits one after the other, each with its own limit, and stops at the first that runs
// out. With cert-manager included there are 4 deployments and 5 services at up to 600 s each and
// the load balancer at up to 1200 s, so a very slow cluster can take about 6600 s and still pass.
Result<void> Manager::VerifyDependencies(const Context& ctx) {
  if (!rest_) return Error("no cluster to check");
  auto client = kubeutil::NewRuntimeClient(*rest_);
  if (!client) return client.error().Wrap("failed to create client to access cluster");
  reporter_.Step("Verifying dependencies are up and running");
  // One non-empty field is enough to count as supplied, and cert-manager is then left out of both
  // lists.
  const bool supplied = !opts_.APICertChainData.empty() || !opts_.APIPrivateKeyData.empty() ||
                        !opts_.PortalCertChainData.empty() || !opts_.PortalPrivateKeyData.empty();
  std::vector<std::pair<std::string, std::vector<std::string>>> deployments = {
      {"tessary-ingress", {"ingress-controller"}}};
  std::vector<std::pair<std::string, std::vector<std::string>>> services = {
      {"tessary-ingress",
       {"ingress-controller", "ingress-controller-admission", "ingress-controller-metrics"}}};
  if (!supplied) {
    deployments.push_back(
        {"cert-manager", {"cert-manager", "cert-manager-cainjector", "cert-manager-webhook"}});
    services.push_back({"cert-manager", {"cert-manager", "cert-manager-webhook"}});
  }
  auto log = common::Log(ctx);
  for (const auto& [ns, names] : deployments) {
    for (const auto& name : names) {
      log.Debugf("attempting to verify the deployment: {} is ready in namespace: {}", name, ns);
      auto w = retry::RetryWithTimeout(ctx, kReadyLimit, kPoll, [&]() -> Result<bool> {
        // An error from the API reads as not ready yet, so a brief failure is polled again instead
        // of ending the wait. The service and load balancer checks below do the same.
        auto ok = kubeutil::CheckDeploymentMinReplicas(**client, ns, name);
        return ok && *ok;
      });
      if (!w) {
        log.Errorf("{} in namespace: {} not ready: {}", name, ns, w.error().Text());
        return Errorf("{} deployment failed to move to ready state", name);
      }
    }
  }
  for (const auto& [ns, names] : services) {
    for (const auto& name : names) {
      auto w = retry::RetryWithTimeout(ctx, kReadyLimit, kPoll, [&]() -> Result<bool> {
        auto ok = kubeutil::CheckServiceMinEndpoints(**client, ns, name, 1);
        return ok && *ok;
      });
      if (!w) {
        log.Errorf("ingress controller admission service is not ready");
        return Error("ingress controller admission service not ready");
      }
    }
  }
  reporter_.Step("Verifying ingress controller has been exposed with a load balancer");
  // The cloud assigns the load balancer's address separately from starting the controller, hence a
  // check of its own with the longer limit of 1200 s.
  auto w = retry::RetryWithTimeout(ctx, kExposedLimit, kPoll, [&]() -> Result<bool> {
    auto ok = kubeutil::CheckServiceExposed(**client, "tessary-ingress", "ingress-controller");
    return ok && *ok;
  });
  if (!w) {
    log.Errorf("failed while checking ingress controller exposed");
    return Error("ingress controller not exposed with a load balancer");
  }
  reporter_.Success("Verified Tessary cluster dependencies are running and ready");
  return Ok();
}

Result<void> Manager::Install(const Context& ctx, const InstallOptions& options,
                              std::string& password) {
  deployOpts o = resolveOpts(options);
  // resolveOpts leaves cliProfile empty, so a cluster named "mgmt" gives the profile
  // "install-mgmt".
  if (o.cliProfile.empty()) o.cliProfile = "install-" + infra_.ClusterName;
  if (o.targetNamespace.empty()) o.targetNamespace = "tessary";
  // Both checks come before the first cluster access. Without the second, a null factory would
  // only matter after the chart had been deployed.
  if (!rest_) return Error("no cluster to install into");
  if (factory_ == nullptr) return Error("no client configuration to finish the install with");
  if (!opts_.InClusterMode) TQ_TRY(VerifyDependencies(ctx));
  // Certificates come before the values because the chart is told the secret names that
  // getCertSecrets returns.
  TQ_TRY(EnsureCerts(ctx, o.targetNamespace));
  const conf::TLSSecretNames secrets = getCertSecrets();
  reporter_.Step("Installing Tessary...");
  TQ_ASSIGN_OR_RETURN(auto values,
                      conf::ToHelmValues(opts_, infra_, secrets, conf::ValuesForm::kDeployment));
  if (auto d = deploy(ctx, values, o); !d) {
    common::Log(ctx).WithError(d.error()).Error("Failed to install Tessary");
    return d.error();
  }
  reporter_.Success("Tessary installed to cluster");
  // Needs all three settings. With a URL and client ID but no secret this is false, so the local
  // password is handed back and configureIDP is not called.
  const bool idp =
      !opts_.OpenIdURL.empty() && !opts_.ClientID.empty() && !opts_.ClientSecret.empty();
  // The release holds the new password from here on: whatever fails next,
  // the operator needs it to log in.
  password = opts_.ResetLocalAdmin || !idp ? values.value("localAdminPassword", "") : "";
  if (opts_.EnableQuillon) TQ_TRY(deployQuillon(ctx, o.targetNamespace));
  reporter_.Step("Verifying Tessary running and available...");
  std::string token;
  std::optional<Error> last;
  // Each failure is kept in last so that the final message can give the reason the token could not
  // be read. The release stays installed when the tries run out.
  auto t = retry::RetryErrors(ctx, 10, 5s, [&]() -> Result<void> {
    auto got = GetAdminToken(ctx, *rest_, o.targetNamespace, opts_.InClusterInstance);
    if (!got) {
      last = got.error();
      return got.error();
    }
    token = std::move(*got);
    return Ok();
  });
  if (!t) {
    const Error e = last ? *last : t.error();
    return e.Within(
        "failed to retrieve access token to finalise the install - please re-run the install to "
        "try again: " +
        e.Text());
  }
  auto& config = factory_->Config();
  auto& client = factory_->Client();
  // The later steps use this same client, so ensureAccess, which receives it together with the
  // admin token, has to come first.
  TQ_TRY(ensureAccess(ctx, o.cliProfile, config, client, token));
  reporter_.Step("Tessary running, finalising configuration post-install...");
  // Needs both the flag and a provider; a null provider takes the skipping branch instead of being
  // dereferenced.
  if (o.managementCRDs && o.provider != nullptr) {
    TQ_TRY(ensureManagementCRDs(ctx, client, *o.provider));
  } else {
    reporter_.Step(
        "Skipping configuration of Tessary's access to cloud as --no-mgmt-crds specified");
  }
  if (idp) TQ_TRY(configureIDP(client));
  reporter_.Success("Tessary install and configuration complete");
  if (opts_.LeaveAdminToken) {
    if (auto w = factory_->UpdateConfig(); !w) return w.error();
    reporter_.Success(
        "Created/updated Tessary CLI profile [{}] with access to your new Tessary "
        "instance",
        o.cliProfile);
    reporter_.Println("  Use `tq --profile {}` to access", o.cliProfile);
  }
  // A failure here is returned as an error although the steps above have already taken effect;
  // nothing is rolled back.
  if (auto p = waitForPortal(ctx, reporter_, opts_, kPortalWait); !p) {
    return p.error().Within(
        fmt::format("unable to connect to {} - {}", opts_.PortalHostname, p.error().Text()));
  }
  return Ok();
}

Result<void> Manager::InstallKubeDependencies(const Context& ctx, const conf::DepsOptions& deps,
                                              const std::string& cloud, const std::string& account,
                                              compute::Cluster& cluster) {
  if (!rest_) return Error("no cluster to prepare");
  deps::Manager m(reporter_, deps);
  return m.InstallKubeDependencies(ctx, *rest_, cloud, account, &cluster);
}

std::vector<charts::ThirdPartyChart> InstallCharts(const conf::DepsOptions& deps,
                                                   const std::string& cloud) {
  auto needed = deps::NeededCharts(deps, cloud);
  // The platform's Azure identity comes with pod identity (see the Azure
  // provider's EnsureIdentity).
  if (cloud == "azure") {
    // Added whatever `deps` says: with no dependency enabled, "azure" still yields this one chart,
    // while "aws" yields an empty list.
    needed.push_back({"aad-pod-identity", deps::mustGetPackageDefinition("aad-pod-identity"), ""});
  }
  return needed;
}

Result<void> Manager::CheckCharts(const Context& ctx, const conf::DepsOptions& deps,
                                  const std::string& cloud) {
  return charts::CheckThirdPartyCharts(ctx, InstallCharts(deps, cloud));
}

Result<void> Manager::Remove(const Context& ctx, const std::string& ns,
                             const std::string& release) {
  if (!rest_) return Error("no cluster to remove from");
  TQ_ASSIGN_OR_RETURN(charts::ChartData chart,
                      charts::tessary::GetTessaryChart("tessary", json::Value::object()));
  auto d = charts::NewFromConfig(Placed(std::move(chart), ns, release), rest_);
  // The platform release goes first. If that fails, Quillon is not touched; if Quillon fails, the
  // platform is already gone, and the error text says so.
  TQ_TRY(d.Uninstall(ctx));
  if (!opts_.EnableQuillon) return Ok();
  // The values are not used by an uninstall. Quillon was installed beside
  // the platform release, so it is looked for in that release's namespace.
  charts::quillon::Options q;
  // Matches the namespace Install falls back to when none is given.
  q.Namespace = ns.empty() ? std::string("tessary") : ns;
  q.CollectorAuthToken = q.RulesConfigMap = "dummy";
  TQ_ASSIGN_OR_RETURN(charts::ChartData quillon, getQuillonServerChart(q));
  if (const QuillonNames names = quillonNames(opts_); !names.release.empty()) {
    quillon.ReleaseName = names.release;
  }
  auto qd = charts::NewFromConfig(std::move(quillon), rest_);
  qd.SetClock(&ctx.GetClock());
  if (auto r = qd.Uninstall(ctx); !r) {
    return r.error().Within("uninstall of Tessary completed but Quillon uninstalled failed: " +
                            r.error().Text());
  }
  return Ok();
}

Result<void> Manager::DumpEmbeddedHelm(std::ostream& out) {
  TQ_ASSIGN_OR_RETURN(charts::ChartData chart,
                      charts::tessary::GetTessaryChart("tessary", json::Value::object()));
  // The files are written as embedded, not rendered, which is why empty values are enough. A
  // newline follows each file, also one that already ends in a newline.
  for (const auto& f : chart.Data) out << f.Data << "\n";
  out.flush();
  return Ok();
}

void RegisterDeployment() {
  // Each call builds a new Manager that refers to what `in` points to, so those objects must
  // outlive the returned deployment.
  SetDeploymentFactory([](const DeploymentInputs& in) -> std::unique_ptr<Deployment> {
    return std::make_unique<Manager>(in);
  });
}

}  // namespace tq::cmd::install::tessary
