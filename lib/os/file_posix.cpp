/*
 * Provides file operations on POSIX systems: atomic replacement, temporaries, size-limited reads,
 * directory creation and recursive removal. WriteFileAtomic fills a temporary beside the target
 * and renames it into place, keeping its name in the pending list from creation until it is
 * renamed or unlinked. RemoveStaleTemporaries sweeps up leftovers, so the two must build names
 * alike through TempBase. A rename replaces a symbolic link itself, so a caller that wants to keep
 * the link has to run ResolveWriteTarget first.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/pending_temporaries.h"

namespace tq::os {
namespace {

// The code is a parameter because a close or unlink during cleanup may overwrite errno; such
// callers save it first.
Error SysError(std::string_view op, const std::string& path, int err) {
  return Errorf("{} {}: {}", op, path, std::strerror(err));
}

// "a/b" gives "a", "/b" gives "/" and a bare "b" gives ".". A trailing slash counts, so "a/b/"
// gives "a/b".
std::string DirOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A random name part; uniqueness is enforced by O_EXCL, so this only needs
// to make collisions unlikely.
std::string RandomPart() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  // Zero-padded to ten digits, so 42 becomes "0000000042". RemoveStaleTemporaries recognises
  // temporaries by this digits-only ending.
  return fmt::format("{:010}", rng() % 10000000000ULL);
}

// The final name cut so that its temporary name (15 bytes longer) still
// fits the usual limit of 255 bytes.
std::string TempBase(const std::string& base) {
  // A leading ".", the ".tmp" and ten digits add 15 bytes, so the longest temporary name is 215
  // bytes.
  constexpr size_t kMaxBase = 200;
  return base.size() <= kMaxBase ? base : base.substr(0, kMaxBase);
}

// Replaces the last star, or appends the random part if there is none: "a*.txt" may become
// "a0000000042.txt". An empty dir means TempDir().
std::string TempName(const std::string& dir, std::string_view pattern) {
  std::string name(pattern);
  size_t star = name.rfind('*');
  if (star == std::string::npos) {
    name += RandomPart();
  } else {
    name = name.substr(0, star) + RandomPart() + name.substr(star + 1);
  }
  std::string d = dir.empty() ? TempDir() : dir;
  return d + "/" + name;
}

// Continues after short writes and interrupted calls. The descriptor stays open on failure, so
// closing it is left to the caller.
Result<void> WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysError("write", path, errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Ok();
}

}  // namespace

Result<void> MkdirAll(const std::string& path, int mode) {
  struct stat st;
  // stat follows links, so a link to a directory is accepted as a directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return Errorf("mkdir {}: not a directory", path);
  }
  std::string parent = DirOf(path);
  if (parent != path && parent != "." && parent != "/") {
    TQ_TRY(MkdirAll(parent, mode));
  }
  // Another process may create the directory between the stat and this call, so EEXIST is not a
  // failure.
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return SysError("mkdir", path, errno);
  }
  return Ok();
}

// Checks and creates in one system call, so of several racing callers just one gets true. The
// parent must exist already.
Result<bool> MkdirNew(const std::string& path, int mode) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) == 0) return true;
  if (errno == EEXIST) return false;
  return SysError("mkdir", path, errno);
}

Result<bool> CreateFileNew(const std::string& path, int mode) {
  // O_EXCL makes the existence test and the creation one step, and it also refuses a symbolic link
  // at the path, even a dangling one.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
  if (fd >= 0) {
    ::close(fd);
    return true;
  }
  if (errno == EEXIST) return false;
  return SysError("open", path, errno);
}

namespace {

// Writes `data` over the existing file `path` in place: for a file that
// is a mount point of its own (a single bind-mounted file), which no rename
// can replace. The caller holds whatever lock guards the file.
Result<void> WriteInPlace(const std::string& path, std::string_view data, bool sync) {
  // There is no O_TRUNC, so the old content is untouched until fstat has shown a regular file.
  // O_NOFOLLOW rejects a link, and O_NONBLOCK keeps a FIFO without a reader from blocking the
  // open.
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return SysError("open", path, errno);
  struct stat st;
  Result<void> r = Ok();
  if (::fstat(fd, &st) != 0) {
    r = SysError("stat", path, errno);
  } else if (!S_ISREG(st.st_mode)) {
    r = Errorf("write {}: not a regular file", path);
  } else {
    r = WriteAll(fd, data, path);
    // Cuts off what remains of longer old content: 4 new bytes over 10 old ones leave 6 to drop.
    if (r && ::ftruncate(fd, static_cast<off_t>(data.size())) != 0) {
      r = SysError("truncate", path, errno);
    }
    if (r && sync && ::fsync(fd) != 0) r = SysError("sync", path, errno);
  }
  if (::close(fd) != 0 && r) r = SysError("close", path, errno);
  return r;
}

}  // namespace

// A rename needs write permission on the directory, not on the file, so without this check
// WriteFileAtomic would replace a file the user may not write.
Result<void> CheckReplaceable(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return SysError("stat", path, errno);
  }
  if (!S_ISREG(st.st_mode)) return Errorf("write {}: not a regular file", path);
  // AT_EACCESS tests the effective user and group, the ones open uses, instead of the real ones.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) {
    if (errno == EACCES || errno == EPERM) return Errorf("write {}: permission denied", path);
    return SysError("write", path, errno);
  }
  return Ok();
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int mode, int dir_mode,
                             Durability durability) {
  const bool sync = durability == Durability::kSync;
  std::string dir = DirOf(path);
  TQ_TRY(MkdirAll(dir, dir_mode));
  TQ_TRY(CheckReplaceable(path));
  // Without a slash, npos + 1 wraps to 0 and the whole path is the base name.
  std::string base = path.substr(path.find_last_of('/') + 1);
  int fd = -1;
  std::string tmp;
  // Appended rather than `"." + ...`, which GCC 12 at -O2 misreads as an
  // overflowing copy.
  std::string pattern(1, '.');
  pattern.append(TempBase(base)).append(".tmp*");
  {
    // Registered as it is made, so that a signal's exit path can remove it.
    auto lock = internal::LockPendingTemporaries();
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
      tmp = TempName(dir, pattern);
      // Created in the target's directory so that the rename stays within one file system. The
      // mode is 0600 until fchmod sets the requested one, and a taken name just leads to another
      // try.
      fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 && errno != EEXIST) return SysError("open", tmp, errno);
    }
    if (fd < 0) return Errorf("open {}: could not create a temporary file", path);
    internal::AddPendingTemporary(tmp);
  }
  // Unlinks and unregisters under one lock, so no holder of that lock finds the name listed after
  // its file is gone.
  auto remove_tmp = [&] {
    auto lock = internal::LockPendingTemporaries();
    ::unlink(tmp.c_str());
    internal::DropPendingTemporary(tmp);
  };
  // Used only while fd is open. The Error argument is built before the call, so close and unlink
  // cannot spoil its errno.
  auto fail = [&](Error e) -> Result<void> {
    ::close(fd);
    remove_tmp();
    return e;
  };
  if (auto r = WriteAll(fd, data, tmp); !r) return fail(r.error());
  // Unlike the mode given to open, this one is not reduced by the umask.
  if (::fchmod(fd, static_cast<mode_t>(mode)) != 0) return fail(SysError("chmod", tmp, errno));
  // Must come before the rename; otherwise a crash could leave the final name pointing at
  // incomplete data.
  if (sync && ::fsync(fd) != 0) return fail(SysError("sync", tmp, errno));
  // Does not go through fail, which would close the descriptor a second time.
  if (::close(fd) != 0) {
    int err = errno;
    remove_tmp();
    return SysError("close", tmp, err);
  }
  int rename_err = 0;
  {
    auto lock = internal::LockPendingTemporaries();
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
      rename_err = errno;
      ::unlink(tmp.c_str());
    }
    internal::DropPendingTemporary(tmp);
  }
  if (rename_err != 0) {
    // A mount point cannot be renamed over. The temporary is already gone here, and the in-place
    // write is not atomic: readers may see a mix of old and new, and mode is not applied.
    if (rename_err == EBUSY) return WriteInPlace(path, data, sync);
    return SysError("rename", path, rename_err);
  }
  // Make the rename itself durable; a failure here leaves a complete file.
  if (!sync) return Ok();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

// Best effort: errors are ignored, and whatever cannot be examined or deleted stays.
void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds min_age) {
  std::string dir = DirOf(path);
  std::string base = path.substr(path.find_last_of('/') + 1);
  std::string prefix = "." + TempBase(base) + ".tmp";
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  time_t now = ::time(nullptr);
  uid_t uid = ::geteuid();
  std::vector<std::string> stale;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    // For "conf" the prefix is ".conf.tmp": ".conf.tmp0000000042" qualifies, while ".conf.tmp" and
    // ".conf.tmp12a" do not.
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    bool digits = true;
    for (char c : name.substr(prefix.size())) digits = digits && c >= '0' && c <= '9';
    if (!digits) continue;
    std::string full = dir + "/" + std::string(name);
    struct stat st;
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != uid) continue;
    // A younger file may belong to a write still in progress. With a min_age of 3600, one modified
    // 3599 seconds ago stays.
    if (now - st.st_mtime < min_age.count()) continue;
    stale.push_back(std::move(full));
  }
  ::closedir(d);
  // Deleted after the scan, so that the directory does not change under readdir.
  for (const auto& f : stale) ::unlink(f.c_str());
}

Result<std::string> ResolveWriteTarget(const std::string& path) {
  std::string current = path;
  // Follows at most 40 links, so a cycle ends in an error instead of looping forever.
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
    // readlink adds no terminator; its return value is the only length there is.
    target.resize(static_cast<size_t>(n));
    if (target.empty()) return Errorf("readlink {}: empty link", current);
    // A relative target counts from the link's own directory: "/a/link" pointing to "../b" becomes
    // "/a/../b".
    current = target.front() == '/' ? target : DirOf(current) + "/" + target;
  }
  return Errorf("write {}: too many levels of symbolic links", path);
}

// A missing file returns an empty string with exists false, which sets it apart from an empty
// file. A size equal to limit is still accepted.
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
    return Errorf("read {}: larger than the limit of {} bytes", path, limit);
  };
  if (static_cast<unsigned long long>(st.st_size) > limit) {
    ::close(fd);
    return too_large();
  }
  std::string out;
  // The reported size only sets the initial capacity; the loop reads until end of file whatever it
  // was.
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

// Flushes the whole file system that holds path, so one call covers many files written earlier
// without their own fsync.
Result<void> SyncFileSystem(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return SysError("sync", path, err);
  return Ok();
}

// Trailing slashes go because TempName adds its own: "/var/tmp//" becomes "/var/tmp", while "/"
// stays.
std::string TempDir() {
  std::string d = Getenv("TMPDIR");
  if (d.empty()) return "/tmp";
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d;
}

// The file is not put in the pending list; on success the caller gets its path and has to remove
// it.
Result<std::string> WriteTempFile(const std::string& dir, std::string_view pattern,
                                  std::string_view data) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = TempName(dir, pattern);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return SysError("open", path, errno);
    }
    auto written = WriteAll(fd, data, path);
    // Closes even after a failed write, but keeps the first error.
    if (::close(fd) != 0 && written) written = SysError("close", path, errno);
    if (!written) {
      ::unlink(path.c_str());
      return written.error();
    }
    return path;
  }
  return Errorf("open {}: could not create a temporary file", TempName(dir, pattern));
}

Result<std::string> MakeTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = TempName(dir, pattern);
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return SysError("mkdir", path, errno);
  }
  return Errorf("mkdir {}: could not create a temporary directory", TempName(dir, pattern));
}

// A path that is already gone counts as removed, also when it vanishes midway. lstat makes a
// symbolic link be deleted itself, leaving its target alone.
Result<void> RemoveAll(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return Ok();
    return SysError("lstat", path, errno);
  }
  if (S_ISDIR(st.st_mode)) {
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return SysError("opendir", path, errno);
    // Names are gathered and the directory closed before recursing, so deep trees do not hold one
    // open descriptor per level.
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    // The first failure ends the removal and leaves the remaining entries in place.
    for (const auto& n : names) TQ_TRY(RemoveAll(path + "/" + n));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return SysError("rmdir", path, errno);
    return Ok();
  }
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysError("remove", path, errno);
  return Ok();
}

}  // namespace tq::os
