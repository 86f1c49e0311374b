#include "lib/base/retry.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"
#include "lib/base/gofmt.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

TEST(BackoffPolicyTest, GrowsAndStaysWithinItsBounds) {
  struct Case {
    BackoffPolicy policy;
    std::vector<Duration> want;  // Delay(0), Delay(1), ...
  } cases[] = {
      {{.interval = 2s}, {2s, 3s, 4s, 4s}},
      {{}, {100ms, 150ms, 225ms}},
      {{.interval = 30ms, .max = 100ms, .factor = 2}, {30ms, 60ms, 100ms}},
      {BackoffPolicy::Constant(3s), {3s, 3s, 3s}},
  };
  for (const Case& c : cases) {
    for (size_t n = 0; n < c.want.size(); ++n) {
      EXPECT_EQ(c.policy.Delay(static_cast<int>(n)), c.want[n]) << n;
    }
  }
  EXPECT_EQ(BackoffPolicy{}.Delay(1000), 10s);

  BackoffPolicy full{.interval = 1s, .jitter = Jitter::kFull};
  BackoffPolicy upward{.interval = 1s, .max = 1min, .factor = 2, .jitter = Jitter::kUpward};
  for (int n = 0; n < 8; ++n) {
    Duration grown = 1s * (1 << n);
    EXPECT_GE(full.Delay(n), 1s);
    EXPECT_LE(full.Delay(n), 2s);
    EXPECT_GE(upward.Delay(n), std::min<Duration>(grown, 1min));
    EXPECT_LE(upward.Delay(n), std::min<Duration>(2 * grown, 1min));
  }
}

class RetryWithPolicyTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  Context ctx_ = WithClock(Background(), clock_);
  int calls_ = 0;

  std::function<Result<void>(int)> FailWith(const char* text, int succeed_on = -1) {
    return [this, text, succeed_on](int attempt) -> Result<void> {
      ++calls_;
      EXPECT_EQ(attempt, calls_ - 1);
      if (attempt == succeed_on) return Ok();
      return Errorf("{} {}", text, attempt);
    };
  }
};

TEST_F(RetryWithPolicyTest, EndsOnSuccessPermanentErrorOrSpentBudget) {
  auto denied = [](const Error& e) { return e.Text().starts_with("denied"); };
  struct Case {
    const char* name;
    RetryPolicy policy;
    const char* text;
    int succeed_on;
    std::string want;  // empty: success
    int calls;
    std::vector<Duration> sleeps;
  } cases[] = {
      {"success after failures", {.backoff = {.interval = 1s}}, "busy", 2, "", 3, {1s, 1500ms}},
      {"attempts spent",
       {.attempts = 3, .backoff = {.interval = 1s}},
       "busy",
       -1,
       "busy 2",
       3,
       {1s, 1500ms}},
      {"permanent error", {.attempts = 5, .permanent = denied}, "denied", -1, "denied 0", 1, {}},
      {"time budget",
       {.budget = 10s, .backoff = BackoffPolicy::Constant(4s)},
       "busy",
       -1,
       "busy 3",
       4,
       {4s, 4s, 4s}},
      {"delay by error",
       {.attempts = 3, .delay = [](const Error&, int failed) { return failed * 1s + 1s; }},
       "busy",
       -1,
       "busy 2",
       3,
       {1s, 2s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    calls_ = 0;
    auto r = RetryWithPolicy(WithClock(Background(), clock), clock, c.policy,
                             FailWith(c.text, c.succeed_on));
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.want);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
  }
}

TEST_F(RetryWithPolicyTest, HooksSeeEachWaitAndAnEndedContext) {
  std::vector<std::string> seen;
  RetryHooks hooks{.before_wait = [&](const Error& e, int failed, Duration d) {
    seen.push_back(fmt::format("{} {} {}", e.Text(), failed, FormatDuration(d)));
  }};
  EXPECT_FALSE(RetryWithPolicy(ctx_, clock_, {.attempts = 3, .backoff = {.interval = 2s}},
                               FailWith("busy"), hooks)
                   .ok());
  EXPECT_EQ(seen, (std::vector<std::string>{"busy 0 1 2s", "busy 1 2 3s"}));

  // The end of the context during a wait ends the retry at once, with the
  // wait's error unless a hook names another.
  Context c = WithCancel(ctx_);
  clock_.OnSleep([&](Duration) { c.Cancel(); });
  calls_ = 0;
  auto r = RetryWithPolicy(c, clock_, {}, FailWith("busy"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(calls_, 1);
  EXPECT_NE(r.error().Text(), "busy 0");
  calls_ = 0;
  r = RetryWithPolicy(c, clock_, {}, FailWith("busy"), {.wait_cut = [](const Error&, int failed) {
                        return Errorf("stopped after {}", failed);
                      }});
  EXPECT_EQ(r.error().Text(), "stopped after 1");
}

}  // namespace
}  // namespace tq
