#include "lib/os/file_lock.h"

#include "lib/base/clock.h"

namespace tq::os {

Result<void> RetryLock(const Context& ctx, const std::string& path, const LockOptions& options,
                       const std::function<Result<bool>()>& attempt) {
  TimePoint deadline = ctx.GetClock().Now() + options.limit;
  for (;;) {
    TQ_ASSIGN_OR_RETURN(bool taken, attempt());
    if (taken) return Ok();
    Duration left = deadline - ctx.GetClock().Now();
    if (left <= Duration::zero()) {
      return Errorf("timed out after {}ms waiting for the lock on {}", options.limit.count(), path);
    }
    TQ_TRY(SleepCtx(ctx, std::min<Duration>(options.interval, left)));
  }
}

Result<void> LockFdWithRetry(const Context& ctx, int fd, const std::string& path,
                             const LockOptions& options) {
  return RetryLock(ctx, path, options, [&] { return TryLockFd(fd, options.mode); });
}

}  // namespace tq::os
