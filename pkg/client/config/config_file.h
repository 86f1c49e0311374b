// File-system steps of the configuration file that differ by platform: the
// lock beside it, a bounded read of a regular file, where a write lands when
// the path is a link, and the removal of temporary files killed runs left.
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

// The bytes of a regular file (links followed); nullopt-like "missing" is
// reported through `exists`. Anything else (a directory, device, FIFO) or a
// file above `limit` bytes is an error; a FIFO never blocks the read.
Result<std::string> ReadRegularFile(const std::string& path, size_t limit, bool& exists);

// The file a write to `path` must replace: the final target of a chain of
// symbolic links (relative links resolved against their directory), or
// `path` itself.
Result<std::string> ResolveWriteTarget(const std::string& path);

// Removes ".<name>.tmp<digits>" files beside `path` that this user owns and
// that were last changed more than `min_age` ago; failures are ignored.
void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds min_age);

}  // namespace tq::client::config::internal
