// A small model of a VT terminal screen for tests of drawings: printable
// runes, CR, LF, BS, cursor movement (CSI A B C D G H), erase in line and
// display (CSI K, J), cursor visibility (CSI ?25 l/h) and xterm's pending
// wrap at the last column. Colours and other sequences are ignored. A
// resize keeps the rows and cuts or pads them, as xterm does, without
// reflowing text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tq::testing {

class VtScreen {
 public:
  // `onlcr`: a line feed also returns the carriage, as a terminal's output
  // processing does for the programs that write to it.
  explicit VtScreen(int rows = 24, int cols = 80, bool onlcr = true);
  void Feed(std::string_view bytes);
  void Resize(int rows, int cols);

  // The screen's rows with trailing blanks removed.
  std::vector<std::string> Rows() const;
  // Lines scrolled off the top followed by the screen's rows, without the
  // empty rows at the end, joined with "\n".
  std::string Text() const;
  int CursorRow() const { return row_; }
  int CursorCol() const { return col_; }
  bool CursorVisible() const { return cursor_visible_; }

 private:
  void Put(char32_t r);
  void LineFeed();
  void Csi(std::string_view params, char final);
  std::vector<std::u32string> cells_;
  std::vector<std::string> scrolled_;
  int rows_, cols_;
  int row_ = 0, col_ = 0;
  bool wrap_pending_ = false;
  bool cursor_visible_ = true;
  bool onlcr_;
  std::string seq_;   // unfinished escape sequence
  std::string utf8_;  // unfinished UTF-8 sequence
};

}  // namespace tq::testing
