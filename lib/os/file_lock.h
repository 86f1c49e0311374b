// Advisory shared and exclusive locks on a file, tried again at an interval
// until a time limit, for files that several processes read and write in
// place. The lock belongs to the open file, so whoever writes under it
// writes through the same open file: a rename would leave the other
// processes locking a file that no longer has the name.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::os {

enum class LockMode { kShared, kExclusive };

struct LockOptions {
  LockMode mode = LockMode::kExclusive;
  // Time between attempts, and the most the whole attempt may take (both on
  // the context's clock; the context ending stops it too).
  std::chrono::milliseconds interval{250};
  std::chrono::milliseconds limit{1000};
  // Create the file (with `file_mode`) when it is missing; otherwise a
  // missing file is an error.
  bool create = false;
  int file_mode = 0600;
};

// An open file holding a lock; the lock is released when it is destroyed.
class LockedFile {
 public:
  virtual ~LockedFile() = default;
  // The whole content, read through the locked file.
  virtual Result<std::string> ReadAll() = 0;
  // Replaces the content in place (truncated, written and flushed); needs
  // an exclusive lock.
  virtual Result<void> Rewrite(std::string_view data) = 0;
};

// Opens `path` (never through a symbolic link) and takes the lock. Running
// out of time gives an error whose text says the lock was not taken.
// Anything but a regular file is refused, and opening never waits (a FIFO
// in the file's place has no writer to wait for).
Result<std::unique_ptr<LockedFile>> LockFile(const Context& ctx, const std::string& path,
                                             const LockOptions& options);

// Replaces the content of `path` in place, for a file that others lock by
// its path (a rename would leave them locking a file that no longer has
// the name): created with `file_mode` when missing, never through a
// symbolic link, anything but a regular file refused before it is opened.
// The new content is written first and the file shrunk to it last, then
// flushed; a kill midway still leaves a mix, so callers that must never
// show one keep a journal.
Result<void> RewriteFile(const std::string& path, std::string_view data, int file_mode);

// One non-blocking attempt on an open descriptor: true when taken, false
// when another holder has it.
Result<bool> TryLockFd(int fd, LockMode mode);
void UnlockFd(int fd);

// Runs `attempt` (true: taken) until it succeeds or the options' limit.
Result<void> RetryLock(const Context& ctx, const std::string& path, const LockOptions& options,
                       const std::function<Result<bool>()>& attempt);
// Attempts TryLockFd until the options' limit.
Result<void> LockFdWithRetry(const Context& ctx, int fd, const std::string& path,
                             const LockOptions& options);

}  // namespace tq::os
