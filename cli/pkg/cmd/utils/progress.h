// Progress lines: a marker, a blank, the text and exactly one line end.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/common/progress.h"
#include "veskel/markers.h"

namespace tq::cmd::utils {

// Markers in front of progress lines, those of the prompt component; the
// escape sequences are written even when the output is not a terminal.
inline constexpr std::string_view IconWaiting = "o";
inline constexpr std::string_view IconPending = "o";
inline constexpr std::string_view IconGood = veskel::IconGood;
inline constexpr std::string_view IconWarn = veskel::IconWarn;
inline constexpr std::string_view IconBad = veskel::IconBad;
inline constexpr std::string_view IconSelect = veskel::IconSelect;

// The format with every trailing line end removed and exactly one added.
std::string OneLineEnd(std::string_view format);

// Also the core's progress interface, so that cloud steps below the
// commands print through it.
class CliProgressReporter : public common::ProgressReporter {
 public:
  explicit CliProgressReporter(std::ostream* out) : out_(out) {}
  CliProgressReporter(const CliProgressReporter&) = default;
  CliProgressReporter& operator=(const CliProgressReporter&) = default;

  void Report(common::ProgressLevel level, std::string_view text) override;

  template <class... A>
  void Printf(fmt::format_string<A...> f, A&&... a) {
    Write(fmt::format(f, std::forward<A>(a)...));
  }
  template <class... A>
  void Println(fmt::format_string<A...> f, A&&... a) {
    Line("", fmt::string_view(f), fmt::make_format_args(a...));
  }
  template <class... A>
  void Step(fmt::format_string<A...> f, A&&... a) {
    Line(IconWaiting, fmt::string_view(f), fmt::make_format_args(a...));
  }
  template <class... A>
  void Success(fmt::format_string<A...> f, A&&... a) {
    Line(IconGood, fmt::string_view(f), fmt::make_format_args(a...));
  }
  template <class... A>
  void Warn(fmt::format_string<A...> f, A&&... a) {
    Line(IconWarn, fmt::string_view(f), fmt::make_format_args(a...));
  }
  template <class... A>
  void Error(fmt::format_string<A...> f, A&&... a) {
    Line(IconBad, fmt::string_view(f), fmt::make_format_args(a...));
  }

  std::ostream* Out() const { return out_; }

 private:
  friend class Factory;  // its Printf and Println without this header
  void Write(std::string_view text);
  void Line(std::string_view marker, fmt::string_view format, fmt::format_args args);
  std::ostream* out_;
};

struct ProgressOpts {
  std::ostream* writer = nullptr;
};
using ProgressOption = std::function<void(ProgressOpts&)>;
ProgressOption WithWriter(std::ostream* out);
// A reporter over the option's writer, else the process-wide factory's
// writer, else standard output.
CliProgressReporter Progress(std::initializer_list<ProgressOption> options = {});

}  // namespace tq::cmd::utils
