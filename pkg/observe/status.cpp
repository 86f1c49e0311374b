/*
 * Maintains an object's status conditions and mirrors changes to them in the log and as events. A
 * StatusManager registers the conditions and hands out a ConditionManager for one of them; its
 * calls mostly end in Report, which updates the condition and decides how loudly to announce it,
 * while Error has its own path. Both managers write straight into the object's status and do not
 * save it. Conditions must be registered before they are managed, because a missing one is only
 * logged.
 */
#include "pkg/observe/status.h"

#include <algorithm>

#include "pkg/common/log.h"
#include "pkg/common/vocabulary.h"

namespace tq::observe {
namespace {

constexpr std::string_view kTrue = "True";
constexpr std::string_view kFalse = "False";
constexpr std::string_view kUnknown = "Unknown";
constexpr std::string_view kDefaultController = "tq";

// The source root, from this file's own path.
std::string_view SourceRoot() {
  constexpr std::string_view self = __FILE__;
  constexpr std::string_view tail = "pkg/observe/status.cpp";
  // With a path of "/src/pkg/observe/status.cpp" the root is "/src/". Any other ending gives an
  // empty root, and Caller then leaves file names as they are.
  if (self.ends_with(tail)) return self.substr(0, self.size() - tail.size());
  return {};
}

// "function:file:line" of the reporting code, the function name without
// its return type and parameters, the file relative to the source root.
std::string Caller(const Loc& loc) {
  std::string_view fn = loc.function_name();
  // Parameters go first, since the search for the last space would otherwise land inside them:
  // "void a::B(int x)" becomes "void a::B" and then "a::B".
  if (size_t paren = fn.find('('); paren != std::string_view::npos) fn = fn.substr(0, paren);
  if (size_t space = fn.rfind(' '); space != std::string_view::npos) fn = fn.substr(space + 1);
  if (size_t slash = fn.rfind('/'); slash != std::string_view::npos) fn = fn.substr(slash + 1);
  std::string_view file = loc.file_name();
  std::string_view root = SourceRoot();
  if (!root.empty() && file.starts_with(root)) file.remove_prefix(root.size());
  return fmt::format("{}:{}:{}", fn, file, loc.line());
}

// Takes the location of the outside caller, so the log names the code that reported the condition
// and not this file.
Logger LogFor(const Context& ctx, const Loc& loc) {
  return common::Log(ctx).WithField("caller", Caller(loc));
}

common::EventObject EventObjectOf(const core::Object& o) {
  return {o.type_meta.api_version, o.type_meta.kind, o.GetNamespace(), o.GetName()};
}

void Event(const Context& ctx, const core::Object& o, std::string_view type,
           std::string_view reason, std::string_view message) {
  common::Recorder(ctx)->Event(EventObjectOf(o), type, reason, message);
}

Logger CondFields(Logger log, const core::Condition& c) {
  log = log.WithField("cond", c.type)
            .WithField("condStatus", c.status)
            .WithField("condReason", c.reason);
  if (!c.detail.empty()) log = log.WithField("condDetail", c.detail);
  return log;
}

// Runs the caller's hooks on the condition, skipping empty ones. A null list is allowed and means
// no hooks.
void Apply(const ConditionSetters* setters, core::Condition& c) {
  if (setters == nullptr) return;
  for (const auto& s : *setters) {
    if (s) s(c);
  }
}

// The options keep a pointer to the setters, so the list must outlive the Report call; callers
// here pass one that lives through it.
ConditionManager::ReportOptions Opts(std::string_view reason, std::string_view message,
                                     const ConditionSetters* setters, bool report_unchanged) {
  ConditionManager::ReportOptions o;
  o.reason = reason;
  o.message = message;
  o.setters = setters;
  o.report_unchanged = report_unchanged;
  return o;
}

core::Condition NewCondition(const ConditionRegistration& r, const Clock& clock) {
  core::Condition c;
  c.type = r.type;
  // Without an initial status the condition starts as Unknown, the one state from which
  // StartProgress acts.
  c.status = r.initial_status.empty() ? std::string(kUnknown) : r.initial_status;
  c.observed_generation = 0;
  // Cut down to whole seconds, so 12:00:05.900 is stored as 12:00:05.
  c.last_transition_time = kube::Time(std::chrono::floor<std::chrono::seconds>(clock.Now()));
  c.reason = "NotDetermined";
  c.name = r.name.empty() ? r.type : r.name;
  c.negative_polarity = r.negative_polarity;
  return c;
}

}  // namespace

// Guards the public reporting calls: when it returns true they must stop, because Good, Bad,
// Report and WarnNegative dereference the pointers unchecked.
bool ConditionManager::Missing(const Context& ctx, const Loc& loc) const {
  if (cond_ != nullptr && object_ != nullptr) return false;
  LogFor(ctx, loc).Error(
      "ERROR: Attempted to manage condition which was not registered for the resource, all "
      "conditions MUST be pre-registered via RegisterConditions");
  return true;
}

// Only logs; the caller goes on and sets the status anyway.
void ConditionManager::WarnNegative(const Context& ctx, std::string_view op, const Loc& loc) const {
  if (!cond_->negative_polarity) return;
  LogFor(ctx, loc).Warnf(
      "{} called on negative polarity condition {} - this is unlikely to be correct", op,
      cond_->type);
}

// Polarity decides which status means healthy: "True" normally, "False" for a condition that
// describes a problem. Bad() is the mirror image.
std::string ConditionManager::Good() const {
  return std::string(cond_->negative_polarity ? kFalse : kTrue);
}
std::string ConditionManager::Bad() const {
  return std::string(cond_->negative_polarity ? kTrue : kFalse);
}

// Writes the condition first and then compares it with its earlier state. A changed status or
// reason, or report_unchanged, produces an event and an info or warning line; otherwise only a
// debug line is written. Requires that Missing returned false.
void ConditionManager::Report(const Context& ctx, std::string_view status,
                              const ReportOptions& opts, const Loc& loc) {
  core::Condition& c = *cond_;
  std::string prev_status = c.status;
  std::string prev_reason = c.reason;
  c.message = std::string(opts.message);
  // Clears the detail of an earlier report before the setters run, so that a setter can supply a
  // new one.
  c.detail.clear();
  c.status = std::string(status);
  c.reason = std::string(opts.reason);
  c.observed_generation = object_->GetGeneration();
  // Setters come after the standard fields and before the comparison, so they can override status
  // or reason and the change is judged on the final values.
  Apply(opts.setters, c);

  Logger log = CondFields(LogFor(ctx, loc), c);
  std::string line(opts.message);
  bool report = opts.report_unchanged;
  // Status takes precedence: when status and reason both change, only the status change is marked
  // in the log.
  if (c.status != prev_status) {
    log = log.WithField("previousStatus", prev_status).WithField("conditionStatusChange", true);
    if (!opts.status_change_prefix.empty()) {
      line = fmt::format("{}: {}", opts.status_change_prefix, opts.message);
    }
    report = true;
  } else if (c.reason != prev_reason) {
    log = log.WithField("previousReason", prev_reason).WithField("conditionReasonChange", true);
    if (!opts.reason_change_prefix.empty()) {
      line = fmt::format("{}: {}", opts.reason_change_prefix, opts.message);
    }
    report = true;
  }
  if (!report) {
    log.Debug(line);
    return;
  }
  // The event reason joins type and reason, for example "Ready" and "InProgress" into
  // "ReadyInProgress".
  std::string reason = c.type + c.reason;
  if (opts.warning) {
    Event(ctx, *object_, common::kEventTypeWarning, reason, c.MessageDetail());
    log.Warn(line);
  } else {
    Event(ctx, *object_, common::kEventTypeNormal, reason, c.MessageDetail());
    log.Info(line);
  }
}

void ConditionManager::StartProgress(const Context& ctx, std::string_view message,
                                     const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  WarnNegative(ctx, "StartProgress", loc);
  // Acts only on an undetermined condition, so repeating it on later runs does not overwrite a
  // result already reached.
  if (cond_->status != kUnknown) return;
  Report(ctx, Bad(), Opts("InProgress", message, &setters, true), loc);
}

// Unlike StartProgress, this overwrites whatever state the condition is in and reports even when
// nothing changed.
void ConditionManager::Progress(const Context& ctx, std::string_view reason,
                                std::string_view message, const ConditionSetters& setters,
                                Loc loc) {
  if (Missing(ctx, loc)) return;
  WarnNegative(ctx, "Progress", loc);
  Report(ctx, Bad(), Opts(reason, message, &setters, true), loc);
}

void ConditionManager::Warn(const Context& ctx, std::string_view reason, std::string_view message,
                            const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  ReportOptions o = Opts(reason, message, &setters, true);
  // Selects the warning event and log level in Report; the prefixes below appear in the log line
  // only, not in the event.
  o.warning = true;
  o.status_change_prefix = "Condition status changed due to unexpected issue";
  o.reason_change_prefix = "Condition reason changed due to unexpected issue";
  Report(ctx, Bad(), o, loc);
}

void ConditionManager::StartDeleting(const Context& ctx, std::string_view message,
                                     const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  WarnNegative(ctx, "StartDeleting", loc);
  // Once deletion is under way the call does nothing, so the first message stays and no event
  // repeats.
  if (cond_->IsDeleting()) return;
  Report(ctx, Bad(), Opts("Deleting", message, &setters, true), loc);
}

void ConditionManager::Deleting(const Context& ctx, std::string_view message,
                                const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  Report(ctx, Bad(), Opts("Deleting", message, &setters, true), loc);
}

// Uses the unhealthy status, since a deleted thing is no longer ready, and goes through Result, so
// repeated calls stay quiet.
void ConditionManager::Deleted(const Context& ctx, std::string_view message,
                               const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  Result(ctx, Bad(), "Deleted", message, setters, loc);
}

void ConditionManager::Success(const Context& ctx, std::string_view reason,
                               std::string_view message, const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  Result(ctx, Good(), reason, message, setters, loc);
}

// Passes false for report_unchanged: a second Success with the same reason still refreshes message
// and generation but is logged at debug level without an event.
void ConditionManager::Result(const Context& ctx, std::string_view status, std::string_view reason,
                              std::string_view message, const ConditionSetters& setters, Loc loc) {
  if (Missing(ctx, loc)) return;
  Report(ctx, status, Opts(reason, message, &setters, false), loc);
}

// Does not go through Report, because the severity depends on whether the error is new and the
// reason on whether a deletion was running.
void ConditionManager::Error(const Context& ctx, std::string_view message,
                             const std::optional<::tq::Error>& err, const ConditionSetters& setters,
                             Loc loc) {
  if (Missing(ctx, loc)) return;
  core::Condition& c = *cond_;
  // Saved before the fields are overwritten; the reason and log level below are chosen from these
  // values.
  std::string prev_reason = c.reason;
  std::string prev_detail = c.detail;
  c.message = message.empty() ? "Unexpected error occurred" : std::string(message);
  if (err) c.detail = err->Text();
  // A condition of negative polarity keeps its current status here; only reason, message and
  // detail show the error.
  if (!c.negative_polarity) c.status = std::string(kFalse);
  // "ErrorDeleting" is in the list so that repeated failures keep it: Deleting, ErrorDeleting,
  // ErrorDeleting. An error after InProgress becomes plain "Error".
  bool deleting =
      prev_reason == "Deleting" || prev_reason == "Deleted" || prev_reason == "ErrorDeleting";
  c.reason = deleting ? "ErrorDeleting" : "Error";
  c.observed_generation = object_->GetGeneration();
  Apply(&setters, c);

  Logger log = LogFor(ctx, loc);
  if (err) log = log.WithError(*err);
  log = CondFields(log, c);
  // A new reason or detail logs an error, while the same failure again logs only a warning. The
  // event below is sent in both cases.
  if (c.reason != prev_reason || c.detail != prev_detail) {
    log.Errorf("Error occurred: {}", c.message);
  } else {
    log.Warnf("Error re-occurred on already-errored condition: {}", c.message);
  }
  Event(ctx, *object_, common::kEventTypeWarning, c.type + c.reason, c.MessageDetail());
}

StatusManagerOption WithoutMetrics() {
  return [](StatusManager& m) { m.disable_metrics = true; };
}

// Stores the address of the clock, so it must outlive the manager. It stamps conditions added by
// RegisterConditions; ReconciliationStarted takes its time from the context.
StatusManagerOption WithClock(const Clock& clock) {
  return [&clock](StatusManager& m) { m.clock = &clock; };
}

// Keeps pointers to the object and its status without owning them, so the object must outlive the
// manager. The status can be null, which Register and Condition check for.
StatusManager::StatusManager(core::Object& object)
    : clock(&Background().GetClock()), object_(&object), status_(object.GetCommonStatus()) {}

StatusManager Status(core::Object& object, const std::vector<StatusManagerOption>& opts) {
  StatusManager m(object);
  for (const auto& o : opts) {
    if (o) o(m);
  }
  return m;
}

bool StatusManager::RegisterConditions(const ConditionRegistrations& regs) {
  return Register(regs, *clock);
}

// Adds missing conditions and aligns name and polarity of existing ones, returning whether it
// changed anything. Status, reason and message of existing conditions are left alone, so it can
// run at each reconcile, and conditions not in the list are not removed.
bool StatusManager::Register(const ConditionRegistrations& regs, const Clock& clk) {
  if (regs.empty() || status_ == nullptr) return false;
  auto& conds = status_->conditions;
  // With no conditions yet there is nothing to match, so all registrations are appended in order.
  if (conds.empty()) {
    for (const auto& r : regs) conds.push_back(NewCondition(r, clk));
    return true;
  }
  bool changed = false;
  for (const auto& r : regs) {
    auto it = std::find_if(conds.begin(), conds.end(),
                           [&](const core::Condition& c) { return c.type == r.type; });
    if (it == conds.end()) {
      conds.push_back(NewCondition(r, clk));
      changed = true;
      continue;
    }
    // Same fallback as in NewCondition; without it a registration with no name would count as a
    // change each time.
    std::string name = r.name.empty() ? r.type : r.name;
    if (it->negative_polarity != r.negative_polarity) {
      it->negative_polarity = r.negative_polarity;
      changed = true;
    }
    if (it->name != name) {
      it->name = name;
      changed = true;
    }
  }
  return changed;
}

// Returns true, with one event, only when the status was empty before. Later calls still reset
// status, message and detail. The status pointer must not be null, which the caller checks.
bool StatusManager::SetPending(const Context& ctx, std::string_view message, const Loc& loc) {
  status_->message = std::string(message);
  status_->detail.clear();
  bool was_empty = status_->status.empty();
  status_->status = core::kPending;
  if (!was_empty) return false;
  Event(ctx, *object_, common::kEventTypeNormal, "Pending", message);
  LogFor(ctx, loc).Info(message);
  return true;
}

// Registers the conditions and, for the owner of the object, sets it to pending with Ready in
// progress. Then it logs the start and begins timing.
bool StatusManager::ReconciliationStarted(const Context& ctx, const ConditionRegistrations& regs,
                                          std::string_view message, Loc loc) {
  bool changed = Register(regs, ctx.GetClock());
  if (owner && status_ != nullptr) {
    // SetPending stands on the left so that it always runs; the other way round, a changed
    // registration would short-circuit past it.
    changed = SetPending(ctx, message, loc) || changed;
    const auto& ann = object_->GetAnnotations();
    auto paused = ann.find(std::string(common::kAnnotationPaused));
    // Any non-empty annotation value counts as paused, even "false", and then Ready keeps its last
    // state.
    if (paused == ann.end() || paused->second.empty()) {
      ConditionManager ready = Condition("Ready");
      // An object without a Ready condition is fine here, so it is skipped quietly, and Report
      // never sees a null condition.
      if (ready.Get() != nullptr) {
        ready.Report(ctx, kFalse, Opts("InProgress", "", nullptr, true), loc);
      }
    }
  }
  LogFor(ctx, loc)
      .WithField("resourceGeneration", object_->GetGeneration())
      .WithField("resourceVersion", object_->GetResourceVersion())
      .Infof("Reconciliation started: {}", message);
  if (!disable_metrics) {
    Labels labels = ObjectLabels();
    auto* controller = ValueOf<common::LogKey<common::LogContext::kController>, std::string>(ctx);
    // Together with namespace and name this makes exactly the three labels the reconcile time
    // summary declares; a different set would be refused.
    labels["controller"] = controller ? *controller : std::string(kDefaultController);
    // Replaces any earlier timer, so a second start measures from the later moment.
    timer_.emplace(ReconcileMetrics().Find(kReconcileTime), std::move(labels), ctx.GetClock());
  }
  return changed;
}

// The result points into the status's own condition list, so register everything first: appending
// later may move the entries. An unknown type gives a manager with no condition, which logs an
// error when used.
ConditionManager StatusManager::Condition(std::string_view type) {
  core::Condition* found = nullptr;
  if (status_ != nullptr) {
    for (auto& c : status_->conditions) {
      if (c.type == type) found = &c;
    }
  }
  return ConditionManager(object_, found);
}

Labels StatusManager::ObjectLabels() const {
  return {{"namespace", object_->GetNamespace()}, {"name", object_->GetName()}};
}

}  // namespace tq::observe
