/*
 * Tests context-based logging, the event recorder, the instance identifier and the runners for
 * reconcile steps. Log tests redirect the process-wide base logger into a list of lines and
 * compare whole lines, so field order and quoting count too. Runner tests feed in scripted results
 * and check which steps ran and what came out. A fake clock stands in where steps ask for delays,
 * so the tests measure waiting without spending time on it.
 */
#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "pkg/common/ensure.h"
#include "pkg/common/errors.h"
#include "pkg/common/log.h"
#include "pkg/utils/retry/retry.h"

namespace tq::common {
namespace {

using namespace std::chrono_literals;

// Captures the base logger's lines for one test.
class CapturedLog {
 public:
  CapturedLog() {
    // Without a clock the lines carry no timestamp, so they can be compared exactly.
    BaseLogOutput()->SetClock(nullptr);
    BaseLogOutput()->SetWriter([this](std::string_view l) { lines.emplace_back(l); });
  }
  ~CapturedLog() {
    // The writer holds a pointer to this object and must be removed before lines is destroyed, or
    // later log calls would write into a dead vector. The clock is put back for the tests that
    // follow.
    BaseLogOutput()->SetWriter(nullptr);
    BaseLogOutput()->SetClock(&RealClock());
  }
  std::vector<std::string> lines;
};

// The field order is fixed by the logger and not by the order of adding: user is added first and
// printed last, controller the other way round.
TEST(LogTest, ContextFieldsInOrder) {
  CapturedLog cap;
  Context ctx = WithUser(Background(), "alice");
  ctx = WithResource(ctx, {"ws-dev", "web"});
  ctx = WithAPICall(ctx, {"/api/v1alpha1/clusters", "GET"});
  ctx = WithHandler(ctx, "h");
  ctx = WithController(ctx, "cluster");
  Log(ctx).Info("hello");
  // A null context and an empty one both log without fields.
  Log(nullptr).Info("bare");
  Log(Background()).Info("empty");
  EXPECT_EQ(cap.lines, (std::vector<std::string>{
                           "level=info msg=hello controller=cluster handler=h "
                           "resource=ws-dev/web api=GET:/api/v1alpha1/clusters user=alice",
                           "level=info msg=bare",
                           "level=info msg=empty",
                       }));
}

TEST(LogTest, ValueOfAnotherTypeIsIgnored) {
  CapturedLog cap;
  // Both slots receive a value of a type they do not expect. These are dropped without an error,
  // and the ordinary field a=1 is still printed.
  Context ctx = WithLogValue<LogContext::kController>(Background(), 7);
  ctx = WithLogValue<LogContext::kResource>(ctx, std::string("ns/name"));
  Log(ctx).WithField("a", 1).Info("x");
  EXPECT_EQ(cap.lines, (std::vector<std::string>{"level=info msg=x a=1"}));
}

TEST(RecorderTest, CarriedOrDiscardingWithWarning) {
  CapturedLog cap;
  auto fake = std::make_shared<FakeRecorder>();
  Context ctx = WithRecorder(WithController(Background(), "c"), fake);
  Recorder(ctx)->Event({"v1", "Pod", "ns", "p"}, kEventTypeNormal, "Created", "made");
  ASSERT_EQ(fake->Events().size(), 1u);
  EXPECT_EQ(fake->Events()[0].reason, "Created");
  // A recorder carried by the context is used without a warning.
  EXPECT_TRUE(cap.lines.empty());

  // Without a recorder the result is still usable, so callers need no null check. The event is
  // dropped, and a single warning with the context's controller field is logged.
  auto discard = Recorder(WithController(Background(), "c"));
  ASSERT_NE(discard, nullptr);
  discard->Event({}, kEventTypeWarning, "r", "m");
  EXPECT_EQ(cap.lines, (std::vector<std::string>{
                           "level=warning msg=\"Event Recorder requested from context when no "
                           "event recorder has been registered - no events will be logged\" "
                           "controller=c"}));
}

TEST(InstanceIdentifierTest, EmptyUntilSet) {
  EXPECT_EQ(InstanceIdentifier(), "");
  SetInstanceIdentifier("abc123");
  EXPECT_EQ(InstanceIdentifier(), "abc123");
  // The identifier is shared by the whole process, so it is emptied again for other tests.
  SetInstanceIdentifier("");
}

// Plays back prepared results and notes which steps ran. The steps point back to this object, so
// it must outlive them and stay in place.
struct Script {
  std::vector<Result<ReconcileResult>> answers;
  std::vector<int> called;
  std::vector<EnsureFunc> Steps() {
    std::vector<EnsureFunc> steps;
    for (size_t i = 0; i < answers.size(); ++i) {
      // The index is captured by value because the loop variable changes and is gone when the
      // steps run.
      steps.push_back([this, i](const Context&) {
        called.push_back(static_cast<int>(i));
        return answers[i];
      });
    }
    return steps;
  }
};

// The called column shows the rule: a conflict asks for a requeue but lets later steps run, while
// an ignored resource, another error, or a result asking for a requeue or delay ends the run. Of
// these, just the other error is returned as an error.
TEST(EnsureRunnerTest, Run) {
  ReconcileResult done;
  ReconcileResult later{.RequeueAfter = 30s};
  struct Case {
    const char* name;
    std::vector<Result<ReconcileResult>> answers;
    std::vector<int> called;
    ReconcileResult want;
    const char* error;
  } cases[] = {
      {"no steps", {}, {}, {}, nullptr},
      {"all done", {done, done}, {0, 1}, {}, nullptr},
      {"conflict requeues",
       {done, Error(ErrConflict).Wrap("update"), done},
       {0, 1},
       {.Requeue = true},
       nullptr},
      {"ignored stops cleanly", {Error(ErrResourceIgnored), done}, {0}, {}, nullptr},
      {"error stops", {Error("boom"), done}, {0}, {}, "boom"},
      {"delay stops", {later, done}, {0}, later, nullptr},
      {"requeue stops", {ReconcileResult{.Requeue = true}, done}, {0}, {.Requeue = true}, nullptr},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script s{c.answers, {}};
    auto r = EnsureRunner().Run(Background(), s.Steps());
    EXPECT_EQ(s.called, c.called);
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().Text(), c.error);
    } else {
      ASSERT_TRUE(r.ok()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(EnsureWithRetryTest, RepeatsUntilDone) {
  FakeClock clock;
  Context ctx = WithClock(Background(), clock);
  TimePoint start = clock.Now();
  int n = 0;
  auto step = [&](const Context&) -> Result<ReconcileResult> {
    ++n;
    // The first result repeats without a delay and the next two wait 1s each, so the fourth call
    // finishes after 2s in all.
    if (n == 1) return ReconcileResult{.Requeue = true};
    if (n <= 3) return ReconcileResult{.RequeueAfter = 1s};
    return ReconcileResult{};
  };
  EXPECT_TRUE(EnsureWithRetry(ctx, step).ok());
  EXPECT_EQ(n, 4);
  EXPECT_EQ(clock.Now() - start, 2s);

  // An ignored resource counts as success, whereas the plain error below is returned as it is.
  EXPECT_TRUE(EnsureWithRetry(ctx, [](const Context&) -> Result<ReconcileResult> {
                return Error(ErrResourceIgnored);
              }).ok());
  EXPECT_EQ(
      EnsureWithRetry(ctx, [](const Context&) -> Result<ReconcileResult> { return Error("bad"); })
          .error()
          .Text(),
      "bad");
}

TEST(EnsureWithRetryTest, InterruptedCallerDoesNotHang) {
  FakeClock clock;
  Context ctx = WithCancel(WithClock(Background(), clock));
  // The step asks to wait a minute on every call, so the loop can end just by cancellation, which
  // is set off here by the sleep itself.
  clock.OnSleep([&](Duration) { ctx.Cancel(); });
  auto r = EnsureWithRetry(ctx, [](const Context&) -> Result<ReconcileResult> {
    return ReconcileResult{.RequeueAfter = 1min};
  });
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), utils::retry::ErrCancelled));
}

}  // namespace
}  // namespace tq::common
