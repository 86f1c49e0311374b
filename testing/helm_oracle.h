// Where the reference chart tool is: TQ_HELM, else the cache scripts/setup
// fills, else a copy in testing/oracle/bin; "" when there is none.
#pragma once

#include <filesystem>
#include <string>

#include "lib/os/env.h"

namespace tq::testing {

inline std::string HelmOraclePath() {
  std::string p = os::Getenv("TQ_HELM");
  if (!p.empty()) return p;
  for (const std::string& c : {os::Getenv("HOME") + "/.cache/tq/helm-3.17.1/helm",
                               std::string(TQ_SOURCE_DIR "/testing/oracle/bin/helm")}) {
    if (std::filesystem::exists(c)) return c;
  }
  return "";
}

}  // namespace tq::testing
