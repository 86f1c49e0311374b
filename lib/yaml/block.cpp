// The block reader. Most manifests are indented maps and lists of one-line
// scalars with a few literal blocks: read line by line, that takes a few
// comparisons per byte, where the event parser spends hundreds of
// instructions and an allocation or two per token. Everything it does not
// know exactly (flow collections, anchors, tags, folded or multi-line
// scalars, tabs and other line breaks, more documents) makes it give up,
// so the event parser's reading, errors included, stands for the rest. Its
// rules are the event parser's, step for step where it matters (plain
// scalar ends, quoted escapes, block scalar indentation and chomping).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include "lib/base/encoding.h"
#include "lib/base/utf8.h"
#include "lib/yaml/fill.h"

namespace tq::yaml::internal {
namespace {

constexpr int kEnd = -1;   // no more content
constexpr int kBail = -2;  // left to the event parser
// Deeper nesting goes the other way, which has its own limit; this keeps
// the reader's recursion small on any thread's stack.
constexpr int kMaxNest = 400;
// The event parser's simple keys end 1,024 characters after their start.
constexpr size_t kMaxKey = 1000;

// The event parser's escapes in double quotes, but for \x, \u and \U.
constexpr std::string_view kEscapes = "0abt\tnvfre \"/\\";
constexpr char kEscaped[] = {'\0', '\a', '\b',   '\t', '\t', '\n', '\v',
                             '\f', '\r', '\x1B', ' ',  '"',  '/',  '\\'};
static_assert(sizeof kEscaped == kEscapes.size());
constexpr std::string_view kWideEscapes = "N_LP";
constexpr std::string_view kWideEscaped[] = {"\xC2\x85", "\xC2\xA0", "\xE2\x80\xA8",
                                             "\xE2\x80\xA9"};

// Indicators and blanks, which no plain scalar starts with.
constexpr std::string_view kNotPlainStart = "?:,[]{}#&*!|>'\"%@` \t\n";

// Bytes a plain scalar's run stops at for a closer look.
constexpr auto kPlainStop = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {'\n', ':', '#', '\t'}) t[c] = true;
  return t;
}();

class BlockReader {
 public:
  BlockReader(std::string_view text, bool strict, Doc& doc)
      : line_(text.data()), p_(text.data()), end_(text.data() + text.size()), tree_(strict, doc) {}

  bool Run() {
    int col = NextLine(true);
    if (col < 0) return false;  // empty documents go the usual way
    if (!Item(-1, col, false)) return false;
    return NextLine(false) == kEnd;
  }

 private:
  // A scalar on one line, and whether a ':' after it makes it a key.
  struct Scalar {
    std::string_view text;
    bool plain = false;
    bool copy = false;
  };
  enum class Piece { kBail, kKey, kValue };

  bool Blank(const char* q) const { return q == end_ || *q == ' ' || *q == '\n'; }
  bool Entry(const char* q) const { return *q == '-' && Blank(q + 1); }

  // From the start of the current line to the first character of the next
  // line with content (not blank, not only a comment): its column, kEnd or
  // kBail. Calling it again without consuming gives the same answer.
  int NextLine(bool first) {
    const char* q = line_;
    while (true) {
      const char* start = q;
      while (q < end_ && *q == ' ') ++q;
      if (q == end_) break;
      if (*q == '\n') {
        line_ = ++q;
        continue;
      }
      if (*q == '#') {
        q = static_cast<const char*>(std::memchr(q, '\n', end_ - q));
        if (q == nullptr) break;
        line_ = ++q;
        continue;
      }
      if (*q == '\t') return kBail;
      if (q == start && end_ - q >= 3 && (*q == '-' || *q == '.') && q[1] == *q && q[2] == *q &&
          (q + 3 == end_ || q[3] == ' ' || q[3] == '\n' || q[3] == '\t')) {
        // A document marker: only a "---" before the first content.
        if (!first || *q == '.') return kBail;
        first = false;
        q += 3;
        while (q < end_ && *q == ' ') ++q;
        if (q < end_ && *q == '#') q = static_cast<const char*>(std::memchr(q, '\n', end_ - q));
        if (q == nullptr || q == end_) break;
        if (*q != '\n') return kBail;
        line_ = ++q;
        continue;
      }
      line_ = start;
      p_ = q;
      return static_cast<int>(q - start);
    }
    line_ = p_ = end_;
    return kEnd;
  }

  // The rest of a line after a value: blanks and a comment.
  bool EndLine() {
    const char* q = p_;
    while (q < end_ && *q == ' ') ++q;
    if (q < end_ && *q == '#') {
      if (q == p_) return false;
      q = static_cast<const char*>(std::memchr(q, '\n', end_ - q));
      if (q == nullptr) q = end_;
    }
    if (q < end_ && *q != '\n') return false;
    line_ = p_ = q == end_ ? end_ : q + 1;
    return true;
  }

  // A node starting at p_, at column `col`, in a collection at column
  // `parent` (-1 for the root). `value` for the rest of a "key:" line,
  // where neither a key nor a list may start.
  bool Item(int parent, int col, bool value) {
    const char c = *p_;
    if (c == '-' && Blank(p_ + 1)) return !value && Seq(col);
    if (c == '[' || c == '{') {
      if (p_ + 1 == end_ || p_[1] != (c == '[' ? ']' : '}')) return false;
      p_ += 2;
      return tree_.Open(c == '{') && tree_.Close() && EndLine();
    }
    if (c == '|') return parent >= 0 && Literal(parent);
    Scalar s;
    switch (LineScalar(&s)) {
      case Piece::kBail:
        return false;
      case Piece::kKey:
        return !value && Map(col, s);
      case Piece::kValue:
        return parent >= 0 && tree_.Scalar(s.text, s.plain, s.copy) && EndLine();
    }
    return false;
  }

  // Entries "key: value" at column `col`, the first key read already.
  bool Map(int col, Scalar key) {
    if (++depth_ > kMaxNest || !tree_.Open(true)) return false;
    while (true) {
      if (!tree_.Scalar(key.text, key.plain, key.copy) || !Value(col)) return false;
      const int next = NextLine(false);
      if (next == kBail || next > col) return false;
      if (next < col) break;  // kEnd too
      if (LineScalar(&key) != Piece::kKey) return false;
    }
    --depth_;
    return tree_.Close();
  }

  // After a key's ':' in a map at column `col`.
  bool Value(int col) {
    const char* q = p_;
    while (q < end_ && *q == ' ') ++q;
    if (q == end_ || *q == '\n' || (*q == '#' && q > p_)) {
      if (!EndLine()) return false;
      const int next = NextLine(false);
      if (next == kBail) return false;
      if (next > col) return Item(col, next, false);
      // A list under a key may stand at the key's column.
      if (next == col && Entry(p_)) return Seq(col);
      return tree_.Scalar({}, true, false);
    }
    p_ = q;
    return Item(col, static_cast<int>(q - line_), true);
  }

  // Entries "- item" at column `col`, p_ at the first '-'.
  bool Seq(int col) {
    if (++depth_ > kMaxNest || !tree_.Open(false)) return false;
    while (true) {
      const char* q = p_ + 1;
      while (q < end_ && *q == ' ') ++q;
      if (q == end_ || *q == '\n' || (*q == '#' && q > p_ + 1)) {
        ++p_;
        if (!EndLine()) return false;
        const int next = NextLine(false);
        if (next == kBail) return false;
        if (next > col) {
          if (!Item(col, next, false)) return false;
        } else if (!tree_.Scalar({}, true, false)) {
          return false;
        }
      } else {
        p_ = q;
        if (!Item(col, static_cast<int>(q - line_), false)) return false;
      }
      const int next = NextLine(false);
      if (next == kBail || next > col) return false;
      // At the column, anything but an entry ends the list: a map's next
      // key, or a fault its parent finds.
      if (next < col || !Entry(p_)) break;
    }
    --depth_;
    return tree_.Close();
  }

  // A one-line scalar at p_; for a key, p_ ends past its ':', else past
  // the text.
  Piece LineScalar(Scalar* out) {
    const char* start = p_;
    const char c = *p_;
    if (c == '\'' || c == '"') {
      if (!(c == '\'' ? Single(out) : Double(out))) return Piece::kBail;
      const char* q = p_;
      while (q < end_ && *q == ' ') ++q;
      if (q < end_ && *q == ':' && Blank(q + 1)) {
        if (static_cast<size_t>(q - start) > kMaxKey) return Piece::kBail;
        p_ = q + 1;
        return Piece::kKey;
      }
      return Piece::kValue;
    }
    if (!PlainStart(c, p_ + 1)) return Piece::kBail;
    const char* q = p_ + 1;
    bool key = false;
    while (true) {
      while (q < end_ && !kPlainStop[static_cast<unsigned char>(*q)]) ++q;
      if (q == end_ || *q == '\n') break;
      if (*q == ':') {
        if (Blank(q + 1)) {
          key = true;
          break;
        }
        if (q[1] == '\t') return Piece::kBail;
      } else if (*q == '#') {
        if (q[-1] == ' ') break;  // a comment
      } else {
        return Piece::kBail;  // a tab
      }
      ++q;
    }
    const char* e = q;
    while (e[-1] == ' ') --e;
    *out = Scalar{std::string_view(start, e - start), true, false};
    if (key) {
      if (static_cast<size_t>(q - start) > kMaxKey) return Piece::kBail;
      p_ = q + 1;
      return Piece::kKey;
    }
    p_ = e;
    return Piece::kValue;
  }

  // What may begin a plain scalar in block context: not an indicator, and
  // "-" only before a non-blank.
  bool PlainStart(char c, const char* next) const {
    if (c == '-') return next < end_ && *next != ' ' && *next != '\n' && *next != '\t';
    return kNotPlainStart.find(c) == std::string_view::npos;
  }

  // The text of a quoted scalar ending at its closing quote `q`: in place,
  // or what was built in quoted_ since `from`.
  bool EndQuoted(const char* from, const char* q, bool copy, Scalar* out) {
    if (copy) {
      quoted_.append(from, q);
      *out = Scalar{quoted_, false, true};
    } else {
      *out = Scalar{std::string_view(from, q - from), false, false};
    }
    p_ = q + 1;
    return true;
  }

  // 'text' on one line, '' standing for a quote.
  bool Single(Scalar* out) {
    const char* q = p_ + 1;
    const char* from = q;
    bool copy = false;
    while (true) {
      while (q < end_ && *q != '\'' && *q != '\n') ++q;
      if (q == end_ || *q == '\n') return false;
      if (q + 1 < end_ && q[1] == '\'') {
        if (!copy) quoted_.clear();
        copy = true;
        quoted_.append(from, q + 1);
        q += 2;
        from = q;
        continue;
      }
      break;
    }
    return EndQuoted(from, q, copy, out);
  }

  // "text" on one line, with the event parser's escapes.
  bool Double(Scalar* out) {
    const char* q = p_ + 1;
    const char* from = q;
    bool copy = false;
    while (true) {
      while (q < end_ && *q != '"' && *q != '\\' && *q != '\n') ++q;
      if (q == end_ || *q == '\n') return false;
      if (*q == '"') break;
      if (!copy) quoted_.clear();
      copy = true;
      quoted_.append(from, q);
      if (++q == end_) return false;
      int hex = 0;
      if (size_t k = kEscapes.find(*q); k != std::string_view::npos) {
        quoted_ += kEscaped[k];
      } else if (size_t w = kWideEscapes.find(*q); w != std::string_view::npos) {
        quoted_ += kWideEscaped[w];
      } else if (*q == 'x' || *q == 'u' || *q == 'U') {
        hex = *q == 'x' ? 2 : *q == 'u' ? 4 : 8;
      } else {
        return false;
      }
      ++q;
      if (hex > 0) {
        if (end_ - q < hex) return false;
        uint32_t v = 0;
        for (int k = 0; k < hex; ++k, ++q) {
          const int d = encoding::HexValue(*q);
          if (d < 0) return false;
          v = v << 4 | static_cast<uint32_t>(d);
        }
        if ((v >= 0xD800 && v <= 0xDFFF) || v > 0x10FFFF) return false;
        utf8::AppendRune(quoted_, v);
      }
      from = q;
    }
    return EndQuoted(from, q, copy, out);
  }

  // A literal block ("|", chomping and indentation indicators) in a
  // collection at column `parent`, with the event parser's rules for its
  // indentation (found from the first lines when not given), its line
  // breaks and its chomping.
  bool Literal(int parent) {
    const char* q = p_ + 1;
    int chomp = 0, step = 0;
    bool zero = false;
    auto chomping = [&] {
      if (q < end_ && (*q == '+' || *q == '-')) chomp = *q++ == '+' ? 1 : -1;
    };
    auto indentation = [&] {
      if (q < end_ && *q >= '0' && *q <= '9') {
        zero = *q == '0';
        step = *q++ - '0';
      }
    };
    if (q < end_ && (*q == '+' || *q == '-')) {
      chomping();
      indentation();
    } else {
      indentation();
      chomping();
    }
    if (zero) return false;
    p_ = q;
    if (!EndLine()) return false;
    int indent = step > 0 ? parent + step : 0;
    const char* s = line_;
    int column = 0;
    size_t trailing = 0;
    // Blank lines and the indentation of the next one, as the event
    // parser counts them.
    auto breaks = [&] {
      int max_indent = 0;
      while (true) {
        column = 0;
        while ((indent == 0 || column < indent) && s < end_ && *s == ' ') ++s, ++column;
        max_indent = std::max(max_indent, column);
        if ((indent == 0 || column < indent) && s < end_ && *s == '\t') return false;
        if (s == end_ || *s != '\n') break;
        ++s;
        ++trailing;
      }
      if (indent == 0) indent = std::max({max_indent, parent + 1, 1});
      return true;
    };
    text_.clear();
    bool leading_break = false;
    if (!breaks()) return false;
    while (column == indent && s < end_) {
      if (leading_break) text_ += '\n';
      text_.append(trailing, '\n');
      trailing = 0;
      const char* e = static_cast<const char*>(std::memchr(s, '\n', end_ - s));
      if (e == nullptr) e = end_;
      text_.append(s, e);
      leading_break = e < end_;
      s = leading_break ? e + 1 : end_;
      if (!breaks()) return false;
    }
    if (chomp != -1 && leading_break) text_ += '\n';
    if (chomp == 1) text_.append(trailing, '\n');
    line_ = p_ = s - column;
    return tree_.Scalar(text_, false, true);
  }

  const char* line_;  // start of the line not yet consumed
  const char* p_;
  const char* end_;
  DirectTree tree_;
  std::string quoted_;  // a quoted scalar with escapes
  std::string text_;    // a literal block
  int depth_ = 0;
};

}  // namespace

bool DecodeBlock(std::string_view text, bool strict, Doc& doc) {
  return BlockReader(text, strict, doc).Run();
}

}  // namespace tq::yaml::internal
