// Raw mode of the console's input for the life of an object: no echo, no
// line editing, Ctrl-C as a key. The saved mode comes back when the object
// goes, and also when SIGTERM, SIGHUP, SIGINT or SIGQUIT ends the process
// while it lives (the cursor is shown again too).
#pragma once

#include <memory>

#include "lib/base/result.h"

namespace tq::term {

class RawMode {
 public:
  // Fails when standard input is not a console or its mode cannot be set.
  static Result<std::unique_ptr<RawMode>> Enable();
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  struct Impl;

 private:
  explicit RawMode(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tq::term
