// Retry as a value: which failures end the retry, how many attempts or how
// much time it may take, and how long it waits between attempts. Every
// retry and poll in lib/ and pkg/ runs through RetryWithPolicy or
// PollWithPolicy on an injected clock.
//
//   RetryPolicy p = RetryPolicy::Attempts(5, {.interval = 1s, .jitter = Jitter::kFull});
//   p.permanent = IsDenied;
//   auto r = RetryWithPolicy(ctx, ctx.GetClock(), p, [&](int) { return Put(ctx); });
//
//   auto w = PollWithPolicy(ctx, ctx.GetClock(), RetryPolicy::Poll(1s, 5min),
//                           Error("timed out"), [&](int) { return IsReady(ctx); });
#pragma once

#include <functional>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq {

class Clock;

enum class Jitter {
  kNone,
  kFull,    // uniform between the interval and the grown wait
  kUpward,  // the grown wait times a uniform factor in [1, 2)
};

// Waits that grow from `interval` by `factor` per failed attempt, kept
// between the interval and `max`.
struct BackoffPolicy {
  Duration interval = Duration::zero();  // zero or less: 100 ms, with `max` 10 s
  Duration max = Duration::zero();       // zero: twice the interval
  double factor = 1.5;
  Jitter jitter = Jitter::kNone;

  // The same wait `d` (more than zero) after every failure.
  static BackoffPolicy Constant(Duration d) { return {.interval = d, .max = d, .factor = 1}; }
  // The wait after `failed` failed attempts (counted from 0).
  Duration Delay(int failed) const;
};

struct RetryPolicy {
  int attempts = 0;                    // 0: no limit
  Duration budget = Duration::zero();  // from the first attempt, on the clock; zero: none
  // A wait never runs past the budget: the last one is cut short, so the
  // last attempt comes when the budget ends.
  bool within_budget = false;
  // Waits of zero or less go to the clock too, which then only checks the
  // context; otherwise they are skipped.
  bool keep_zero_waits = false;
  // Errors not worth another attempt; null: every error is.
  std::function<bool(const Error&)> permanent = {};
  BackoffPolicy backoff = {};
  // The wait before the next attempt when it depends on the error; null:
  // the back-off's.
  std::function<Duration(const Error& err, int failed)> delay = {};

  bool IsPermanent(const Error& err) const { return permanent && permanent(err); }

  // At most `n` attempts (one when `n` is less), every error retried.
  static RetryPolicy Attempts(int n, BackoffPolicy backoff = {});
  // Attempts until `limit` has passed since the first (a single attempt when
  // it is zero or less), every error retried; the last wait ends at the limit.
  static RetryPolicy TimeLimit(Duration limit, BackoffPolicy backoff = {});
  // For PollWithPolicy: a check `interval` after the last (at once when it
  // is zero or less) until one is done; an error from the check ends it.
  static RetryPolicy Poll(Duration interval);
  // The same within `limit`, as TimeLimit counts it.
  static RetryPolicy Poll(Duration interval, Duration limit);
};

struct RetryHooks {
  // Before each wait, with the failed attempt's error and the failures so far.
  std::function<void(const Error& err, int failed, Duration delay)> before_wait = {};
  // The error that ends the retry when the end of the context cuts a wait
  // short; null: the wait's own error.
  std::function<Error(const Error& wait_error, int failed)> wait_cut = {};
};

// Calls `call` (with the attempt's number, from 0) until it succeeds, fails
// with a permanent error, or the attempts or the budget are spent: then the
// last error. A wait of zero or less is skipped unless the policy keeps it.
Result<void> RetryWithPolicy(const Context& ctx, Clock& clock, const RetryPolicy& policy,
                             const std::function<Result<void>(int attempt)>& call,
                             const RetryHooks& hooks = {});

// Calls `check` until it is done (true). Not done yet (false) counts as a
// failed attempt whose error is `not_done`, never permanent: it waits like
// any other, and it is the error when the attempts or the budget run out.
Result<void> PollWithPolicy(const Context& ctx, Clock& clock, const RetryPolicy& policy,
                            const Error& not_done,
                            const std::function<Result<bool>(int attempt)>& check,
                            const RetryHooks& hooks = {});

}  // namespace tq
