// Ctrl-C during an installation. Every step of the installer can be
// stopped anywhere and the next run picks up what this one made (cloud
// objects are found by name and mark, files are replaced whole), so an
// interrupt or termination signal ends the process at once with one line
// saying how to go on, rather than unwinding through each step's error.
#pragma once

#include <memory>

namespace tq::cmd::install {

class ResumeOnInterrupt {
 public:
  // Watches from now until the object goes; does nothing when signals are
  // already watched elsewhere in the process.
  ResumeOnInterrupt();
  ~ResumeOnInterrupt();
  ResumeOnInterrupt(const ResumeOnInterrupt&) = delete;
  ResumeOnInterrupt& operator=(const ResumeOnInterrupt&) = delete;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The line an interrupted installation prints on standard error. It does
// not repeat the command line, which may hold secrets given as flags.
inline constexpr char kInterruptedLine[] =
    "Interrupted - run the same command again to resume the installation";

}  // namespace tq::cmd::install
