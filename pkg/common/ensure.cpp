#include "pkg/common/ensure.h"

#include "lib/base/clock.h"
#include "lib/base/retry.h"
#include "pkg/common/errors.h"
#include "pkg/utils/retry/retry.h"

namespace tq::common {

Result<ReconcileResult> EnsureRunner::Run(const Context& ctx,
                                          const std::vector<EnsureFunc>& steps) const {
  for (const EnsureFunc& step : steps) {
    Result<ReconcileResult> r = step(ctx);
    if (!r.ok()) {
      if (IsConflict(r.error())) return ReconcileResult{.Requeue = true};
      if (Is(r.error(), ErrResourceIgnored)) return ReconcileResult{};
      return r.error();
    }
    if (r->Requeue || r->RequeueAfter > Duration::zero()) return *r;
  }
  return ReconcileResult{};
}

Result<void> EnsureWithRetry(const Context& ctx, const EnsureFunc& step) {
  // A step asking to run again at once does; one asking for a delay waits
  // it on the context's clock, so an interrupted caller does not hang here.
  Duration again_after = Duration::zero();
  RetryPolicy policy = RetryPolicy::Poll(Duration::zero());
  policy.delay = [&](const Error&, int) { return again_after; };
  auto r = PollWithPolicy(
      ctx, ctx.GetClock(), policy, utils::retry::ErrCancelled,
      [&](int) -> Result<bool> {
        Result<ReconcileResult> r = step(ctx);
        if (!r.ok()) {
          if (Is(r.error(), ErrResourceIgnored)) return true;
          return r.error();
        }
        again_after = r->Requeue ? Duration::zero() : r->RequeueAfter;
        return !r->Requeue && r->RequeueAfter <= Duration::zero();
      },
      {.wait_cut = [](const Error&, int) -> Error { return utils::retry::ErrCancelled; }});
  return r;
}

}  // namespace tq::common
