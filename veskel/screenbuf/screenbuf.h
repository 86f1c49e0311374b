// Draws a block of console lines and moves back up over it to redraw it in
// place. Page mode (Write, Flush): one row per line, rows left over from a
// taller drawing are erased. Wrap mode (WriteLineWrap, FlushLineWrap): a
// line may take several rows, counted from its visible length and the
// console's width at that moment. Everything goes out in one write per
// flush, so a redraw does not flicker.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "lib/base/result.h"

namespace tq::term {
class Output;
}

namespace tq::veskel::screenbuf {

inline constexpr std::string_view kClearLine = "\x1b[2K\r";
inline constexpr std::string_view kMoveUp = "\x1b[1A";
inline constexpr std::string_view kMoveDown = "\x1b[1B";

// Width used when the console reports none (or 0).
inline constexpr int kDefaultWidth = 80;

class ScreenBuf {
 public:
  explicit ScreenBuf(term::Output& w) : w_(w) {}

  // Drops what is queued; the next write first erases the drawing.
  void Reset();
  Result<void> Clear();
  Result<std::size_t> Write(std::string_view line);
  Result<std::size_t> WriteString(std::string_view line) { return Write(line); }
  Result<void> Flush();
  // `visible` is the caller's count of the line's visible characters.
  Result<std::size_t> WriteLineWrap(std::string_view line, std::int64_t visible);
  Result<void> FlushLineWrap();

  // For tests.
  std::int64_t Height() const { return height_; }
  const std::string& Buffered() const { return buf_; }

 private:
  term::Output& w_;
  std::string buf_;
  bool reset_ = false;
  std::int64_t cursor_ = 0;
  std::int64_t height_ = 0;
};

}  // namespace tq::veskel::screenbuf
