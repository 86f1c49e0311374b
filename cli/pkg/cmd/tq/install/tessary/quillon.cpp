// The Quillon server, installed beside the platform from the chart the
// program carries, with the collector token the platform chart generated.
#include "pkg/charts/quillon/quillon.h"

#include "cli/pkg/cmd/tq/install/tessary/manager.h"
#include "lib/base/encoding.h"
#include "lib/kube/client.h"
#include "pkg/opinion/defaults/defaults.h"
#include "pkg/utils/charts/charts.h"
#include "pkg/utils/kubernetes/kubernetes.h"

namespace tq::cmd::install::tessary {
namespace {

// Key of the collector token within the Secret's data.
constexpr std::string_view kQuillonTokenKey = "TQ_QUILLON_TOKEN";

}  // namespace

// Takes the chart version from the built-in source list. Without a "quillon" entry the version
// stays empty and is passed on that way.
Result<charts::ChartData> getQuillonServerChart(const charts::quillon::Options& o) {
  std::string version;
  const opinion::defaults::ChartList sources = opinion::defaults::GetSources();
  if (auto it = sources.find("quillon"); it != sources.end()) version = it->second.version;
  return charts::quillon::GetQuillonChart(version, o);
}

// Installs the release, or upgrades it if it exists. An empty release name keeps the one the chart
// brings along, which is the case outside in-cluster mode.
Result<void> deployQuillonServer(const Context& ctx, std::shared_ptr<kube::RestConfig> rest,
                                 const std::string& release, const charts::quillon::Options& o) {
  TQ_ASSIGN_OR_RETURN(charts::ChartData chart, getQuillonServerChart(o));
  if (!release.empty()) chart.ReleaseName = release;
  auto d = charts::NewFromConfig(std::move(chart), std::move(rest));
  // The wait's limit runs on the caller's clock, like every other wait here.
  d.SetClock(&ctx.GetClock());
  charts::DeployOptions opts;
  // The namespace exists by now: deployQuillon has just read the token Secret from it.
  opts.create_namespace = false;
  opts.dry_run = false;
  // Success is reported after the resources have become ready, within the timeout below; jobs are
  // not waited for.
  opts.wait = true;
  opts.wait_for_jobs = false;
  opts.timeout = charts::kDefaultTimeout;
  opts.history_limit = 20;
  return d.InstallOrUpgrade(ctx, opts);
}

// These names must match what the platform chart creates, or the token lookup fails. In-cluster
// instance "blue" gives release "tqblue-quillon", Secret "tqblue-quillon-token" and config map
// "tqblue-quillon-worker-rules". The empty release name of the other mode leaves the choice to the
// chart.
QuillonNames quillonNames(const conf::TessaryOptions& o) {
  if (!o.InClusterMode) {
    return {"", "tessary-quillon-token", "tessary-quillon-worker-rules"};
  }
  const std::string base = "tq" + o.InClusterInstance + "-quillon";
  return {base, base + "-token", base + "-worker-rules"};
}

// Must run after the platform chart, which generates the token. Everything that can be missing is
// read before the deployment starts, so those failures leave the cluster unchanged.
Result<void> Manager::deployQuillon(const Context& ctx, const std::string& ns) {
  reporter_.Step("Quillon enabled - installing Quillon server...");
  if (!rest_) return Error("no cluster to install Quillon into");
  auto client = ::tq::utils::kubernetes::NewRuntimeClient(*rest_);
  if (!client) {
    return client.error().Within("unable to obtain client from config - " + client.error().Text());
  }
  const QuillonNames names = quillonNames(opts_);
  auto secret = (*client)->Get({"", "v1", "Secret"}, ns, names.token_secret);
  if (!secret) {
    return secret.error().Within(
        "cannot configure Quillon server - unable to retrieve secret containing the Quillon "
        "token from the Tessary install: " +
        secret.error().Text());
  }
  const json::Value data = secret->Object().value("data", json::Value::object());
  // Stays empty when the key is absent, is not a string or does not decode as base64; all three
  // end in the one error below.
  std::optional<std::string> token;
  if (data.is_object() && data.contains(kQuillonTokenKey) && data[kQuillonTokenKey].is_string()) {
    if (auto decoded = encoding::Base64Decode(data[kQuillonTokenKey].get<std::string>())) {
      token = std::move(*decoded);
    }
  }
  if (!token) {
    return Error(
        "cannot configure Quillon server - Tessary-generated secret does not contain Quillon "
        "token");
  }
  charts::quillon::Options q;
  q.Namespace = ns;
  q.CollectorAuthToken = std::move(*token);
  q.RulesConfigMap = names.rules_config_map;
  q.StreamServiceName = opts_.QuillonKubeResourceName("nats");
  q.RedisMasterServiceName = opts_.QuillonKubeResourceName("redis-master");
  // Without replicas there is no replica service to name, so reads are sent to the master as well.
  q.RedisReplicasServiceName =
      opts_.QuillonKubeResourceName(opts_.NoReplicas ? "redis-master" : "redis-replicas");
  q.NoReplicas = opts_.NoReplicas;
  // A failure is both shown to the user at once and returned to the caller with the cause in its
  // text.
  if (auto r = deployQuillonServer(ctx, rest_, names.release, q); !r) {
    reporter_.Error("Quillon server install failed - {}", r.error().Text());
    return r.error().Within("unable to deploy Quillon: " + r.error().Text());
  }
  reporter_.Success("Quillon server installed");
  return Ok();
}

}  // namespace tq::cmd::install::tessary
