/*
 * Drives the four retry helpers on a fake clock, so that waits of many minutes take no real time.
 * The fixture ties the clock to the context given to the helpers, and its steps count their calls
 * in calls_. The clock's record of sleeps grows through a whole test, so later checks include
 * earlier sleeps.
 */
#include "pkg/utils/retry/retry.h"

#include <gtest/gtest.h>

#include "lib/base/clock.h"

namespace tq::utils::retry {
namespace {

using namespace std::chrono_literals;

class RetryTest : public ::testing::Test {
 protected:
  FakeClock clock_;
  // Built from clock_, so it must stay declared after it: members are initialised in order of
  // declaration.
  Context ctx_ = WithClock(Background(), clock_);
  int calls_ = 0;

  Step Never() {
    return [this]() -> Result<bool> {
      ++calls_;
      return false;
    };
  }
  // Counts on the shared calls_, so a test that has already made calls must set it back to 0 or
  // the step is done too early.
  Step DoneOn(int n) {
    return [this, n]() -> Result<bool> { return ++calls_ >= n; };
  }
};

TEST_F(RetryTest, RetryUsesUpAttempts) {
  auto r = Retry(ctx_, {.attempts = 3, .interval = 1s}, Never());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsTop(r.error(), ErrReachedMaxAttempts));
  EXPECT_EQ(calls_, 3);
  // 1s × 1.5^n gives 1s, 1.5s and 2.25s, the last cut to twice the interval. Three sleeps for
  // three attempts: the last failure is followed by a wait too.
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Duration>{1s, 1500ms, 2s}));
}

TEST_F(RetryTest, RetryStopsOnDoneOrError) {
  EXPECT_TRUE(Retry(ctx_, {.interval = 1s, .jitter = true}, DoneOn(4)).ok());
  EXPECT_EQ(calls_, 4);
  // Jitter makes the lengths random, so just their number is checked: four calls have three gaps.
  EXPECT_EQ(clock_.Sleeps().size(), 3u);

  auto r = Retry(ctx_, {.attempts = 5, .interval = 1s},
                 []() -> Result<bool> { return Error("denied"); });
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "denied");
  EXPECT_EQ(clock_.Sleeps().size(), 3u);  // no sleep after the error
}

TEST_F(RetryTest, RetryOnEndedContextDoesNotCall) {
  Context c = WithCancel(ctx_);
  c.Cancel();
  auto r = Retry(c, {.attempts = 3, .interval = 1s}, Never());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsTop(r.error(), ErrCancelled));
  EXPECT_EQ(r.error().Text(), "operation has been cancelled");
  EXPECT_EQ(calls_, 0);
}

TEST_F(RetryTest, RetryWithTimeoutShorterThanInterval) {
  TimePoint start = clock_.Now();
  auto r = RetryWithTimeout(ctx_, 5s, 1min, Never());
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(IsTop(r.error(), ErrCancelled));
  EXPECT_EQ(calls_, 1);
  EXPECT_EQ(clock_.Now() - start, 5s);  // the sleep ended with the limit
}

TEST_F(RetryTest, RetryWithTimeoutRunsLongWaits) {
  // Twenty minutes of polling on the fake clock.
  auto r = RetryWithTimeout(ctx_, 20min, 10s, Never());
  EXPECT_TRUE(IsTop(r.error(), ErrCancelled));
  // Each delay lies between 10s and 20s, so 1200s hold at least 60 calls and at most 120, plus the
  // one at time zero.
  EXPECT_GE(calls_, 20 * 60 / 20);
  EXPECT_LE(calls_, 20 * 60 / 10 + 1);
}

TEST_F(RetryTest, RetryErrors) {
  int n = 0;
  auto fails = [&]() -> Result<void> { return Errorf("failure {}", ++n); };
  auto r = RetryErrors(ctx_, 2, 3s, fails);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text(), "failure 2");
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Duration>{3s, 3s}));

  n = 0;
  auto second = [&]() -> Result<void> {
    if (++n < 2) return Error("not yet");
    return Ok();
  };
  EXPECT_TRUE(RetryErrors(ctx_, 0, 3s, second).ok());

  Context c = WithCancel(ctx_);
  // Cancelling from inside the first sleep shows that the ended context takes precedence over the
  // call's own last error.
  clock_.OnSleep([&](Duration) { c.Cancel(); });
  r = RetryErrors(c, 5, 1s, fails);
  EXPECT_TRUE(IsTop(r.error(), ErrCancelled));

  // With a negative count the result is the attempt-limit error, not a failure of the call.
  EXPECT_TRUE(IsTop(RetryErrors(ctx_, -1, 1s, fails).error(), ErrReachedMaxAttempts));
}

TEST_F(RetryTest, WaitUntilCompleteChecksArguments) {
  struct Case {
    Duration timeout, interval;
    const char* want;
  } cases[] = {
      {0s, 0s, "timeout must be positive"},
      {-1s, 1s, "timeout must be positive"},
      {1s, 0s, "invalid interval"},
  };
  for (const Case& c : cases) {
    auto r = WaitUntilComplete(ctx_, c.timeout, c.interval, Never());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().Text(), c.want);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(RetryTest, WaitUntilComplete) {
  EXPECT_TRUE(WaitUntilComplete(ctx_, 1min, 10s, DoneOn(3)).ok());
  EXPECT_EQ(clock_.Sleeps(), (std::vector<Duration>{10s, 10s}));

  calls_ = 0;
  TimePoint start = clock_.Now();
  auto r = WaitUntilComplete(ctx_, 25s, 10s, Never());
  EXPECT_TRUE(IsTop(r.error(), ErrCancelled));
  // Polls fall at 0s, 10s and 20s; the limit of 25s passes during the third sleep.
  EXPECT_EQ(calls_, 3);
  // The sleep running when the limit passed ran to its end.
  EXPECT_EQ(clock_.Now() - start, 30s);

  auto err = WaitUntilComplete(ctx_, 1min, 1s, []() -> Result<bool> { return Error("gone"); });
  EXPECT_EQ(err.error().Text(), "gone");

  // The caller's context ending during a sleep ends the wait at once.
  Context c = WithCancel(ctx_);
  clock_.OnSleep([&](Duration) { c.Cancel(); });
  calls_ = 0;
  r = WaitUntilComplete(c, 1h, 1s, Never());
  EXPECT_TRUE(IsTop(r.error(), ErrCancelled));
  EXPECT_EQ(calls_, 1);
}

}  // namespace
}  // namespace tq::utils::retry
