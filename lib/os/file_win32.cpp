/*
 * Creates, replaces, reads and removes files on Windows, through wide-character system calls and
 * std::filesystem. Functions that create something first turn the mode into a Security object,
 * which must outlive the calls that use its attributes. WriteFileAtomic fills a temporary in the
 * target's directory, closes it and moves it over the target, trying again while another process
 * holds the old file. The temporary is in the pending list from creation until it is moved or
 * deleted. RemoveStaleTemporaries finds leftovers by name, so its prefix must match the pattern
 * used there.
 */
#include <windows.h>
// After windows.h.
#include <sddl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "lib/base/retry.h"
#include "lib/os/env.h"
#include "lib/os/file.h"
#include "lib/os/fs_path.h"
#include "lib/os/pending_temporaries.h"
#include "lib/os/winapi.h"

namespace tq::os {
namespace fs = std::filesystem;
namespace {

Error SysError(std::string_view op, const std::string& path, DWORD err) {
  return Errorf("{} {}: {}", op, path, WindowsErrorText(err));
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Ten digits with leading zeros; RemoveStaleTemporaries depends on the name ending in digits only.
std::string RandomPart() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:010}", rng() % 10000000000ULL);
}

// An empty dir yields the bare name, and an existing separator is not doubled: "C:\" and "x" give
// "C:\x".
std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty() || IsSeparator(dir.back())) return dir + std::string(name);
  return dir + "\\" + std::string(name);
}

// The last star gives way to the random part, which is appended if there is no star. An empty dir
// selects TempDir().
std::string TempName(const std::string& dir, std::string_view pattern) {
  std::string name(pattern);
  size_t star = name.rfind('*');
  if (star == std::string::npos) {
    name += RandomPart();
  } else {
    name = name.substr(0, star) + RandomPart() + name.substr(star + 1);
  }
  return Join(dir.empty() ? TempDir() : dir, name);
}

// Windows has no mode bits. A mode that gives the group and others nothing
// becomes a protected ACL granting only the current user (inherited by what
// a directory holds); any other mode keeps the ACL the parent hands down.
class Security {
 public:
  explicit Security(int mode) {
    // 0600 & 077 is 0, so an ACL is built; 0644 & 077 is 044, so sd_ stays null and the parent's
    // ACL applies.
    if ((mode & 077) != 0) return;
    HANDLE token = nullptr;
    // Returning with sd_ still null is how failure is recorded: Failed then reports it for a
    // private mode.
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
    DWORD size = 0;
    // This first call is expected to fail; it only reports the buffer size needed.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    auto buf = std::make_unique<unsigned char[]>(size);
    wchar_t* sid = nullptr;
    // The TOKEN_USER in buf points to a SID stored in the same buffer, so buf must live until the
    // SID has been converted to text.
    if (size != 0 && GetTokenInformation(token, TokenUser, buf.get(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &sid)) {
      // "P" blocks inherited entries, "A" allows, "OICI" passes the entry on to files and
      // subdirectories, and "FA" is full access for the SID at the end.
      std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
      ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd_,
                                                           nullptr);
      // Both conversion functions allocate with LocalAlloc: the SID text is freed here, the
      // descriptor in the destructor.
      LocalFree(sid);
    }
    CloseHandle(token);
    // attrs_ borrows the pointer in sd_, so it is valid only as long as this object. FALSE keeps
    // created handles from being inherited by child processes.
    attrs_ = {sizeof attrs_, sd_, FALSE};
  }
  ~Security() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  // A copy would free the same descriptor twice.
  Security(const Security&) = delete;
  Security& operator=(const Security&) = delete;
  // Null (the inherited ACL) unless the mode asked for privacy and the
  // descriptor could be made.
  SECURITY_ATTRIBUTES* Attributes() { return sd_ != nullptr ? &attrs_ : nullptr; }
  // Privacy was asked for but could not be arranged.
  bool Failed(int mode) const { return (mode & 077) == 0 && sd_ == nullptr; }

 private:
  PSECURITY_DESCRIPTOR sd_ = nullptr;
  SECURITY_ATTRIBUTES attrs_{};
};

// error has meaning only while handle is INVALID_HANDLE_VALUE. Keeping it here lets callers tell a
// taken name from a real failure.
struct CreatedFile {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DWORD error = ERROR_SUCCESS;
};

// CREATE_NEW fails if the name exists, so it never opens someone else's file. The share mode of 0
// keeps others from opening it, so the handle must be closed before the file can be moved or
// deleted.
CreatedFile CreateNew(const std::string& path, Security& security) {
  CreatedFile f;
  f.handle = CreateFileW(Widen(path).c_str(), GENERIC_WRITE, 0, security.Attributes(), CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f.handle == INVALID_HANDLE_VALUE) f.error = GetLastError();
  return f;
}

// Takes over the handle and closes it on success and on each error path, so the caller must not
// close it again.
Result<void> WriteAndClose(HANDLE h, std::string_view data, const std::string& path, bool sync) {
  while (!data.empty()) {
    // WriteFile takes a 32-bit length, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three calls.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1 << 30));
    DWORD n = 0;
    // A write of zero bytes counts as a failure, since the loop would otherwise make no progress.
    if (!WriteFile(h, data.data(), chunk, &n, nullptr) || n == 0) {
      DWORD err = GetLastError();
      CloseHandle(h);
      return SysError("write", path, err);
    }
    data.remove_prefix(n);
  }
  // Flushed while the handle is open, and so before WriteFileAtomic moves the file to its final
  // name.
  if (sync && !FlushFileBuffers(h)) {
    DWORD err = GetLastError();
    CloseHandle(h);
    return SysError("sync", path, err);
  }
  if (!CloseHandle(h)) return SysError("close", path, GetLastError());
  return Ok();
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(Widen(path).c_str()); }

// Works from the outermost missing directory inwards. Each directory it creates gets the same
// attributes, and existing ones keep their ACL.
Result<void> MkdirAllWith(const std::string& path, Security& security) {
  DWORD attrs = Attributes(path);
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return Ok();
    return Errorf("mkdir {}: not a directory", path);
  }
  // parent_path of "a\b\" is "a\b", the same directory again; trimmed first, it is "a".
  std::string trimmed = path;
  while (trimmed.size() > 1 && IsSeparator(trimmed.back())) trimmed.pop_back();
  // The parent as the path library sees it: drive roots and shares end the
  // walk.
  std::string parent = Narrow(fs::path(Widen(trimmed)).parent_path().native());
  if (!parent.empty() && parent != trimmed && parent != path) {
    TQ_TRY(MkdirAllWith(parent, security));
  }
  if (!CreateDirectoryW(Widen(path).c_str(), security.Attributes())) {
    DWORD err = GetLastError();
    // Another process may have created the path since the first check. That is fine if it is a
    // directory, while a file there is still an error. err was saved beforehand because this call
    // can change the last error.
    attrs = Attributes(path);
    if (err == ERROR_ALREADY_EXISTS && attrs != INVALID_FILE_ATTRIBUTES &&
        (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return Ok();
    }
    return SysError("mkdir", path, err);
  }
  return Ok();
}

std::string DirOf(const std::string& path) {
  size_t sep = path.find_last_of("\\/");
  if (sep == std::string::npos) {
    // "C:name" is relative to the drive's current directory.
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return ".";
  }
  // Roots keep their separator: "C:\a" gives "C:\", since "C:" alone would mean the drive's
  // current directory. "\a" gives "\", and "a\b" gives "a".
  if (sep == 0 || (sep == 2 && path[1] == ':')) return path.substr(0, sep + 1);
  return path.substr(0, sep);
}

// A reader or a virus scanner holding the old file open makes the
// replacement fail for a moment.
bool Transient(DWORD err) { return err == ERROR_ACCESS_DENIED || err == ERROR_SHARING_VIOLATION; }

}  // namespace

Result<void> MkdirAll(const std::string& path, int mode) {
  Security security(mode);
  // Stops before creating anything, so a directory meant to be private does not appear with the
  // parent's ACL.
  if (security.Failed(mode)) return Errorf("mkdir {}: cannot make an owner-only ACL", path);
  return MkdirAllWith(path, security);
}

// Creates one level only, so the parent must exist. False means that something already has this
// name, be it a directory or a file.
Result<bool> MkdirNew(const std::string& path, int mode) {
  Security security(mode);
  if (security.Failed(mode)) return Errorf("mkdir {}: cannot make an owner-only ACL", path);
  if (CreateDirectoryW(Widen(path).c_str(), security.Attributes())) return true;
  DWORD err = GetLastError();
  if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return false;
  return SysError("mkdir", path, err);
}

Result<bool> CreateFileNew(const std::string& path, int mode) {
  Security security(mode);
  if (security.Failed(mode)) return Errorf("open {}: cannot make an owner-only ACL", path);
  // The existence test and the creation are one step, so of several racing callers just one gets
  // true.
  CreatedFile f = CreateNew(path, security);
  if (f.handle != INVALID_HANDLE_VALUE) {
    CloseHandle(f.handle);
    return true;
  }
  if (f.error == ERROR_FILE_EXISTS || f.error == ERROR_ALREADY_EXISTS) return false;
  return SysError("open", path, f.error);
}

Result<void> CheckReplaceable(const std::string& path) {
  std::error_code ec;
  auto st = fs::status(FsPath(path), ec);
  // A status that cannot be read passes as well; a real obstacle then surfaces when the file is
  // created or moved.
  if (ec || !fs::exists(st)) return Ok();
  if (!fs::is_regular_file(st)) return Errorf("write {}: not a regular file", path);
  DWORD attrs = Attributes(path);
  // Caught here because MoveFileExW refuses a read-only target with access denied, which Transient
  // would take for a passing condition and retry.
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    return Errorf("write {}: permission denied", path);
  }
  return Ok();
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int mode, int dir_mode,
                             Durability durability) {
  const bool sync = durability == Durability::kSync;
  std::string dir = DirOf(path);
  TQ_TRY(MkdirAll(dir, dir_mode));
  TQ_TRY(CheckReplaceable(path));
  // The ACL is set on the temporary and stays with it through the move, so the mode also decides
  // the access to the final file.
  Security security(mode);
  if (security.Failed(mode)) return Errorf("open {}: cannot make an owner-only ACL", path);
  std::string base = path.substr(path.find_last_of("\\/") + 1);
  CreatedFile f;
  std::string tmp;
  {
    // Registered as it is made, so that a signal's exit path can remove it.
    auto lock = internal::LockPendingTemporaries();
    for (int attempt = 0; attempt < 100 && f.handle == INVALID_HANDLE_VALUE; ++attempt) {
      // Cut so that the temporary name fits 255 characters too.
      tmp = TempName(dir, "." + base.substr(0, std::min<size_t>(base.size(), 200)) + ".tmp*");
      f = CreateNew(tmp, security);
      // Only a name that is taken leads to another try; other errors would most likely repeat for
      // a new name.
      if (f.handle == INVALID_HANDLE_VALUE && f.error != ERROR_FILE_EXISTS) {
        return SysError("open", tmp, f.error);
      }
    }
    if (f.handle == INVALID_HANDLE_VALUE) {
      return Errorf("open {}: could not create a temporary file", path);
    }
    internal::AddPendingTemporary(tmp);
  }
  std::wstring wtmp = Widen(tmp);
  auto remove_tmp = [&] {
    auto lock = internal::LockPendingTemporaries();
    DeleteFileW(wtmp.c_str());
    internal::DropPendingTemporary(tmp);
  };
  // The handle is closed whether or not this succeeds, so only the file itself is left to clean
  // up.
  if (auto r = WriteAndClose(f.handle, data, tmp, sync); !r) {
    remove_tmp();
    return r;
  }
  std::wstring wpath = Widen(path);
  // With write-through the call returns only once the move has reached the disk. Copying is not
  // enabled, so a move across volumes would fail, but the temporary shares the target's directory.
  DWORD flags = MOVEFILE_REPLACE_EXISTING | (sync ? MOVEFILE_WRITE_THROUGH : 0);
  // The polling result is discarded, so err and moved carry the outcome out of the lambda.
  DWORD err = ERROR_SUCCESS;
  bool moved = false;
  // Transient failures are tried again 25 ms apart, 20 times in all; the
  // 21st attempt only ends the wait after the 20th.
  RetryPolicy policy = RetryPolicy::Poll(std::chrono::milliseconds(25));
  policy.attempts = 21;
  (void)PollWithPolicy(
      Background(), RealClock(), policy, Error("busy"), [&](int attempt) -> Result<bool> {
        // Attempts 0 to 19 try the move; attempt 20 returns without touching the file.
        if (attempt == 20) return false;
        {
          // Held for the move and the list update together, but released before the wait, so that
          // other threads can register or drop temporaries meanwhile.
          auto lock = internal::LockPendingTemporaries();
          if (MoveFileExW(wtmp.c_str(), wpath.c_str(), flags)) {
            internal::DropPendingTemporary(tmp);
            moved = true;
            return true;
          }
          err = GetLastError();
        }
        // A directory in the way stays one.
        DWORD attrs = Attributes(path);
        // Returning an Error ends the polling at once, where false asks for another attempt. A
        // directory is tested separately because the move onto it may fail with access denied,
        // which looks transient.
        if (!Transient(err) ||
            (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
          return Error("not transient");
        }
        return false;
      });
  if (moved) return Ok();
  remove_tmp();
  // err is from the last move tried. It was copied at once, so remove_tmp cannot change what is
  // reported.
  return SysError("rename", path, err);
}

void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds min_age) {
  std::error_code ec;
  fs::path p = FsPath(path);
  std::string base = PathString(p.filename());
  // Must stay the same as the pattern in WriteFileAtomic, including the cut at 200, or leftovers
  // with long names would not be found.
  std::string prefix = "." + base.substr(0, std::min<size_t>(base.size(), 200)) + ".tmp";
  auto now = fs::file_time_type::clock::now();
  // If the directory cannot be opened, ec is set and the loop has nothing to visit.
  for (const auto& e : fs::directory_iterator(p.parent_path(), ec)) {
    std::string name = PathString(e.path().filename());
    if (!name.starts_with(prefix) || name.size() == prefix.size()) continue;
    bool digits = true;
    for (char c : name.substr(prefix.size())) digits = digits && c >= '0' && c <= '9';
    if (!digits || !e.is_regular_file(ec)) continue;
    auto t = e.last_write_time(ec);
    // A file with an unreadable time is kept, as is one younger than min_age, which may belong to
    // a write in progress.
    if (ec || now - t < min_age) continue;
    fs::remove(e.path(), ec);
  }
}

Result<std::string> ResolveWriteTarget(const std::string& path) {
  std::error_code ec;
  fs::path current = FsPath(path);
  for (int depth = 0; depth < 40; ++depth) {
    // A missing path is not a symlink, so the target of a dangling link is returned as the place
    // to create the file.
    if (!fs::is_symlink(current, ec)) return PathString(current);
    fs::path target = fs::read_symlink(current, ec);
    if (ec) return Errorf("readlink {}: {}", PathString(current), ec.message());
    // A relative target is resolved from the directory that holds the link, not from the current
    // directory.
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
  return Errorf("write {}: too many levels of symbolic links", path);
}

// A missing file gives an empty string with exists false; exists stays true if a later step fails.
Result<std::string> ReadRegularFile(const std::string& path, size_t limit, bool& exists) {
  exists = false;
  std::error_code ec;
  const fs::path p = FsPath(path);
  auto st = fs::status(p, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Errorf("stat {}: {}", path, ec.message());
  }
  if (!fs::exists(st)) return std::string();
  exists = true;
  if (!fs::is_regular_file(st)) return Errorf("read {}: not a regular file", path);
  auto size = fs::file_size(p, ec);
  if (ec) return Errorf("stat {}: {}", path, ec.message());
  auto too_large = [&] {
    return Errorf("read {}: larger than the limit of {} bytes", path, limit);
  };
  if (size > limit) return too_large();
  std::ifstream in(p, std::ios::binary);
  if (!in) return Errorf("open {}: cannot open", path);
  std::string out(static_cast<size_t>(size), '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  // If the file shrank after it was measured, gcount is smaller than size, and this drops the
  // unused zero bytes.
  out.resize(static_cast<size_t>(in.gcount()));
  if (in.peek() != EOF) return too_large();
  return out;
}

// Each replacement is written through already unless deferred; a deferred
// set has nothing more that an unprivileged process can flush.
Result<void> SyncFileSystem(const std::string& path) {
  if (Attributes(path) == INVALID_FILE_ATTRIBUTES) return SysError("open", path, GetLastError());
  return Ok();
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  // Returns 0 on failure, or the required size if the buffer is too small; both lead to the fixed
  // directory below. Otherwise n is the length without the terminator.
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string d =
      n == 0 || n > MAX_PATH + 1 ? "C:\\Windows\\Temp" : Narrow(std::wstring_view(buf, n));
  // "C:\" keeps its separator.
  while (d.size() > 3 && IsSeparator(d.back())) d.pop_back();
  return d;
}

// The file is not registered as pending; on success the caller receives its path and has to delete
// it.
Result<std::string> WriteTempFile(const std::string& dir, std::string_view pattern,
                                  std::string_view data) {
  Security security(0600);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = TempName(dir, pattern);
    CreatedFile f = CreateNew(path, security);
    if (f.handle == INVALID_HANDLE_VALUE) {
      if (f.error == ERROR_FILE_EXISTS) continue;
      return SysError("open", path, f.error);
    }
    if (auto r = WriteAndClose(f.handle, data, path, false); !r) {
      // Possible only because WriteAndClose has closed the handle, which shared access with
      // nobody.
      DeleteFileW(Widen(path).c_str());
      return r.error();
    }
    return path;
  }
  return Errorf("open {}: could not create a temporary file", TempName(dir, pattern));
}

Result<std::string> MakeTempDir(const std::string& dir, std::string_view pattern) {
  Security security(0700);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = TempName(dir, pattern);
    if (CreateDirectoryW(Widen(path).c_str(), security.Attributes())) return path;
    DWORD err = GetLastError();
    // CreateDirectoryW reports a taken name with this code, whereas CREATE_NEW in WriteTempFile
    // yields ERROR_FILE_EXISTS.
    if (err != ERROR_ALREADY_EXISTS) return SysError("mkdir", path, err);
  }
  return Errorf("mkdir {}: could not create a temporary directory", TempName(dir, pattern));
}

Result<void> RemoveAll(const std::string& path) {
  fs::path p(Widen(path));
  std::error_code ec;
  // A path that does not exist is no error for remove_all, so it counts as removed.
  fs::remove_all(p, ec);
  if (!ec) return Ok();
  // Read-only files refuse deletion: clear the attribute and try again.
  for (auto it = fs::recursive_directory_iterator(p, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    DWORD attrs = GetFileAttributesW(it->path().c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
      SetFileAttributesW(it->path().c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
    }
  }
  // The iterator visits what is below p but not p itself, and it cannot walk a single file, so p
  // gets its own check.
  DWORD attrs = GetFileAttributesW(p.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(p.c_str(), attrs & ~FILE_ATTRIBUTE_READONLY);
  }
  // The walk may have ended with an error; only the second removal decides the result.
  ec.clear();
  fs::remove_all(p, ec);
  if (ec) return Errorf("remove {}: {}", path, ec.message());
  return Ok();
}

}  // namespace tq::os
