// The operating system's error number behind a failed call, carried as the
// payload of the innermost error (found again with As<OSErrorNumber>).
#pragma once

namespace tq {

struct OSErrorNumber {
  int number = 0;
};

}  // namespace tq
