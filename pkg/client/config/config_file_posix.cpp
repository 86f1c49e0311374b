/*
 * Holds one exclusive file lock per path for the whole process and counts its holders. LockFile
 * looks the path up in a process-wide map and, when it is there, only raises the count; otherwise
 * it opens the file, polls for the lock until the deadline and records the descriptor with count
 * 1. Each PosixLock gives back one count when destroyed, and the last one unlocks, closes and
 * drops the entry. The mutex guards the map but is not held while polling, so a long wait does not
 * stall locks on other paths.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "lib/base/clock.h"
#include "lib/base/retry.h"
#include "lib/os/file_lock.h"
#include "pkg/client/config/config_file.h"

namespace tq::client::config::internal {
namespace {

Error SysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// flock belongs to an open file description, so a second open in this
// process would wait on itself; one descriptor per path is shared instead.
struct Held {
  int fd = -1;
  int count = 0;
};
std::mutex& LocksMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Held>& Locks() {
  static std::map<std::string, Held> locks;
  return locks;
}

class PosixLock : public HeldLock {
 public:
  explicit PosixLock(std::string path) : path_(std::move(path)) {}
  ~PosixLock() override {
    std::lock_guard<std::mutex> g(LocksMutex());
    auto it = Locks().find(path_);
    if (it == Locks().end()) return;
    // Two holders of one path make the count 2: the first destructor leaves 1 and returns, the
    // second reaches 0 and goes on to release the descriptor.
    if (--it->second.count > 0) return;
    os::UnlockFd(it->second.fd);
    ::close(it->second.fd);
    Locks().erase(it);
  }

 private:
  std::string path_;
};

}  // namespace

Result<std::unique_ptr<HeldLock>> LockFile(const std::string& lock_path,
                                           std::chrono::milliseconds wait) {
  {
    std::lock_guard<std::mutex> g(LocksMutex());
    auto it = Locks().find(lock_path);
    if (it != Locks().end()) {
      ++it->second.count;
      return std::unique_ptr<HeldLock>(std::make_unique<PosixLock>(lock_path));
    }
  }
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return SysError("open", lock_path, errno);
  // Real time on the steady clock, whatever clock the caller's context has.
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto locked = PollWithPolicy(
      Background(), RealClock(), RetryPolicy::Poll(std::chrono::milliseconds(5)), Error("locked"),
      [&](int) -> Result<bool> {
        // Tried before the deadline is looked at, so a free lock is taken even with a wait of 0.
        TQ_ASSIGN_OR_RETURN(bool taken, os::TryLockFd(fd, os::LockMode::kExclusive));
        if (taken) return true;
        if (std::chrono::steady_clock::now() >= deadline) {
          return Errorf("timed out waiting for the configuration lock {}", lock_path);
        }
        return false;
      });
  if (!locked) {
    ::close(fd);
    return locked.error();
  }
  std::lock_guard<std::mutex> g(LocksMutex());
  Locks()[lock_path] = Held{fd, 1};
  return std::unique_ptr<HeldLock>(std::make_unique<PosixLock>(lock_path));
}

}  // namespace tq::client::config::internal
