#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lib/os/file_lock.h"

namespace tq::os {
namespace {

Error LockSysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

class PosixLockedFile : public LockedFile {
 public:
  PosixLockedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixLockedFile() override {
    UnlockFd(fd_);
    ::close(fd_);
  }

  Result<std::string> ReadAll() override {
    std::string out;
    char buf[8192];
    off_t at = 0;
    for (;;) {
      ssize_t n = ::pread(fd_, buf, sizeof buf, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LockSysError("read", path_, errno);
      }
      if (n == 0) return out;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
  }

  Result<void> Rewrite(std::string_view data) override {
    if (::ftruncate(fd_, 0) != 0) return LockSysError("truncate", path_, errno);
    off_t at = 0;
    while (!data.empty()) {
      ssize_t n = ::pwrite(fd_, data.data(), data.size(), at);
      if (n < 0) {
        if (errno == EINTR) continue;
        return LockSysError("write", path_, errno);
      }
      data.remove_prefix(static_cast<size_t>(n));
      at += n;
    }
    if (::fsync(fd_) != 0) return LockSysError("sync", path_, errno);
    return Ok();
  }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

Result<bool> TryLockFd(int fd, LockMode mode) {
  int op = (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB;
  for (;;) {
    if (::flock(fd, op) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return false;
    return LockSysError("lock", "descriptor " + std::to_string(fd), errno);
  }
}

void UnlockFd(int fd) { ::flock(fd, LOCK_UN); }

Result<std::unique_ptr<LockedFile>> LockFile(const Context& ctx, const std::string& path,
                                             const LockOptions& options) {
  // A shared lock on a descriptor opened for reading only is enough for
  // readers; writers need the file open for writing.
  int flags = O_CLOEXEC | O_NOFOLLOW | O_NOCTTY;
  flags |= options.mode == LockMode::kShared && !options.create ? O_RDONLY : O_RDWR;
  if (options.create) flags |= O_CREAT;
  int fd = ::open(path.c_str(), flags, options.file_mode);
  if (fd < 0) return LockSysError("open", path, errno);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Errorf("open {}: not a regular file", path);
  }
  if (auto r = LockFdWithRetry(ctx, fd, path, options); !r) {
    ::close(fd);
    return std::move(r).error();
  }
  return std::unique_ptr<LockedFile>(std::make_unique<PosixLockedFile>(fd, path));
}

}  // namespace tq::os
