/*
 * Checks the back-off arithmetic and the retry and poll loops against a fake clock, whose sleeps
 * move its own time on, so that waits can be compared exactly. Table cases give a policy, the
 * expected final error, the number of calls and the list of sleeps. The callbacks count their
 * calls in a variable outside them and check the attempt number against it, so that counter must
 * go back to zero before each new run.
 */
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
  // The exponent stops at 64, and 100 ms times 1.5 to the 64th is still far above the default cap
  // of 10 s.
  EXPECT_EQ(BackoffPolicy{}.Delay(1000), 10s);

  BackoffPolicy full{.interval = 1s, .jitter = Jitter::kFull};
  BackoffPolicy upward{.interval = 1s, .max = 1min, .factor = 2, .jitter = Jitter::kUpward};
  for (int n = 0; n < 8; ++n) {
    // Doubles like the `upward` policy: at n = 5 it is 32 s, so the jittered wait lies between 32
    // s and the 1 min cap, and from n = 6 on it is the cap itself. `full` has no `max`, so it
    // stays within twice its interval.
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

  // Returns a callback that fails with the text and the attempt number, such as "busy 0". The
  // default of -1 matches no attempt, so it then fails every time. It keeps the pointer `text`,
  // not a copy, and `this`, so both must outlive the retry.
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
  // In the "time budget" case the attempts come at 0, 4, 8 and 12 s. At 8 s there are 2 s left,
  // but without `within_budget` the wait still runs its full 4 s, and the attempt at 12 s finds
  // the budget overspent. In "delay by error" the function gets the attempt number from 0, which
  // gives 1 s and then 2 s.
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
    // A new clock for each case, so that its list of sleeps starts empty.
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
  // The error text carries the attempt number from 0, while the hook's count of failures starts at
  // 1. Three attempts give two waits, since the last failure returns before the hook.
  EXPECT_EQ(seen, (std::vector<std::string>{"busy 0 1 2s", "busy 1 2 3s"}));

  // The end of the context during a wait ends the retry at once, with the
  // wait's error unless a hook names another.
  Context c = WithCancel(ctx_);
  // Cancels from inside the sleep, so the context is still live when the first attempt runs. The
  // callback refers to `c` and stays set for the second run below.
  clock_.OnSleep([&](Duration) { c.Cancel(); });
  calls_ = 0;
  auto r = RetryWithPolicy(c, clock_, {}, FailWith("busy"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(calls_, 1);
  EXPECT_NE(r.error().Text(), "busy 0");
  calls_ = 0;
  // `c` is already canceled here, yet one attempt is still made: the loop looks at the context
  // only through the clock's sleep, which comes after the first failure.
  r = RetryWithPolicy(c, clock_, {}, FailWith("busy"), {.wait_cut = [](const Error&, int failed) {
                        return Errorf("stopped after {}", failed);
                      }});
  EXPECT_EQ(r.error().Text(), "stopped after 1");
}

TEST_F(RetryWithPolicyTest, NamedShapesCountAttemptsAndHonourTheirLimits) {
  // The "time limit" case has the same 10 s and 4 s as the budget case in the test above, but its
  // attempts come at 0, 4, 8 and 10 s, because TimeLimit sets `within_budget` and the third wait
  // is cut to the 2 s left.
  struct Case {
    const char* name;
    RetryPolicy policy;
    int succeed_on;
    std::string want;  // empty: success
    int calls;
    std::vector<Duration> sleeps;
  } cases[] = {
      {"attempts", RetryPolicy::Attempts(3, {.interval = 1s}), -1, "busy 2", 3, {1s, 1500ms}},
      {"attempts, success", RetryPolicy::Attempts(3, {.interval = 1s}), 1, "", 2, {1s}},
      {"no attempts is one", RetryPolicy::Attempts(0), -1, "busy 0", 1, {}},
      // The last wait is cut to end at the limit, where the last attempt comes.
      {"time limit",
       RetryPolicy::TimeLimit(10s, BackoffPolicy::Constant(4s)),
       -1,
       "busy 3",
       4,
       {4s, 4s, 2s}},
      {"time limit spent", RetryPolicy::TimeLimit(0s, {.interval = 1s}), -1, "busy 0", 1, {}},
      // A poll stops at the first error.
      {"poll", RetryPolicy::Poll(3s), -1, "busy 0", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    calls_ = 0;
    auto r = RetryWithPolicy(WithClock(Background(), clock), clock, c.policy,
                             FailWith("busy", c.succeed_on));
    EXPECT_EQ(r.ok() ? "" : r.error().Text(), c.want);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
  }
}

TEST_F(RetryWithPolicyTest, PollChecksUntilDoneAndKeepsTheLastError) {
  // Done on the fourth check, one interval apart.
  int checks = 0;
  auto done_on = [&](int n) {
    // `n` is captured by value because it is gone once `done_on` returns; `checks` is shared with
    // the test, which resets it between runs.
    return [&checks, n](int attempt) -> Result<bool> {
      EXPECT_EQ(attempt, checks);
      return ++checks >= n;
    };
  };
  const Error timed_out("timed out");
  EXPECT_TRUE(PollWithPolicy(ctx_, clock_, RetryPolicy::Poll(5s), timed_out, done_on(4)).ok());
  EXPECT_EQ(checks, 4);
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Duration>{5s, 5s, 5s}));

  // Within a limit the last check comes when it ends, and not done is the
  // error; a limit already spent allows one check.
  struct Case {
    // With 12 s the checks come at 0, 5, 10 and 12 s. With 10 s the third check falls exactly on
    // the limit, nothing is left, and no further wait follows.
    Duration limit;
    int checks;
    std::vector<Duration> sleeps;
  } limits[] = {{12s, 4, {5s, 5s, 2s}}, {10s, 3, {5s, 5s}}, {0s, 1, {}}};
  for (const Case& c : limits) {
    FakeClock clock;
    checks = 0;
    TimePoint start = clock.Now();
    auto r = PollWithPolicy(WithClock(Background(), clock), clock, RetryPolicy::Poll(5s, c.limit),
                            timed_out, done_on(100));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), "timed out");
    EXPECT_EQ(checks, c.checks);
    EXPECT_EQ(clock.Sleeps(), c.sleeps);
    // The checks take no time on the fake clock, so the time passed is the sum of the sleeps.
    EXPECT_EQ(clock.Now() - start, c.limit);
  }

  // An error from a check ends a poll at once; with the errors retried, the
  // last one is kept when the attempts run out.
  auto failing = [&](int attempt) -> Result<bool> {
    // Odd attempts are not done and even ones fail, so the number of attempts decides which kind
    // of error comes last: attempt 2 of three gives "down 2", attempt 1 of two gives "timed out".
    if (attempt % 2 == 1) return false;
    return Errorf("down {}", attempt);
  };
  auto r = PollWithPolicy(ctx_, clock_, RetryPolicy::Poll(1s, 1h), timed_out, failing);
  EXPECT_EQ(r.error().Text(), "down 0");
  RetryPolicy retried = RetryPolicy::Attempts(3, BackoffPolicy::Constant(1s));
  r = PollWithPolicy(ctx_, clock_, retried, timed_out, failing);
  EXPECT_EQ(r.error().Text(), "down 2");
  retried.attempts = 2;
  r = PollWithPolicy(ctx_, clock_, retried, timed_out, failing);
  EXPECT_EQ(r.error().Text(), "timed out");
  // Not done is never permanent, even where every error is.
  retried.permanent = [](const Error&) { return true; };
  checks = 0;
  EXPECT_TRUE(PollWithPolicy(ctx_, clock_, retried, timed_out, done_on(2)).ok());
}

TEST_F(RetryWithPolicyTest, PollEndsWithTheContext) {
  const Error timed_out("timed out");
  int checks = 0;
  auto never = [&](int) -> Result<bool> {
    ++checks;
    return false;
  };
  Context c = WithCancel(ctx_);
  clock_.OnSleep([&](Duration) { c.Cancel(); });
  auto r = PollWithPolicy(c, clock_, RetryPolicy::Poll(1s, 1h), timed_out, never);
  ASSERT_FALSE(r.ok());
  // The wait's own error comes back, not `timed_out`, which is kept for a poll that runs out of
  // attempts or budget.
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  EXPECT_EQ(checks, 1);

  // A deadline of the context cuts the wait running when it passes.
  FakeClock clock;
  // Checks run at 0 and 5 s. The third would be due at 10 s, but the deadline at 7 s cuts that
  // wait after two failures.
  Context limited = WithTimeout(WithClock(Background(), clock), 7s);
  checks = 0;
  TimePoint start = clock.Now();
  r = PollWithPolicy(
      limited, clock, RetryPolicy::Poll(5s), timed_out, never,
      {.wait_cut = [](const Error&, int failed) { return Errorf("cut after {}", failed); }});
  EXPECT_EQ(r.error().Text(), "cut after 2");
  EXPECT_EQ(checks, 2);
  EXPECT_EQ(clock.Now() - start, 7s);

  // A wait of zero is skipped, so an ended context goes unnoticed, unless
  // the policy keeps zero waits.
  Context ended = WithCancel(ctx_);
  ended.Cancel();
  RetryPolicy zero = RetryPolicy::Poll(0s);
  // Needed to end the loop: with no wait, no budget and a check that is never done, nothing else
  // would stop it.
  zero.attempts = 3;
  checks = 0;
  EXPECT_EQ(PollWithPolicy(ended, clock, zero, timed_out, never).error().Text(), "timed out");
  EXPECT_EQ(checks, 3);
  // The zero wait now reaches the clock, which reports the canceled context right after the first
  // check.
  zero.keep_zero_waits = true;
  checks = 0;
  r = PollWithPolicy(ended, clock, zero, timed_out, never);
  EXPECT_TRUE(Is(r.error(), ErrCanceled)) << r.error().Text();
  EXPECT_EQ(checks, 1);
}

TEST(BackoffPolicyTest, FullJitterStartsAtTheInterval) {
  BackoffPolicy jitter{.interval = 1s, .jitter = Jitter::kFull};
  // Before any growth the grown wait equals the interval, so the random range is empty and the
  // result is exact.
  EXPECT_EQ(jitter.Delay(0), 1s);
  for (int n = 1; n < 10; ++n) {
    Duration d = jitter.Delay(n);
    EXPECT_GE(d, 1s);
    // After one failure the grown wait is 1.5 s; after two it would be 2.25 s, so the default cap
    // of twice the interval takes over.
    EXPECT_LE(d, n == 1 ? Duration(1500ms) : Duration(2s));
  }
  EXPECT_EQ((BackoffPolicy{.interval = 2s}.Delay(100000)), 4s);
}

}  // namespace
}  // namespace tq
