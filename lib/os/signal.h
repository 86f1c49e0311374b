// Interrupt and termination signals delivered to a waiting thread.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>

#include "lib/base/result.h"

namespace tq::os {

inline constexpr int kSigInt = 2;
inline constexpr int kSigTerm = 15;

// From a fatal signal's handler, once its clean-up is done: puts back the
// default action of `sig` and raises it again, so the process ends as the
// signal would have ended it. Async-signal-safe; POSIX only.
void DieOfSignal(int sig);

// While it lives, SIGINT and SIGTERM no longer end the process: they are
// queued for Wait. One watcher may exist at a time; the previous handlers
// come back when it is destroyed.
class SignalWatcher {
 public:
  static Result<std::unique_ptr<SignalWatcher>> Start();
  ~SignalWatcher();
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  // Blocks until a signal arrives (its number) or `stop` is requested
  // (nullopt). Meant for a std::jthread: pass its stop token.
  std::optional<int> Wait(std::stop_token stop);

  struct Impl;

 private:
  explicit SignalWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::os
