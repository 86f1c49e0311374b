// Runs the built tq binary (or any program) as a child process with a
// private HOME and configuration path, given standard input, extra
// environment and a time limit, and captures what it printed.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "testing/temp_dir.h"

namespace tq::testing {

struct RunOptions {
  std::vector<std::string> args;  // without the program name
  // Set in the child after the defaults (a later entry wins).
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  std::string stdin_text;
  std::string cwd;     // empty: the current directory
  std::string home;    // empty: a fresh temporary directory
  std::string config;  // TESSARY_CONFIG; empty: HOME "/.tessary/config"
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::string binary;  // empty: the built tq
  // Called with the child's process id once it runs (POSIX), for tests that
  // signal it while it works.
  std::function<void(int pid)> on_start{};
};

struct RunResult {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
  bool timed_out = false;
  std::string out;
  std::string err;
  std::string home;
  std::string config;
  // Keeps a generated HOME until the last copy of the result goes.
  std::shared_ptr<TempDir> home_dir;
};

// Runs `options.binary`. The child inherits this process's environment
// less TESSARY_* variables and proxy settings, with HOME and
// TESSARY_CONFIG set as above.
Result<RunResult> RunProcess(RunOptions options);

#ifndef _WIN32
// A server program in the background that prints "listening on URL" as its
// first line (tq-platform-server); stopped with SIGTERM when it goes.
class ServerProcess {
 public:
  static Result<std::unique_ptr<ServerProcess>> Start(const std::string& program,
                                                      const std::vector<std::string>& args);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& Url() const { return url_; }
  // Sends SIGTERM and gives the exit status (-1 when a signal ended it).
  int Stop();

 private:
  ServerProcess() = default;
  int pid_ = -1;
  std::string url_;
};
#endif

#ifdef TQ_BINARY_DIR
inline std::string TqBinaryPath() { return TQ_BINARY_DIR "/tq"; }

inline Result<RunResult> RunTq(RunOptions options) {
  if (options.binary.empty()) options.binary = TqBinaryPath();
  return RunProcess(std::move(options));
}

inline Result<RunResult> RunTq(std::vector<std::string> args) {
  RunOptions options;
  options.args = std::move(args);
  return RunTq(std::move(options));
}
#endif

}  // namespace tq::testing
