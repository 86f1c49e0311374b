// The temporary files of atomic writes in progress, for the signal path
// that removes them (RemovePendingTemporaries).
#pragma once

#include <mutex>
#include <string>

namespace tq::os::internal {

// Held while a temporary file is created and while it is renamed or
// removed; RemovePendingTemporaries takes it for good.
std::unique_lock<std::mutex> LockPendingTemporaries();
// With the lock held.
void AddPendingTemporary(const std::string& path);
void DropPendingTemporary(const std::string& path);

}  // namespace tq::os::internal
