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
  d = std::clamp(d, minf, maxf);
  return Duration(static_cast<Duration::rep>(d));
}

Result<void> RetryWithPolicy(const Context& ctx, Clock& clock, const RetryPolicy& policy,
                             const std::function<Result<void>(int attempt)>& call,
                             const RetryHooks& hooks) {
  const TimePoint start = clock.Now();
  for (int attempt = 0;; ++attempt) {
    Result<void> r = call(attempt);
    if (r.ok()) return r;
    const Error err = r.error();
    const int failed = attempt + 1;
    if (policy.IsPermanent(err)) return err;
    if (policy.attempts > 0 && failed >= policy.attempts) return err;
    if (policy.budget > Duration::zero() && clock.Now() - start >= policy.budget) return err;
    Duration delay = policy.delay ? policy.delay(err, attempt) : policy.backoff.Delay(attempt);
    if (hooks.before_wait) hooks.before_wait(err, failed, delay);
    if (delay <= Duration::zero()) continue;
    if (auto slept = clock.Sleep(ctx, delay); !slept) {
      return hooks.wait_cut ? hooks.wait_cut(slept.error(), failed) : slept.error();
    }
  }
}

}  // namespace tq
