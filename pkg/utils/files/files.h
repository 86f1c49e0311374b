// File-system helpers of the commands: path arguments to file lists,
// reading a file or standard input, creating files, and splitting a YAML
// stream into its documents.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::utils::files {

// The user's home directory by the rule of the platform built for: on
// Windows HOMEDRIVE+HOMEPATH, else USERPROFILE; elsewhere HOME.
std::string UserHomeDir();

// The files named by `paths`, in order: "-" stays "-" (standard input),
// anything else is replaced by ExpandFilePath of it. The first error ends
// the call.
Result<std::vector<std::string>> ExpandFilePaths(const std::vector<std::string>& paths);

// Every entry below `path` (or `path` itself when it is no directory) that
// is not a directory, depth first with the entries of each directory in
// lexical order. Links are listed, not followed.
Result<std::vector<std::string>> ExpandFilePath(const std::string& path);

// Inputs are read up to a limit far above real use, so that a device or an
// endless pipe ends in an error naming the limit instead of exhausting
// memory.
inline constexpr size_t kMaxInputSize = size_t{256} << 20;       // manifests, files
inline constexpr size_t kMaxSecretInputSize = size_t{64} << 10;  // a piped password

// All of `in` when `path` is "-", else the whole file, which must be a
// regular file; more than `limit` bytes is an error.
Result<std::string> ReadFileOrStdin(std::istream& in, const std::string& path,
                                    size_t limit = kMaxInputSize);

// Everything `in` holds up to its end; more than `limit` bytes is an error
// naming `what` and the limit.
Result<std::string> ReadAllLimited(std::istream& in, std::string_view what,
                                   size_t limit = kMaxInputSize);

// True for an existing entry that is not a directory; false for a
// directory or a missing entry; an error for any other failure to look.
Result<bool> FileExists(const std::string& path);

// Creates an empty file (and its missing parent directories) when there is
// none; true when it was created.
Result<bool> EnsureFileExists(const std::string& path);

// The documents of a YAML stream: the text split at every line that is
// exactly "---" (ended by a line feed, or by a carriage return and a line
// feed), leaving out pieces that are empty or blank; each kept piece is
// returned unchanged.
std::vector<std::string> SplitYAMLDocuments(std::string_view text);
// SplitYAMLDocuments of everything read from `in` (at most kMaxInputSize).
Result<std::vector<std::string>> YAMLDocuments(std::istream& in);

}  // namespace tq::utils::files
