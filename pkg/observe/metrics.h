// An in-process registry of counters and summaries (no exporter), and the
// reconcile metrics registered in it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/clock.h"
#include "lib/base/result.h"

namespace tq::observe {

using Labels = std::map<std::string, std::string>;

enum class MetricType { kCounter, kSummary };

// One metric family: values per label set. Safe for concurrent use.
class Metric {
 public:
  Metric(std::string name, std::string help, MetricType type, std::vector<std::string> labels);

  const std::string& Name() const { return name_; }
  const std::string& Help() const { return help_; }
  MetricType Type() const { return type_; }
  const std::vector<std::string>& LabelNames() const { return label_names_; }

  // Counters: adds `v` (>= 0). Summaries: records one observation of `v`.
  // A label set that does not name exactly the declared labels is refused.
  Result<void> Add(const Labels& labels, double v);
  Result<void> Inc(const Labels& labels) { return Add(labels, 1); }
  Result<void> Observe(const Labels& labels, double v) { return Add(labels, v); }

  // The counter value or the sum of observations; 0 for an unseen set.
  double Sum(const Labels& labels) const;
  // The number of observations (of additions, for a counter).
  uint64_t Count(const Labels& labels) const;

 private:
  struct Cell {
    double sum = 0;
    uint64_t count = 0;
  };
  std::string name_, help_;
  MetricType type_;
  std::vector<std::string> label_names_;
  mutable std::mutex mu_;
  std::map<Labels, Cell> cells_;
};

class Registry {
 public:
  // Registering a name twice is an error.
  Result<Metric*> Register(std::string name, std::string help, MetricType type,
                           std::vector<std::string> labels);
  // The metric of that name, or nullptr.
  Metric* Find(std::string_view name) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::unique_ptr<Metric>, std::less<>> metrics_;
};

inline constexpr std::string_view kReconcileTotal = "controller_reconcile_total";
inline constexpr std::string_view kReconcileErrorsTotal = "controller_reconcile_errors_total";
inline constexpr std::string_view kReconcileTime = "controller_reconcile_time_seconds";
inline constexpr std::string_view kReconcileInterval = "controller_reconcile_interval_seconds";

// The package's registry with the four reconcile metrics, registered on
// first use (a failure stops the program).
Registry& ReconcileMetrics();

// Measures from its start to ObserveDuration on the given clock.
class Timer {
 public:
  Timer(Metric* summary, Labels labels, const Clock& clock)
      : summary_(summary), labels_(std::move(labels)), clock_(&clock), start_(clock.Now()) {}
  // Records the seconds since the start; returns them.
  double ObserveDuration();

 private:
  Metric* summary_;
  Labels labels_;
  const Clock* clock_;
  TimePoint start_;
};

}  // namespace tq::observe
