/*
 * Formats progress lines and writes them to one stream, flushing after each write. Templated calls
 * reach Line with a format and its arguments, while calls through the core's interface reach
 * Report with finished text; both end in Write. The stream is borrowed, so it must outlive the
 * reporter and its copies.
 */
#include "cli/pkg/cmd/utils/progress.h"

#include <iostream>

#include "cli/pkg/cmd/utils/factory.h"

namespace tq::cmd::utils {

// "a\n\n" becomes "a\n", and an empty text becomes a lone line end.
std::string OneLineEnd(std::string_view format) {
  while (!format.empty() && format.back() == '\n') format.remove_suffix(1);
  std::string out(format);
  out += '\n';
  return out;
}

void CliProgressReporter::Write(std::string_view text) {
  // A reporter without a stream drops its output.
  if (out_ == nullptr) return;
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  out_->flush();
}

void CliProgressReporter::Line(std::string_view marker, fmt::string_view format,
                               fmt::format_args args) {
  std::string f;
  // The marker becomes part of the format string, so it must not contain braces.
  if (!marker.empty()) {
    f.append(marker);
    f += ' ';
  }
  f.append(format.data(), format.size());
  // The format was checked at compile time; dropping line ends keeps it valid.
  Write(fmt::vformat(OneLineEnd(f), args));
}

void CliProgressReporter::Report(common::ProgressLevel level, std::string_view text) {
  std::string_view marker;
  switch (level) {
    case common::ProgressLevel::kStep:
      marker = IconWaiting;
      break;
    case common::ProgressLevel::kSuccess:
      marker = IconGood;
      break;
    case common::ProgressLevel::kWarn:
      marker = IconWarn;
      break;
    case common::ProgressLevel::kError:
      marker = IconBad;
      break;
    case common::ProgressLevel::kPlain:
      break;
  }
  // The text is already formatted and is not formatted again, so braces in it are printed as they
  // stand.
  std::string line(marker);
  if (!marker.empty()) line += ' ';
  line.append(text);
  Write(OneLineEnd(line));
}

ProgressOption WithWriter(std::ostream* out) {
  return [out](ProgressOpts& o) { o.writer = out; };
}

CliProgressReporter Progress(std::initializer_list<ProgressOption> options) {
  ProgressOpts opts;
  for (const auto& o : options) o(opts);
  // An option's writer wins; the factory is consulted only without one, and may itself be absent.
  if (opts.writer == nullptr) {
    if (Factory* f = DefaultFactory()) opts.writer = &f->Writer();
  }
  if (opts.writer == nullptr) opts.writer = &std::cout;
  return CliProgressReporter(opts.writer);
}

}  // namespace tq::cmd::utils
