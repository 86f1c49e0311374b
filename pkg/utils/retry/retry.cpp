#include "pkg/utils/retry/retry.h"

#include <algorithm>
#include <cmath>

#include "lib/base/clock.h"

namespace tq::utils::retry {
namespace {

int Limit(int count) { return count == 0 ? kUnlimitedAttempts : count; }

}  // namespace

Backoff::Backoff(const BackoffOptions& o)
    : min_(o.interval > Duration::zero() ? o.interval : std::chrono::milliseconds(100)),
      max_(o.interval > Duration::zero() ? 2 * o.interval : std::chrono::seconds(10)),
      jitter_(o.jitter),
      rng_(o.jitter ? std::random_device{}() : 0) {}

Duration Backoff::Delay(int failed) {
  double minf = static_cast<double>(min_.count());
  double maxf = static_cast<double>(max_.count());
  // Past a few dozen attempts the growth is far above the cap anyway.
  double grown = minf * std::pow(1.5, std::min(failed, 64));
  double d = grown;
  if (jitter_) {
    std::uniform_real_distribution<double> dist(0.0, 1.0);
    d = minf + dist(rng_) * (grown - minf);
  }
  d = std::clamp(d, minf, maxf);
  return Duration(static_cast<Duration::rep>(d));
}

bool Sleep(const Context& ctx, Duration d) { return !ctx.GetClock().Sleep(ctx, d).ok(); }

Result<void> Retry(const Context& ctx, const RetryOptions& options, const Step& step) {
  Backoff backoff({.interval = options.interval, .jitter = options.jitter});
  int limit = Limit(options.attempts);
  for (int attempt = 0; attempt < limit; ++attempt) {
    if (ctx.IsDone()) return ErrCancelled;
    TQ_ASSIGN_OR_RETURN(bool done, step());
    if (done) return Ok();
    // An end of the context during the sleep is noticed on the next round.
    Sleep(ctx, backoff.Delay(attempt));
  }
  return ErrReachedMaxAttempts;
}

Result<void> RetryWithTimeout(const Context& ctx, Duration timeout, Duration interval,
                              const Step& step) {
  Context limited = WithTimeout(ctx, timeout);
  return Retry(limited, {.interval = interval, .jitter = true}, step);
}

Result<void> RetryErrors(const Context& ctx, int count, Duration interval, const Call& call) {
  int limit = Limit(count);
  std::optional<Error> last;
  for (int attempt = 0; attempt < limit; ++attempt) {
    if (ctx.IsDone()) return ErrCancelled;
    Result<void> r = call();
    if (r.ok()) return Ok();
    last = r.error();
    Sleep(ctx, interval);
  }
  // A negative count makes no attempt; that is not a success.
  if (!last) return ErrReachedMaxAttempts;
  return *last;
}

Result<void> WaitUntilComplete(const Context& ctx, Duration timeout, Duration interval,
                               const Step& step) {
  if (timeout <= Duration::zero()) return Error("timeout must be positive");
  if (interval <= Duration::zero()) return Error("invalid interval");
  Context limited = WithTimeout(ctx, timeout);
  while (!limited.IsDone()) {
    TQ_ASSIGN_OR_RETURN(bool done, step());
    if (done) return Ok();
    // The sleep watches the caller's context, not the time limit: a sleep
    // running when the limit passes ends normally.
    if (Sleep(ctx, interval)) return ErrCancelled;
  }
  return ErrCancelled;
}

}  // namespace tq::utils::retry
