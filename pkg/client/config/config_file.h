// File-system steps of the configuration file that differ by platform: the
// lock beside it and the removal of temporary files killed runs left.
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

// Removes ".<name>.tmp<digits>" files beside `path` that this user owns and
// that were last changed more than `min_age` ago; failures are ignored.
void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds min_age);

}  // namespace tq::client::config::internal
