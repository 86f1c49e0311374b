/*
 * Queues console lines and cursor movements in one string and sends it on a flush. The row count
 * kept from the last drawing tells the next one how far to go back up. Reset only sets a flag; the
 * erasing is queued by the next write or by a direct Clear.
 */
#include "veskel/screenbuf/screenbuf.h"

#include "lib/base/gofmt.h"
#include "lib/term/term.h"

namespace tq::veskel::screenbuf {
namespace {

Result<void> CheckLine(std::string_view line) {
  if (line.find_first_of("\r\n") != std::string_view::npos) {
    return Errorf("{} should not contain either \\r or \\n", Quote(line));
  }
  return {};
}

}  // namespace

void ScreenBuf::Reset() {
  buf_.clear();
  reset_ = true;
}

Result<void> ScreenBuf::Clear() {
  // The cursor rests below the block, so each step goes up first and then erases; after the last
  // one it stands on the block's first row.
  for (std::int64_t i = 0; i < height_; ++i) {
    buf_ += kMoveUp;
    buf_ += kClearLine;
  }
  cursor_ = 0;
  height_ = 0;
  reset_ = false;
  return {};
}

Result<std::size_t> ScreenBuf::Write(std::string_view line) {
  TQ_TRY(CheckLine(line));
  if (reset_) TQ_TRY(Clear());
  if (cursor_ > height_) {
    return Errorf("Invalid write cursor position ({}) exceeded line height: {}", cursor_, height_);
  }
  buf_ += kClearLine;
  buf_ += line;
  // A new row needs a newline, which scrolls at the bottom of the console; moving down does not
  // scroll and suits rows that already exist.
  if (cursor_ == height_) {
    buf_ += '\n';
    ++height_;
  } else {
    buf_ += kMoveDown;
  }
  ++cursor_;
  return line.size();
}

Result<void> ScreenBuf::Flush() {
  std::string out = buf_;
  for (std::int64_t i = cursor_; i < height_; ++i) {
    out += kClearLine;
    out += kMoveDown;
  }
  // A failed write keeps the buffer, so nothing of the drawing is lost.
  TQ_TRY(w_.Write(out));
  buf_.clear();
  // These moves are only queued: they go out with the next drawing, and until then the cursor
  // stays below the block.
  for (std::int64_t i = 0; i < height_; ++i) buf_ += kMoveUp;
  cursor_ = 0;
  return {};
}

Result<std::size_t> ScreenBuf::WriteLineWrap(std::string_view line, std::int64_t visible) {
  TQ_TRY(CheckLine(line));
  if (reset_) TQ_TRY(Clear());
  int width = w_.Width();
  if (width <= 0) width = kDefaultWidth;
  height_ += visible / width;
  if (visible % width != 0) ++height_;
  buf_ += line;
  buf_ += '\n';
  return line.size();
}

Result<void> ScreenBuf::FlushLineWrap() {
  TQ_TRY(w_.Write(buf_));
  buf_.clear();
  return {};
}

}  // namespace tq::veskel::screenbuf
