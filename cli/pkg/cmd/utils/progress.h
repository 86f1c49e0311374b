// Progress lines: a marker, a blank, the text and exactly one line end.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace tq::cmd::utils {

// Markers in front of progress lines; the escape sequences are written even
// when the output is not a terminal.
inline constexpr std::string_view IconWaiting = "o";
inline constexpr std::string_view IconPending = "o";
inline constexpr std::string_view IconGood = "\x1b[32mv\x1b[0m";
inline constexpr std::string_view IconWarn = "\x1b[33m!\x1b[0m";
inline constexpr std::string_view IconBad = "\x1b[31mx\x1b[0m";
inline constexpr std::string_view IconSelect = "\x1b[1m>\x1b[0m";

// The format with every trailing line end removed and exactly one added.
std::string OneLineEnd(std::string_view format);

class ProgressReporter {
 public:
  explicit ProgressReporter(std::ostream* out) : out_(out) {}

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
ProgressReporter Progress(std::initializer_list<ProgressOption> options = {});

}  // namespace tq::cmd::utils
