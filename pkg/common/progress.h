// The progress lines of long cloud steps, as the code below the commands
// sees them: the commands hand their own reporter in as this interface.
#pragma once

#include <fmt/format.h>

#include <string_view>
#include <utility>

namespace tq::common {

// kPlain: a line without a marker.
enum class ProgressLevel { kStep, kSuccess, kWarn, kError, kPlain };

class ProgressReporter {
 public:
  virtual ~ProgressReporter() = default;

  // One line at `level`; `text` is already formatted.
  virtual void Report(ProgressLevel level, std::string_view text) = 0;

  template <class... A>
  void Println(fmt::format_string<A...> f, A&&... a) {
    Report(ProgressLevel::kPlain, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Step(fmt::format_string<A...> f, A&&... a) {
    Report(ProgressLevel::kStep, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Success(fmt::format_string<A...> f, A&&... a) {
    Report(ProgressLevel::kSuccess, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Warn(fmt::format_string<A...> f, A&&... a) {
    Report(ProgressLevel::kWarn, fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Error(fmt::format_string<A...> f, A&&... a) {
    Report(ProgressLevel::kError, fmt::format(f, std::forward<A>(a)...));
  }

 protected:
  ProgressReporter() = default;
  ProgressReporter(const ProgressReporter&) = default;
  ProgressReporter& operator=(const ProgressReporter&) = default;
};

}  // namespace tq::common
