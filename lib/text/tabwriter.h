// An aligning writer for tab-terminated cells with the semantics of Go's
// text/tabwriter: text is buffered until Flush (or a line with a single
// cell, or a form feed), columns are sized per block of consecutive lines
// that have a cell in that column, and the text after a line's last tab
// is not part of any column. Widths count UTF-8 characters; in ANSI mode
// terminal escape sequences (ESC "[" ... final byte) take no width and a
// cell's width is always its visible text (the HTML and escape width
// rules do not apply).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::text {

class TabWriter {
 public:
  enum Flag : unsigned {
    kFilterHtml = 1,           // "<...>" takes no width, "&...;" one
    kStripEscape = 2,          // drop the escape characters themselves
    kAlignRight = 4,           // pad on the left
    kDiscardEmptyColumns = 8,  // columns whose cells are all empty take no room
    kTabIndent = 16,           // leading empty cells are padded with tabs
    kDebug = 32,               // "|" between columns
  };
  // Text between two kEscape characters is one uninterpreted piece.
  static constexpr char kEscape = '\xff';

  // Negative sizes count as 0. Padding with '\t' forces left alignment.
  TabWriter(std::ostream& out, int minwidth, int tabwidth, int padding, char padchar,
            unsigned flags, bool ansi = false);
  TabWriter(const TabWriter&) = delete;
  TabWriter& operator=(const TabWriter&) = delete;

  void Write(std::string_view text);
  // Writes everything buffered; fails when the stream reports an error.
  Result<void> Flush();

 private:
  // 12 bytes: a table of thousands of rows keeps one per cell until it is
  // written. No cell of a buffered table comes near 4 GiB.
  struct Cell {
    std::uint32_t size = 0;   // bytes
    std::uint32_t width = 0;  // characters
    bool htab = false;        // ended by a tab rather than a line end
  };

  void Append(std::string_view text);
  void UpdateWidth();
  std::size_t TerminateCell(bool htab);
  void AddLine();
  void StartEscape(char ch);
  void EndEscape();
  void FlushNoDefers();
  void Reset();
  std::size_t Format(std::size_t pos, std::size_t line0, std::size_t line1);
  std::size_t WriteLines(std::size_t pos, std::size_t line0, std::size_t line1);
  void WritePadding(std::size_t textw, std::size_t cellw, bool use_tabs);
  void Out(std::string_view s);
  void Drain();

  std::ostream& out_;
  std::size_t minwidth_, tabwidth_, padding_;
  char padchar_;
  unsigned flags_;
  bool ansi_;

  std::string buf_;
  std::size_t pos_ = 0;  // end of the text already counted in cell_.width
  Cell cell_;
  char end_char_ = 0;  // inside an escape or HTML piece until this character
  std::vector<std::vector<Cell>> lines_;
  std::vector<std::size_t> widths_;
  std::string out_buf_;  // written, not yet handed to the stream
  static constexpr std::size_t kOutPiece = 64 << 10;
  bool write_failed_ = false;
};

// The number of characters of `s`, each invalid byte counting as one; in
// ANSI mode escape sequences count as none.
std::size_t TextWidth(std::string_view s, bool ansi = false);

}  // namespace tq::text
