#include "pkg/common/ensure.h"

#include "lib/base/clock.h"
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
  while (true) {
    Result<ReconcileResult> r = step(ctx);
    if (!r.ok()) {
      if (Is(r.error(), ErrResourceIgnored)) return Ok();
      return r.error();
    }
    if (r->Requeue) continue;
    if (r->RequeueAfter > Duration::zero()) {
      // Watching the context keeps an interrupted caller from hanging here.
      if (utils::retry::Sleep(ctx, r->RequeueAfter)) return utils::retry::ErrCancelled;
      continue;
    }
    return Ok();
  }
}

}  // namespace tq::common
