#pragma once

#include <string_view>

namespace tq::http {

// Sees an answer's body as it arrives, on the thread that sends the
// request: Grow after each piece with all of the body so far, whose bytes
// stay where they are and as they are until the answer is handed back;
// Reset before bytes it was shown move or go (growth past the room the
// headers announced, a redirect, a failure), after which nothing it was
// shown may be read.
class BodyWatcher {
 public:
  virtual ~BodyWatcher() = default;
  virtual void Grow(std::string_view body) = 0;
  virtual void Reset() = 0;
};

}  // namespace tq::http
