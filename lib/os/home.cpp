/*
 * Reads the process environment through one of two lookup rules, picked at compile time. An unset
 * variable counts as empty text, so a drive alone, such as "C:", is already an answer and
 * USERPROFILE is not consulted.
 */
#include "lib/os/home.h"

namespace tq::os {

std::string WindowsHomeDir(const EnvLookup& env) {
  std::string home = env("HOMEDRIVE").value_or("") + env("HOMEPATH").value_or("");
  if (home.empty()) home = env("USERPROFILE").value_or("");
  return home;
}

std::string PosixHomeDir(const EnvLookup& env) { return env("HOME").value_or(""); }

std::string HomeDir() {
#ifdef _WIN32
  return WindowsHomeDir(ProcessEnv());
#else
  return PosixHomeDir(ProcessEnv());
#endif
}

}  // namespace tq::os
