/*
 * Locks, reads and rewrites files on Windows through raw handles, using a lock on a single byte
 * far beyond the content. LockFile opens a handle, lets RetryLock repeat TryLockHandle, and passes
 * the handle to a WinLockedFile that unlocks and closes it on destruction. TryLockFd and UnlockFd
 * apply the same lock to a descriptor the caller keeps. Locking and unlocking must name the same
 * byte, which is why both take it from LockRange.
 */
#include <windows.h>
// After windows.h.
#include <io.h>

#include "lib/os/file_lock.h"
#include "lib/os/winapi.h"

namespace tq::os {
namespace {

Error LockWinError(std::string_view op, const std::string& path, DWORD err) {
  return Errorf("{} {}: {}", op, path, WindowsErrorText(err));
}

// The descriptor still owns the handle, so it must not be passed to CloseHandle.
HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// Windows locks bar the bytes they cover to every other handle, this
// process's too; the lock covers one byte far past any content instead, so
// holders still exclude each other and the file can be read and written by
// its path.
constexpr DWORD kLockOffsetHigh = 0x7fffffff;

// The offset's upper half is 0x7fffffff and its lower half 0, which puts the byte at
// 0x7fffffff00000000.
OVERLAPPED LockRange() {
  OVERLAPPED ov{};
  ov.OffsetHigh = kLockOffsetHigh;
  return ov;
}

Result<void> WriteAllHandle(HANDLE h, const std::string& path, std::string_view data) {
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) {
    return LockWinError("seek", path, GetLastError());
  }
  // With 10 old bytes and 4 new ones the loop stops at offset 4 and SetEndOfFile drops the other
  // 6. Empty data skips the loop and empties the file.
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) {
      return LockWinError("write", path, GetLastError());
    }
    data.remove_prefix(n);
  }
  // Shrunk last: the file pointer is at the end of the new content.
  if (!SetEndOfFile(h)) return LockWinError("truncate", path, GetLastError());
  if (!FlushFileBuffers(h)) return LockWinError("sync", path, GetLastError());
  return Ok();
}

class WinLockedFile : public LockedFile {
 public:
  WinLockedFile(HANDLE h, std::string path) : h_(h), path_(std::move(path)) {}
  ~WinLockedFile() override {
    OVERLAPPED ov = LockRange();
    UnlockFileEx(h_, 0, 1, 0, &ov);
    CloseHandle(h_);
  }

  // Seeks to the start first, so a call after an earlier read or rewrite still returns the whole
  // file.
  Result<std::string> ReadAll() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN)) {
      return LockWinError("seek", path_, GetLastError());
    }
    std::string out;
    char buf[8192];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(h_, buf, sizeof buf, &n, nullptr)) {
        return LockWinError("read", path_, GetLastError());
      }
      if (n == 0) return out;
      out.append(buf, n);
    }
  }

  // Needs the write access that LockFile requests for exclusive mode or create; on a read-only
  // handle it returns an error.
  Result<void> Rewrite(std::string_view data) override { return WriteAllHandle(h_, path_, data); }

 private:
  HANDLE h_;
  std::string path_;
};

// False means another holder has the lock and a retry may help; an Error means retrying is
// pointless.
Result<bool> TryLockHandle(HANDLE h, LockMode mode) {
  DWORD flags = LOCKFILE_FAIL_IMMEDIATELY;
  if (mode == LockMode::kExclusive) flags |= LOCKFILE_EXCLUSIVE_LOCK;
  OVERLAPPED ov = LockRange();
  if (LockFileEx(h, flags, 0, 1, 0, &ov)) return true;
  DWORD err = GetLastError();
  if (err == ERROR_LOCK_VIOLATION || err == ERROR_IO_PENDING) return false;
  return LockWinError("lock", "file", err);
}

}  // namespace

Result<bool> TryLockFd(int fd, LockMode mode) { return TryLockHandle(HandleOf(fd), mode); }

void UnlockFd(int fd) {
  OVERLAPPED ov = LockRange();
  UnlockFileEx(HandleOf(fd), 0, 1, 0, &ov);
}

Result<std::unique_ptr<LockedFile>> LockFile(const Context& ctx, const std::string& path,
                                             const LockOptions& options) {
  DWORD access = GENERIC_READ;
  if (options.mode == LockMode::kExclusive || options.create) access |= GENERIC_WRITE;
  HANDLE h = CreateFileW(Widen(path).c_str(), access,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         options.create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LockWinError("open", path, GetLastError());
  // No WinLockedFile owns the handle yet, so a failed or abandoned wait has to close it here.
  if (auto r = RetryLock(ctx, path, options, [&] { return TryLockHandle(h, options.mode); }); !r) {
    CloseHandle(h);
    return std::move(r).error();
  }
  return std::unique_ptr<LockedFile>(std::make_unique<WinLockedFile>(h, path));
}

// Takes no lock itself, and ignores the last argument.
Result<void> RewriteFile(const std::string& path, std::string_view data, int) {
  HANDLE h = CreateFileW(
      Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return LockWinError("open", path, GetLastError());
  Result<void> r = Ok();
  if (GetFileType(h) != FILE_TYPE_DISK) {
    r = Errorf("open {}: not a regular file", path);
  } else {
    r = WriteAllHandle(h, path, data);
  }
  CloseHandle(h);
  return r;
}

}  // namespace tq::os
