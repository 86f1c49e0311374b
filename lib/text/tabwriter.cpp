#include "lib/text/tabwriter.h"

#include <algorithm>
#include <cstring>

#include "lib/base/json_text.h"
#include "lib/base/utf8.h"

namespace tq::text {

std::size_t TextWidth(std::string_view s, bool ansi) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    // Printable ASCII is a character a byte; the scan stops at an escape.
    const char* run = json_text::AsciiStop<false>(s.data() + i, s.data() + s.size());
    n += static_cast<std::size_t>(run - (s.data() + i));
    i = static_cast<std::size_t>(run - s.data());
    if (i == s.size()) break;
    if (ansi && s[i] == '\x1b' && i + 1 < s.size() && s[i + 1] == '[') {
      // Control sequence: parameters and intermediates, then a final byte.
      std::size_t j = i + 2;
      while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7E)) ++j;
      i = std::min(j + 1, s.size());
      continue;
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      ++n;
      continue;
    }
    uint32_t r;
    std::size_t w = utf8::DecodeRune(s, i, &r);
    i += w == 0 ? 1 : w;
    ++n;
  }
  return n;
}

TabWriter::TabWriter(std::ostream& out, int minwidth, int tabwidth, int padding, char padchar,
                     unsigned flags, bool ansi)
    : out_(out),
      minwidth_(static_cast<std::size_t>(std::max(minwidth, 0))),
      tabwidth_(static_cast<std::size_t>(std::max(tabwidth, 0))),
      padding_(static_cast<std::size_t>(std::max(padding, 0))),
      padchar_(padchar),
      flags_(flags),
      ansi_(ansi) {
  if (padchar_ == '\t') flags_ &= ~static_cast<unsigned>(kAlignRight);
  Reset();
}

void TabWriter::Reset() {
  buf_.clear();
  pos_ = 0;
  cell_ = Cell{};
  end_char_ = 0;
  lines_.clear();
  widths_.clear();
  AddLine();
}

// Lines of a table have about as many cells as the one before: sized so,
// thousands of buffered lines carry no doubling slack.
void TabWriter::AddLine() {
  std::size_t cells = lines_.empty() ? 0 : lines_.back().size();
  lines_.emplace_back();
  lines_.back().reserve(cells);
}

void TabWriter::Append(std::string_view text) {
  buf_.append(text);
  cell_.size += static_cast<std::uint32_t>(text.size());
}

void TabWriter::UpdateWidth() {
  if (ansi_) {
    // Sequences may arrive split across writes: measure the whole cell.
    cell_.width = static_cast<std::uint32_t>(
        TextWidth(std::string_view(buf_).substr(buf_.size() - cell_.size), true));
  } else {
    cell_.width += static_cast<std::uint32_t>(TextWidth(std::string_view(buf_).substr(pos_)));
  }
  pos_ = buf_.size();
}

std::size_t TabWriter::TerminateCell(bool htab) {
  cell_.htab = htab;
  lines_.back().push_back(cell_);
  cell_ = Cell{};
  return lines_.back().size();
}

void TabWriter::StartEscape(char ch) {
  switch (ch) {
    case kEscape:
      end_char_ = kEscape;
      break;
    case '<':
      end_char_ = '>';
      break;
    case '&':
      end_char_ = ';';
      break;
    default:
      break;
  }
}

void TabWriter::EndEscape() {
  switch (end_char_) {
    case kEscape:
      UpdateWidth();
      if ((flags_ & kStripEscape) == 0 && cell_.width >= 2) cell_.width -= 2;
      break;
    case '>':
      break;  // a tag takes no width
    case ';':
      ++cell_.width;  // an entity is one character
      break;
    default:
      break;
  }
  pos_ = buf_.size();
  end_char_ = 0;
}

namespace {

// Where the run of bytes from `i` that the writer only copies ends: the
// first line or cell end (\t \n \v \f) or escape character, or the end.
// Eight bytes at a time; a word with any byte below 13 or at 0xff is looked
// at byte by byte.
std::size_t PlainRun(std::string_view text, std::size_t i) {
  constexpr std::uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  const char* p = text.data();
  while (text.size() - i >= 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    const std::uint64_t inv = ~w;  // 0xff bytes become zero
    if ((((w - kOnes * 13) & ~w) | ((inv - kOnes) & ~inv)) & kHigh) break;
    i += 8;
  }
  for (; i < text.size(); ++i) {
    switch (text[i]) {
      case '\t':
      case '\v':
      case '\n':
      case '\f':
      case TabWriter::kEscape:
        return i;
      default:
        break;
    }
  }
  return i;
}

}  // namespace

void TabWriter::Write(std::string_view text) {
  std::size_t n = 0;
  const bool html = (flags_ & kFilterHtml) != 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (end_char_ == 0 && !html) {
      i = PlainRun(text, i);
      if (i == text.size()) break;
    }
    char ch = text[i];
    if (end_char_ == 0) {
      switch (ch) {
        case '\t':
        case '\v':
        case '\n':
        case '\f': {
          Append(text.substr(n, i - n));
          UpdateWidth();
          n = i + 1;
          std::size_t ncells = TerminateCell(ch == '\t');
          if (ch == '\n' || ch == '\f') {
            AddLine();
            if (ch == '\f' || ncells == 1) {
              // A line of one cell cannot affect the columns of the lines
              // after it, so everything so far can go out.
              FlushNoDefers();
              if (ch == '\f' && (flags_ & kDebug) != 0) {
                Out("---\n");
                Drain();
              }
            }
          }
          break;
        }
        case kEscape:
          Append(text.substr(n, i - n));
          UpdateWidth();
          n = i;
          if ((flags_ & kStripEscape) != 0) ++n;
          StartEscape(kEscape);
          break;
        case '<':
        case '&':
          if (html) {
            Append(text.substr(n, i - n));
            UpdateWidth();
            n = i;
            StartEscape(ch);
          }
          break;
        default:
          break;
      }
    } else if (ch == end_char_) {
      std::size_t j = i + 1;
      if (ch == kEscape && (flags_ & kStripEscape) != 0) j = i;
      Append(text.substr(n, j - n));
      n = i + 1;
      EndEscape();
    }
  }
  Append(text.substr(n));
}

// Output collects in one buffer and goes to the stream in large pieces:
// a stream write per cell and per padding costs more than the table.
void TabWriter::Out(std::string_view s) {
  out_buf_.append(s);
  if (out_buf_.size() >= kOutPiece) Drain();
}

void TabWriter::Drain() {
  if (out_buf_.empty()) return;
  out_.write(out_buf_.data(), static_cast<std::streamsize>(out_buf_.size()));
  if (!out_) write_failed_ = true;
  out_buf_.clear();
}

void TabWriter::WritePadding(std::size_t textw, std::size_t cellw, bool use_tabs) {
  if (padchar_ == '\t' || use_tabs) {
    if (tabwidth_ == 0) return;  // tabs have no width: no padding possible
    cellw = (cellw + tabwidth_ - 1) / tabwidth_ * tabwidth_;
    std::size_t n = cellw > textw ? cellw - textw : 0;
    out_buf_.append((n + tabwidth_ - 1) / tabwidth_, '\t');
  } else if (cellw > textw) {
    out_buf_.append(cellw - textw, padchar_);
  }
  if (out_buf_.size() >= kOutPiece) Drain();
}

std::size_t TabWriter::WriteLines(std::size_t pos, std::size_t line0, std::size_t line1) {
  std::string_view buf = buf_;
  for (std::size_t i = line0; i < line1; ++i) {
    const std::vector<Cell>& line = lines_[i];
    bool use_tabs = (flags_ & kTabIndent) != 0;
    for (std::size_t j = 0; j < line.size(); ++j) {
      const Cell& c = line[j];
      if (j > 0 && (flags_ & kDebug) != 0) Out("|");
      if (c.size == 0) {
        if (j < widths_.size()) WritePadding(c.width, widths_[j], use_tabs);
      } else {
        use_tabs = false;
        if ((flags_ & kAlignRight) == 0) {
          Out(buf.substr(pos, c.size));
          pos += c.size;
          if (j < widths_.size()) WritePadding(c.width, widths_[j], false);
        } else {
          if (j < widths_.size()) WritePadding(c.width, widths_[j], false);
          Out(buf.substr(pos, c.size));
          pos += c.size;
        }
      }
    }
    if (i + 1 == lines_.size()) {
      // The last buffered line has no line end yet: write its open cell.
      Out(buf.substr(pos, cell_.size));
      pos += cell_.size;
    } else {
      Out("\n");
    }
  }
  return pos;
}

std::size_t TabWriter::Format(std::size_t pos, std::size_t line0, std::size_t line1) {
  std::size_t column = widths_.size();
  for (std::size_t row = line0; row < line1; ++row) {
    if (column + 1 >= lines_[row].size()) continue;
    // A cell in this column: lines up to here are done, a block starts.
    pos = WriteLines(pos, line0, row);
    line0 = row;
    std::size_t width = minwidth_;
    bool discardable = true;
    for (; row < line1; ++row) {
      const std::vector<Cell>& line = lines_[row];
      if (column + 1 >= line.size()) break;
      const Cell& c = line[column];
      width = std::max(width, c.width + padding_);
      if (c.width > 0 || c.htab) discardable = false;
    }
    if (discardable && (flags_ & kDiscardEmptyColumns) != 0) width = 0;
    widths_.push_back(width);
    pos = Format(pos, line0, row);
    widths_.pop_back();
    line0 = row;
    if (row >= line1) break;
  }
  return WriteLines(pos, line0, line1);
}

void TabWriter::FlushNoDefers() {
  if (cell_.size > 0) {
    if (end_char_ != 0) EndEscape();
    TerminateCell(false);
  }
  Format(0, 0, lines_.size());
  Drain();
  Reset();
}

Result<void> TabWriter::Flush() {
  FlushNoDefers();
  out_.flush();
  if (write_failed_ || !out_) {
    write_failed_ = false;
    return Error("write error");
  }
  return Ok();
}

}  // namespace tq::text
