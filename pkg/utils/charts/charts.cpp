/*
 * Drives a Helm-style engine for one release. Each operation first calls Load, which sets up the
 * engine configuration and reads the chart again, and then runs one engine action with the stored
 * names and values. ExistsAtVersion asks the engine for the stored release; InstallOrUpgrade uses
 * it to choose between Install and Upgrade. When the engine reports a pending operation,
 * InstallOrUpgrade clears the state by rollback or by deleting the record, then tries once more.
 * `config_` and `chart_` are shared by the operations of a helper.
 */
#include "pkg/utils/charts/charts.h"

#include "lib/kube/client.h"
#include "lib/os/env.h"
#include "pkg/common/log.h"

namespace tq::charts {

Result<std::shared_ptr<kube::RestConfig>> SimpleRESTClientGetter::ToRESTConfig() { return cfg_; }

Result<std::shared_ptr<kube::Client>> SimpleRESTClientGetter::ToDiscoveryClient() {
  // Set ahead of New so that the client is built from the raised value.
  cfg_->burst = 100;
  TQ_ASSIGN_OR_RETURN(auto client, kube::Client::New(*cfg_));
  return std::shared_ptr<kube::Client>(std::move(client));
}

Result<std::shared_ptr<kube::Client>> SimpleRESTClientGetter::ToRESTMapper() {
  // Builds a new client on each call; nothing is cached here.
  return ToDiscoveryClient();
}

std::shared_ptr<SimpleRESTClientGetter> NewRESTClientGetter(std::string ns,
                                                            std::shared_ptr<kube::RestConfig> cfg) {
  return std::make_shared<SimpleRESTClientGetter>(std::move(ns), std::move(cfg));
}

// Only stores its inputs: neither the chart nor the engine configuration is touched until Load.
// `config_` sits behind a pointer, so references to it stay valid when the helper is moved.
deploy::deploy(ChartData data, std::shared_ptr<SimpleRESTClientGetter> getter)
    : data_(std::move(data)),
      config_(std::make_unique<helm::Configuration>()),
      getter_(std::move(getter)) {}

deploy NewFromConfig(ChartData data, std::shared_ptr<kube::RestConfig> cfg) {
  // Reads the namespace before `data` is moved away on the next line.
  auto getter = NewRESTClientGetter(data.Namespace, std::move(cfg));
  return deploy(std::move(data), std::move(getter));
}

// Runs at the start of each operation, so HELM_DRIVER and the chart are read anew every time. A
// failure here stops the operation before its action runs.
Result<void> deploy::Load(const Context& ctx) {
  if (clock_ != nullptr) config_->SetClock(clock_);
  // The log callback captures its own copy, so it does not depend on the caller's context staying
  // alive.
  Context log_ctx = ctx;
  TQ_TRY(config_->Init(getter_, data_.Namespace, os::Getenv("HELM_DRIVER"),
                       [log_ctx](const std::string& line) { common::Log(log_ctx).Debug(line); }));
  if (!data_.Data.empty()) {
    if (!data_.Path.empty()) return Error(std::string(kDataAndPathMessage));
    std::vector<helm::File> files;
    files.reserve(data_.Data.size());
    // Copied, not moved: one InstallOrUpgrade loads several times and needs `data_` intact each
    // time.
    for (const auto& f : data_.Data) files.push_back(helm::File{f.Name, f.Data});
    auto chart = helm::LoadFiles(std::move(files));
    if (!chart) return helm::AsChartFault(chart.error());
    chart_ = std::move(*chart);
    return Ok();
  }
  auto chart = helm::Load(data_.Path);
  if (!chart) return helm::AsChartFault(chart.error());
  chart_ = std::move(*chart);
  return Ok();
}

// Has three outcomes besides an error. With 1.2.0 stored, asking for 1.2.0 or "" gives true and
// the release; asking for 1.2.1 gives false, still with the release; with nothing stored it gives
// false and no release.
Result<deploy::ExistsResult> deploy::ExistsAtVersion(const Context& ctx,
                                                     const std::string& version) {
  TQ_TRY(Load(ctx));
  helm::Status status(*config_);
  auto rel = status.Run(data_.ReleaseName);
  if (!rel) {
    if (Is(rel.error(), helm::ErrReleaseNotFound)) return ExistsResult{};
    return rel.error();
  }
  // Worked out before the release is moved into the result.
  bool match = version.empty() || rel->ChartVersion() == version;
  return ExistsResult{match, std::move(*rel)};
}

Result<void> deploy::Install(const Context& ctx, const DeployOptions& opts) {
  helm::Install install(*config_);
  TQ_TRY(Load(ctx));
  install.namespace_ = data_.Namespace;
  install.release_name = data_.ReleaseName;
  // Lets the engine reuse a release name whose earlier record is no longer in use.
  install.replace = true;
  install.dry_run = opts.dry_run.value_or(false);
  // A dry run is also kept off the cluster, so it needs no server.
  install.client_only = install.dry_run;
  install.create_namespace = opts.create_namespace.value_or(false);
  install.wait = opts.wait.value_or(false);
  install.wait_for_jobs = opts.wait_for_jobs.value_or(false);
  install.timeout = opts.timeout.value_or(kDefaultTimeout);
  auto rel = install.Run(ctx, *chart_, data_.Values);
  if (!rel) return rel.error();
  return Ok();
}

Result<void> deploy::Upgrade(const Context& ctx, const DeployOptions& opts) {
  helm::Upgrade upgrade(*config_);
  TQ_TRY(Load(ctx));
  upgrade.namespace_ = data_.Namespace;
  upgrade.dry_run = opts.dry_run.value_or(false);
  upgrade.wait = opts.wait.value_or(false);
  upgrade.wait_for_jobs = opts.wait_for_jobs.value_or(false);
  upgrade.timeout = opts.timeout.value_or(kDefaultTimeout);
  // Assigned only when given, so that the engine's own default stays in force otherwise.
  if (opts.history_limit) upgrade.max_history = *opts.history_limit;
  auto rel = upgrade.Run(ctx, data_.ReleaseName, *chart_, data_.Values);
  if (!rel) return rel.error();
  return Ok();
}

// Names no target revision and leaves that choice to the engine. Waiting and force are fixed on
// whatever `opts` says, so the timeout applies even when the caller did not ask to wait.
Result<void> deploy::rollback(const Context& ctx, const DeployOptions& opts) {
  helm::Rollback rb(*config_);
  TQ_TRY(Load(ctx));
  rb.timeout = opts.timeout.value_or(kDefaultTimeout);
  rb.dry_run = opts.dry_run.value_or(false);
  if (opts.history_limit) rb.max_history = *opts.history_limit;
  rb.wait = true;
  rb.force = true;
  return rb.Run(ctx, data_.ReleaseName);
}

// The chart is loaded here too, so a chart that cannot be read fails an uninstall as well.
Result<void> deploy::Uninstall(const Context& ctx) {
  helm::Uninstall un(*config_);
  TQ_TRY(Load(ctx));
  auto r = un.Run(ctx, data_.ReleaseName);
  if (!r) return r.error();
  return Ok();
}

// A first install left pending has no earlier revision to roll back to:
// its record goes, so that the install runs again.
Result<void> deploy::StuckFirstInstall(const Context& ctx) {
  TQ_ASSIGN_OR_RETURN(auto ex, Exists(ctx));
  if (!ex.exists || !ex.release) return Ok();
  const auto& rel = *ex.release;
  // Anything but a pending first revision is left alone and counts as success.
  if (rel.info.status != helm::kStatusPendingInstall || rel.version != 1) return Ok();
  auto history = config_->Releases()->History(data_.ReleaseName);
  // The record goes only when it is the sole one. A failed history read also leaves it in place,
  // and the caller's next attempt then meets it again.
  if (history && history->size() == 1) {
    TQ_ASSIGN_OR_RETURN(auto removed, config_->Releases()->Delete(rel.name, rel.version));
    (void)removed;
    common::Log(ctx).Debugf("removed the record of the stuck first install of {}", rel.name);
  }
  return Ok();
}

// Makes at most two attempts. With revision 1 deployed and 2 pending: Upgrade is refused, the
// rollback writes revision 3, and the second Upgrade writes 4.
Result<void> deploy::InstallOrUpgrade(const Context& ctx, const DeployOptions& opts) {
  std::optional<Error> pending;
  for (int attempt = 0; attempt < 2; ++attempt) {
    TQ_ASSIGN_OR_RETURN(auto ex, Exists(ctx));
    // Exists ignores the version and the status, so a pending first install also takes the Upgrade
    // path and is refused there.
    Result<void> r = ex.exists ? Upgrade(ctx, opts) : Install(ctx, opts);
    if (r) return Ok();
    // Recognised by its text. Other errors are returned at once, without a rollback.
    if (r.error().Text() != helm::ErrPending.Text()) return r.error();
    pending = r.error();
    // Uses the release as read before the attempt, since that is the record that blocked it.
    bool first_install = ex.release && ex.release->info.status == helm::kStatusPendingInstall &&
                         ex.release->version == 1;
    if (first_install) {
      TQ_TRY(StuckFirstInstall(ctx));
    } else {
      TQ_TRY(rollback(ctx, opts));
    }
  }
  // Set whenever the loop runs out: the other ways through it return.
  return *pending;
}

}  // namespace tq::charts
