// Injectable time: everything that waits or retries sleeps through a Clock,
// so tests can run long waits on a fake clock in no real time.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

#include "lib/base/context.h"

namespace tq {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;
  // Waits `d`, or less when `ctx` ends first: then returns the context's
  // error. A duration of zero or less returns at once.
  virtual Result<void> Sleep(const Context& ctx, Duration d) = 0;
};

// A clock that stands still until slept on or advanced. Sleep moves time
// forward at once (to the context's deadline when that comes first) and
// records the duration asked for.
class FakeClock : public Clock {
 public:
  explicit FakeClock(TimePoint start = TimePoint(std::chrono::hours(24 * 365 * 30)));
  TimePoint Now() const override;
  Result<void> Sleep(const Context& ctx, Duration d) override;
  void Advance(Duration d);
  // Durations passed to Sleep, in order.
  std::vector<Duration> Sleeps() const;
  // Called at the start of every Sleep with the asked duration (for example
  // to cancel a context during a sleep).
  void OnSleep(std::function<void(Duration)> hook);

 private:
  mutable std::mutex mu_;
  TimePoint now_;
  std::vector<Duration> sleeps_;
  std::function<void(Duration)> hook_;
};

}  // namespace tq
