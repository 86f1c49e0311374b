// The status and condition manager: reconciling code reports its progress
// by moving the object's conditions through a fixed set of transitions,
// each logged (with the reporting code as "caller") and, when something
// changed, recorded as a Kubernetes event.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/source_location.h"
#include "pkg/apis/core/v1alpha1/object.h"
#include "pkg/observe/metrics.h"

namespace tq::observe {

namespace core = ::tq::apis::core::v1alpha1;

struct ConditionRegistration {
  core::ConditionType type;
  std::string name{};            // the type when empty
  std::string initial_status{};  // "Unknown" when empty
  bool negative_polarity = false;
};
using ConditionRegistrations = std::vector<ConditionRegistration>;

// Applied to a condition after the manager set it, before it is reported.
using ConditionSetter = std::function<void(core::Condition&)>;
using ConditionSetters = std::vector<ConditionSetter>;

template <class... Args>
ConditionSetter WithDetailf(fmt::format_string<Args...> f, Args&&... args) {
  std::string detail = fmt::format(f, std::forward<Args>(args)...);
  return [detail = std::move(detail)](core::Condition& c) { c.detail = detail; };
}

using Loc = tq::SourceLocation;

class CondObserver {
 public:
  virtual ~CondObserver() = default;
  virtual void Deleted(const Context& ctx, std::string_view message,
                       const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
  virtual void Deleting(const Context& ctx, std::string_view message,
                        const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
  virtual void Error(const Context& ctx, std::string_view message,
                     const std::optional<::tq::Error>& err, const ConditionSetters& setters = {},
                     Loc loc = Loc::current()) = 0;
  virtual void Progress(const Context& ctx, std::string_view reason, std::string_view message,
                        const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
  virtual void Result(const Context& ctx, std::string_view status, std::string_view reason,
                      std::string_view message, const ConditionSetters& setters = {},
                      Loc loc = Loc::current()) = 0;
  virtual void StartDeleting(const Context& ctx, std::string_view message,
                             const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
  virtual void StartProgress(const Context& ctx, std::string_view message,
                             const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
  virtual void Success(const Context& ctx, std::string_view reason, std::string_view message,
                       const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
  virtual void Warn(const Context& ctx, std::string_view reason, std::string_view message,
                    const ConditionSetters& setters = {}, Loc loc = Loc::current()) = 0;
};

// The observer for callers that record nothing.
class NoopObserver : public CondObserver {
 public:
  void Deleted(const Context&, std::string_view, const ConditionSetters&, Loc) override {}
  void Deleting(const Context&, std::string_view, const ConditionSetters&, Loc) override {}
  void Error(const Context&, std::string_view, const std::optional<::tq::Error>&,
             const ConditionSetters&, Loc) override {}
  void Progress(const Context&, std::string_view, std::string_view, const ConditionSetters&,
                Loc) override {}
  void Result(const Context&, std::string_view, std::string_view, std::string_view,
              const ConditionSetters&, Loc) override {}
  void StartDeleting(const Context&, std::string_view, const ConditionSetters&, Loc) override {}
  void StartProgress(const Context&, std::string_view, const ConditionSetters&, Loc) override {}
  void Success(const Context&, std::string_view, std::string_view, const ConditionSetters&,
               Loc) override {}
  void Warn(const Context&, std::string_view, std::string_view, const ConditionSetters&,
            Loc) override {}
};

// The observer of a condition type; the caller decides what is recorded.
using CondObserverSource = std::function<std::shared_ptr<CondObserver>(const core::ConditionType&)>;

// Manages one condition of an object (none when the object has no
// condition of the asked type: every operation then only logs an error).
class ConditionManager : public CondObserver {
 public:
  ConditionManager(core::Object* object, core::Condition* condition)
      : object_(object), cond_(condition) {}
  core::Condition* Get() const { return cond_; }

  void Deleted(const Context& ctx, std::string_view message, const ConditionSetters& setters = {},
               Loc loc = Loc::current()) override;
  void Deleting(const Context& ctx, std::string_view message, const ConditionSetters& setters = {},
                Loc loc = Loc::current()) override;
  void Error(const Context& ctx, std::string_view message, const std::optional<::tq::Error>& err,
             const ConditionSetters& setters = {}, Loc loc = Loc::current()) override;
  void Progress(const Context& ctx, std::string_view reason, std::string_view message,
                const ConditionSetters& setters = {}, Loc loc = Loc::current()) override;
  void Result(const Context& ctx, std::string_view status, std::string_view reason,
              std::string_view message, const ConditionSetters& setters = {},
              Loc loc = Loc::current()) override;
  void StartDeleting(const Context& ctx, std::string_view message,
                     const ConditionSetters& setters = {}, Loc loc = Loc::current()) override;
  void StartProgress(const Context& ctx, std::string_view message,
                     const ConditionSetters& setters = {}, Loc loc = Loc::current()) override;
  void Success(const Context& ctx, std::string_view reason, std::string_view message,
               const ConditionSetters& setters = {}, Loc loc = Loc::current()) override;
  void Warn(const Context& ctx, std::string_view reason, std::string_view message,
            const ConditionSetters& setters = {}, Loc loc = Loc::current()) override;

  struct ReportOptions {
    std::string_view reason;
    std::string_view message;
    const ConditionSetters* setters = nullptr;
    bool warning = false;
    std::string_view status_change_prefix;
    std::string_view reason_change_prefix;
    bool report_unchanged = false;
  };
  // Sets the condition and reports it when it changed (or when asked).
  void Report(const Context& ctx, std::string_view status, const ReportOptions& opts,
              const Loc& loc);

 private:
  bool Missing(const Context& ctx, const Loc& loc) const;
  void WarnNegative(const Context& ctx, std::string_view op, const Loc& loc) const;
  std::string Good() const;
  std::string Bad() const;

  core::Object* object_;
  core::Condition* cond_;
};

class StatusManager;
using StatusManagerOption = std::function<void(StatusManager&)>;
StatusManagerOption WithoutMetrics();

class StatusManager {
 public:
  // Register-time "now" comes from `clock` (the system clock by default).
  explicit StatusManager(core::Object& object);

  // Makes sure the status holds one condition per registration; true when
  // anything changed.
  bool RegisterConditions(const ConditionRegistrations& regs);
  // Registers, marks pending, resets "Ready" unless paused, logs and
  // starts the reconcile timer; true when the status changed.
  bool ReconciliationStarted(const Context& ctx, const ConditionRegistrations& regs,
                             std::string_view message, Loc loc = Loc::current());
  // The manager of the last condition of exactly that type.
  ConditionManager Condition(std::string_view type);
  // "namespace" and "name" of the object.
  Labels ObjectLabels() const;

  // The running reconcile timer, if one was started.
  std::optional<Timer>& ReconcileTimer() { return timer_; }

  bool owner = true;
  bool disable_metrics = false;
  const Clock* clock;

 private:
  bool Register(const ConditionRegistrations& regs, const Clock& clock);
  bool SetPending(const Context& ctx, std::string_view message, const Loc& loc);

  core::Object* object_;
  core::CommonStatus* status_;
  std::optional<Timer> timer_;
};

// A manager for `object` (owner, metrics on) with the options applied in
// order.
StatusManager Status(core::Object& object, const std::vector<StatusManagerOption>& opts = {});
StatusManagerOption WithClock(const Clock& clock);

}  // namespace tq::observe
