// File-system steps of the configuration file that differ by platform: the
// lock beside it.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "lib/base/result.h"

namespace tq::client::config::internal {

// Held while it lives; the same path locked again in this process nests.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// Takes the exclusive lock file `lock_path`, creating it (0600) when
// missing. Waits up to `wait`, then fails naming the lock file.
Result<std::unique_ptr<HeldLock>> LockFile(const std::string& lock_path,
                                           std::chrono::milliseconds wait);

}  // namespace tq::client::config::internal
