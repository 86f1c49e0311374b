/*
 * Turns a single lock attempt into a timed wait: LockFdWithRetry wraps TryLockFd for one
 * descriptor, and RetryLock repeats the attempt under the interval and limit in the options.
 */
#include "lib/os/file_lock.h"

#include "lib/base/clock.h"
#include "lib/base/retry.h"

namespace tq::os {

Result<void> RetryLock(const Context& ctx, const std::string& path, const LockOptions& options,
                       const std::function<Result<bool>()>& attempt) {
  return PollWithPolicy(
      ctx, ctx.GetClock(), RetryPolicy::Poll(options.interval, options.limit),
      Errorf("timed out after {}ms waiting for the lock on {}", options.limit.count(), path),
      [&](int) { return attempt(); });
}

Result<void> LockFdWithRetry(const Context& ctx, int fd, const std::string& path,
                             const LockOptions& options) {
  // The descriptor stays open on failure; closing it is left to the caller.
  return RetryLock(ctx, path, options, [&] { return TryLockFd(fd, options.mode); });
}

}  // namespace tq::os
