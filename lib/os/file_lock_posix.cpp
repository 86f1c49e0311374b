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

Error NotRegular(const std::string& path) { return Errorf("open {}: not a regular file", path); }

// Opens without waiting (O_NONBLOCK: a FIFO has no writer to wait for), and
// only a regular file: checked before the open, so that no device or FIFO
// is opened at all, and again on what was opened.
Result<int> OpenRegular(const std::string& path, int flags, int mode) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    return NotRegular(path);
  }
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK, mode);
  if (fd < 0) return LockSysError("open", path, errno);
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return NotRegular(path);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) (void)::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

Result<void> WriteAllAt(int fd, const std::string& path, std::string_view data) {
  off_t at = 0;
  while (!data.empty()) {
    ssize_t n = ::pwrite(fd, data.data(), data.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LockSysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
    at += n;
  }
  return Ok();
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
    // Shrunk last, so that the old content is never cut before the new is
    // there.
    TQ_TRY(WriteAllAt(fd_, path_, data));
    if (::ftruncate(fd_, static_cast<off_t>(data.size())) != 0) {
      return LockSysError("truncate", path_, errno);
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
  int flags = options.mode == LockMode::kShared && !options.create ? O_RDONLY : O_RDWR;
  if (options.create) flags |= O_CREAT;
  TQ_ASSIGN_OR_RETURN(int fd, OpenRegular(path, flags, options.file_mode));
  if (auto r = LockFdWithRetry(ctx, fd, path, options); !r) {
    ::close(fd);
    return std::move(r).error();
  }
  return std::unique_ptr<LockedFile>(std::make_unique<PosixLockedFile>(fd, path));
}

Result<void> RewriteFile(const std::string& path, std::string_view data, int file_mode) {
  TQ_ASSIGN_OR_RETURN(int fd, OpenRegular(path, O_WRONLY | O_CREAT, file_mode));
  Result<void> r = WriteAllAt(fd, path, data);
  if (r && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
    r = LockSysError("truncate", path, errno);
  }
  if (r && ::fsync(fd) != 0) r = LockSysError("sync", path, errno);
  ::close(fd);
  return r;
}

}  // namespace tq::os
