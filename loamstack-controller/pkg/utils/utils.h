// Small services of the Loamstack tool: fetching a module with
// cancellation by context or signal, temporary directories, random texts,
// a file test and semantic-version sorting.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/result.h"

namespace tq::loamstack::utils {

// Fetches the module at `source` into `dst` (an existing empty directory).
// Interrupt and termination signals cancel it while it runs.
Result<void> Download(const Context& ctx, std::string source, const std::string& dst);

// A new private directory (0700) named "lmctl-" and ten characters in the
// system's temporary directory; created atomically, so it cannot be a
// planted link.
Result<std::string> MakeTempDir();

// A text of `length` characters drawn uniformly from `charset`.
std::string RandomWithCharset(size_t length, std::string_view charset);

// Whether something other than a directory is at `path`.
Result<bool> FileExists(const std::string& path);

// The texts in ascending lenient semantic-version order; the first text
// that does not parse is an error.
Result<std::vector<std::string>> SortSemverVersions(const std::vector<std::string>& versions);

}  // namespace tq::loamstack::utils
