// Chart deployment: one helper that installs, upgrades, rolls back,
// removes or queries a release of a chart held in memory (or in a chart
// directory), with fixed engine options and one recovery from a release
// stuck in a pending operation.
//
//   auto d = charts::NewFromConfig(chart_data, rest_config);
//   DeployOptions opts;
//   opts.wait = true;
//   TQ_TRY(d.InstallOrUpgrade(ctx, opts));
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/helm/action.h"
#include "lib/helm/chart.h"
#include "lib/helm/release.h"
#include "lib/json/value.h"
#include "lib/kube/rest_config.h"

namespace tq::charts {

// One file of a chart held in memory.
struct BufferedFile {
  std::string Name;  // path inside the chart, "/" separators
  std::string Data;
};

// A chart to deploy and its release.
struct ChartData {
  std::string Path;                // a chart directory or archive; only when Data is empty
  std::vector<BufferedFile> Data;  // the chart's files; when given, Path must be empty
  std::string ReleaseName;
  std::string Namespace;
  json::Value Values = json::Value::object();
};

inline constexpr std::string_view kDataAndPathMessage =
    "invalid call - please specify either data or path but not both";

// The kubeconfig loader the engine is given: the held namespace as the
// context's namespace.
struct KubeConfigLoader {
  std::string namespace_;
  std::string Namespace() const { return namespace_; }
};

// The source of cluster connections the chart engine asks for.
class SimpleRESTClientGetter : public helm::RESTClientGetter {
 public:
  SimpleRESTClientGetter(std::string ns, std::shared_ptr<kube::RestConfig> cfg)
      : Namespace_(std::move(ns)), cfg_(std::move(cfg)) {}

  // The held configuration itself.
  Result<std::shared_ptr<kube::RestConfig>> ToRESTConfig() override;
  // Sets the held (shared) configuration's burst to 100, then a client with
  // its own in-memory discovery cache.
  Result<std::shared_ptr<kube::Client>> ToDiscoveryClient() override;
  // The discovery client, whose resource mapping also knows short names.
  Result<std::shared_ptr<kube::Client>> ToRESTMapper() override;
  KubeConfigLoader ToRawKubeConfigLoader() const { return KubeConfigLoader{Namespace_}; }
  std::string Namespace() override { return Namespace_; }

  const std::shared_ptr<kube::RestConfig>& Config() const { return cfg_; }

 private:
  std::string Namespace_;
  std::shared_ptr<kube::RestConfig> cfg_;
};

std::shared_ptr<SimpleRESTClientGetter> NewRESTClientGetter(std::string ns,
                                                            std::shared_ptr<kube::RestConfig> cfg);

// The six settings of every installing operation; absent means the default.
struct DeployOptions {
  std::optional<bool> create_namespace;             // false
  std::optional<bool> dry_run;                      // false
  std::optional<bool> wait;                         // false
  std::optional<bool> wait_for_jobs;                // false
  std::optional<std::chrono::nanoseconds> timeout;  // 300 s
  std::optional<int> history_limit;                 // the engine's own (no pruning)
};
inline constexpr std::chrono::seconds kDefaultTimeout{300};

// The deployment helper of one release; not shared between threads.
class deploy {  // NOLINT(readability-identifier-naming): the system's name
 public:
  deploy(ChartData data, std::shared_ptr<SimpleRESTClientGetter> getter);

  Result<void> Load(const Context& ctx);
  Result<void> InstallOrUpgrade(const Context& ctx, const DeployOptions& opts = {});
  Result<void> Install(const Context& ctx, const DeployOptions& opts = {});
  Result<void> Upgrade(const Context& ctx, const DeployOptions& opts = {});
  Result<void> rollback(const Context& ctx, const DeployOptions& opts = {});
  Result<void> Uninstall(const Context& ctx);

  struct ExistsResult {
    bool exists = false;
    std::optional<helm::Release> release;
  };
  Result<ExistsResult> ExistsAtVersion(const Context& ctx, const std::string& version);
  Result<ExistsResult> Exists(const Context& ctx) { return ExistsAtVersion(ctx, ""); }

  // For tests: the clock waits and record times use.
  void SetClock(Clock* clock) { clock_ = clock; }
  helm::Configuration& ActionConfig() { return *config_; }
  const std::shared_ptr<helm::Chart>& Chart() const { return chart_; }

 private:
  Result<void> StuckFirstInstall(const Context& ctx);

  ChartData data_;
  std::shared_ptr<helm::Chart> chart_;
  std::unique_ptr<helm::Configuration> config_;
  std::shared_ptr<SimpleRESTClientGetter> getter_;
  Clock* clock_ = nullptr;
};

deploy NewFromConfig(ChartData data, std::shared_ptr<kube::RestConfig> cfg);

}  // namespace tq::charts
