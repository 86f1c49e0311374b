/*
 * Checks what each condition transition leaves on an object and which event and log line come with
 * it. A Fixture gives a fresh object and a context carrying a fake clock and a recorder, while
 * LogCapture redirects the process-wide base logger until the test ends. A test builds a manager
 * with Status, registers conditions, runs an operation and reads the object's own status fields,
 * which the manager changes in place. Registration has to come first, since a type without a
 * condition gives a manager that can only log an error. The last test covers the metrics registry
 * on its own.
 */
#include "pkg/observe/status.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/base/clock.h"
#include "lib/base/log.h"
#include "pkg/common/log.h"

namespace tq::observe {
namespace {

struct ProbeStatus {
  core::CommonStatus common;
  static constexpr auto kJsonFields = json::Fields{json::Inline(&ProbeStatus::common)};
};
// Declared ahead because Probe names its list type as a template argument and the list in turn
// names Probe.
struct ProbeList;
struct Probe : core::Kind<Probe, ProbeList> {
  static constexpr core::KindInfo kInfo{"test.corvane.io", "v1", "Probe", "probes",
                                        core::kNamespaced};
  ProbeStatus status;
  static constexpr auto kJsonFields = core::KindFields<Probe>(json::Req("status", &Probe::status));
  // Returns the address of the member, so changes made through it show up in the tests' checks of
  // probe.status.common.
  core::CommonStatus* GetCommonStatus() override { return &status.common; }
};
struct ProbeList : core::KindList<ProbeList, Probe> {};

// Captures the base logger's lines at debug level for one test.
class LogCapture {
 public:
  // The old level is read in the initializer, before the body lowers it to debug; the debug line
  // expected for a repeated Result depends on that level.
  LogCapture() : saved_(BaseLogOutput()->Level()) {
    BaseLogOutput()->SetLevel(LogLevel::kDebug);
    // The writer holds `this`, so the capture must stay at one address while installed; the mutex
    // member already rules out copying and moving.
    BaseLogOutput()->SetWriter([this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
  }
  ~LogCapture() {
    BaseLogOutput()->SetLevel(saved_);
    // Drops the writer that points at this object, so no later log line reaches it after
    // destruction.
    BaseLogOutput()->SetWriter(nullptr);
  }
  // Empties the buffer as it returns it, under the lock the writer also takes, so each call yields
  // just the lines logged since the previous one.
  std::vector<std::string> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(lines_, {});
  }

 private:
  LogLevel saved_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Fixture {
  Fixture() : recorder(std::make_shared<common::FakeRecorder>()) {
    probe.type_meta = {"Probe", "test.corvane.io/v1"};
    probe.SetNamespace("ws-dev");
    probe.SetName("p1");
    // A non-zero generation lets the observed_generation check tell a written value from a default
    // one.
    probe.SetGeneration(7);
    // This is the WithClock that takes a context, not the manager option of the same name. The
    // recorder is shared with the context, so the test can read the events afterwards.
    ctx = common::WithRecorder(WithClock(Background(), clock), recorder);
  }
  FakeClock clock;
  Probe probe;
  std::shared_ptr<common::FakeRecorder> recorder;
  Context ctx;
};

TEST(ConditionManager, Transitions) {
  using Op = std::function<void(ConditionManager&, const Context&)>;
  // Holds the condition before the operation, the operation, and what must be seen after it. Cases
  // that should do nothing expect an empty message, which proves that the passed text was not
  // stored.
  struct Case {
    const char* name;
    const char* status;
    const char* reason;
    bool negative;
    Op op;
    const char* want_status;
    const char* want_reason;
    const char* want_message;
    const char* want_detail;
    // The reason is the condition type joined to the condition's reason, as in "Ready" +
    // "InProgress". A non-empty detail follows the message after a colon: "x" with detail "1 of 2"
    // gives "x: 1 of 2".
    const char* event;  // "Type:Reason:message", or "" for none
    // Empty means that no line at all may be logged, not that the log goes unchecked.
    const char* log;    // a part of the last log line
  };
  // Polarity decides which status is good: Success turns a normal condition "True" but a negative
  // one "False", and Deleted does the reverse for the negative one. The Start operations act only
  // from a suitable state, so StartProgress at "False" does nothing. With status and reason
  // unchanged, Progress and Error still record an event, while Result drops to a debug line. Error
  // on reason "Deleting" gives "ErrorDeleting", so the deletion phase is not lost.
  const Case cases[] = {
      {"start progress from unknown", "Unknown", "NotDetermined", false,
       [](auto& m, auto& c) { m.StartProgress(c, "working"); }, "False", "InProgress", "working",
       "", "Normal:ReadyInProgress:working", "level=info msg=working"},
      {"start progress once started does nothing", "False", "Other", false,
       [](auto& m, auto& c) { m.StartProgress(c, "working"); }, "False", "Other", "", "", "", ""},
      {"progress unchanged still reports", "False", "Step", false,
       [](auto& m, auto& c) { m.Progress(c, "Step", "again"); }, "False", "Step", "again", "",
       "Normal:ReadyStep:again", "level=info msg=again"},
      {"success", "False", "InProgress", false,
       [](auto& m, auto& c) { m.Success(c, "Done", "all good"); }, "True", "Done", "all good", "",
       "Normal:ReadyDone:all good", "previousStatus=False"},
      {"success negative polarity", "True", "InProgress", true,
       [](auto& m, auto& c) { m.Success(c, "Done", "ok"); }, "False", "Done", "ok", "",
       "Normal:ReadyDone:ok", "conditionStatusChange=true"},
      {"deleted negative polarity", "False", "Done", true,
       [](auto& m, auto& c) { m.Deleted(c, "gone"); }, "True", "Deleted", "gone", "",
       "Normal:ReadyDeleted:gone", "level=info"},
      {"result repeating is debug only", "True", "Done", false,
       [](auto& m, auto& c) { m.Result(c, "True", "Done", "same"); }, "True", "Done", "same", "",
       "", "level=debug msg=same"},
      {"result reason change", "True", "Done", false,
       [](auto& m, auto& c) { m.Result(c, "True", "Again", "x"); }, "True", "Again", "x", "",
       "Normal:ReadyAgain:x", "conditionReasonChange=true"},
      {"warn with prefix", "True", "Done", false,
       [](auto& m, auto& c) { m.Warn(c, "Flaky", "lost peer"); }, "False", "Flaky", "lost peer", "",
       "Warning:ReadyFlaky:lost peer",
       "level=warning msg=\"Condition status changed due to unexpected issue: lost peer\""},
      {"warn reason change prefix", "False", "Done", false,
       [](auto& m, auto& c) { m.Warn(c, "Flaky", "lost peer"); }, "False", "Flaky", "lost peer", "",
       "Warning:ReadyFlaky:lost peer",
       "Condition reason changed due to unexpected issue: lost peer"},
      {"start deleting when deleted does nothing", "False", "Deleted", false,
       [](auto& m, auto& c) { m.StartDeleting(c, "bye"); }, "False", "Deleted", "", "", "", ""},
      {"start deleting", "True", "Done", false, [](auto& m, auto& c) { m.StartDeleting(c, "bye"); },
       "False", "Deleting", "bye", "", "Normal:ReadyDeleting:bye", "level=info msg=bye"},
      {"error with empty message", "True", "Done", false,
       [](auto& m, auto& c) { m.Error(c, "", Error("boom")); }, "False", "Error",
       "Unexpected error occurred", "boom", "Warning:ReadyError:Unexpected error occurred: boom",
       "level=error msg=\"Error occurred: Unexpected error occurred\""},
      {"error again", "False", "Error", false,
       [](auto& m, auto& c) { m.Error(c, "m", std::nullopt); }, "False", "Error", "m", "",
       "Warning:ReadyError:m",
       "level=warning msg=\"Error re-occurred on already-errored condition: m\""},
      {"error while deleting", "False", "Deleting", false,
       [](auto& m, auto& c) { m.Error(c, "stuck", Error("e")); }, "False", "ErrorDeleting", "stuck",
       "e", "Warning:ReadyErrorDeleting:stuck: e", "level=error"},
      {"error keeps negative status", "True", "Done", true,
       [](auto& m, auto& c) { m.Error(c, "bad", std::nullopt); }, "True", "Error", "bad", "",
       "Warning:ReadyError:bad", "level=error"},
      {"percent carried unchanged", "Unknown", "NotDetermined", false,
       [](auto& m, auto& c) { m.Progress(c, "Fill", "100% %s done"); }, "False", "Fill",
       "100% %s done", "", "Normal:ReadyFill:100% %s done", "level=info"},
      {"setter detail", "Unknown", "NotDetermined", false,
       [](auto& m, auto& c) { m.Progress(c, "Fill", "x", {WithDetailf("{} of {}", 1, 2)}); },
       "False", "Fill", "x", "1 of 2", "Normal:ReadyFill:x: 1 of 2", "condDetail=\"1 of 2\""},
  };
  LogCapture logs;
  for (const auto& c : cases) {
    // A new object and recorder for each case keep events of earlier cases out of the count.
    Fixture f;
    auto sm = Status(f.probe, {WithoutMetrics()});
    sm.RegisterConditions({{"Ready", "", "", c.negative}});
    // This refers to a vector element, so it stays valid only while no further condition is added;
    // nothing below registers another one.
    core::Condition& cond = f.probe.status.common.conditions.at(0);
    cond.status = c.status;
    cond.reason = c.reason;
    // Discards lines from the setup, so the later checks see only what the operation logged.
    logs.Take();
    ConditionManager m = sm.Condition("Ready");
    c.op(m, f.ctx);
    EXPECT_EQ(cond.status, c.want_status) << c.name;
    EXPECT_EQ(cond.reason, c.want_reason) << c.name;
    EXPECT_EQ(cond.message, c.want_message) << c.name;
    EXPECT_EQ(cond.detail, c.want_detail) << c.name;
    auto events = f.recorder->Events();
    if (std::string_view(c.event).empty()) {
      EXPECT_TRUE(events.empty()) << c.name;
    } else {
      // Stops the test on a wrong count, because events[0] is read next.
      ASSERT_EQ(events.size(), 1u) << c.name;
      EXPECT_EQ(events[0].type + ":" + events[0].reason + ":" + events[0].message, c.event)
          << c.name;
      EXPECT_EQ(events[0].object.name, "p1");
      EXPECT_EQ(cond.observed_generation, 7) << c.name;
    }
    auto lines = logs.Take();
    if (std::string_view(c.log).empty()) {
      EXPECT_TRUE(lines.empty()) << c.name;
    } else {
      ASSERT_FALSE(lines.empty()) << c.name;
      // Only the last line is compared, so an earlier warning from the same operation does not
      // fail the case.
      EXPECT_NE(lines.back().find(c.log), std::string::npos) << c.name << "\n" << lines.back();
      EXPECT_NE(lines.back().find("caller="), std::string::npos) << lines.back();
      // Loc::current() is a default argument, evaluated where the lambda makes the call, so the
      // logged caller must be this file rather than the manager's source.
      EXPECT_NE(lines.back().find("pkg/observe/status_test.cpp:"), std::string::npos)
          << lines.back();
    }
  }
}

TEST(ConditionManager, NegativePolarityWarningsAndMissingCondition) {
  LogCapture logs;
  Fixture f;
  auto sm = Status(f.probe);
  sm.RegisterConditions({{"Broken", "", "", true}});
  sm.Condition("Broken").Progress(f.ctx, "R", "m");
  auto lines = logs.Take();
  // Two lines at least: the polarity warning, which comes first, and then the report of the
  // progress itself.
  ASSERT_GE(lines.size(), 2u);
  EXPECT_NE(lines[0].find("Progress called on negative polarity condition Broken - this is "
                          "unlikely to be correct"),
            std::string::npos);
  // An unregistered type still yields a usable manager, but with a null condition; Success on it
  // logs one error and records no event.
  ConditionManager none = sm.Condition("Nope");
  EXPECT_EQ(none.Get(), nullptr);
  none.Success(f.ctx, "R", "m");
  lines = logs.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("level=error msg=\"ERROR: Attempted to manage condition which was not "
                          "registered for the resource"),
            std::string::npos);
  NoopObserver noop;
  // The overrides in NoopObserver declare no default arguments, so setters and location can be
  // left out only when calling through the base type.
  CondObserver& observer = noop;
  observer.Success(f.ctx, "R", "m");
  EXPECT_EQ(f.recorder->Events().size(), 1u);  // only the Progress above
}

TEST(StatusManager, RegisterConditions) {
  Fixture f;
  auto sm = Status(f.probe, {WithClock(f.clock)});
  EXPECT_FALSE(sm.RegisterConditions({}));
  ConditionRegistrations regs = {{"CloudAccountAvailable", "Cloud account available", "", false},
                                 {"Ready", "", "", false}};
  EXPECT_TRUE(sm.RegisterConditions(regs));
  // Refers to the vector itself, so it remains valid when registration makes the vector grow.
  auto& conds = f.probe.status.common.conditions;
  ASSERT_EQ(conds.size(), 2u);
  EXPECT_EQ(conds[1].name, "Ready");
  EXPECT_EQ(conds[1].status, "Unknown");
  EXPECT_EQ(conds[1].reason, "NotDetermined");
  EXPECT_FALSE(conds[1].last_transition_time.IsZero());
  // Registering the same list again changes nothing, hence false.
  EXPECT_FALSE(sm.RegisterConditions(regs));
  conds[0].status = "True";
  conds.push_back({});
  conds.back().type = "Extra";
  regs[1].negative_polarity = true;
  regs.push_back({"Network", "Network available", "False", false});
  EXPECT_TRUE(sm.RegisterConditions(regs));
  // Two original conditions, "Extra" and the new "Network" make four; "Ready" was updated in
  // place, not added twice.
  ASSERT_EQ(conds.size(), 4u);
  EXPECT_EQ(conds[0].status, "True");  // existing status untouched
  EXPECT_TRUE(conds[1].negative_polarity);
  EXPECT_EQ(conds[2].type, "Extra");  // unregistered ones stay
  EXPECT_EQ(conds[3].status, "False");
}

TEST(StatusManager, ReconciliationStarted) {
  LogCapture logs;
  ConditionRegistrations regs = {{"Ready", "Network healthy", "", false}};
  {
    Fixture f;
    auto sm = Status(f.probe);
    EXPECT_TRUE(sm.ReconciliationStarted(f.ctx, regs, "starting"));
    EXPECT_EQ(f.probe.status.common.status, "Pending");
    EXPECT_EQ(f.probe.status.common.message, "starting");
    auto& ready = f.probe.status.common.conditions.at(0);
    EXPECT_EQ(ready.status, "False");
    EXPECT_EQ(ready.reason, "InProgress");
    auto events = f.recorder->Events();
    // The order matters: the object is marked pending before "Ready" is reset, and each step
    // records one event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].reason, "Pending");
    EXPECT_EQ(events[1].reason, "ReadyInProgress");
    ASSERT_TRUE(sm.ReconcileTimer().has_value());
    // The manager got no clock option, so the timer must be reading the context's clock: 1500 ms
    // forward is observed as exactly 1.5 seconds.
    f.clock.Advance(std::chrono::milliseconds(1500));
    EXPECT_DOUBLE_EQ(sm.ReconcileTimer()->ObserveDuration(), 1.5);
    Metric* m = ReconcileMetrics().Find(kReconcileTime);
    ASSERT_NE(m, nullptr);
    Labels l{{"controller", "tq"}, {"namespace", "ws-dev"}, {"name", "p1"}};
    // The reconcile metrics outlive a single test, so the count is checked as a minimum, not an
    // exact number.
    EXPECT_GE(m->Count(l), 1u);
  }
  {
    Fixture f;
    f.probe.status.common.status = "Success";
    f.probe.status.common.detail = "old";
    auto sm = Status(f.probe, {WithoutMetrics()});
    sm.RegisterConditions(regs);
    auto& ready = f.probe.status.common.conditions.at(0);
    ready.status = "True";
    f.probe.metadata.annotations["corvane.io/paused"] = "maintenance";
    // Going back to Pending from an earlier status gives false and no event here, whereas the
    // fresh object above gave true and a Pending event. The old detail is cleared all the same.
    EXPECT_FALSE(sm.ReconciliationStarted(f.ctx, regs, "again"));
    EXPECT_EQ(f.probe.status.common.status, "Pending");
    EXPECT_EQ(f.probe.status.common.detail, "");
    EXPECT_EQ(ready.status, "True");  // paused: Ready left alone
    EXPECT_TRUE(f.recorder->Events().empty());
    EXPECT_FALSE(sm.ReconcileTimer().has_value());
    f.probe.metadata.annotations["corvane.io/paused"] = "";
    sm.ReconciliationStarted(f.ctx, regs, "again");
    EXPECT_EQ(ready.status, "False");  // empty annotation does not pause
  }
}

TEST(Metrics, RegistryRules) {
  Registry r;
  auto c = r.Register("c", "help", MetricType::kCounter, {"a"});
  ASSERT_TRUE(c.ok());
  // A name can be registered once only, even with different labels.
  EXPECT_FALSE(r.Register("c", "again", MetricType::kCounter, {}).ok());
  EXPECT_TRUE((*c)->Inc({{"a", "1"}}).ok());
  EXPECT_TRUE((*c)->Add({{"a", "1"}}, 2).ok());
  // Label names must be those given at registration; "b" was not.
  EXPECT_FALSE((*c)->Inc({{"b", "1"}}).ok());
  EXPECT_FALSE((*c)->Add({{"a", "1"}}, -1).ok());
  // 1 from Inc plus 2 from Add; the two refused calls left the sum alone.
  EXPECT_EQ((*c)->Sum({{"a", "1"}}), 3);
  EXPECT_EQ(ReconcileMetrics().Find(kReconcileTotal)->Help(),
            "A summary of the total controller reconciles");
  EXPECT_EQ(ReconcileMetrics().Find(kReconcileErrorsTotal)->LabelNames().back(), "type");
  EXPECT_EQ(ReconcileMetrics().Find(kReconcileInterval)->Type(), MetricType::kSummary);
}

}  // namespace
}  // namespace tq::observe
