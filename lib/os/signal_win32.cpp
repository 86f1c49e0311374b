/*
 * Console control events become queued signal numbers that a caller takes one at a time. Windows
 * runs the handler on a thread of its own, and g_active is how that plain function finds the state
 * of the one watcher; the mutex guards the queue between the handler and Wait. Start claims
 * g_active before it registers the handler, and a second Start fails while the slot is taken.
 */
#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "lib/os/signal.h"

namespace tq::os {
namespace {

std::atomic<SignalWatcher::Impl*> g_active{nullptr};

}  // namespace

struct SignalWatcher::Impl {
  std::mutex mu;
  std::condition_variable_any cv;
  std::deque<int> pending;
};

namespace {

BOOL WINAPI OnConsoleCtrl(DWORD type) {
  SignalWatcher::Impl* impl = g_active.load();
  if (impl == nullptr) return FALSE;
  int sig = (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT) ? kSigInt : kSigTerm;
  {
    std::lock_guard lock(impl->mu);
    impl->pending.push_back(sig);
  }
  impl->cv.notify_all();
  return TRUE;
}

}  // namespace

SignalWatcher::SignalWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<SignalWatcher>> SignalWatcher::Start() {
  auto impl = std::make_unique<Impl>();
  Impl* expected = nullptr;
  if (!g_active.compare_exchange_strong(expected, impl.get())) {
    return Errorf("signal watcher: already watching");
  }
  SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
  return std::unique_ptr<SignalWatcher>(new SignalWatcher(std::move(impl)));
}

SignalWatcher::~SignalWatcher() {
  SetConsoleCtrlHandler(OnConsoleCtrl, FALSE);
  g_active.store(nullptr);
}

std::optional<int> SignalWatcher::Wait(std::stop_token stop) {
  std::unique_lock lock(impl_->mu);
  // The wait returns the predicate's value, so a signal already queued is still delivered after a
  // stop request.
  if (!impl_->cv.wait(lock, stop, [&] { return !impl_->pending.empty(); })) {
    return std::nullopt;
  }
  int sig = impl_->pending.front();
  impl_->pending.pop_front();
  return sig;
}

}  // namespace tq::os
