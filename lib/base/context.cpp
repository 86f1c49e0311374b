/*
 * Each cancellable context points at a shared node that ends once, by a cancel or by its deadline,
 * and passes that end down to its children. No background thread watches deadlines: a passed one
 * is noticed when Err, Cause or WaitUntil asks, and the asking thread then ends the node. A node's
 * lock may be held while a fake clock's lock is taken, but not the other way round, because
 * CheckDone reads the clock under the node's lock.
 */
#include "lib/base/context.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/base/clock.h"

namespace tq {

struct Context::CancelState {
  // Keeps the ancestors alive while a descendant exists. Without it, dropping the handle of a
  // middle context would expire the weak entry above it, and a cancel from higher up would stop
  // there.
  std::shared_ptr<CancelState> parent;
  std::optional<TimePoint> deadline;
  Clock* clock = nullptr;

  mutable std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::optional<Error> err;
  std::optional<Error> cause;
  std::vector<std::weak_ptr<CancelState>> children;

  // Ends this node and every child; the first end wins.
  void End(const Error& e, const std::optional<Error>& c) {
    std::vector<std::weak_ptr<CancelState>> kids;
    {
      std::lock_guard lock(mu);
      if (done) return;
      done = true;
      err = e;
      cause = c ? c : std::optional<Error>(e);
      kids.swap(children);
    }
    cv.notify_all();
    // The children are ended after this node's lock is released, so no thread holds the locks of
    // two nodes at once.
    for (auto& w : kids) {
      if (auto k = w.lock()) k->End(e, c);
    }
  }

  // Marks the node ended when its deadline has passed on its clock.
  bool CheckDone() {
    {
      std::lock_guard lock(mu);
      if (done) return true;
      if (!deadline || clock->Now() < *deadline) return false;
    }
    // End takes the lock itself, so it must be free here. If a cancel gets in between, its error
    // stays and the answer is still true.
    End(Error(ErrDeadlineExceeded), std::nullopt);
    return true;
  }
};

struct Context::ValueNode {
  std::shared_ptr<const ValueNode> next;
  std::type_index key;
  std::type_index type;
  std::shared_ptr<const void> value;
};

namespace {

class RealClockImpl : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::system_clock::now(); }
  Result<void> Sleep(const Context& ctx, Duration d) override {
    // Checked before the duration, so an ended context gives its error even for a zero sleep.
    TQ_TRY(ctx.Err());
    if (d <= Duration::zero()) return Ok();
    // Clamped so that the wake-up time cannot overflow.
    d = std::min<Duration>(d, std::chrono::hours(24 * 365 * 100));
    if (ctx.WaitUntil(Now() + std::chrono::duration_cast<TimePoint::duration>(d))) {
      return ctx.Err();
    }
    return Ok();
  }
};

}  // namespace

Clock& RealClock() {
  static RealClockImpl clock;
  return clock;
}

Result<void> Context::Err() const {
  if (!cancel_) return Ok();
  if (!cancel_->CheckDone()) return Ok();
  std::lock_guard lock(cancel_->mu);
  return *cancel_->err;
}

std::optional<Error> Context::Cause() const {
  if (!cancel_ || !cancel_->CheckDone()) return std::nullopt;
  std::lock_guard lock(cancel_->mu);
  return cancel_->cause;
}

// Needs no lock: MakeChild sets the deadline before the node is shared, and it stays unchanged.
// FakeClock::Sleep relies on this when it calls here with its own lock held.
std::optional<TimePoint> Context::Deadline() const {
  if (!cancel_) return std::nullopt;
  return cancel_->deadline;
}

Clock& Context::GetClock() const { return cancel_ ? *cancel_->clock : RealClock(); }

void Context::Cancel() const {
  if (cancel_) cancel_->End(Error(ErrCanceled), std::nullopt);
}

void Context::Cancel(Error cause) const {
  if (cancel_) cancel_->End(Error(ErrCanceled), std::move(cause));
}

bool Context::WaitUntil(TimePoint until) const {
  if (!cancel_) {
    // Nothing can end the background context: just let the time pass.
    while (std::chrono::system_clock::now() < until) {
      std::this_thread::sleep_for(std::min<TimePoint::duration>(
          until - std::chrono::system_clock::now(), std::chrono::hours(1)));
    }
    return false;
  }
  CancelState& s = *cancel_;
  while (true) {
    if (s.CheckDone()) return true;
    TimePoint now = std::chrono::system_clock::now();
    if (now >= until) return false;
    TimePoint wake = until;
    // A deadline on the real clock wakes us; on another clock it is only
    // noticed on the checks.
    if (s.deadline && s.clock == &RealClock()) wake = std::min(wake, *s.deadline);
    std::unique_lock lock(s.mu);
    // Tested again under the lock: a cancel since CheckDone has already sent its notification, and
    // waiting now would miss it.
    if (s.done) return true;
    s.cv.wait_until(lock, wake);
  }
}

void Context::Wait() const {
  while (!WaitUntil(std::chrono::system_clock::now() + std::chrono::hours(24))) {
  }
}

Context Context::MakeChild(std::optional<TimePoint> deadline, Clock* clock) const {
  auto s = std::make_shared<CancelState>();
  s->parent = cancel_;
  s->clock = clock ? clock : &GetClock();
  std::optional<TimePoint> inherited = Deadline();
  if (inherited && (!deadline || *inherited < *deadline)) deadline = inherited;
  s->deadline = deadline;
  Context child;
  child.cancel_ = s;
  child.values_ = values_;
  if (cancel_) {
    // The test for an ended parent and the joining of its list share one lock; otherwise the
    // parent could end in between and the child would not be told.
    std::unique_lock lock(cancel_->mu);
    if (cancel_->done) {
      Error e = *cancel_->err;
      std::optional<Error> c = cancel_->cause;
      lock.unlock();
      s->End(e, c);
    } else {
      cancel_->children.push_back(s);
      // Keep the list from growing with children that are gone.
      if (cancel_->children.size() > 64) {
        std::erase_if(cancel_->children, [](auto& w) { return w.expired(); });
      }
    }
  }
  return child;
}

Context Context::AddValue(std::type_index key, std::type_index type,
                          std::shared_ptr<const void> value) const {
  // The copy shares the cancel node, so cancelling the new handle also ends the context it was
  // made from.
  Context child = *this;
  child.values_ =
      std::make_shared<const ValueNode>(ValueNode{values_, key, type, std::move(value)});
  return child;
}

const void* Context::FindValue(std::type_index key, std::type_index type) const {
  for (const ValueNode* n = values_.get(); n != nullptr; n = n->next.get()) {
    if (n->key == key) return n->type == type ? n->value.get() : nullptr;
  }
  return nullptr;
}

Context WithCancel(const Context& parent) { return parent.MakeChild(std::nullopt, nullptr); }

Context WithDeadline(const Context& parent, TimePoint deadline) {
  return parent.MakeChild(deadline, nullptr);
}

Context WithTimeout(const Context& parent, Duration timeout) {
  return WithDeadline(
      parent, parent.GetClock().Now() + std::chrono::duration_cast<TimePoint::duration>(timeout));
}

Context WithClock(const Context& parent, Clock& clock) {
  return parent.MakeChild(std::nullopt, &clock);
}

FakeClock::FakeClock(TimePoint start) : now_(start) {}

TimePoint FakeClock::Now() const {
  std::lock_guard lock(mu_);
  return now_;
}

void FakeClock::Advance(Duration d) {
  std::lock_guard lock(mu_);
  now_ += std::chrono::duration_cast<TimePoint::duration>(d);
}

std::vector<Duration> FakeClock::Sleeps() const {
  std::lock_guard lock(mu_);
  return sleeps_;
}

void FakeClock::OnSleep(std::function<void(Duration)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

Result<void> FakeClock::Sleep(const Context& ctx, Duration d) {
  std::function<void(Duration)> hook;
  {
    std::lock_guard lock(mu_);
    sleeps_.push_back(d);
    hook = hook_;
  }
  // Runs on a copy with the lock released, so the hook may itself use this clock.
  if (hook) hook(d);
  TQ_TRY(ctx.Err());
  if (d <= Duration::zero()) return Ok();
  {
    std::lock_guard lock(mu_);
    d = std::min<Duration>(d, std::chrono::hours(24 * 365 * 100));
    TimePoint end = now_ + std::chrono::duration_cast<TimePoint::duration>(d);
    std::optional<TimePoint> deadline = ctx.Deadline();
    if (deadline && &ctx.GetClock() == this && *deadline < end) {
      // With 5s left and a sleep of 1min, time moves by 5s and Err below reports the deadline. A
      // sleep that ends exactly on the deadline takes the other branch and returns Ok.
      now_ = std::max(now_, *deadline);
    } else {
      now_ = end;
      return Ok();
    }
  }
  // Must come after the lock is released: Err may read Now() on this clock, which locks mu_ again.
  return ctx.Err();
}

}  // namespace tq
