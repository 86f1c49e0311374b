/*
 * Keeps counters and summaries in memory and holds the shared registry of reconcile metrics. A
 * registry owns its metrics and hands out plain pointers, through which callers add values per
 * label set. The registry and each metric have their own mutex, so recording a value does not
 * block lookups. A timer turns the time since its start into one summary observation.
 */
#include "pkg/observe/metrics.h"

#include <algorithm>

#include "lib/base/log.h"

namespace tq::observe {

Metric::Metric(std::string name, std::string help, MetricType type, std::vector<std::string> labels)
    : name_(std::move(name)),
      help_(std::move(help)),
      type_(type),
      label_names_(std::move(labels)) {}

Result<void> Metric::Add(const Labels& labels, double v) {
  // Equal sizes plus every declared name being present means there are no extra labels, given that
  // the declared names are distinct. This runs before locking because names and type do not change
  // after construction.
  bool same = labels.size() == label_names_.size() &&
              std::all_of(label_names_.begin(), label_names_.end(),
                          [&](const std::string& n) { return labels.contains(n); });
  if (!same) return Errorf("inconsistent label names for metric {}", name_);
  if (type_ == MetricType::kCounter && v < 0) {
    return Errorf("counter {} cannot decrease", name_);
  }
  std::lock_guard lock(mu_);
  // An unseen label set starts from a zero cell. Observing 0.5 and then 1.5 leaves a sum of 2 and
  // a count of 2.
  Cell& c = cells_[labels];
  c.sum += v;
  ++c.count;
  return Ok();
}

double Metric::Sum(const Labels& labels) const {
  std::lock_guard lock(mu_);
  auto it = cells_.find(labels);
  return it == cells_.end() ? 0 : it->second.sum;
}

uint64_t Metric::Count(const Labels& labels) const {
  std::lock_guard lock(mu_);
  auto it = cells_.find(labels);
  return it == cells_.end() ? 0 : it->second.count;
}

Result<Metric*> Registry::Register(std::string name, std::string help, MetricType type,
                                   std::vector<std::string> labels) {
  std::lock_guard lock(mu_);
  if (metrics_.contains(name)) {
    return Errorf("duplicate metrics collector registration attempted: {}", name);
  }
  auto m = std::make_unique<Metric>(name, std::move(help), type, std::move(labels));
  // Taken before ownership moves into the map. The pointer stays valid as long as the registry,
  // because metrics are held by unique_ptr and no method removes them.
  Metric* p = m.get();
  // The name may be moved only now, since the metric above needed its own copy.
  metrics_.emplace(std::move(name), std::move(m));
  return p;
}

Metric* Registry::Find(std::string_view name) const {
  std::lock_guard lock(mu_);
  // The map's transparent comparator allows lookup by string_view without building a string.
  auto it = metrics_.find(name);
  return it == metrics_.end() ? nullptr : it->second.get();
}

Registry& ReconcileMetrics() {
  // Initialisation of a function-local static runs once even with concurrent first callers. The
  // registry is not deleted, so pointers from Find stay good through exit.
  static Registry* registry = [] {
    auto* r = new Registry;
    struct Def {
      std::string_view name, help;
      MetricType type;
      std::vector<std::string> labels;
    } defs[] = {
        {kReconcileTotal,
         "A summary of the total controller reconciles",
         MetricType::kCounter,
         {"controller", "namespace", "name", "result"}},
        {kReconcileErrorsTotal,
         "A summary of the total controller errors",
         MetricType::kCounter,
         {"controller", "namespace", "name", "type"}},
        {kReconcileTime,
         "The time taken for controller reconciles",
         MetricType::kSummary,
         {"controller", "namespace", "name"}},
        {kReconcileInterval,
         "The time between controller reconciles",
         MetricType::kSummary,
         {"controller", "namespace", "name"}},
    };
    for (auto& d : defs) {
      auto m = r->Register(std::string(d.name), std::string(d.help), d.type, d.labels);
      if (!m) BaseLogger().Fatal(m.error().Text());
    }
    return r;
  }();
  return *registry;
}

double Timer::ObserveDuration() {
  // The start time is not reset, so a second call would record another, longer observation.
  double secs = std::chrono::duration<double>(clock_->Now() - start_).count();
  // A null summary means measure only. A label mismatch is ignored, and the seconds are still
  // returned.
  if (summary_ != nullptr) (void)summary_->Observe(labels_, secs);
  return secs;
}

}  // namespace tq::observe
