// The chart tool's actions over a cluster: install, upgrade, rollback,
// uninstall and status, with release records in the storage the driver
// name chooses, hooks with weights and delete policies, and waits.
//
//   Configuration cfg;
//   TQ_TRY(cfg.Init(getter, "default", os::Getenv("HELM_DRIVER"), log));
//   Install install(cfg);
//   install.release_name = "web";
//   install.namespace_ = "default";
//   TQ_ASSIGN_OR_RETURN(Release rel, install.Run(ctx, chart, values));
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/helm/chart.h"
#include "lib/helm/release.h"
#include "lib/helm/storage.h"
#include "lib/helm/values.h"
#include "lib/json/value.h"

namespace tq::kube {
class Client;
struct RestConfig;
}  // namespace tq::kube

namespace tq::helm {

inline constexpr Sentinel ErrPending{"another operation (install/upgrade/rollback) is in progress"};

// Marks a failure of the chart itself (its dependencies, values, templates
// or manifests), which another attempt would meet again; the text is kept.
struct ChartFault {};
Error AsChartFault(const Error& err);
bool IsChartFault(const Error& err);

// The source of cluster connections (the kubeconfig-like getter).
class RESTClientGetter {
 public:
  virtual ~RESTClientGetter() = default;
  virtual Result<std::shared_ptr<kube::RestConfig>> ToRESTConfig() = 0;
  // A client with cached discovery, for the engine's requests.
  virtual Result<std::shared_ptr<kube::Client>> ToDiscoveryClient() = 0;
  // The client whose discovery maps kinds to resources.
  virtual Result<std::shared_ptr<kube::Client>> ToRESTMapper() = 0;
  // The namespace of the kubeconfig context.
  virtual std::string Namespace() = 0;
};

using LogFunc = std::function<void(const std::string& line)>;

// The state the actions share: the getter, the namespace, release storage,
// the log, and the clock waits and timestamps use.
class Configuration {
 public:
  // Chooses the storage: "", "secret", "secrets"; "configmap",
  // "configmaps"; "memory" (kept across Init calls on this object).
  // "sql" is refused; other names are unknown.
  Result<void> Init(std::shared_ptr<RESTClientGetter> getter, std::string ns,
                    const std::string& driver, LogFunc log);

  Storage* Releases() { return releases_.get(); }
  Result<kube::Client*> Client();
  // GET /version, as the tool checks that the cluster is reachable.
  Result<void> IsReachable();
  Result<Capabilities> GetCapabilities();
  void Log(const std::string& line) const;
  TimePoint Now() const;
  Clock& clock() const { return *clock_; }
  void SetClock(Clock* c) { clock_ = c; }
  const std::string& Namespace() const { return namespace_; }
  // Client-only: no cluster at all (capabilities of a render without one).
  void SetClientOnly(const std::string& ns);

 private:
  std::shared_ptr<RESTClientGetter> getter_;
  std::shared_ptr<kube::Client> client_;
  std::unique_ptr<Storage> releases_;
  std::string namespace_;
  LogFunc log_;
  Clock* clock_ = nullptr;
  std::optional<Capabilities> caps_;
};

struct WaitOptions {
  bool wait = false;
  bool wait_for_jobs = false;
  std::chrono::nanoseconds timeout = std::chrono::minutes(5);
};

class Install {
 public:
  explicit Install(Configuration& cfg) : cfg_(cfg) {}
  std::string release_name;
  std::string namespace_;
  bool replace = false;
  bool dry_run = false;
  bool client_only = false;
  bool create_namespace = false;
  bool disable_hooks = false;
  bool skip_crds = false;
  bool include_crds = false;  // CRDs also in the manifest (client-only renders)
  bool wait = false;
  bool wait_for_jobs = false;
  std::chrono::nanoseconds timeout{0};
  std::string description;
  Capabilities client_capabilities = DefaultCapabilities();

  Result<Release> Run(const Context& ctx, const Chart& chart, const json::Value& values);

 private:
  Configuration& cfg_;
};

class Upgrade {
 public:
  explicit Upgrade(Configuration& cfg) : cfg_(cfg) {}
  std::string namespace_;
  bool dry_run = false;
  bool force = false;
  bool disable_hooks = false;
  bool wait = false;
  bool wait_for_jobs = false;
  bool reset_values = false;
  bool reuse_values = false;
  std::chrono::nanoseconds timeout{0};
  int max_history = 0;
  std::string description;

  Result<Release> Run(const Context& ctx, const std::string& name, const Chart& chart,
                      const json::Value& values);

 private:
  Configuration& cfg_;
};

class Rollback {
 public:
  explicit Rollback(Configuration& cfg) : cfg_(cfg) {}
  int version = 0;  // 0: the revision before the current one
  bool dry_run = false;
  bool force = false;
  bool wait = false;
  bool wait_for_jobs = false;
  bool disable_hooks = false;
  std::chrono::nanoseconds timeout{0};
  int max_history = 0;

  Result<void> Run(const Context& ctx, const std::string& name);

 private:
  Configuration& cfg_;
};

class Uninstall {
 public:
  explicit Uninstall(Configuration& cfg) : cfg_(cfg) {}
  bool disable_hooks = false;
  bool keep_history = false;
  bool wait = false;
  std::chrono::nanoseconds timeout{0};

  // The kept resources ("[Kind] name" lines), if any.
  Result<std::string> Run(const Context& ctx, const std::string& name);

 private:
  Configuration& cfg_;
};

// The latest revision (version 0) or a given one.
class Status {
 public:
  explicit Status(Configuration& cfg) : cfg_(cfg) {}
  int version = 0;
  Result<Release> Run(const std::string& name);

 private:
  Configuration& cfg_;
};

// The release name rules (DNS-1123 subdomain text, at most 53 characters).
Result<void> ValidateReleaseName(const std::string& name);

// RFC 7386 patch from the live object towards `target` that also removes
// what `original` had and `target` dropped; lists are replaced whole.
json::Value ThreeWayMergePatch(const json::Value& original, const json::Value& live,
                               const json::Value& target);

}  // namespace tq::helm
