// The one exit for command errors: a few well-known errors are reworded,
// the text goes to standard error after "Error: ", and the process ends
// with status 1 through main, so destructors run on the way out.
#pragma once

#include <optional>

#include "lib/base/result.h"

namespace tq::cmd::utils {

// Thrown to end the process; only main catches it and returns `code`.
struct ExitRequest {
  int code = 0;
};

// Ends the process with `code` (see ExitRequest).
[[noreturn]] void Exit(int code);

// The error as the user is to read it: an unwrapped API 401, 405 or 501 and
// an unusable profile of the command layer get the command wording.
Error RewriteError(const Error& err);

// Returns when `err` is empty; ends the process silently with status 0 when
// it is one of the prompt component's end errors itself; otherwise prints
// and ends the process with status 1.
void CheckError(const std::optional<Error>& err);
[[noreturn]] void CheckError(const Error& err);
void CheckError(const Result<void>& result);

}  // namespace tq::cmd::utils
