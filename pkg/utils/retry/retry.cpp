#include "pkg/utils/retry/retry.h"

#include <optional>

#include "lib/base/clock.h"

namespace tq::utils::retry {
namespace {

int Limit(int count) { return count == 0 ? kUnlimitedAttempts : count; }

inline constexpr Sentinel kNotYet{"not yet"};

}  // namespace

BackoffPolicy ToPolicy(const BackoffOptions& o) {
  return {.interval = o.interval, .jitter = o.jitter ? Jitter::kFull : Jitter::kNone};
}

bool Sleep(const Context& ctx, Duration d) { return !ctx.GetClock().Sleep(ctx, d).ok(); }

// These loops wait after every failed attempt, the last one too, and notice
// an end of the context at the next attempt: the extra attempt made below
// only reports.
Result<void> Retry(const Context& ctx, const RetryOptions& options, const Step& step) {
  const int limit = Limit(options.attempts);
  RetryPolicy policy{
      .permanent = [](const Error& e) { return !IsTop(e, kNotYet); },
      .backoff = ToPolicy({.interval = options.interval, .jitter = options.jitter}),
  };
  auto r =
      RetryWithPolicy(ctx, ctx.GetClock(), policy,
                      [&](int attempt) -> Result<void> {
                        if (attempt >= limit) return ErrReachedMaxAttempts;
                        if (ctx.IsDone()) return ErrCancelled;
                        TQ_ASSIGN_OR_RETURN(bool done, step());
                        if (done) return Ok();
                        return kNotYet;
                      },
                      {.wait_cut = [&](const Error&, int failed) -> Error {
                        return failed >= limit ? Error(ErrReachedMaxAttempts) : Error(ErrCancelled);
                      }});
  return r;
}

Result<void> RetryWithTimeout(const Context& ctx, Duration timeout, Duration interval,
                              const Step& step) {
  Context limited = WithTimeout(ctx, timeout);
  return Retry(limited, {.interval = interval, .jitter = true}, step);
}

Result<void> RetryErrors(const Context& ctx, int count, Duration interval, const Call& call) {
  const int limit = Limit(count);
  // A negative count makes no attempt; that is not a success.
  if (limit <= 0) return ErrReachedMaxAttempts;
  std::optional<Error> last;
  bool stop = false;
  RetryPolicy policy{
      .permanent = [&](const Error&) { return stop; },
      .delay = [&](const Error&, int) { return interval; },
  };
  return RetryWithPolicy(ctx, ctx.GetClock(), policy,
                         [&](int attempt) -> Result<void> {
                           if (attempt >= limit) {
                             stop = true;
                             return *last;
                           }
                           if (ctx.IsDone()) {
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
  RetryPolicy policy{
      .permanent = [](const Error& e) { return !IsTop(e, kNotYet); },
      .backoff = BackoffPolicy::Constant(interval),
  };
  // The waits watch the caller's context, not the time limit: a wait
  // running when the limit passes ends normally.
  return RetryWithPolicy(ctx, ctx.GetClock(), policy,
                         [&](int) -> Result<void> {
                           if (limited.IsDone()) return ErrCancelled;
                           TQ_ASSIGN_OR_RETURN(bool done, step());
                           if (done) return Ok();
                           return kNotYet;
                         },
                         {.wait_cut = [](const Error&, int) -> Error { return ErrCancelled; }});
}

}  // namespace tq::utils::retry
