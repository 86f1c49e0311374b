// Retries with back-off, retries under a time limit, retries of a failing
// call and polls with a time limit, all over the one policy of
// lib/base/retry.h. Every wait sleeps on the context's clock and watches the
// context.
#pragma once

#include <chrono>
#include <functional>

#include "lib/base/context.h"
#include "lib/base/result.h"
#include "lib/base/retry.h"

namespace tq::utils::retry {

using ::tq::BackoffPolicy;
using ::tq::Jitter;
using ::tq::RetryPolicy;

inline constexpr Sentinel ErrReachedMaxAttempts{"reached max attempts"};
inline constexpr Sentinel ErrCancelled{"operation has been cancelled"};

// Done (true), not yet (false), or an error that ends the retry.
using Step = std::function<Result<bool>()>;
using Call = std::function<Result<void>()>;

// The attempt limit that a count of 0 stands for.
inline constexpr int kUnlimitedAttempts = 99999999;

// Retry's settings, filled by name:
//   Retry(ctx, {.attempts = 3, .interval = 1s, .jitter = true}, step)
// Delays are interval × 1.5^n kept between the interval and twice it; with
// jitter, drawn uniformly between the interval and interval × 1.5^n. An
// interval of zero or less means 100ms growing to at most 10s.
struct RetryOptions {
  int attempts = 0;  // 0: until done, an error or the end of the context
  Duration interval = Duration::zero();
  bool jitter = false;
};

// Calls `step` until it is done, backing off between attempts; after the
// last attempt ErrReachedMaxAttempts, on an ended context ErrCancelled.
Result<void> Retry(const Context& ctx, const RetryOptions& options, const Step& step);
// Retry with unlimited attempts and jitter, ending after `timeout`.
Result<void> RetryWithTimeout(const Context& ctx, Duration timeout, Duration interval,
                              const Step& step);
// Calls until it succeeds, sleeping `interval` after each failure; after the
// last attempt, the last error.
Result<void> RetryErrors(const Context& ctx, int count, Duration interval, const Call& call);
// Polls `step` every `interval` until done, an error, or `timeout`.
Result<void> WaitUntilComplete(const Context& ctx, Duration timeout, Duration interval,
                               const Step& step);

}  // namespace tq::utils::retry
