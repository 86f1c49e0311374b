#include <windows.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "lib/os/env.h"
#include "lib/os/file.h"

namespace tq::os {
namespace fs = std::filesystem;
namespace {

std::string RandomPart() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:010}", rng() % 10000000000ULL);
}

std::string TempName(const std::string& dir, std::string_view pattern) {
  std::string name(pattern);
  size_t star = name.rfind('*');
  if (star == std::string::npos) {
    name += RandomPart();
  } else {
    name = name.substr(0, star) + RandomPart() + name.substr(star + 1);
  }
  return (fs::path(dir.empty() ? TempDir() : dir) / name).string();
}

Result<HANDLE> CreateNew(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return Errorf("open {}: error {}", path, GetLastError());
  return h;
}

Result<void> WriteAndClose(HANDLE h, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    DWORD n = 0;
    if (!WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &n, nullptr)) {
      CloseHandle(h);
      return Errorf("write {}: error {}", path, GetLastError());
    }
    data.remove_prefix(n);
  }
  FlushFileBuffers(h);
  CloseHandle(h);
  return Ok();
}

}  // namespace

Result<void> MkdirAll(const std::string& path, int) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return Errorf("mkdir {}: {}", path, ec.message());
  return Ok();
}

Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int, int dir_mode,
                             Durability) {
  fs::path target(path);
  std::string dir = target.has_parent_path() ? target.parent_path().string() : ".";
  TQ_TRY(MkdirAll(dir, dir_mode));
  std::string tmp = TempName(dir, "." + target.filename().string() + ".tmp*");
  TQ_ASSIGN_OR_RETURN(HANDLE h, CreateNew(tmp));
  if (auto r = WriteAndClose(h, data, tmp); !r) {
    DeleteFileA(tmp.c_str());
    return r;
  }
  if (!MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD err = GetLastError();
    DeleteFileA(tmp.c_str());
    return Errorf("rename {}: error {}", path, err);
  }
  return Ok();
}

// Each replacement is already written through (MOVEFILE_WRITE_THROUGH).
Result<void> SyncFileSystem(const std::string&) { return Ok(); }

std::string TempDir() {
  char buf[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof buf, buf);
  std::string d(buf, n);
  while (d.size() > 3 && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  return d;
}

Result<std::string> WriteTempFile(const std::string& dir, std::string_view pattern,
                                  std::string_view data) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = TempName(dir, pattern);
    auto h = CreateNew(path);
    if (!h) {
      if (GetLastError() == ERROR_FILE_EXISTS) continue;
      return h.error();
    }
    if (auto r = WriteAndClose(*h, data, path); !r) {
      DeleteFileA(path.c_str());
      return r.error();
    }
    return path;
  }
  return Errorf("open {}: could not create a temporary file", TempName(dir, pattern));
}

Result<std::string> MakeTempDir(const std::string& dir, std::string_view pattern) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = TempName(dir, pattern);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      return Errorf("mkdir {}: error {}", path, GetLastError());
    }
  }
  return Errorf("mkdir {}: could not create a temporary directory", TempName(dir, pattern));
}

Result<void> RemoveAll(const std::string& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return Errorf("remove {}: {}", path, ec.message());
  return Ok();
}

}  // namespace tq::os
