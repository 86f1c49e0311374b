/*
 * Repeats a caller's function until it succeeds, the attempts run out or the context ends. Retry
 * and WaitUntilComplete poll a step that answers true or false, RetryErrors repeats a call that
 * fails with an error, and RetryWithTimeout is Retry under a time limit. The loops and waits
 * themselves run in PollWithPolicy and RetryWithPolicy; the code here supplies the policy and
 * decides which error is returned.
 */
#include "pkg/utils/retry/retry.h"

#include <optional>

#include "lib/base/clock.h"

namespace tq::utils::retry {
namespace {

int Limit(int count) { return count == 0 ? kUnlimitedAttempts : count; }

}  // namespace

// These loops wait after every failed attempt, the last one too, and notice
// an end of the context at the next attempt: the extra attempt made below
// only reports.
Result<void> Retry(const Context& ctx, const RetryOptions& options, const Step& step) {
  const int limit = Limit(options.attempts);
  RetryPolicy policy = RetryPolicy::Attempts(
      limit + 1,
      {.interval = options.interval, .jitter = options.jitter ? Jitter::kFull : Jitter::kNone});
  // An error from the step ends the loop at once; an answer of false is what leads to another
  // attempt.
  policy.permanent = [](const Error&) { return true; };
  return PollWithPolicy(ctx, ctx.GetClock(), policy, ErrReachedMaxAttempts,
                        [&](int attempt) -> Result<bool> {
                          // Attempts count from 0: with a limit of 3 the step runs for 0, 1 and 2,
                          // and attempt 3 reports without calling it.
                          if (attempt >= limit) return ErrReachedMaxAttempts;
                          if (ctx.IsDone()) return ErrCancelled;
                          return step();
                        },
                        {.wait_cut = [&](const Error&, int failed) -> Error {
                          // When the context ends during the wait after the last real attempt, the
                          // spent limit is reported, not the cancellation.
                          return failed >= limit ? Error(ErrReachedMaxAttempts)
                                                 : Error(ErrCancelled);
                        }});
}

Result<void> RetryWithTimeout(const Context& ctx, Duration timeout, Duration interval,
                              const Step& step) {
  // When this limit ends the loop the caller gets ErrCancelled, as Retry sees just an ended
  // context.
  Context limited = WithTimeout(ctx, timeout);
  return Retry(limited, {.interval = interval, .jitter = true}, step);
}

Result<void> RetryErrors(const Context& ctx, int count, Duration interval, const Call& call) {
  const int limit = Limit(count);
  // A negative count makes no attempt; that is not a success.
  if (limit <= 0) return ErrReachedMaxAttempts;
  std::optional<Error> last;
  bool stop = false;
  RetryPolicy policy = RetryPolicy::Attempts(limit + 1);
  policy.permanent = [&](const Error&) { return stop; };
  policy.delay = [&](const Error&, int) { return interval; };
  return RetryWithPolicy(ctx, ctx.GetClock(), policy,
                         [&](int attempt) -> Result<void> {
                           // The limit is at least 1, so a call has failed and set last before
                           // this line is reached.
                           if (attempt >= limit) return *last;
                           if (ctx.IsDone()) {
                             // Marks the error as permanent; otherwise the cancellation would be
                             // retried like a failed call.
                             stop = true;
                             return ErrCancelled;
                           }
                           Result<void> r = call();
                           if (!r) last = r.error();
                           return r;
                         },
                         {.wait_cut = [&](const Error&, int failed) -> Error {
                           return failed >= limit ? *last : Error(ErrCancelled);
                         }});
}

Result<void> WaitUntilComplete(const Context& ctx, Duration timeout, Duration interval,
                               const Step& step) {
  if (timeout <= Duration::zero()) return Error("timeout must be positive");
  if (interval <= Duration::zero()) return Error("invalid interval");
  Context limited = WithTimeout(ctx, timeout);
  // The waits watch the caller's context, not the time limit: a wait
  // running when the limit passes ends normally.
  return PollWithPolicy(ctx, ctx.GetClock(), RetryPolicy::Poll(interval), ErrCancelled,
                        [&](int) -> Result<bool> {
                          // Checked just before a step, so a step already running is not cut
                          // short. With quick steps, an interval of 10 s and a timeout of 15 s,
                          // the loop ends near 20 s.
                          if (limited.IsDone()) return ErrCancelled;
                          return step();
                        },
                        {.wait_cut = [](const Error&, int) -> Error { return ErrCancelled; }});
}

}  // namespace tq::utils::retry
