// Recursive-descent parser of the native syntax, working on characters
// directly: templates and heredocs make a separate token stream awkward.
// Newlines end attributes except inside parentheses, brackets and
// template interpolations, as in the reference grammar.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "lib/hcl/syntax.h"

namespace tq::hcl::internal {
namespace {

// Counts open DepthGuards, not levels of the source. Each bracket around an expression costs nine:
// ParseExpr, six levels of ParseBinary, ParseUnary and ParsePrimary. The limit turns deeply nested
// input into a diagnostic before the call stack runs out.
constexpr int kMaxDepth = 200;

// Thrown by Fail once the diagnostic is stored, so it carries nothing itself. ParseFile catches
// it, which makes the first syntax error of a file also its last.
struct SyntaxError {};

bool IsIdentStart(unsigned char c) {
  // Bytes from 0x80 up are accepted undecoded, so non-ASCII UTF-8 characters can stand in a name.
  // The parameter is unsigned because a signed char would make those bytes negative and fail the
  // comparison.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
}
// The dash belongs to names, so a-1 is one identifier while a - 1 is a subtraction.
bool IsIdentChar(unsigned char c) { return IsIdentStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Writes cp as one to four UTF-8 bytes: the lead byte holds the length mark and the top bits, each
// later byte six more bits under 0x80. U+00E9 becomes C3 A9, and U+1F600 becomes F0 9F 98 80.
// ReadEscape has already refused surrogates and values above 0x10FFFF.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

enum class TemplateMode { kQuoted, kHeredoc };

// Parses one file in a single pass over s_, with p_ as the cursor. ParseBody reads attributes and
// blocks, ParseExpr descends through the operator levels to the primaries, and templates call back
// into ParseExpr for their interpolations. A parse method starts at p_ and leaves it at or after
// the end of what it read. newlines_ decides whether a newline is a blank or an end, and methods
// switch it through NewlineMode.
class Parser {
 public:
  Parser(const Source& src, std::vector<Diagnostic>& diags)
      : src_(src), s_(src.text()), diags_(diags) {}

  // Returns what was complete when parsing stopped. A block joins its parent only after its
  // closing brace, so a block with a syntax error is left out, along with the blocks around it.
  Body ParseFile() {
    Body body;
    try {
      ParseBody(body, true);
    } catch (const SyntaxError&) {
    }
    return body;
  }

 private:
  // ---- characters --------------------------------------------------------
  bool AtEnd() const { return p_ >= s_.size(); }
  // A read past the end gives a NUL, which matches no syntax character, so lookahead needs no
  // bounds test of its own.
  char Cur() const { return p_ < s_.size() ? s_[p_] : '\0'; }
  char At(size_t k) const { return p_ + k < s_.size() ? s_[p_ + k] : '\0'; }
  bool LookingAt(std::string_view t) const { return s_.substr(p_, t.size()) == t; }

  // Without an end the range covers one character, clamped to the text. It never returns, so
  // callers can go on as though the tested condition held.
  [[noreturn]] void Fail(std::string summary, std::string detail, size_t begin,
                         size_t end = std::string::npos) {
    if (end == std::string::npos) end = std::min(begin + 1, s_.size());
    diags_.push_back(src_.Diag(std::move(summary), std::move(detail), begin, end));
    throw SyntaxError{};
  }

  // Skips blanks and comments; newlines too unless they are significant.
  void SkipSpace() {
    // A line comment stops before its newline, so that the newline can still end an attribute. A
    // block comment is skipped whole, and newlines inside it don't count.
    while (!AtEnd()) {
      char c = Cur();
      if (c == ' ' || c == '\t' || c == '\r') {
        ++p_;
      } else if (c == '\n' && !newlines_) {
        ++p_;
      } else if (c == '#' || (c == '/' && At(1) == '/')) {
        while (!AtEnd() && Cur() != '\n') ++p_;
      } else if (c == '/' && At(1) == '*') {
        size_t start = p_;
        size_t close = s_.find("*/", p_ + 2);
        if (close == std::string_view::npos)
          Fail("Unterminated template string", "There is no closing marker for this comment.",
               start, start + 2);
        p_ = close + 2;
      } else {
        break;
      }
    }
  }
  void SkipSpaceAndNewlines() {
    bool saved = newlines_;
    newlines_ = false;
    SkipSpace();
    newlines_ = saved;
  }

  std::string Ident() {
    size_t start = p_;
    while (!AtEnd() && IsIdentChar(static_cast<unsigned char>(Cur()))) ++p_;
    return std::string(s_.substr(start, p_ - start));
  }
  bool KeywordAhead(std::string_view word) const {
    if (!LookingAt(word)) return false;
    // The character after the word must not continue a name, or format would be taken for the
    // keyword for.
    size_t q = p_ + word.size();
    return q >= s_.size() || !IsIdentChar(static_cast<unsigned char>(s_[q]));
  }
  void Expect(char c, const char* what) {
    SkipSpace();
    if (Cur() != c) Fail(fmt::format("Missing {}", what), fmt::format("Expected \"{}\".", c), p_);
    ++p_;
  }

  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) {
      if (++p.depth_ > kMaxDepth)
        p.Fail("Nesting too deep", "The configuration nests expressions too deeply.", p.p_);
    }
    ~DepthGuard() { --p.depth_; }
  };
  // Sets newlines_ for a scope and puts the old value back on return or throw. Scopes nest: an
  // object inside parentheses makes newlines significant again, and its end hands the parentheses
  // their setting back.
  struct NewlineMode {
    Parser& p;
    bool saved;
    NewlineMode(Parser& parser, bool significant) : p(parser), saved(parser.newlines_) {
      p.newlines_ = significant;
    }
    ~NewlineMode() { p.newlines_ = saved; }
  };

  ExprPtr NewExpr(Expr::Kind kind, size_t begin) {
    auto e = std::make_unique<Expr>();
    e->kind = kind;
    e->begin = begin;
    return e;
  }

  // ---- bodies ------------------------------------------------------------
  void ParseBody(Body& body, bool top) {
    // With top set, the end of the text closes the body and a brace is an error; in a block it's
    // the reverse. The opening brace of a block is consumed before the call, the closing one here.
    DepthGuard guard(*this);
    NewlineMode nl(*this, true);
    while (true) {
      SkipSpaceAndNewlines();
      if (AtEnd()) {
        if (!top)
          Fail("Unclosed configuration block", "There is no closing brace for this block.", p_);
        return;
      }
      if (Cur() == '}') {
        if (top)
          Fail("Argument or block definition required",
               "An argument or block definition is required here.", p_);
        ++p_;
        return;
      }
      if (!IsIdentStart(static_cast<unsigned char>(Cur())))
        Fail("Argument or block definition required",
             "An argument or block definition is required here.", p_);
      size_t begin = p_;
      std::string name = Ident();
      SkipSpace();
      if (Cur() == '=' && At(1) != '=') {
        ++p_;
        Attribute attr;
        attr.name = name;
        attr.begin = begin;
        attr.expr = ParseExpr();
        // The value is parsed before this check, so an error inside it is reported first. The
        // check keeps names unique, on which Body::Find relies when it returns the first match.
        for (const auto& a : body.attributes) {
          if (a.name == name)
            Fail("Duplicate argument", fmt::format("The argument \"{}\" was already set.", name),
                 begin, begin + name.size());
        }
        body.attributes.push_back(std::move(attr));
      } else {
        Block block;
        block.type = name;
        block.begin = begin;
        while (Cur() == '"' || IsIdentStart(static_cast<unsigned char>(Cur()))) {
          if (Cur() == '"') {
            block.labels.push_back(QuotedLabel());
          } else {
            block.labels.push_back(Ident());
          }
          SkipSpace();
        }
        if (Cur() != '{')
          Fail("Invalid block definition",
               "Either a quoted string block label or an opening brace (\"{\") is expected here.",
               p_);
        ++p_;
        block.body = std::make_unique<Body>();
        ParseBody(*block.body, false);
        body.blocks.push_back(std::move(block));
      }
      SkipSpace();
      if (AtEnd()) continue;
      if (Cur() == '\n') {
        ++p_;
        continue;
      }
      // A block can close on the line of its last item, as in { a = 1 }; the brace is left for the
      // loop's head.
      if (Cur() == '}' && !top) continue;
      Fail("Missing newline after argument", "An argument definition must end with a newline.", p_);
    }
  }

  std::string QuotedLabel() {
    size_t begin = p_;
    auto e = ParseQuoted();
    std::string out;
    for (const auto& part : e->parts) {
      if (part.kind != TemplatePart::Kind::kLiteral)
        Fail("Invalid string literal", "Template sequences are not allowed in this string.", begin,
             p_);
      out += part.text;
    }
    return out;
  }

  // ---- expressions -------------------------------------------------------
  ExprPtr ParseExpr() {
    DepthGuard guard(*this);
    SkipSpace();
    size_t begin = p_;
    ExprPtr cond = ParseBinary(0);
    SkipSpace();
    if (Cur() != '?') return cond;
    ++p_;
    auto e = NewExpr(Expr::Kind::kConditional, begin);
    e->items.push_back(std::move(cond));
    // Both branches recurse into ParseExpr, so a ? b : c ? d : e groups as a ? b : (c ? d : e).
    // The items are the condition, the true value and the false value, in that order.
    e->items.push_back(ParseExpr());
    Expect(':', "false expression");
    e->items.push_back(ParseExpr());
    e->end = p_;
    return e;
  }

  // Finds the operator of one precedence level at p_, without consuming it. Levels run from the
  // loosest, ||, to the tightest. ParseBinary passes 0 to 5, and the 6 it tests for must follow
  // the size of this table.
  std::optional<std::string> MatchOperator(int level) {
    static const std::vector<std::vector<std::string_view>> kLevels = {
        {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"}};
    for (std::string_view op : kLevels[level]) {
      if (!LookingAt(op)) continue;
      // "=>" of a for expression and "<<" of a heredoc are no operators.
      if (op == ">" && At(1) == '=') continue;
      if (op == "<" && (At(1) == '=' || At(1) == '<')) continue;
      if ((op == "/" && (At(1) == '/' || At(1) == '*'))) continue;
      return std::string(op);
    }
    return std::nullopt;
  }

  // The operands of one level come from the next tighter one. The loop makes operators
  // left-associative: in 10 - 4 - 3 the right side of the first minus is read at the tighter level
  // and stops before the second, so 10 - 4 becomes the left operand, giving 3 and not 9.
  ExprPtr ParseBinary(int level) {
    if (level == 6) return ParseUnary();
    DepthGuard guard(*this);
    SkipSpace();
    size_t begin = p_;
    ExprPtr lhs = ParseBinary(level + 1);
    while (true) {
      SkipSpace();
      auto op = MatchOperator(level);
      if (!op) return lhs;
      p_ += op->size();
      auto e = NewExpr(Expr::Kind::kBinary, begin);
      e->name = *op;
      e->items.push_back(std::move(lhs));
      e->items.push_back(ParseBinary(level + 1));
      e->end = p_;
      lhs = std::move(e);
    }
  }

  ExprPtr ParseUnary() {
    DepthGuard guard(*this);
    SkipSpace();
    size_t begin = p_;
    if (Cur() == '!' || Cur() == '-') {
      auto e = NewExpr(Expr::Kind::kUnary, begin);
      e->name = std::string(1, Cur());
      ++p_;
      // The operand is again a unary expression, so !!a nests. Postfixes are read further in, so
      // -a.b negates a.b.
      e->items.push_back(ParseUnary());
      e->end = p_;
      return e;
    }
    return ParsePostfix(ParsePrimary());
  }

  // Wraps base in one node per postfix, innermost first: a.b[0] is an index of an attribute of a.
  // No blanks are skipped before a postfix, so it has to touch what it follows. The wrapping nodes
  // begin where base began.
  ExprPtr ParsePostfix(ExprPtr base) {
    while (true) {
      size_t begin = base->begin;
      if (Cur() == '.' && At(1) == '.') return base;  // "..." of an expansion
      if (Cur() == '.' && At(1) == '*') {
        p_ += 2;
        auto e = NewExpr(Expr::Kind::kSplat, begin);
        e->items.push_back(std::move(base));
        e->end = p_;
        base = std::move(e);
      } else if (Cur() == '.' && IsDigit(At(1))) {
        // Index written with a dot, as in a.0. The digits are read here instead of by ParseNumber,
        // which would take the 0.1 of a.0.1 for a single fraction.
        ++p_;
        size_t start = p_;
        while (IsDigit(Cur())) ++p_;
        auto e = NewExpr(Expr::Kind::kIndex, begin);
        auto idx = NewExpr(Expr::Kind::kLiteral, start);
        idx->literal = std::stod(std::string(s_.substr(start, p_ - start)));
        idx->end = p_;
        e->items.push_back(std::move(base));
        e->items.push_back(std::move(idx));
        e->end = p_;
        base = std::move(e);
      } else if (Cur() == '.' && IsIdentStart(static_cast<unsigned char>(At(1)))) {
        ++p_;
        auto e = NewExpr(Expr::Kind::kGetAttr, begin);
        e->name = Ident();
        e->items.push_back(std::move(base));
        e->end = p_;
        base = std::move(e);
      } else if (Cur() == '.') {
        Fail("Invalid attribute name", "An attribute name is required after a dot.", p_);
      } else if (Cur() == '[') {
        NewlineMode nl(*this, false);
        ++p_;
        SkipSpace();
        if (Cur() == '*') {
          ++p_;
          Expect(']', "close bracket");
          auto e = NewExpr(Expr::Kind::kSplat, begin);
          e->items.push_back(std::move(base));
          e->end = p_;
          base = std::move(e);
          continue;
        }
        auto e = NewExpr(Expr::Kind::kIndex, begin);
        e->items.push_back(std::move(base));
        e->items.push_back(ParseExpr());
        Expect(']', "close bracket on index");
        e->end = p_;
        base = std::move(e);
      } else {
        return base;
      }
    }
  }

  ExprPtr ParsePrimary() {
    DepthGuard guard(*this);
    size_t begin = p_;
    char c = Cur();
    if (AtEnd())
      Fail("Missing expression",
           "Expected the start of an expression, but found the end of the file.", begin);
    if (IsDigit(c)) return ParseNumber();
    if (c == '"') return ParseQuoted();
    if (c == '<' && At(1) == '<') return ParseHeredoc();
    if (c == '(') {
      NewlineMode nl(*this, false);
      ++p_;
      auto e = NewExpr(Expr::Kind::kParen, begin);
      e->items.push_back(ParseExpr());
      Expect(')', "close parenthesis");
      e->end = p_;
      return e;
    }
    if (c == '[') return ParseTuple();
    if (c == '{') return ParseObject();
    if (IsIdentStart(static_cast<unsigned char>(c))) {
      std::string name = Ident();
      while (Cur() == ':' && At(1) == ':' && IsIdentStart(static_cast<unsigned char>(At(2)))) {
        p_ += 2;
        name += "::" + Ident();
      }
      // Blanks are allowed between a function's name and its parenthesis. If none follows, the
      // cursor goes back, so the name's range ends at its last character and ParsePostfix sees
      // what directly follows it.
      size_t after = p_;
      SkipSpace();
      if (Cur() == '(') return ParseCall(std::move(name), begin);
      p_ = after;
      if (name == "true" || name == "false" || name == "null") {
        auto e = NewExpr(Expr::Kind::kLiteral, begin);
        e->literal = name == "null" ? json::Value(nullptr) : json::Value(name == "true");
        e->end = p_;
        return e;
      }
      auto e = NewExpr(Expr::Kind::kVariable, begin);
      e->name = std::move(name);
      e->end = p_;
      return e;
    }
    Fail("Invalid expression",
         "Expected the start of an expression, but found an invalid expression token.", begin);
  }

  ExprPtr ParseNumber() {
    size_t begin = p_;
    while (IsDigit(Cur())) ++p_;
    bool is_float = false;
    if (Cur() == '.' && IsDigit(At(1))) {
      is_float = true;
      ++p_;
      while (IsDigit(Cur())) ++p_;
    }
    // The exponent is taken only when a digit follows the e and its optional sign; the step of two
    // then covers the e and the next character, be it sign or digit.
    if ((Cur() == 'e' || Cur() == 'E') &&
        (IsDigit(At(1)) || ((At(1) == '+' || At(1) == '-') && IsDigit(At(2))))) {
      is_float = true;
      p_ += 2;
      while (IsDigit(Cur())) ++p_;
    }
    std::string text(s_.substr(begin, p_ - begin));
    auto e = NewExpr(Expr::Kind::kLiteral, begin);
    // Eighteen digits always fit an int64_t, whose largest value has nineteen. Longer integers are
    // read as doubles.
    if (!is_float && text.size() <= 18) {
      e->literal = static_cast<int64_t>(std::stoll(text));
    } else {
      e->literal = std::strtod(text.c_str(), nullptr);
    }
    e->end = p_;
    return e;
  }

  ExprPtr ParseCall(std::string name, size_t begin) {
    NewlineMode nl(*this, false);
    ++p_;  // (
    auto e = NewExpr(Expr::Kind::kCall, begin);
    e->name = std::move(name);
    SkipSpace();
    // A comma may stand before the closing parenthesis, because the loop tests for it again after
    // each comma. At the end of the text ParseExpr fails, which ends the loop.
    while (Cur() != ')') {
      e->items.push_back(ParseExpr());
      SkipSpace();
      if (LookingAt("...")) {
        p_ += 3;
        e->grouping = true;
        SkipSpace();
        if (Cur() != ')')
          Fail("Missing closing parenthesis", "An expanded argument must be the last one.", p_);
        break;
      }
      if (Cur() == ',') {
        ++p_;
        SkipSpace();
        continue;
      }
      if (Cur() != ')')
        Fail("Missing argument separator",
             "A comma is required to separate each function argument from the next.", p_);
    }
    ++p_;
    e->end = p_;
    return e;
  }

  ExprPtr ParseTuple() {
    NewlineMode nl(*this, false);
    size_t begin = p_;
    ++p_;
    SkipSpace();
    if (KeywordAhead("for")) return ParseFor(begin, false);
    auto e = NewExpr(Expr::Kind::kTuple, begin);
    while (Cur() != ']') {
      e->items.push_back(ParseExpr());
      SkipSpace();
      if (Cur() == ',') {
        ++p_;
        SkipSpace();
        continue;
      }
      if (Cur() != ']')
        Fail("Missing item separator", "Expected a comma to mark the beginning of the next item.",
             p_);
    }
    ++p_;
    e->end = p_;
    return e;
  }

  ExprPtr ParseObject() {
    size_t begin = p_;
    ++p_;
    {
      SkipSpaceAndNewlines();
      if (KeywordAhead("for")) {
        NewlineMode nl(*this, false);
        return ParseFor(begin, true);
      }
    }
    // Unlike a tuple, an object uses newlines to separate its pairs, even where the enclosing
    // brackets ignore them.
    NewlineMode nl(*this, true);
    auto e = NewExpr(Expr::Kind::kObject, begin);
    while (true) {
      SkipSpaceAndNewlines();
      if (AtEnd())
        Fail("Missing closing brace", "There is no closing brace for this object.", begin);
      if (Cur() == '}') break;
      ExprPtr key;
      {
        NewlineMode knl(*this, false);
        // The key stops below the conditional level, so a colon after it is the separator; a
        // conditional key needs parentheses. Key and value alternate in items.
        key = ParseBinary(0);
      }
      SkipSpace();
      if (Cur() == '=' || Cur() == ':') {
        ++p_;
      } else {
        Fail("Missing key/value separator",
             "Expected an equals sign (\"=\") to mark the beginning of the attribute value.", p_);
      }
      e->items.push_back(std::move(key));
      e->items.push_back(ParseExpr());
      SkipSpace();
      if (Cur() == ',' || Cur() == '\n') {
        ++p_;
        continue;
      }
      if (Cur() == '}') break;
      Fail("Missing attribute separator",
           "Expected a newline or comma to mark the beginning of the next attribute.", p_);
    }
    ++p_;
    e->end = p_;
    return e;
  }

  // Reads from the word for to the closing bracket. The items are the collection, the key for an
  // object, the value, and the condition, which is a null pointer when no if is given; the
  // condition is thus the last item in both forms. A single name goes to name, and name2 isn't
  // set.
  ExprPtr ParseFor(size_t begin, bool object) {
    p_ += 3;
    auto e = NewExpr(Expr::Kind::kFor, begin);
    e->object_for = object;
    SkipSpace();
    if (!IsIdentStart(static_cast<unsigned char>(Cur())))
      Fail("Invalid 'for' expression", "For expression requires variable name after 'for'.", p_);
    e->name = Ident();
    SkipSpace();
    if (Cur() == ',') {
      ++p_;
      SkipSpace();
      if (!IsIdentStart(static_cast<unsigned char>(Cur())))
        Fail("Invalid 'for' expression", "For expression requires value variable name after comma.",
             p_);
      e->name2 = Ident();
      SkipSpace();
    }
    if (!KeywordAhead("in"))
      Fail("Invalid 'for' expression", "For expression requires the 'in' keyword after names.", p_);
    p_ += 2;
    e->items.push_back(ParseExpr());  // collection
    Expect(':', "colon in 'for' expression");
    e->items.push_back(ParseExpr());  // key or value
    if (object) {
      SkipSpace();
      if (!LookingAt("=>"))
        Fail("Invalid 'for' expression", "Key expression is required when building an object.", p_);
      p_ += 2;
      e->items.push_back(ParseExpr());  // value
      SkipSpace();
      if (LookingAt("...")) {
        p_ += 3;
        e->grouping = true;
      }
    }
    SkipSpace();
    if (KeywordAhead("if")) {
      p_ += 2;
      e->items.push_back(ParseExpr());
    } else {
      e->items.push_back(nullptr);
    }
    Expect(object ? '}' : ']', "closing bracket of 'for' expression");
    e->end = p_;
    return e;
  }

  // ---- templates ---------------------------------------------------------
  ExprPtr ParseQuoted() {
    size_t begin = p_;
    ++p_;
    auto e = NewExpr(Expr::Kind::kTemplate, begin);
    std::string stop;
    e->parts = ParseTemplateSeq(TemplateMode::kQuoted, s_.size(), {}, &stop);
    if (Cur() != '"')
      Fail("Unterminated template string", "No closing marker was found for the string.", begin);
    ++p_;
    e->end = p_;
    ApplyTrims(e->parts);
    return e;
  }

  ExprPtr ParseHeredoc() {
    size_t begin = p_;
    p_ += 2;
    bool indented = false;
    if (Cur() == '-') {
      indented = true;
      ++p_;
    }
    if (!IsIdentStart(static_cast<unsigned char>(Cur())))
      Fail("Invalid heredoc", "A heredoc marker needs an identifier after \"<<\".", begin, p_);
    std::string marker = Ident();
    if (Cur() == '\r') ++p_;
    if (Cur() != '\n')
      Fail("Invalid heredoc", "The heredoc marker must be followed by a newline.", begin, p_);
    ++p_;
    size_t body_begin = p_;
    // The closing line holds the marker alone, maybe indented.
    size_t line = body_begin;
    size_t body_end = std::string::npos;
    size_t after = 0;
    // The closing line is looked for before the content is parsed, and body_end becomes the start
    // of that line. The content therefore keeps its last newline: a single line abc gives "abc\n".
    while (line <= s_.size()) {
      size_t eol = s_.find('\n', line);
      if (eol == std::string_view::npos) eol = s_.size();
      std::string_view text = s_.substr(line, eol - line);
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      size_t ws = text.find_first_not_of(" \t");
      if (ws != std::string_view::npos && text.substr(ws) == marker) {
        body_end = line;
        after = line + ws + marker.size();
        break;
      }
      if (eol == s_.size()) break;
      line = eol + 1;
    }
    if (body_end == std::string::npos)
      Fail("Unterminated template string",
           fmt::format("No closing marker was found for the heredoc \"{}\".", marker), begin, p_);
    auto e = NewExpr(Expr::Kind::kTemplate, begin);
    std::string stop;
    {
      NewlineMode nl(*this, false);
      e->parts = ParseTemplateSeq(TemplateMode::kHeredoc, body_end, {}, &stop);
    }
    // ParseExpr doesn't know about body_end, so an interpolation can read beyond it; the cursor is
    // compared to catch that.
    if (p_ != body_end)
      Fail("Unterminated template string", "An interpolation runs past the heredoc's end.", p_);
    // Indents go first, because ApplyTrims may delete the newlines by which StripIndentFrom finds
    // the start of a line.
    if (indented) StripIndent(e->parts, MinIndent(s_.substr(body_begin, body_end - body_begin)));
    ApplyTrims(e->parts);
    // The newline after the marker isn't consumed, so it can end the attribute.
    p_ = after;
    e->end = p_;
    return e;
  }

  // Takes the smallest leading run of blanks over lines with content; blank lines don't count, and
  // a tab counts as one character. Lines indented by 2 and 4 give 2. The closing marker's indent
  // isn't part of body.
  static size_t MinIndent(std::string_view body) {
    size_t min = std::string::npos;
    size_t line = 0;
    while (line < body.size()) {
      size_t eol = body.find('\n', line);
      if (eol == std::string_view::npos) eol = body.size();
      std::string_view text = body.substr(line, eol - line);
      size_t ws = text.find_first_not_of(" \t\r");
      if (ws != std::string_view::npos) min = std::min(min, ws);
      line = eol + 1;
    }
    return min == std::string::npos ? 0 : min;
  }

  // The ~} of an opening directive or an else acts on the first text of its branch, which
  // ApplyTrims can't reach from the outer list.
  static void TrimFront(std::vector<TemplatePart>& parts) {
    if (!parts.empty() && parts.front().kind == TemplatePart::Kind::kLiteral)
      TrimLeft(parts.front().text);
  }

  static void StripIndent(std::vector<TemplatePart>& parts, size_t n) {
    if (n == 0) return;
    bool line_start = true;
    StripIndentFrom(parts, n, line_start);
  }
  // line_start is shared by the nested calls, since a line can run across parts: in "  ${a}  b"
  // only the blanks before the interpolation are indent. At most n blanks go from a line, and a
  // shorter indent loses just what it has.
  static void StripIndentFrom(std::vector<TemplatePart>& parts, size_t n, bool& line_start) {
    for (auto& part : parts) {
      if (part.kind != TemplatePart::Kind::kLiteral) {
        line_start = false;
        if (!part.then_parts.empty() || !part.else_parts.empty()) {
          StripIndentFrom(part.then_parts, n, line_start);
          StripIndentFrom(part.else_parts, n, line_start);
        }
        continue;
      }
      std::string out;
      size_t i = 0;
      while (i < part.text.size()) {
        if (line_start) {
          size_t k = 0;
          while (k < n && i < part.text.size() && (part.text[i] == ' ' || part.text[i] == '\t')) {
            ++i;
            ++k;
          }
          line_start = false;
          continue;
        }
        char c = part.text[i++];
        out += c;
        if (c == '\n') line_start = true;
      }
      part.text = std::move(out);
    }
  }

  static void TrimLeft(std::string& s) {
    size_t k = s.find_first_not_of(" \t\r\n");
    s.erase(0, k == std::string::npos ? s.size() : k);
  }
  static void TrimRight(std::string& s) {
    size_t k = s.find_last_not_of(" \t\r\n");
    s.erase(k == std::string::npos ? 0 : k + 1);
  }
  // Applies ~ to the text parts next to an interpolation or directive, in this list and in the
  // nested ones: "${~ "a" ~}   b" leaves "b" as its second part. Newlines are trimmed as well.
  static void ApplyTrims(std::vector<TemplatePart>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
      auto& part = parts[i];
      if (part.kind == TemplatePart::Kind::kLiteral) continue;
      if (part.trim_before && i > 0 && parts[i - 1].kind == TemplatePart::Kind::kLiteral)
        TrimRight(parts[i - 1].text);
      if (part.trim_after && i + 1 < parts.size() &&
          parts[i + 1].kind == TemplatePart::Kind::kLiteral)
        TrimLeft(parts[i + 1].text);
      ApplyTrims(part.then_parts);
      ApplyTrims(part.else_parts);
    }
  }

  // Reads template parts up to `end` (or the closing quote) or to one of
  // the directive keywords in `stops`, which it names in *stopped.
  std::vector<TemplatePart> ParseTemplateSeq(TemplateMode mode, size_t end,
                                             std::vector<std::string_view> stops,
                                             std::string* stopped) {
    DepthGuard guard(*this);
    std::vector<TemplatePart> parts;
    std::string lit;
    auto flush = [&] {
      if (lit.empty()) return;
      TemplatePart part;
      part.text = std::move(lit);
      lit.clear();
      parts.push_back(std::move(part));
    };
    while (true) {
      if (p_ >= end) break;
      char c = Cur();
      if (mode == TemplateMode::kQuoted) {
        // Only quoted strings give meaning to a quote, a newline and a backslash; in a heredoc
        // they're plain text.
        if (c == '"') break;
        if (c == '\n')
          Fail("Invalid multi-line string",
               "Quoted strings may not be split over multiple lines. To produce a multi-line "
               "string, either use the \\n escape to represent a newline character or use the "
               "\"heredoc\" multi-line template syntax.",
               p_);
        if (c == '\\') {
          ReadEscape(lit);
          continue;
        }
      }
      // A doubled sign is the escape: $${a} gives the text ${a}. Three characters are consumed at
      // once, as the second sign would otherwise open an interpolation on the next round.
      if ((c == '$' || c == '%') && At(1) == c && At(2) == '{') {
        lit += c;
        lit += '{';
        p_ += 3;
        continue;
      }
      if (c == '$' && At(1) == '{') {
        flush();
        size_t begin = p_;
        p_ += 2;
        TemplatePart part;
        part.kind = TemplatePart::Kind::kInterp;
        if (Cur() == '~') {
          part.trim_before = true;
          ++p_;
        }
        {
          NewlineMode nl(*this, false);
          part.expr = ParseExpr();
          SkipSpace();
        }
        if (Cur() == '~') {
          part.trim_after = true;
          ++p_;
        }
        if (Cur() != '}')
          Fail("Extra characters after interpolation expression",
               "Expected a closing brace to end the interpolation expression.", begin, p_ + 1);
        ++p_;
        parts.push_back(std::move(part));
        continue;
      }
      if (c == '%' && At(1) == '{') {
        size_t begin = p_;
        p_ += 2;
        bool trim_before = false;
        if (Cur() == '~') {
          trim_before = true;
          ++p_;
        }
        NewlineMode nl(*this, false);
        SkipSpace();
        std::string word = Ident();
        // The directive belongs to the caller's if or for. Its leading ~ is applied here, because
        // the text before it is in this list; its trailing ~ goes out through stop_trim_after_, as
        // it concerns text the caller places.
        for (std::string_view s : stops) {
          if (word == s) {
            stop_trim_after_ = CloseDirective(begin);
            flush();
            *stopped = word;
            if (trim_before && !parts.empty() && parts.back().kind == TemplatePart::Kind::kLiteral)
              TrimRight(parts.back().text);
            return parts;
          }
        }
        flush();
        TemplatePart part;
        part.trim_before = trim_before;
        if (word == "if") {
          part.kind = TemplatePart::Kind::kIf;
          part.expr = ParseExpr();
          bool trim = CloseDirective(begin);
          std::string got;
          part.then_parts = ParseTemplateSeq(mode, end, {"else", "endif"}, &got);
          if (trim) TrimFront(part.then_parts);
          if (got == "else") {
            // Saved now, because reading the else branch overwrites stop_trim_after_ with the flag
            // of endif, which becomes the directive's own trim_after.
            bool else_trim = stop_trim_after_;
            part.else_parts = ParseTemplateSeq(mode, end, {"endif"}, &got);
            if (else_trim) TrimFront(part.else_parts);
          }
          part.trim_after = stop_trim_after_;
          if (got != "endif")
            Fail("Unterminated template directive", "Missing %{ endif } for this %{ if }.", begin,
                 begin + 2);
        } else if (word == "for") {
          part.kind = TemplatePart::Kind::kFor;
          SkipSpace();
          part.key_var = Ident();
          SkipSpace();
          if (Cur() == ',') {
            ++p_;
            SkipSpace();
            part.value_var = Ident();
            SkipSpace();
          } else {
            // A single name is bound to the value, so the name moves over and the key stays empty.
            part.value_var = part.key_var;
            part.key_var.clear();
          }
          if (part.value_var.empty() || !KeywordAhead("in"))
            Fail("Invalid template directive", "A for directive needs names and the 'in' keyword.",
                 begin, p_);
          p_ += 2;
          part.expr = ParseExpr();
          bool trim = CloseDirective(begin);
          std::string got;
          part.then_parts = ParseTemplateSeq(mode, end, {"endfor"}, &got);
          if (trim) TrimFront(part.then_parts);
          part.trim_after = stop_trim_after_;
          if (got != "endfor")
            Fail("Unterminated template directive", "Missing %{ endfor } for this %{ for }.", begin,
                 begin + 2);
        } else {
          Fail("Invalid template directive",
               "A template directive keyword (\"if\", \"for\", etc) is expected at the beginning "
               "of a %{ sequence.",
               begin, p_);
        }
        parts.push_back(std::move(part));
        continue;
      }
      lit += c;
      ++p_;
    }
    // A nested sequence must end at one of its keywords; the end of the text or a closing quote
    // leaves the directive open.
    if (!stops.empty())
      Fail("Unterminated template directive", "A template directive was not closed.", p_);
    flush();
    return parts;
  }

  // Reads "~}" or "}" closing a directive; true for "~}".
  bool CloseDirective(size_t begin) {
    SkipSpace();
    bool trim = false;
    if (Cur() == '~') {
      trim = true;
      ++p_;
    }
    if (Cur() != '}')
      Fail("Extra characters in template directive",
           "Expected a closing brace to end the directive.", begin, p_ + 1);
    ++p_;
    return trim;
  }

  void ReadEscape(std::string& out) {
    size_t begin = p_;
    char n = At(1);
    // If the backslash is the last character, p_ ends up past the text; n is then NUL, the default
    // case fails at once, and Source::At clamps the offset.
    p_ += 2;
    switch (n) {
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case 'u':
      case 'U': {
        // Eight hexadecimal digits fill a uint32_t exactly, so cp can't wrap before its range is
        // checked.
        size_t len = n == 'u' ? 4 : 8;
        uint32_t cp = 0;
        for (size_t i = 0; i < len; ++i) {
          char h = Cur();
          int d = (h >= '0' && h <= '9')   ? h - '0'
                  : (h >= 'a' && h <= 'f') ? h - 'a' + 10
                  : (h >= 'A' && h <= 'F') ? h - 'A' + 10
                                           : -1;
          if (d < 0)
            Fail("Invalid escape sequence", "The \\u escape needs hexadecimal digits.", begin, p_);
          cp = cp * 16 + static_cast<uint32_t>(d);
          ++p_;
        }
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
          Fail("Invalid escape sequence", "The escape names no Unicode character.", begin, p_);
        AppendUtf8(out, cp);
        return;
      }
      default:
        Fail("Invalid escape sequence",
             fmt::format("The symbol \"{}\" is not a valid escape sequence selector.",
                         n == '\0' ? std::string() : std::string(1, n)),
             begin, p_);
    }
  }

  const Source& src_;
  // A view of the text of src_, so the Source must outlive the parser. p_ is a byte offset into
  // it.
  std::string_view s_;
  std::vector<Diagnostic>& diags_;
  size_t p_ = 0;
  int depth_ = 0;
  bool newlines_ = true;
  // Set by ParseTemplateSeq when a keyword of stops ends it: whether that directive closed with
  // ~}. It holds until the next such keyword, so callers read it right away.
  bool stop_trim_after_ = false;
};

}  // namespace

// Returns a pointer into attributes, valid while that vector isn't changed, or nullptr when the
// name is missing.
const Attribute* Body::Find(std::string_view name) const {
  for (const auto& a : attributes) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Scans from the start of the text on each call. Lines and columns count from 1, and a column
// counts characters: UTF-8 continuation bytes, 10xxxxxx, are passed over, so a two-byte character
// advances it by one. An offset beyond the end gives the end's position.
Pos Source::At(size_t offset) const {
  Pos pos;
  offset = std::min(offset, text_.size());
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++pos.line;
      pos.column = 1;
    } else if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) {
      ++pos.column;
    }
  }
  return pos;
}

// The end is raised to begin when it lies before it, so a range never runs backwards. The severity
// keeps its initial value, kError.
Diagnostic Source::Diag(std::string summary, std::string detail, size_t begin, size_t end) const {
  Diagnostic d;
  d.summary = std::move(summary);
  d.detail = std::move(detail);
  d.filename = filename_;
  d.start = At(begin);
  d.end = At(std::max(begin, end));
  return d;
}

Body ParseNative(const Source& src, std::vector<Diagnostic>& diags) {
  return Parser(src, diags).ParseFile();
}

}  // namespace tq::hcl::internal
