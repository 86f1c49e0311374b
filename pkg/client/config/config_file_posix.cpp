#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "lib/os/file_lock.h"
#include "pkg/client/config/config_file.h"

namespace tq::client::config::internal {
namespace {

Error SysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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
  auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    auto taken = os::TryLockFd(fd, os::LockMode::kExclusive);
    if (!taken) {
      ::close(fd);
      return std::move(taken).error();
    }
    if (*taken) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return Errorf("timed out waiting for the configuration lock {}", lock_path);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::lock_guard<std::mutex> g(LocksMutex());
  Locks()[lock_path] = Held{fd, 1};
  return std::unique_ptr<HeldLock>(std::make_unique<PosixLock>(lock_path));
}

Result<std::string> ReadRegularFile(const std::string& path, size_t limit, bool& exists) {
  exists = false;
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    return SysError("open", path, errno);
  }
  exists = true;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return SysError("stat", path, err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Errorf("read {}: not a regular file", path);
  }
  auto too_large = [&] {
    return Errorf("read {}: the configuration file is larger than the limit of {} bytes", path,
                  limit);
  };
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    return too_large();
  }
  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return SysError("read", path, err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
    // The file may grow while it is read.
    if (out.size() > limit) {
      ::close(fd);
      return too_large();
    }
  }
  ::close(fd);
  return out;
}

Result<std::string> ResolveWriteTarget(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return current;  // a dangling link: create its target
      return SysError("lstat", current, errno);
    }
    if (!S_ISLNK(st.st_mode)) return current;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(current.c_str(), target.data(), target.size());
    if (n < 0) return SysError("readlink", current, errno);
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return Errorf("readlink {}: empty link", current);
    current = target.front() == '/' ? target : DirOf(current) + "/" + target;
  }
  return Errorf("write {}: too many levels of symbolic links", path);
}

void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds min_age) {
  std::string dir = DirOf(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string prefix = "." + base + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  time_t now = ::time(nullptr);
  uid_t uid = ::geteuid();
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    bool digits = true;
    for (char c : name.substr(prefix.size())) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    std::string full = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != uid) continue;
    if (now - st.st_mtime < min_age.count()) continue;
    stale.push_back(std::move(full));
  }
  ::closedir(d);
  for (const auto& f : stale) ::unlink(f.c_str());
}

}  // namespace tq::client::config::internal
