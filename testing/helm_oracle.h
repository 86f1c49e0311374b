// Where the reference chart tool is: TQ_HELM, else the cache scripts/setup
// fills (TQ_HELM_CACHE, else ~/.cache/tq/helm-3.17.1), else a copy in
// testing/oracle/bin; "" when there is none.
#pragma once

#include <filesystem>
#include <string>

#include "lib/os/env.h"

namespace tq::testing {

inline std::string HelmOraclePath() {
  std::string p = os::Getenv("TQ_HELM");
  if (!p.empty()) return p;
  std::string cache = os::Getenv("TQ_HELM_CACHE");
  if (cache.empty()) cache = os::Getenv("HOME") + "/.cache/tq/helm-3.17.1";
  for (const std::string& c :
       {cache + "/helm", std::string(TQ_SOURCE_DIR "/testing/oracle/bin/helm")}) {
    if (std::filesystem::exists(c)) return c;
  }
  return "";
}

}  // namespace tq::testing
