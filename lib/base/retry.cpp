/*
 * Calls an operation again until it succeeds, its policy stops it or an ended context cuts a wait,
 * and works out how long each wait is. Both public functions adapt their callback to one loop, in
 * which false means not done yet. After a failure the loop asks in turn whether the error is
 * permanent, the attempts are used up or the budget is gone, and only then waits on the clock. The
 * attempt count and start time are locals, so one policy value can serve many calls.
 */
#include "lib/base/retry.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "lib/base/clock.h"

namespace tq {
namespace {

double Uniform() {
  thread_local std::mt19937_64 gen{std::random_device{}()};
  return std::uniform_real_distribution<double>(0.0, 1.0)(gen);
}

}  // namespace

Duration BackoffPolicy::Delay(int failed) const {
  Duration lo = interval > Duration::zero() ? interval : std::chrono::milliseconds(100);
  Duration hi = max > Duration::zero()        ? max
                : interval > Duration::zero() ? 2 * interval
                                              : std::chrono::seconds(10);
  double minf = static_cast<double>(lo.count());
  // A `max` below the interval is raised to it, because std::clamp needs its lower bound to be no
  // greater than its upper one.
  double maxf = static_cast<double>(std::max(lo, hi).count());
  // Past a few dozen attempts the growth is far above the cap anyway.
  double grown = minf * std::pow(factor, std::clamp(failed, 0, 64));
  double d = grown;
  switch (jitter) {
    case Jitter::kNone:
      break;
    case Jitter::kFull:
      d = minf + Uniform() * (grown - minf);
      break;
    case Jitter::kUpward:
      d = grown * (1.0 + Uniform());
      break;
  }
  // Clamping after the jitter keeps the cap firm: a grown wait of 40 s drawn up to 70 s still ends
  // at a `max` of 60 s.
  d = std::clamp(d, minf, maxf);
  return Duration(static_cast<Duration::rep>(d));
}

RetryPolicy RetryPolicy::Attempts(int n, BackoffPolicy backoff) {
  // Zero attempts would mean no limit to the loop, so the count is raised to at least one.
  return {.attempts = std::max(n, 1), .backoff = backoff};
}

RetryPolicy RetryPolicy::TimeLimit(Duration limit, BackoffPolicy backoff) {
  // A budget of zero means none, so a limit already spent is one attempt.
  if (limit <= Duration::zero()) return Attempts(1, backoff);
  return {.budget = limit, .within_budget = true, .backoff = backoff};
}

RetryPolicy RetryPolicy::Poll(Duration interval) {
  return {.permanent = [](const Error&) { return true; },
          .delay = [interval](const Error&, int) { return interval; }};
}

RetryPolicy RetryPolicy::Poll(Duration interval, Duration limit) {
  RetryPolicy p = TimeLimit(limit);
  RetryPolicy poll = Poll(interval);
  p.permanent = std::move(poll.permanent);
  p.delay = std::move(poll.delay);
  return p;
}

namespace {

// The one loop behind RetryWithPolicy and PollWithPolicy; `not_done` is
// null for a retry, whose calls are never "not yet".
Result<void> RetryLoop(const Context& ctx, Clock& clock, const RetryPolicy& policy,
                       const Error* not_done, const std::function<Result<bool>(int attempt)>& call,
                       const RetryHooks& hooks) {
  const TimePoint start = clock.Now();
  for (int attempt = 0;; ++attempt) {
    Result<bool> r = call(attempt);
    if (r.ok() && *r) return Ok();
    // Only a check that returned false gets here with an ok result. The retry adapter returns true
    // on success, so its null `not_done` is never read.
    const Error err = r.ok() ? *not_done : r.error();
    const int failed = attempt + 1;
    if (!r.ok() && policy.IsPermanent(err)) return err;
    if (policy.attempts > 0 && failed >= policy.attempts) return err;
    Duration left = Duration::max();
    if (policy.budget > Duration::zero()) {
      // Measured after the call, so the time the call itself took counts against the budget.
      left = policy.budget - (clock.Now() - start);
      if (left <= Duration::zero()) return err;
    }
    Duration delay = policy.delay ? policy.delay(err, attempt) : policy.backoff.Delay(attempt);
    if (policy.within_budget) delay = std::min(delay, left);
    if (hooks.before_wait) hooks.before_wait(err, failed, delay);
    // `before_wait` has already run by now, even for a wait that is skipped.
    if (delay <= Duration::zero() && !policy.keep_zero_waits) continue;
    if (auto slept = clock.Sleep(ctx, delay); !slept) {
      return hooks.wait_cut ? hooks.wait_cut(slept.error(), failed) : slept.error();
    }
  }
}

}  // namespace

Result<void> RetryWithPolicy(const Context& ctx, Clock& clock, const RetryPolicy& policy,
                             const std::function<Result<void>(int attempt)>& call,
                             const RetryHooks& hooks) {
  return RetryLoop(
      ctx, clock, policy, nullptr,
      [&](int attempt) -> Result<bool> {
        TQ_TRY(call(attempt));
        return true;
      },
      hooks);
}

Result<void> PollWithPolicy(const Context& ctx, Clock& clock, const RetryPolicy& policy,
                            const Error& not_done,
                            const std::function<Result<bool>(int attempt)>& check,
                            const RetryHooks& hooks) {
  return RetryLoop(ctx, clock, policy, &not_done, check, hooks);
}

}  // namespace tq
