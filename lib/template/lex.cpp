/*
 * Turns template text into a flat list of items and decodes quoted literals. Lex runs a state
 * machine in which a state consumes input, may append items and names its successor, moving
 * between plain text and the inside of "{{ }}". The states share a cursor and the start of the
 * pending token, so consumed text must be emitted or ignored before a new token begins. The list
 * ends with an EOF item on success or an error item on failure. String items keep their quotes and
 * escapes as written; Unquote decodes such text separately.
 */
#include "lib/template/lex.h"

#include "lib/template/gofmt.h"
#include "lib/template/parse.h"

namespace tq::tmpl::parse {

std::string Item::String() const {
  if (type == kItemEOF) return "EOF";
  if (type == kItemError) return val;
  // Relies on the enum order: types declared after kItemKeyword print in angle brackets, such as
  // <range>.
  if (type > kItemKeyword) return "<" + val + ">";
  // Long text is cut after ten runes, not ten bytes, so a multi-byte character is never split
  // before quoting.
  if (RuneCount(val) > 10) {
    std::string cut;
    size_t i = 0;
    for (int k = 0; k < 10 && i < val.size(); ++k) {
      size_t len;
      DecodeRune(val, i, &len);
      i += len;
    }
    return Quote(val.substr(0, i)) + "...";
  }
  return Quote(val);
}

// ---- unquoting ----

Result<std::string> Unquote(std::string_view s) {
  auto bad = [] { return Error("invalid syntax"); };
  // A lone quote character would match itself as both first and last, so the length is checked
  // before the ends are compared.
  if (s.size() < 2) return bad();
  char q = s.front();
  if (q != s.back()) return bad();
  std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return bad();
    std::string out;
    for (char c : body) {
      // Raw strings take no escapes, but carriage returns are dropped, as Go does for its raw
      // literals.
      if (c != '\r') out.push_back(c);
    }
    return out;
  }
  if (q != '"' && q != '\'') return bad();
  std::string out;
  for (size_t i = 0; i < body.size();) {
    char c = body[i];
    if (c == q && q == '"') return bad();
    if (c == '\n') return bad();
    if (c != '\\') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= body.size()) return bad();
    char e = body[i + 1];
    // Steps past the backslash and the escape letter, so the hex and octal readers below start at
    // the first digit still unread.
    i += 2;
    // Reads exactly `digits` hex digits at i and advances i only on success. Eight digits are the
    // most asked for, which just fits the 32-bit result.
    auto hex = [&](int digits) -> Result<std::uint32_t> {
      if (i + digits > body.size()) return bad();
      std::uint32_t v = 0;
      for (int k = 0; k < digits; ++k) {
        char h = body[i + k];
        int d = (h >= '0' && h <= '9')   ? h - '0'
                : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                         : -1;
        if (d < 0) return bad();
        v = v * 16 + d;
      }
      i += digits;
      return v;
    };
    switch (e) {
      case 'a':
        out.push_back('\a');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'v':
        out.push_back('\v');
        break;
      case '\\':
        out.push_back('\\');
        break;
      // Each quote may be escaped only inside its own kind of literal: \' in a character constant,
      // \" in a string.
      case '\'':
        if (q != '\'') return bad();
        out.push_back('\'');
        break;
      case '"':
        if (q != '"') return bad();
        out.push_back('"');
        break;
      case 'x': {
        TQ_ASSIGN_OR_RETURN(auto v, hex(2));
        out.push_back(static_cast<char>(v));
        break;
      }
      case 'u':
      case 'U': {
        TQ_ASSIGN_OR_RETURN(auto v, hex(e == 'u' ? 4 : 8));
        // Surrogate halves and values past the last Unicode code point are not valid runes.
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return bad();
        AppendRune(&out, v);
        break;
      }
      default:
        // Octal takes exactly three digits, the first already in e. For \101, v goes 1, 8, 65,
        // giving 'A'; \400 comes to 256 and is refused because it does not fit a byte.
        if (e >= '0' && e <= '7') {
          if (i + 2 > body.size()) return bad();
          int v = e - '0';
          for (int k = 0; k < 2; ++k) {
            char o = body[i + k];
            if (o < '0' || o > '7') return bad();
            v = v * 8 + (o - '0');
          }
          if (v > 255) return bad();
          i += 2;
          out.push_back(static_cast<char>(v));
          break;
        }
        return bad();
    }
  }
  // A character constant must decode to exactly one rune, so the first rune has to span the whole
  // output.
  if (q == '\'') {
    size_t len;
    if (out.empty()) return bad();
    DecodeRune(out, 0, &len);
    if (len != out.size()) return bad();
  }
  return out;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Callers must rule out kEof first: cast to char32_t, -1 becomes a huge value that passes the last
// test and would count as a letter.
bool IsAlnumRune(char32_t r) {
  if (r == '_' || (r >= '0' && r <= '9') || (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z'))
    return true;
  // Letters beyond ASCII: accept everything that is not punctuation or space.
  return r >= 0xAA && r != 0xFFFD && r != 0xA0 && !(r >= 0x2000 && r <= 0x206F) && r != 0x3000;
}

class Lexer {
 public:
  Lexer(std::string_view input, bool break_ok, bool continue_ok)
      : in_(input), break_ok_(break_ok), continue_ok_(continue_ok) {}

  struct State_;
  // Member-function-pointer state machine: each returns the next state.
  typedef State_ (Lexer::*Fn)();
  // A function pointer type cannot name itself as its own return type, so this struct breaks the
  // recursion. The implicit constructors let a state simply return &Lexer::LexText or nullptr.
  struct State_ {
    Fn fn;
    State_(Fn f) : fn(f) {}                  // NOLINT
    State_(std::nullptr_t) : fn(nullptr) {}  // NOLINT
    bool operator!=(std::nullptr_t) const { return fn != nullptr; }
  };

 public:
  // Runs states until one returns nullptr, then moves the items out, so a Lexer serves for a
  // single run.
  std::vector<Item> RunAll() {
    Fn st = &Lexer::LexText;
    while (st != nullptr) st = (this->*st)().fn;
    return std::move(items_);
  }

 private:
  static constexpr int kEof = -1;

  // Consumes one rune and records its width for Backup. At the end of input it consumes nothing
  // and sets at_eof_ instead.
  int Next() {
    if (pos_ >= in_.size()) {
      at_eof_ = true;
      return kEof;
    }
    size_t len;
    char32_t r = DecodeRune(in_, pos_, &len);
    width_ = len;
    pos_ += len;
    return static_cast<int>(r);
  }
  // Restores the width and EOF flag as well as the position, so a Backup after a Peek still undoes
  // the last real Next.
  int Peek() {
    size_t p = pos_;
    bool e = at_eof_;
    size_t w = width_;
    int r = Next();
    pos_ = p;
    at_eof_ = e;
    width_ = w;
    return r;
  }
  // Undoes one Next only, since just the last width is kept. After kEof there is nothing to step
  // back over, so only the flag is cleared.
  void Backup() {
    if (!at_eof_ && pos_ > 0) pos_ -= width_;
    at_eof_ = false;
  }
  // Line numbers start at 1 and are counted onward from the last position asked for, so rising
  // positions cost one pass over the input in total. An earlier position restarts the count.
  int LineAt(size_t pos) {
    if (pos < line_pos_) {
      line_pos_ = 0;
      line_at_ = 1;
    }
    for (; line_pos_ < pos && line_pos_ < in_.size(); ++line_pos_)
      line_at_ += in_[line_pos_] == '\n';
    return line_at_;
  }
  // Emits the text from start_ up to pos_, which may be empty as for EOF, and begins the next
  // token at pos_.
  void Emit(ItemType t) {
    items_.push_back(
        Item{t, start_, std::string(in_.substr(start_, pos_ - start_)), LineAt(start_)});
    start_ = pos_;
  }
  void Ignore() { start_ = pos_; }
  bool Accept(std::string_view valid) {
    int r = Next();
    // The r < 0x80 test must precede the cast: U+0130 cut down to a char would be 0x30 and pass
    // for '0'.
    if (r != kEof && r < 0x80 && valid.find(static_cast<char>(r)) != std::string_view::npos)
      return true;
    Backup();
    return false;
  }
  void AcceptRun(std::string_view valid) {
    while (true) {
      int r = Next();
      if (r == kEof || r >= 0x80 || valid.find(static_cast<char>(r)) == std::string_view::npos)
        break;
    }
    Backup();
  }
  // Appends the message as the last item and stops the machine by returning nullptr. The item's
  // position is the start of the pending token, not the offending character.
  State_ Errorf(std::string msg) {
    items_.push_back(Item{kItemError, start_, std::move(msg), LineAt(start_)});
    return nullptr;
  }
  static std::string RuneText(int r) {
    // %#U: U+0041 'A'
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", r < 0 ? 0xFFFD : r);
    std::string out = buf;
    if (r >= 0x20 && r != 0x7F) {
      out += " '";
      AppendRune(&out, static_cast<char32_t>(r));
      out += "'";
    }
    return out;
  }

  // The space after the dash is required, which keeps "{{-3}}" a negative number and not a trim
  // marker.
  static bool HasLeftTrim(std::string_view s) {
    return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]);
  }
  static bool HasRightTrim(std::string_view s) {
    return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-';
  }

  // Returns whether a closing delimiter starts at pos_ and whether it carries a trim marker. The
  // cursor does not move.
  std::pair<bool, bool> AtRightDelim() {
    std::string_view rest = in_.substr(pos_);
    if (HasRightTrim(rest) && rest.substr(2).starts_with("}}")) return {true, true};
    if (rest.starts_with("}}")) return {true, false};
    return {false, false};
  }

  State_ LexText() {
    size_t x = in_.find("{{", pos_);
    if (x != std::string_view::npos) {
      pos_ = x;
      size_t trim = 0;
      // A trim marker removes the white space before the delimiter from the text item. For "a  {{-
      // x", t is "a  ", keep is 0 and trim is 2, so "a" is emitted and pos_ then returns to the
      // delimiter. Text that is all white space yields no item.
      if (HasLeftTrim(in_.substr(pos_ + 2))) {
        std::string_view t = in_.substr(start_, pos_ - start_);
        size_t keep = t.find_last_not_of(" \t\r\n");
        trim = keep == std::string_view::npos ? t.size() : t.size() - keep - 1;
      }
      pos_ -= trim;
      if (pos_ > start_) Emit(kItemText);
      pos_ += trim;
      Ignore();
      return &Lexer::LexLeftDelim;
    }
    pos_ = in_.size();
    if (pos_ > start_) Emit(kItemText);
    Emit(kItemEOF);
    return nullptr;
  }

  State_ LexLeftDelim() {
    pos_ += 2;
    bool trim = HasLeftTrim(in_.substr(pos_));
    size_t after = trim ? 2 : 0;
    // Comments are detected before the left delimiter is emitted, so a comment leaves no items
    // behind.
    if (in_.substr(pos_ + after).starts_with("/*")) {
      pos_ += after;
      Ignore();
      return &Lexer::LexComment;
    }
    // Must come before the trim marker is skipped, or the marker would become part of the
    // delimiter's text.
    Emit(kItemLeftDelim);
    pos_ += after;
    Ignore();
    paren_depth_ = 0;
    return &Lexer::LexInsideAction;
  }

  State_ LexComment() {
    pos_ += 2;
    size_t i = in_.find("*/", pos_);
    if (i == std::string_view::npos) return Errorf("unclosed comment");
    pos_ = i + 2;
    // Only the delimiter, with or without a trim marker, may follow the comment's end directly.
    auto [delim, trim] = AtRightDelim();
    if (!delim) return Errorf("comment ends before closing delimiter");
    if (trim) pos_ += 2;
    pos_ += 2;
    if (trim) {
      while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
    }
    Ignore();
    return &Lexer::LexText;
  }

  State_ LexRightDelim() {
    bool trim = HasRightTrim(in_.substr(pos_));
    // Drops the space and dash before the delimiter is emitted, so the item's text is just "}}".
    if (trim) {
      pos_ += 2;
      Ignore();
    }
    pos_ += 2;
    Emit(kItemRightDelim);
    if (trim) {
      while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
      Ignore();
    }
    return &Lexer::LexText;
  }

  State_ LexInsideAction() {
    // Checked before reading a rune, because the space or brace that starts a delimiter would
    // otherwise be lexed as a token of its own.
    auto [delim, trim] = AtRightDelim();
    (void)trim;
    if (delim) {
      if (paren_depth_ == 0) return &Lexer::LexRightDelim;
      return Errorf("unclosed left paren");
    }
    int r = Next();
    if (r == kEof) return Errorf("unclosed action");
    if (r < 0x80 && IsSpace(static_cast<char>(r))) {
      Backup();
      return &Lexer::LexSpace;
    }
    switch (r) {
      case '=':
        Emit(kItemAssign);
        return &Lexer::LexInsideAction;
      case ':':
        if (Next() != '=') return Errorf("expected :=");
        Emit(kItemDeclare);
        return &Lexer::LexInsideAction;
      case '|':
        Emit(kItemPipe);
        return &Lexer::LexInsideAction;
      case '"':
        return &Lexer::LexQuote;
      case '`':
        return &Lexer::LexRawQuote;
      case '$':
        return &Lexer::LexVariable;
      case '\'':
        return &Lexer::LexChar;
      case '(':
        Emit(kItemLeftParen);
        ++paren_depth_;
        return &Lexer::LexInsideAction;
      case ')':
        Emit(kItemRightParen);
        --paren_depth_;
        if (paren_depth_ < 0) return Errorf("unexpected right paren " + RuneText(r));
        return &Lexer::LexInsideAction;
      default:
        break;
    }
    // The dot is already consumed, so pos_ is at the character after it: ".5" is a number, while
    // ".Name" and a bare "." go to LexField.
    if (r == '.') {
      if (pos_ < in_.size()) {
        char c = in_[pos_];
        if (c < '0' || c > '9') return &Lexer::LexField;
      }
      Backup();
      return &Lexer::LexNumber;
    }
    if (r == '+' || r == '-' || (r >= '0' && r <= '9')) {
      Backup();
      return &Lexer::LexNumber;
    }
    if (IsAlnumRune(static_cast<char32_t>(r))) {
      Backup();
      return &Lexer::LexIdentifier;
    }
    if (r < 0x7F && r >= 0x20) {
      Emit(kItemChar);
      return &Lexer::LexInsideAction;
    }
    return Errorf("unrecognized character in action: " + RuneText(r));
  }

  State_ LexSpace() {
    int n = 0;
    while (pos_ < in_.size() && IsSpace(in_[pos_])) {
      Next();
      ++n;
    }
    // Looks from the last space consumed, as that one may belong to a trim marker. With two spaces
    // before "-}}", the second is given back, the first is emitted as a space item, and
    // LexInsideAction then sees the full " -}}".
    if (HasRightTrim(in_.substr(pos_ - 1)) && in_.substr(pos_ - 1 + 2).starts_with("}}")) {
      Backup();
      if (n == 1) return &Lexer::LexRightDelim;
    }
    Emit(kItemSpace);
    return &Lexer::LexInsideAction;
  }

  // Tells whether a word may end at pos_, without consuming anything. A single '}' does not end
  // one; it takes the full delimiter.
  bool AtTerminator() {
    int r = Peek();
    if (r == kEof) return true;
    if (r < 0x80 && IsSpace(static_cast<char>(r))) return true;
    switch (r) {
      case '.':
      case ',':
      case '|':
      case ':':
      case ')':
      case '(':
        return true;
      default:
        break;
    }
    return in_.substr(pos_).starts_with("}}");
  }

  State_ LexIdentifier() {
    while (true) {
      int r = Next();
      if (r != kEof && IsAlnumRune(static_cast<char32_t>(r))) continue;
      Backup();
      std::string word(in_.substr(start_, pos_ - start_));
      if (!AtTerminator()) return Errorf("bad character " + RuneText(r));
      static const std::map<std::string, ItemType, std::less<>> kKeys = {
          {".", kItemDot},
          {"block", kItemBlock},
          {"break", kItemBreak},
          {"continue", kItemContinue},
          {"define", kItemDefine},
          {"else", kItemElse},
          {"end", kItemEnd},
          {"if", kItemIf},
          {"range", kItemRange},
          {"nil", kItemNil},
          {"template", kItemTemplate},
          {"with", kItemWith}};
      auto it = kKeys.find(word);
      if (it != kKeys.end()) {
        ItemType t = it->second;
        // Outside the contexts the caller allows, break and continue are plain identifiers, so
        // templates can use them as names.
        if ((t == kItemBreak && !break_ok_) || (t == kItemContinue && !continue_ok_)) {
          Emit(kItemIdentifier);
        } else {
          Emit(t);
        }
      } else if (word[0] == '.') {
        Emit(kItemField);
      } else if (word == "true" || word == "false") {
        Emit(kItemBool);
      } else {
        Emit(kItemIdentifier);
      }
      return &Lexer::LexInsideAction;
    }
  }

  State_ LexField() { return LexFieldOrVariable(kItemField); }
  State_ LexVariable() {
    if (AtTerminator()) {
      Emit(kItemVariable);
      return &Lexer::LexInsideAction;
    }
    return LexFieldOrVariable(kItemVariable);
  }
  // Entered with the '.' or '$' already consumed but still in the pending token, so the item's
  // text includes it. A dot also ends a name, so ".a.b" becomes two field items, ".a" and ".b".
  State_ LexFieldOrVariable(ItemType t) {
    if (AtTerminator()) {
      Emit(t == kItemVariable ? kItemVariable : kItemDot);
      return &Lexer::LexInsideAction;
    }
    int r;
    while (true) {
      r = Next();
      if (r == kEof || !IsAlnumRune(static_cast<char32_t>(r))) {
        Backup();
        break;
      }
    }
    if (!AtTerminator()) return Errorf("bad character " + RuneText(r));
    Emit(t);
    return &Lexer::LexInsideAction;
  }

  // Finds the closing quote only. A backslash skips the next rune so that \' does not end the
  // constant; whether the escape is valid is not checked here.
  State_ LexChar() {
    while (true) {
      int r = Next();
      if (r == '\\') {
        int r2 = Next();
        if (r2 != kEof && r2 != '\n') continue;
        return Errorf("unterminated character constant");
      }
      if (r == kEof || r == '\n') return Errorf("unterminated character constant");
      if (r == '\'') break;
    }
    Emit(kItemCharConstant);
    return &Lexer::LexInsideAction;
  }

  // Accepts the general shape of a number and fails if a letter, digit or underscore follows
  // directly. That rune is consumed first so the error text shows it, as in "3k".
  bool ScanNumber() {
    Accept("+-");
    std::string_view digits = "0123456789_";
    if (Accept("0")) {
      if (Accept("xX")) {
        digits = "0123456789abcdefABCDEF_";
      } else if (Accept("oO")) {
        digits = "01234567_";
      } else if (Accept("bB")) {
        digits = "01_";
      }
    }
    AcceptRun(digits);
    if (Accept(".")) AcceptRun(digits);
    // The length of the digit set tells the base: 11 characters means decimal, which takes an e
    // exponent, and 23 means hex, which takes p because e is a digit there.
    if (digits.size() == 11 && Accept("eE")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    if (digits.size() == 23 && Accept("pP")) {
      Accept("+-");
      AcceptRun("0123456789_");
    }
    Accept("i");
    int r = Peek();
    if (r != kEof && IsAlnumRune(static_cast<char32_t>(r))) {
      Next();
      return false;
    }
    return true;
  }

  State_ LexNumber() {
    if (!ScanNumber())
      return Errorf("bad number syntax: " + Quote(in_.substr(start_, pos_ - start_)));
    int sign = Peek();
    if (sign == '+' || sign == '-') {
      // A sign right after a number can only continue a complex constant, whose second part must
      // end in 'i': "1+2i" is accepted, "1+2" is an error.
      if (!ScanNumber() || in_[pos_ - 1] != 'i') {
        return Errorf("bad number syntax: " + Quote(in_.substr(start_, pos_ - start_)));
      }
      Emit(kItemComplex);
    } else {
      Emit(kItemNumber);
    }
    return &Lexer::LexInsideAction;
  }

  State_ LexQuote() {
    while (true) {
      int r = Next();
      if (r == '\\') {
        int r2 = Next();
        if (r2 != kEof && r2 != '\n') continue;
        return Errorf("unterminated quoted string");
      }
      if (r == kEof || r == '\n') return Errorf("unterminated quoted string");
      if (r == '"') break;
    }
    Emit(kItemString);
    return &Lexer::LexInsideAction;
  }

  // Backslashes have no meaning here and newlines are allowed, so only a backquote or the end of
  // input stops the scan.
  State_ LexRawQuote() {
    while (true) {
      int r = Next();
      if (r == kEof) return Errorf("unterminated raw quoted string");
      if (r == '`') break;
    }
    Emit(kItemRawString);
    return &Lexer::LexInsideAction;
  }

  std::string_view in_;
  bool break_ok_, continue_ok_;
  // pos_ is the cursor, start_ the beginning of the pending token and width_ the byte length of
  // the last rune read; all count bytes, not runes.
  size_t pos_ = 0, start_ = 0, width_ = 0;
  bool at_eof_ = false;
  // LineAt's cache: line_at_ is the line number at byte line_pos_.
  size_t line_pos_ = 0;
  int line_at_ = 1;
  // Open parentheses in the current action; reset at each left delimiter and required to be zero
  // at the right one.
  int paren_depth_ = 0;
  std::vector<Item> items_;
};

}  // namespace

// The input needs to stay alive only during this call, since Emit copies each item's text.
std::vector<Item> Lex(std::string_view input, bool break_ok, bool continue_ok) {
  return Lexer(input, break_ok, continue_ok).RunAll();
}

}  // namespace tq::tmpl::parse
