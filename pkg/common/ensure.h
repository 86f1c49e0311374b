// Idempotent "ensure" steps and the runner that chains them.
#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::common {

// What a step asks for: run again at once, run again after a delay, or
// (both empty) done.
struct ReconcileResult {
  bool Requeue = false;
  Duration RequeueAfter{0};

  bool IsZero() const { return !Requeue && RequeueAfter == Duration::zero(); }
  friend bool operator==(const ReconcileResult&, const ReconcileResult&) = default;
};

// Run again after 5 ms: a short pause before the next pass.
inline constexpr ReconcileResult ShortRequeue{.Requeue = false,
                                              .RequeueAfter = std::chrono::milliseconds(5)};

using EnsureFunc = std::function<Result<ReconcileResult>(const Context&)>;

class EnsureRunner {
 public:
  // Runs the steps in order and stops at the first that fails or asks to
  // run again. A conflict ends in a request to run again at once; a step
  // that declines its object (ErrResourceIgnored) ends cleanly.
  Result<ReconcileResult> Run(const Context& ctx, const std::vector<EnsureFunc>& steps) const;
};

// Runs one step until it is done, sleeping on the context's clock when it
// asks for a delay. Ends with "operation has been cancelled" when the
// context ends during such a sleep.
Result<void> EnsureWithRetry(const Context& ctx, const EnsureFunc& step);

}  // namespace tq::common
