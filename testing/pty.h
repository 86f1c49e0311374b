// Runs a program on a pseudo-terminal, as a user at a console would: keys
// are written to the terminal, what the program draws goes through a VT
// screen model, and the terminal's mode can be read before and after (the
// harness keeps its own handle on the terminal, so the mode outlives the
// child).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/base/result.h"
#include "testing/pty_screen.h"

namespace tq::testing {

// Arrow keys as a terminal sends them.
inline constexpr const char* kUp = "\x1b[A";
inline constexpr const char* kDown = "\x1b[B";

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  // Added to (or replacing in) this process's environment.
  std::vector<std::pair<std::string, std::string>> env;
  int rows = 24;
  int cols = 80;
};

class PtyProcess {
 public:
  static Result<std::unique_ptr<PtyProcess>> Start(PtyOptions options);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  Result<void> Send(std::string_view keys);
  // Reads what the program draws until `done` holds for the screen or the
  // time is up; false on time-out.
  bool WaitFor(const std::function<bool(const VtScreen&)>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool WaitForText(std::string_view text,
                   std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Changes the terminal's size (the program gets SIGWINCH) and the model's.
  void Resize(int rows, int cols);
  void Signal(int sig);
  // The exit status (128 + n after signal n); -1 on time-out, after which
  // the program is killed.
  int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  const VtScreen& Screen() const { return screen_; }
  // Every byte the program wrote.
  const std::string& Output() const { return output_; }
  // `stty -a` of the terminal, run now.
  Result<std::string> SttyAll() const;
  // `stty -a` of the terminal before the program started: a program that
  // starts quickly changes the mode before a first SttyAll can look.
  const std::string& InitialMode() const { return initial_mode_; }

 private:
  PtyProcess() = default;
  void Pump(int timeout_ms);
  int master_ = -1;
  int slave_ = -1;  // held so the terminal and its mode outlive the child
  std::string initial_mode_;
  int pid_ = -1;
  int status_ = -1;
  bool exited_ = false;
  VtScreen screen_{24, 80, false};
  std::string output_;
};

}  // namespace tq::testing
