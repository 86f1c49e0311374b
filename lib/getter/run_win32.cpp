#include "lib/getter/internal.h"

namespace tq::getter::internal {

Result<RunResult> RunCancellable(const std::vector<std::string>&, const std::string&,
                                 const std::vector<std::string>&, const Context&) {
  return Errorf("running git is not supported on this platform yet");
}

}  // namespace tq::getter::internal
