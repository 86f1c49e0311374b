#include "lib/os/pending_temporaries.h"

#include <algorithm>
#include <vector>

#include "lib/os/file.h"
#include "lib/os/fs_path.h"

namespace tq::os {
namespace internal {
namespace {

struct Pending {
  std::mutex mu;
  std::vector<std::string> paths;
};

// Never destroyed: a signal may end the process while static objects go.
Pending& ThePending() {
  static Pending* p = new Pending();
  return *p;
}

}  // namespace

std::unique_lock<std::mutex> LockPendingTemporaries() {
  return std::unique_lock<std::mutex>(ThePending().mu);
}

void AddPendingTemporary(const std::string& path) { ThePending().paths.push_back(path); }

void DropPendingTemporary(const std::string& path) {
  auto& v = ThePending().paths;
  if (auto it = std::find(v.begin(), v.end(), path); it != v.end()) v.erase(it);
}

}  // namespace internal

void RemovePendingTemporaries() {
  internal::Pending& p = internal::ThePending();
  // Kept locked: no write may make or rename a temporary file after this.
  p.mu.lock();
  for (const auto& path : p.paths) {
    std::error_code ec;
    std::filesystem::remove(FsPath(path), ec);
  }
  p.paths.clear();
}

}  // namespace tq::os
