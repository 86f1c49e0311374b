// File writes that never leave a half-written file, and private temporary
// files.
#pragma once

#include <chrono>
#include <cstddef>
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
// old file is left as it was and no temporary file remains. Only a regular
// file this process may write, or nothing, is replaced (CheckReplaceable).
// A file that is a mount point of its own (a bind-mounted single file)
// cannot be renamed over: it is written in place, whole and flushed, and
// keeps its mode.
//
// `kDeferSync` skips the two flushes for one file of many: the file is still
// never seen half written, and the writer calls SyncFileSystem once when the
// whole set is written.
enum class Durability { kSync, kDeferSync };
Result<void> WriteFileAtomic(const std::string& path, std::string_view data, int mode = 0600,
                             int dir_mode = 0700, Durability durability = Durability::kSync);

// For a thread about to end the process on a signal: removes the temporary
// files of the WriteFileAtomic calls in progress and keeps every write from
// creating or renaming another until the process ends (the calls block).
void RemovePendingTemporaries();

// Removes ".<name>.tmp<digits>" files (WriteFileAtomic's temporaries) beside
// `path` that this user owns and that were last changed more than `min_age`
// ago: what killed runs left. Failures are ignored.
void RemoveStaleTemporaries(const std::string& path, std::chrono::seconds min_age);

// Ok when `path` (links followed) is missing or a regular file this process
// may write; "not a regular file" for a device, FIFO, socket or directory,
// "permission denied" for a file it may not write.
Result<void> CheckReplaceable(const std::string& path);

// The file a write to `path` must replace: the final target of a chain of
// symbolic links (relative links resolved against their directory; a
// dangling link gives its missing target), or `path` itself.
Result<std::string> ResolveWriteTarget(const std::string& path);

// The bytes of a regular file (links followed); a missing file is reported
// through `exists`. Anything else (a directory, device, FIFO) or a file
// above `limit` bytes is an error naming the limit; a FIFO never blocks the
// open.
Result<std::string> ReadRegularFile(const std::string& path, size_t limit, bool& exists);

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
