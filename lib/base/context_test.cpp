/*
 * Checks how contexts end, inherit deadlines and carry values, and how both clocks sleep under
 * them. The deadline arithmetic runs on a fake clock, where a wait of minutes costs nothing and
 * the resulting time can be compared exactly. Two tests use the real clock, because waking a
 * blocked thread can only be seen with a real wait.
 */
#include "lib/base/context.h"

#include <gtest/gtest.h>

#include <thread>

#include "lib/base/clock.h"

namespace tq {
namespace {

using namespace std::chrono_literals;

struct UserKey {};
struct OtherKey {};

TEST(ContextTest, BackgroundNeverEnds) {
  Context ctx;
  EXPECT_TRUE(ctx.Err().ok());
  EXPECT_FALSE(ctx.Cause().has_value());
  ctx.Cancel();  // not cancellable
  EXPECT_FALSE(ctx.IsDone());
}

TEST(ContextTest, CancelPropagatesToChildrenNotParents) {
  Context parent = WithCancel(Background());
  Context child = WithCancel(parent);
  // The cancellable context in the middle is a temporary; the value context shares its node, so
  // the cancel of child still arrives here.
  Context grandchild = WithValue<UserKey>(WithCancel(child), std::string("u"));
  child.Cancel(Error("user pressed ctrl-c"));
  EXPECT_FALSE(parent.IsDone());
  ASSERT_TRUE(grandchild.IsDone());
  EXPECT_TRUE(Is(grandchild.Err().error(), ErrCanceled));
  EXPECT_EQ(grandchild.Cause()->Text(), "user pressed ctrl-c");
  // A child of an ended context starts ended.
  EXPECT_TRUE(WithCancel(child).IsDone());
  // The first end wins.
  child.Cancel(Error("later"));
  EXPECT_EQ(child.Cause()->Text(), "user pressed ctrl-c");
}

TEST(ContextTest, DeadlineOnFakeClock) {
  FakeClock clock;
  Context base = WithClock(Background(), clock);
  Context ctx = WithTimeout(base, 10min);
  Context tighter = WithTimeout(ctx, 1h);  // keeps the parent's earlier deadline
  EXPECT_EQ(*tighter.Deadline(), *ctx.Deadline());
  clock.Advance(9min);
  EXPECT_FALSE(ctx.IsDone());
  // Time now equals the deadline exactly, and that counts as passed. Asking tighter is enough,
  // since it carries the same deadline itself.
  clock.Advance(1min);
  ASSERT_TRUE(tighter.IsDone());
  EXPECT_TRUE(Is(tighter.Err().error(), ErrDeadlineExceeded));
  EXPECT_FALSE(base.IsDone());
}

TEST(ContextTest, ValuesAreTypedAndNearestWins) {
  Context ctx = WithValue<UserKey>(Background(), std::string("alice"));
  ctx = WithValue<OtherKey>(ctx, 42);
  ASSERT_NE((ValueOf<UserKey, std::string>(ctx)), nullptr);
  EXPECT_EQ((*ValueOf<UserKey, std::string>(ctx)), "alice");
  EXPECT_EQ((*ValueOf<OtherKey, int>(ctx)), 42);
  // The nearest value under a key decides; of another type it is ignored.
  Context shadow = WithValue<UserKey>(ctx, 7);
  // The string "alice" is still further down the chain, but the lookup stops at the int 7.
  EXPECT_EQ((ValueOf<UserKey, std::string>(shadow)), nullptr);
  EXPECT_EQ((ValueOf<UserKey, std::string>(Background())), nullptr);
  // Values survive cancellable children.
  EXPECT_EQ((*ValueOf<UserKey, std::string>(WithCancel(ctx))), "alice");
}

TEST(ContextTest, CancelFromAnotherThreadWakesWaiter) {
  Context ctx = WithCancel(Background());
  // The context is captured by copy; both handles share one node, so the cancel reaches the
  // sleeper.
  std::jthread canceller([ctx] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  // Would block for an hour if the wake-up were lost.
  auto r = RealClock().Sleep(ctx, 1h);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrCanceled));
}

TEST(ContextTest, RealDeadlineEndsSleep) {
  Context ctx = WithTimeout(Background(), 20ms);
  auto r = RealClock().Sleep(ctx, 1h);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  EXPECT_TRUE(RealClock().Sleep(Background(), 1ms).ok());
}

TEST(FakeClockTest, SleepAdvancesAndStopsAtDeadline) {
  FakeClock clock;
  TimePoint start = clock.Now();
  Context ctx = WithClock(Background(), clock);
  EXPECT_TRUE(clock.Sleep(ctx, 20min).ok());
  EXPECT_EQ(clock.Now() - start, 20min);

  Context limited = WithTimeout(ctx, 5s);
  auto r = clock.Sleep(limited, 1min);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrDeadlineExceeded));
  // The sleep would have ended at 21min but stops at the deadline, 5s after 20min. The log below
  // still shows the full 1min asked for.
  EXPECT_EQ(clock.Now() - start, 20min + 5s);
  EXPECT_EQ(clock.Sleeps(), (std::vector<Duration>{20min, 1min}));

  // Cancelled during the sleep (the hook runs as the sleep starts).
  Context c = WithCancel(ctx);
  // The hook cancels before the clock looks at the context, so the sleep fails without moving
  // time.
  clock.OnSleep([&](Duration) { c.Cancel(); });
  EXPECT_FALSE(clock.Sleep(c, 1s).ok());
}

}  // namespace
}  // namespace tq
