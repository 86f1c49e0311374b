/*
 * Replays a terminal program's output bytes onto a grid of cells, so a test can compare what a
 * user would see. Feed sorts each byte into an escape sequence, a multi-byte rune or a plain
 * character, and passes the results to Csi or Put. Unfinished sequences stay in seq_ and utf8_, so
 * input may be split anywhere between calls. Put, LineFeed and Csi share the cursor and the
 * pending-wrap flag, and rows leaving the top are kept as text for Text().
 */
#include "testing/pty_screen.h"

#include <algorithm>
#include <cstdlib>

#include "lib/base/utf8.h"

namespace tq::testing {
namespace {

std::string Encode(const std::u32string& s) {
  std::string out;
  for (char32_t r : s) utf8::AppendRune(out, r);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// An empty, unreadable or zero parameter gives `def`, so "CSI A" and "CSI 0 A" both move one row.
int Param(std::string_view p, int def) {
  if (p.empty()) return def;
  int v = std::atoi(std::string(p).c_str());
  return v == 0 ? def : v;
}

}  // namespace

VtScreen::VtScreen(int rows, int cols, bool onlcr)
    : cells_(rows, std::u32string(cols, U' ')), rows_(rows), cols_(cols), onlcr_(onlcr) {}

void VtScreen::Resize(int rows, int cols) {
  // Shrinking 4 rows to 2 with the cursor on row 1 first moves row 0 into the history, which puts
  // the cursor on row 0, then drops the bottom row. Old rows 1 and 2 remain and the cursor is
  // still on its text.
  while (static_cast<int>(cells_.size()) > rows) {
    // xterm pushes rows above the cursor into the history first.
    if (row_ > 0) {
      scrolled_.push_back(Encode(cells_.front()));
      cells_.erase(cells_.begin());
      --row_;
    } else {
      cells_.pop_back();
    }
  }
  while (static_cast<int>(cells_.size()) < rows) cells_.emplace_back(cols, U' ');
  for (auto& r : cells_) r.resize(cols, U' ');
  rows_ = rows;
  cols_ = cols;
  col_ = std::min(col_, cols_ - 1);
  wrap_pending_ = false;
}

void VtScreen::LineFeed() {
  if (row_ + 1 < rows_) {
    ++row_;
    return;
  }
  // On the last row the cursor stays and the text moves up. Adding one row for the one removed
  // keeps cells_ at rows_ entries, which the indexing by row_ relies on.
  scrolled_.push_back(Encode(cells_.front()));
  cells_.erase(cells_.begin());
  cells_.emplace_back(cols_, U' ');
}

void VtScreen::Put(char32_t r) {
  // The wrap waits for the next rune. With 3 columns, "abc" leaves the cursor on column 2 with the
  // flag set, and a following "d" lands in column 0 of the next row.
  if (wrap_pending_) {
    col_ = 0;
    LineFeed();
    wrap_pending_ = false;
  }
  cells_[row_][col_] = r;
  if (col_ + 1 < cols_) {
    ++col_;
  } else {
    wrap_pending_ = true;
  }
}

void VtScreen::Csi(std::string_view params, char final) {
  bool priv = !params.empty() && params[0] == '?';
  if (priv) {
    if (params == "?25") {
      if (final == 'l') cursor_visible_ = false;
      if (final == 'h') cursor_visible_ = true;
    }
    return;
  }
  wrap_pending_ = false;
  int n = Param(params, 1);
  switch (final) {
    case 'A':
      row_ = std::max(0, row_ - n);
      break;
    case 'B':
      row_ = std::min(rows_ - 1, row_ + n);
      break;
    case 'C':
      col_ = std::min(cols_ - 1, col_ + n);
      break;
    case 'D':
      col_ = std::max(0, col_ - n);
      break;
    case 'G':
      col_ = std::clamp(n - 1, 0, cols_ - 1);
      break;
    case 'H': {
      auto semi = params.find(';');
      // Positions count from 1 on the wire and from 0 here: "5;10" gives row 4, column 9. Without
      // a semicolon the column defaults to the first.
      int r = Param(params.substr(0, semi), 1);
      int c = semi == std::string_view::npos ? 1 : Param(params.substr(semi + 1), 1);
      row_ = std::clamp(r - 1, 0, rows_ - 1);
      col_ = std::clamp(c - 1, 0, cols_ - 1);
      break;
    }
    case 'K': {
      // Param would not do here, since it turns 0 into the default and 0 is a mode of its own.
      int mode = params.empty() ? 0 : std::atoi(std::string(params).c_str());
      auto& line = cells_[row_];
      if (mode == 0) std::fill(line.begin() + col_, line.end(), U' ');
      // The cursor's own cell is erased too, hence the + 1.
      if (mode == 1) std::fill(line.begin(), line.begin() + col_ + 1, U' ');
      if (mode == 2) std::fill(line.begin(), line.end(), U' ');
      break;
    }
    case 'J': {
      int mode = params.empty() ? 0 : std::atoi(std::string(params).c_str());
      if (mode == 0) {
        std::fill(cells_[row_].begin() + col_, cells_[row_].end(), U' ');
        for (int r = row_ + 1; r < rows_; ++r) cells_[r].assign(cols_, U' ');
      } else if (mode == 2) {
        for (auto& r : cells_) r.assign(cols_, U' ');
      }
      break;
    }
    default:
      break;  // colours and the rest do not change the text
  }
}

void VtScreen::Feed(std::string_view bytes) {
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (!seq_.empty()) {
      seq_ += ch;
      // The '[' must be handled before the test for a final byte, because it lies in the same 0x40
      // to 0x7e range and would end the sequence at once.
      if (seq_.size() == 2) {
        if (ch != '[') seq_.clear();  // two-byte escapes are ignored
        continue;
      }
      if (b >= 0x40 && b <= 0x7e) {
        // Cuts off the two leading bytes and the final one: ESC "[2J" has size 4, so the
        // parameters are "2" and the final byte is 'J'.
        Csi(std::string_view(seq_).substr(2, seq_.size() - 3), ch);
        seq_.clear();
      }
      continue;
    }
    if (!utf8_.empty() || b >= 0x80) {
      utf8_ += ch;
      if (utf8::FullRune(utf8_, 0)) {
        uint32_t r = 0;
        utf8::DecodeRune(utf8_, 0, &r);
        Put(r);
        utf8_.clear();
      }
      continue;
    }
    switch (b) {
      case 0x1b:
        seq_ = "\x1b";
        break;
      case '\r':
        col_ = 0;
        wrap_pending_ = false;
        break;
      case '\n':
        if (onlcr_) col_ = 0;
        LineFeed();
        // LineFeed ignores the flag, so a newline after a full row moves down once, not twice.
        wrap_pending_ = false;
        break;
      case '\b':
        if (col_ > 0) --col_;
        wrap_pending_ = false;
        break;
      default:
        if (b >= 0x20 && b != 0x7f) Put(b);
        break;
    }
  }
}

std::vector<std::string> VtScreen::Rows() const {
  std::vector<std::string> out;
  for (const auto& r : cells_) out.push_back(Encode(r));
  return out;
}

std::string VtScreen::Text() const {
  // Blank rows between texts stay, as only the end is trimmed.
  std::vector<std::string> all = scrolled_;
  for (const auto& r : Rows()) all.push_back(r);
  while (!all.empty() && all.back().empty()) all.pop_back();
  std::string out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += '\n';
    out += all[i];
  }
  return out;
}

}  // namespace tq::testing
