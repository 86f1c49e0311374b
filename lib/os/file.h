// File writes that never leave a half-written file, and private temporary
// files.
#pragma once

#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::os {

// Creates `path` and its missing parents with `mode` (before the umask);
// an existing directory is fine. On Windows a mode without group and other
// bits becomes an ACL for the owner alone; other modes keep the inherited
// ACL.
Result<void> MkdirAll(const std::string& path, int mode);

// Creates the one directory `path` with `mode`: true when made, false when
// something of that name exists already.
Result<bool> MkdirNew(const std::string& path, int mode);
// Creates the empty file `path` with `mode`, exclusively (a lock file):
// true when made, false when something of that name exists already.
Result<bool> CreateFileNew(const std::string& path, int mode);

// Replaces `path` with `data`: the data goes to a new file in the same
// directory (missing directories created with `dir_mode`), is flushed to
// disk, gets exactly `mode` and is renamed over `path`. On any failure the
// old file is left as it was and no temporary file remains.
//
// `kDeferSync` skips the two flushes for one file of many: the file is still
// never seen half written, and the writer calls SyncFileSystem once when the
// whole set is written.
enum class Durability { kSync, kDeferSync };
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0600,
                             int dir_mode = 0700, Durability durability = Durability::kSync);

// Flushes everything written to the file system that holds `path`.
Result<void> SyncFileSystem(const std::string& path);

// The directory for temporary files: TMPDIR, else /tmp, on POSIX; on
// Windows the system's (TMP, TEMP, then the profile's Temp).
std::string TempDir();

// Creates a new file readable and writable by the owner only (created
// exclusively, so it cannot be a planted file or link) in `dir` (TempDir()
// when empty), writes `data` to it and returns its path. The last "*" in
// `pattern` is replaced by a random text, or the text is appended.
Result<std::string> WriteTempFile(const std::string& dir, std::string_view pattern,
                                  std::string_view data);

// Creates a new directory only the owner may enter, named as WriteTempFile
// names its files, and returns its path.
Result<std::string> MakeTempDir(const std::string& dir, std::string_view pattern);

// Removes `path` and everything below it; a missing path is no error.
Result<void> RemoveAll(const std::string& path);

}  // namespace tq::os
