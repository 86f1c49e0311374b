// Where the reference chart tool is: TQ_HELM, else the cache scripts/setup
// fills (TQ_HELM_CACHE, else ~/.cache/tq/helm-3.17.1), else a copy in
// testing/oracle/bin; "" when there is none.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/json/value.h"
#include "lib/os/env.h"
#include "lib/os/process.h"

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

// `helm ARGS --kubeconfig KUBECONFIG --output json` with its home, cache
// and configuration in `home`; the parsed output, or the tool's error.
inline Result<json::Value> HelmOracleJson(const std::string& helm, const std::string& kubeconfig,
                                          const std::string& home, std::vector<std::string> args) {
  os::Command cmd;
  cmd.argv = {helm};
  cmd.argv.insert(cmd.argv.end(), args.begin(), args.end());
  cmd.argv.insert(cmd.argv.end(), {"--kubeconfig", kubeconfig, "--output", "json"});
  cmd.capture_stdout = cmd.capture_stderr = true;
  for (const char* var : {"HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"})
    cmd.extra_env.push_back(std::string(var) + "=" + home);
  TQ_ASSIGN_OR_RETURN(auto r, os::Run(cmd));
  if (!r.Success()) return Error("helm " + args[0] + ": " + r.err);
  json::Value v = json::Value::parse(r.out, nullptr, false);
  if (v.is_discarded()) return Error("helm " + args[0] + ": not JSON: " + r.out);
  return v;
}

}  // namespace tq::testing
