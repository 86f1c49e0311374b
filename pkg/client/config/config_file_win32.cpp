/*
 * Gives the process an exclusive lock on a file through LockFileEx, counted per path so that code
 * already holding it can take it again. LockFile looks in the shared map first and asks the system
 * only when the path has no entry. Each Win32Lock it returns stands for one count, and the
 * destructor of the last one unlocks and closes the handle.
 */
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "lib/base/retry.h"
#include "lib/os/fs_path.h"
#include "lib/os/winapi.h"
#include "pkg/client/config/config_file.h"

namespace tq::client::config::internal {
namespace fs = std::filesystem;
namespace {

struct Held {
  HANDLE h = INVALID_HANDLE_VALUE;
  int count = 0;
};
// Built on first use, so LockFile also works during static initialization, where the test's
// kIsOther calls it.
std::mutex& LocksMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, Held>& Locks() {
  static std::map<std::string, Held> locks;
  return locks;
}

class Win32Lock : public HeldLock {
 public:
  explicit Win32Lock(std::string path) : path_(std::move(path)) {}
  ~Win32Lock() override {
    // Held through unlock, close and erase: a thread that wins the file lock in between must wait
    // for it before adding its entry, which erase would otherwise remove.
    std::lock_guard<std::mutex> g(LocksMutex());
    auto it = Locks().find(path_);
    if (it == Locks().end() || --it->second.count > 0) return;
    OVERLAPPED ov{};
    UnlockFileEx(it->second.h, 0, 1, 0, &ov);
    CloseHandle(it->second.h);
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
      return std::unique_ptr<HeldLock>(std::make_unique<Win32Lock>(lock_path));
    }
  }
  HANDLE h = CreateFileW(os::Widen(lock_path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return Errorf("open {}: {}", lock_path, os::WindowsErrorText(GetLastError()));
  }
  // Real time on the steady clock, whatever clock the caller's context has.
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto locked = PollWithPolicy(
      Background(), RealClock(), RetryPolicy::Poll(std::chrono::milliseconds(5)), Error("locked"),
      [&](int) -> Result<bool> {
        OVERLAPPED ov{};
        if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
          return true;
        }
        DWORD err = GetLastError();
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_IO_PENDING) {
          return Errorf("lock {}: {}", lock_path, os::WindowsErrorText(err));
        }
        // Checked after the attempt, so a wait of 0 still tries once.
        if (std::chrono::steady_clock::now() >= deadline) {
          return Errorf("timed out waiting for the configuration lock {}", lock_path);
        }
        return false;
      });
  if (!locked) {
    CloseHandle(h);
    return locked.error();
  }
  // The mutex was free during polling, since a holder's destructor needs it to release the lock.
  std::lock_guard<std::mutex> g(LocksMutex());
  Locks()[lock_path] = Held{h, 1};
  return std::unique_ptr<HeldLock>(std::make_unique<Win32Lock>(lock_path));
}

}  // namespace tq::client::config::internal
