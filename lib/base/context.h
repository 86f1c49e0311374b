// Request contexts in the manner of Go's context package: cancellation with
// a cause, deadlines measured on an injectable clock, parent/child
// propagation and typed values. A Context is a cheap copyable handle; all
// operations are thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <typeindex>
#include <typeinfo>

#include "lib/base/result.h"

namespace tq {

class Clock;
// The process clock (system time, real sleeps).
Clock& RealClock();

using TimePoint = std::chrono::system_clock::time_point;
using Duration = std::chrono::nanoseconds;

inline constexpr Sentinel ErrCanceled{"context canceled"};
inline constexpr Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context {
 public:
  // The background context: never ends, no values, the real clock.
  Context() = default;

  // No error while the context runs; ErrCanceled or ErrDeadlineExceeded once
  // it has ended.
  Result<void> Err() const;
  bool IsDone() const { return !Err().ok(); }
  // The cause given to Cancel, else the same as Err; empty while running.
  std::optional<Error> Cause() const;
  std::optional<TimePoint> Deadline() const;
  // The clock deadlines are measured on and sleeps use.
  Clock& GetClock() const;

  // Ends this context and its children. Only contexts made by WithCancel,
  // WithTimeout, WithDeadline or WithClock can be cancelled; on others
  // (and when already ended) this does nothing.
  void Cancel() const;
  void Cancel(Error cause) const;

  // Blocks in real time until the context ends or `until` passes (whichever
  // is first); true when the context ended. Deadlines are checked on the
  // context's clock.
  bool WaitUntil(TimePoint until) const;
  // Blocks until the context ends (forever for the background context).
  void Wait() const;

  struct CancelState;
  struct ValueNode;

 private:
  friend Context WithCancel(const Context&);
  friend Context WithDeadline(const Context&, TimePoint);
  friend Context WithClock(const Context&, Clock&);
  template <class Key, class T>
  friend Context WithValue(const Context&, T);
  template <class Key, class T>
  friend const T* ValueOf(const Context&);

  Context MakeChild(std::optional<TimePoint> deadline, Clock* clock) const;
  Context AddValue(std::type_index key, std::type_index type,
                   std::shared_ptr<const void> value) const;
  const void* FindValue(std::type_index key, std::type_index type) const;

  std::shared_ptr<CancelState> cancel_;
  std::shared_ptr<const ValueNode> values_;
};

inline Context Background() { return Context(); }
// A child that can be cancelled on its own and ends with its parent.
Context WithCancel(const Context& parent);
// A child that also ends at `deadline` (the earlier of it and the parent's).
Context WithDeadline(const Context& parent, TimePoint deadline);
// A child that ends `timeout` after now on the parent's clock.
Context WithTimeout(const Context& parent, Duration timeout);
// A cancellable child measuring time on `clock` (which must outlive it).
Context WithClock(const Context& parent, Clock& clock);

// A child carrying `value` under the tag type Key.
template <class Key, class T>
Context WithValue(const Context& parent, T value) {
  return parent.AddValue(typeid(Key), typeid(T), std::make_shared<const T>(std::move(value)));
}
// The value under Key, when the nearest value under Key has type T; else
// nullptr (a value of another type is ignored, as a failed Go type check).
template <class Key, class T>
const T* ValueOf(const Context& ctx) {
  return static_cast<const T*>(ctx.FindValue(typeid(Key), typeid(T)));
}

}  // namespace tq
