#include "lib/template/parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "lib/template/gofmt.h"

namespace tq::tmpl::parse {

// ---- node texts ----

std::string ListNode::String() const {
  std::string out;
  for (const auto& n : nodes) out += n->String();
  return out;
}

std::string TextNode::String() const { return text; }

std::string VariableNode::String() const {
  std::string out;
  for (size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += ident[i];
  }
  return out;
}

std::string PipeNode::String() const {
  std::string out;
  if (!decl.empty()) {
    for (size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      out += decl[i]->String();
    }
    out += " := ";
  }
  for (size_t i = 0; i < cmds.size(); ++i) {
    if (i > 0) out += " | ";
    out += cmds[i]->String();
  }
  return out;
}

std::string CommandNode::String() const {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out.push_back(' ');
    if (args[i]->type == NodeType::kPipe) {
      out += "(" + args[i]->String() + ")";
    } else {
      out += args[i]->String();
    }
  }
  return out;
}

std::string FieldNode::String() const {
  std::string out;
  for (const auto& f : ident) out += "." + f;
  return out;
}

std::string ChainNode::String() const {
  std::string out = node->type == NodeType::kPipe ? "(" + node->String() + ")" : node->String();
  for (const auto& f : field) out += "." + f;
  return out;
}

std::string BranchNode::String() const {
  std::string name = type == NodeType::kIf ? "if" : type == NodeType::kRange ? "range" : "with";
  std::string out = "{{" + name + " " + pipe->String() + "}}" + list->String();
  if (else_list) out += "{{else}}" + else_list->String();
  out += "{{end}}";
  return out;
}

std::string TemplateNode::String() const {
  std::string out = "{{template " + Quote(name);
  if (pipe) out += " " + pipe->String();
  return out + "}}";
}

bool IsEmptyTree(const Node* n) {
  if (n == nullptr) return true;
  switch (n->type) {
    case NodeType::kList:
      for (const auto& c : static_cast<const ListNode*>(n)->nodes) {
        if (!IsEmptyTree(c.get())) return false;
      }
      return true;
    case NodeType::kText: {
      const auto& t = static_cast<const TextNode*>(n)->text;
      return t.find_first_not_of(" \t\r\n\v\f") == std::string::npos;
    }
    case NodeType::kComment:
      return true;
    default:
      return false;
  }
}

void ErrorContext(const Node* n, std::string* location, std::string* context) {
  const Tree* tree = n->tree;
  std::string_view text = tree && tree->text ? std::string_view(*tree->text) : std::string_view();
  size_t pos = std::min(n->pos, text.size());
  std::string_view before = text.substr(0, pos);
  size_t nl = before.rfind('\n');
  size_t byte_num = nl == std::string_view::npos ? pos : pos - (nl + 1);
  int line = 1;
  for (char c : before) line += c == '\n';
  *location = (tree ? tree->parse_name : std::string()) + ":" + std::to_string(line) + ":" +
              std::to_string(byte_num);
  *context = n->String();
}

// ---- unquoting ----

Result<std::string> Unquote(std::string_view s) {
  auto bad = [] { return Error("invalid syntax"); };
  if (s.size() < 2) return bad();
  char q = s.front();
  if (q != s.back()) return bad();
  std::string_view body = s.substr(1, s.size() - 2);
  if (q == '`') {
    if (body.find('`') != std::string_view::npos) return bad();
    std::string out;
    for (char c : body) {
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
    i += 2;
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
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return bad();
        AppendRune(&out, v);
        break;
      }
      default:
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
  if (q == '\'') {
    size_t len;
    if (out.empty()) return bad();
    DecodeRune(out, 0, &len);
    if (len != out.size()) return bad();
  }
  return out;
}

// ---- lexer ----

namespace {

enum ItemType {
  kItemError,
  kItemBool,
  kItemChar,
  kItemCharConstant,
  kItemComment,
  kItemComplex,
  kItemAssign,
  kItemDeclare,
  kItemEOF,
  kItemField,
  kItemIdentifier,
  kItemLeftDelim,
  kItemLeftParen,
  kItemNumber,
  kItemPipe,
  kItemRawString,
  kItemRightDelim,
  kItemRightParen,
  kItemSpace,
  kItemString,
  kItemText,
  kItemVariable,
  kItemKeyword,
  kItemBlock,
  kItemBreak,
  kItemContinue,
  kItemDot,
  kItemDefine,
  kItemElse,
  kItemEnd,
  kItemIf,
  kItemNil,
  kItemRange,
  kItemTemplate,
  kItemWith,
};

struct Item {
  ItemType type = kItemEOF;
  size_t pos = 0;
  std::string val;
  int line = 0;

  std::string String() const {
    if (type == kItemEOF) return "EOF";
    if (type == kItemError) return val;
    if (type > kItemKeyword) return "<" + val + ">";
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
};

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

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
  struct State_ {
    Fn fn;
    State_(Fn f) : fn(f) {}                  // NOLINT
    State_(std::nullptr_t) : fn(nullptr) {}  // NOLINT
    bool operator!=(std::nullptr_t) const { return fn != nullptr; }
  };

 public:
  std::vector<Item> RunAll() {
    Fn st = &Lexer::LexText;
    while (st != nullptr) st = (this->*st)().fn;
    return std::move(items_);
  }

 private:
  static constexpr int kEof = -1;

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
  void Backup() {
    if (!at_eof_ && pos_ > 0) pos_ -= width_;
    at_eof_ = false;
  }
  int LineAt(size_t pos) {
    if (pos < line_pos_) {
      line_pos_ = 0;
      line_at_ = 1;
    }
    for (; line_pos_ < pos && line_pos_ < in_.size(); ++line_pos_)
      line_at_ += in_[line_pos_] == '\n';
    return line_at_;
  }
  void Emit(ItemType t) {
    items_.push_back(
        Item{t, start_, std::string(in_.substr(start_, pos_ - start_)), LineAt(start_)});
    start_ = pos_;
  }
  void Ignore() { start_ = pos_; }
  bool Accept(std::string_view valid) {
    int r = Next();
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

  static bool HasLeftTrim(std::string_view s) {
    return s.size() >= 2 && s[0] == '-' && IsSpace(s[1]);
  }
  static bool HasRightTrim(std::string_view s) {
    return s.size() >= 2 && IsSpace(s[0]) && s[1] == '-';
  }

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
    if (in_.substr(pos_ + after).starts_with("/*")) {
      pos_ += after;
      Ignore();
      return &Lexer::LexComment;
    }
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
    if (HasRightTrim(in_.substr(pos_ - 1)) && in_.substr(pos_ - 1 + 2).starts_with("}}")) {
      Backup();
      if (n == 1) return &Lexer::LexRightDelim;
    }
    Emit(kItemSpace);
    return &Lexer::LexInsideAction;
  }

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
  size_t pos_ = 0, start_ = 0, width_ = 0;
  bool at_eof_ = false;
  size_t line_pos_ = 0;
  int line_at_ = 1;
  int paren_depth_ = 0;
  std::vector<Item> items_;
};

// ---- parser ----

struct ParseFail {
  std::string msg;
};

class Parser {
 public:
  Parser(Tree* tree, const std::vector<Item>& items, const HasFunc& has_func, TreeSet* set)
      : t_(tree), items_(items), has_func_(has_func), set_(set) {}

  void ParseTop() {
    t_->root = std::make_unique<ListNode>(Peek().pos, t_);
    while (Peek().type != kItemEOF) {
      if (Peek().type == kItemLeftDelim) {
        Item delim = NextItem();
        if (NextNonSpace().type == kItemDefine) {
          auto nt = std::make_shared<Tree>();
          nt->name = "definition";
          nt->parse_name = t_->parse_name;
          nt->text = t_->text;
          Parser sub(nt.get(), items_, has_func_, set_);
          sub.idx_ = idx_;
          sub.ParseDefinition(nt);
          idx_ = sub.idx_;
          last_line_ = sub.last_line_;
          continue;
        }
        Backup2(delim);
      }
      NodePtr n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse)
        Fail("unexpected " + n->String());
      t_->root->nodes.push_back(std::move(n));
    }
  }

  [[noreturn]] void Fail(const std::string& msg) {
    throw ParseFail{"template: " + t_->parse_name + ":" + std::to_string(last_line_) + ": " + msg};
  }

  static void AddTree(TreeSet* set, std::shared_ptr<Tree> tree, const std::string& parse_name,
                      int line) {
    auto it = set->find(tree->name);
    if (it == set->end() || IsEmptyTree(it->second->root.get())) {
      (*set)[tree->name] = std::move(tree);
      return;
    }
    if (!IsEmptyTree(tree->root.get())) {
      throw ParseFail{"template: " + parse_name + ":" + std::to_string(line) +
                      ": template: multiple definition of template " + Quote(tree->name)};
    }
  }

  int LastLine() const { return last_line_; }

 private:
  // Token stream with Go's three-token look-back; errors name the line of
  // the last token read.
  Item Fetch() {
    Item t = idx_ < items_.size() ? items_[idx_++] : Item{kItemEOF, 0, "", last_line_};
    last_line_ = t.line;
    return t;
  }
  Item NextItem() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = Fetch();
    }
    return token_[peek_count_];
  }
  void Backup() { ++peek_count_; }
  void Backup2(const Item& t1) {
    token_[1] = t1;
    peek_count_ = 2;
  }
  void Backup3(const Item& t2, const Item& t1) {
    token_[1] = t1;
    token_[2] = t2;
    peek_count_ = 3;
  }
  Item Peek() {
    if (peek_count_ > 0) return token_[peek_count_ - 1];
    peek_count_ = 1;
    token_[0] = Fetch();
    return token_[0];
  }
  Item NextNonSpace() {
    Item t;
    do {
      t = NextItem();
    } while (t.type == kItemSpace);
    return t;
  }
  Item PeekNonSpace() {
    Item t = NextNonSpace();
    Backup();
    return t;
  }
  Item Expect(ItemType expected, const std::string& context) {
    Item t = NextNonSpace();
    if (t.type != expected) Unexpected(t, context);
    return t;
  }
  [[noreturn]] void Unexpected(const Item& t, const std::string& context) {
    if (t.type == kItemError) {
      std::string extra;
      if (action_line_ != 0 && action_line_ != t.line) {
        extra = " in action started at " + t_->parse_name + ":" + std::to_string(action_line_);
        if (t.val.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      Fail(t.val + extra);
    }
    Fail("unexpected " + t.String() + " in " + context);
  }

  void ParseDefinition(const std::shared_ptr<Tree>& self) {
    const std::string context = "define clause";
    Item name = NextNonSpace();
    if (name.type != kItemString && name.type != kItemRawString) Unexpected(name, context);
    auto uq = Unquote(name.val);
    if (!uq) Fail(uq.error().Text());
    t_->name = *uq;
    Expect(kItemRightDelim, context);
    auto [list, end] = ItemList();
    if (end->type != NodeType::kEnd) Fail("unexpected " + end->String() + " in " + context);
    t_->root = std::move(list);
    AddTree(set_, self, t_->parse_name, last_line_);
  }

  std::pair<std::unique_ptr<ListNode>, NodePtr> ItemList() {
    auto list = std::make_unique<ListNode>(PeekNonSpace().pos, t_);
    while (PeekNonSpace().type != kItemEOF) {
      NodePtr n = TextOrAction();
      if (n->type == NodeType::kEnd || n->type == NodeType::kElse)
        return {std::move(list), std::move(n)};
      list->nodes.push_back(std::move(n));
    }
    Fail("unexpected EOF");
  }

  NodePtr TextOrAction() {
    Item t = NextNonSpace();
    switch (t.type) {
      case kItemText:
        return std::make_unique<TextNode>(t.pos, t_, t.val);
      case kItemLeftDelim: {
        action_line_ = t.line;
        NodePtr n = Action();
        action_line_ = 0;
        return n;
      }
      case kItemComment:
        return std::make_unique<CommentNode>(t.pos, t_, t.val);
      default:
        Unexpected(t, "input");
    }
  }

  NodePtr Action() {
    Item t = NextNonSpace();
    switch (t.type) {
      case kItemBlock:
        return BlockControl();
      case kItemBreak:
        return BreakControl(t.pos, true);
      case kItemContinue:
        return BreakControl(t.pos, false);
      case kItemElse:
        return ElseControl();
      case kItemEnd:
        return std::make_unique<EndNode>(Expect(kItemRightDelim, "end").pos, t_);
      case kItemIf:
        return Control(NodeType::kIf, true, "if");
      case kItemRange:
        return Control(NodeType::kRange, false, "range");
      case kItemTemplate:
        return TemplateControl();
      case kItemWith:
        return Control(NodeType::kWith, false, "with");
      default:
        break;
    }
    Backup();
    Item tok = Peek();
    auto a = std::make_unique<ActionNode>(tok.pos, t_);
    a->line = tok.line;
    a->pipe = Pipeline("command", kItemRightDelim);
    return a;
  }

  NodePtr BreakControl(size_t pos, bool brk) {
    Item t = NextNonSpace();
    if (t.type != kItemRightDelim) Unexpected(t, brk ? "{{break}}" : "{{continue}}");
    if (range_depth_ == 0)
      Fail(brk ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
    return std::make_unique<BreakNode>(pos, t_, brk);
  }

  // Bounds the recursion of nested pipelines, controls and blocks.
  struct DepthGuard {
    explicit DepthGuard(Parser* p) : p(p) {
      if (++p->depth_ > kMaxDepth) p->Fail("max expression depth exceeded");
    }
    ~DepthGuard() { --p->depth_; }
    Parser* p;
  };
  static constexpr int kMaxDepth = 200;

  std::unique_ptr<PipeNode> Pipeline(const std::string& context, ItemType end) {
    DepthGuard guard(this);
    Item tok = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(tok.pos, t_);
    pipe->line = tok.line;
  decls:
    if (Item v = PeekNonSpace(); v.type == kItemVariable) {
      NextItem();
      Item after = Peek();
      Item next = PeekNonSpace();
      if (next.type == kItemAssign || next.type == kItemDeclare) {
        pipe->is_assign = next.type == kItemAssign;
        NextNonSpace();
        auto var = std::make_unique<VariableNode>(v.pos, t_);
        var->ident = {v.val};
        pipe->decl.push_back(std::move(var));
        vars_.push_back(v.val);
      } else if (next.type == kItemChar && next.val == ",") {
        NextNonSpace();
        auto var = std::make_unique<VariableNode>(v.pos, t_);
        var->ident = {v.val};
        pipe->decl.push_back(std::move(var));
        vars_.push_back(v.val);
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType pt = PeekNonSpace().type;
          if (pt == kItemVariable || pt == kItemRightDelim || pt == kItemRightParen) goto decls;
          Fail("range can only initialize variables");
        }
        Fail("too many declarations in " + context);
      } else if (after.type == kItemSpace) {
        Backup3(v, after);
      } else {
        Backup2(v);
      }
    }
    while (true) {
      Item t = NextNonSpace();
      if (t.type == end) {
        CheckPipeline(*pipe, context);
        return pipe;
      }
      switch (t.type) {
        case kItemBool:
        case kItemCharConstant:
        case kItemComplex:
        case kItemDot:
        case kItemField:
        case kItemIdentifier:
        case kItemNumber:
        case kItemNil:
        case kItemRawString:
        case kItemString:
        case kItemVariable:
        case kItemLeftParen:
          Backup();
          pipe->cmds.push_back(Command());
          break;
        default:
          Unexpected(t, context);
      }
    }
  }

  void CheckPipeline(const PipeNode& pipe, const std::string& context) {
    if (pipe.cmds.empty()) Fail("missing value for " + context);
    for (size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          Fail("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  NodePtr Control(NodeType type, bool allow_else_if, const std::string& context) {
    DepthGuard guard(this);
    size_t mark = vars_.size();
    auto pipe = Pipeline(context, kItemRightDelim);
    if (context == "range") ++range_depth_;
    auto [list, next] = ItemList();
    if (context == "range") --range_depth_;
    std::unique_ptr<ListNode> else_list;
    if (next->type == NodeType::kElse) {
      bool done = false;
      if (allow_else_if && Peek().type == kItemIf) {
        NextItem();
        else_list = std::make_unique<ListNode>(next->pos, t_);
        else_list->nodes.push_back(Control(NodeType::kIf, true, "if"));
        done = true;
      }
      if (!done) {
        auto [el, nx] = ItemList();
        if (nx->type != NodeType::kEnd) Fail("expected end; found " + nx->String());
        else_list = std::move(el);
      }
    }
    vars_.resize(mark);
    auto b = std::make_unique<BranchNode>(type, pipe->pos, t_);
    b->line = pipe->line;
    b->pipe = std::move(pipe);
    b->list = std::move(list);
    b->else_list = std::move(else_list);
    return b;
  }

  NodePtr ElseControl() {
    Item peek = PeekNonSpace();
    if (peek.type == kItemIf) return std::make_unique<ElseNode>(peek.pos, t_);
    Item t = Expect(kItemRightDelim, "else");
    return std::make_unique<ElseNode>(t.pos, t_);
  }

  std::string TemplateName(const Item& t, const std::string& context) {
    if (t.type != kItemString && t.type != kItemRawString) Unexpected(t, context);
    auto uq = Unquote(t.val);
    if (!uq) Fail(uq.error().Text());
    return *uq;
  }

  NodePtr BlockControl() {
    const std::string context = "block clause";
    Item t = NextNonSpace();
    std::string name = TemplateName(t, context);
    auto pipe = Pipeline(context, kItemRightDelim);
    auto bt = std::make_shared<Tree>();
    bt->name = name;
    bt->parse_name = t_->parse_name;
    bt->text = t_->text;
    Parser sub(bt.get(), items_, has_func_, set_);
    sub.depth_ = depth_;
    sub.idx_ = idx_;
    sub.peek_count_ = peek_count_;
    for (int i = 0; i < 3; ++i) sub.token_[i] = token_[i];
    sub.last_line_ = last_line_;
    auto [list, end] = sub.ItemList();
    if (end->type != NodeType::kEnd) Fail("unexpected " + end->String() + " in " + context);
    bt->root = std::move(list);
    idx_ = sub.idx_;
    peek_count_ = sub.peek_count_;
    for (int i = 0; i < 3; ++i) token_[i] = sub.token_[i];
    last_line_ = sub.last_line_;
    AddTree(set_, bt, t_->parse_name, last_line_);
    auto tn = std::make_unique<TemplateNode>(t.pos, t_);
    tn->line = t.line;
    tn->name = name;
    tn->pipe = std::move(pipe);
    return tn;
  }

  NodePtr TemplateControl() {
    const std::string context = "template clause";
    Item t = NextNonSpace();
    std::string name = TemplateName(t, context);
    std::unique_ptr<PipeNode> pipe;
    if (NextNonSpace().type != kItemRightDelim) {
      Backup();
      pipe = Pipeline(context, kItemRightDelim);
    }
    auto tn = std::make_unique<TemplateNode>(t.pos, t_);
    tn->line = t.line;
    tn->name = name;
    tn->pipe = std::move(pipe);
    return tn;
  }

  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos, t_);
    while (true) {
      PeekNonSpace();
      NodePtr op = Operand();
      if (op) cmd->args.push_back(std::move(op));
      Item t = NextItem();
      if (t.type == kItemSpace) continue;
      if (t.type == kItemRightDelim || t.type == kItemRightParen) {
        Backup();
      } else if (t.type != kItemPipe) {
        Unexpected(t, "operand");
      }
      break;
    }
    if (cmd->args.empty()) Fail("empty command");
    return cmd;
  }

  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    if (Peek().type == kItemField) {
      auto chain = std::make_unique<ChainNode>(Peek().pos, t_);
      while (Peek().type == kItemField) {
        std::string f = NextItem().val;
        chain->field.push_back(f.substr(1));
      }
      switch (node->type) {
        case NodeType::kField: {
          auto* fn = static_cast<FieldNode*>(node.get());
          auto out = std::make_unique<FieldNode>(chain->pos, t_);
          out->ident = fn->ident;
          for (auto& f : chain->field) out->ident.push_back(f);
          return out;
        }
        case NodeType::kVariable: {
          auto* vn = static_cast<VariableNode*>(node.get());
          auto out = std::make_unique<VariableNode>(chain->pos, t_);
          out->ident = vn->ident;
          for (auto& f : chain->field) out->ident.push_back(f);
          return out;
        }
        case NodeType::kBool:
        case NodeType::kString:
        case NodeType::kNumber:
        case NodeType::kNil:
        case NodeType::kDot:
          Fail("unexpected . after term " + Quote(node->String()));
        default:
          chain->node = std::move(node);
          return chain;
      }
    }
    return node;
  }

  NodePtr Term() {
    Item t = NextNonSpace();
    switch (t.type) {
      case kItemIdentifier:
        if (!has_func_(t.val)) Fail("function " + Quote(t.val) + " not defined");
        return std::make_unique<IdentifierNode>(t.pos, t_, t.val);
      case kItemDot:
        return std::make_unique<DotNode>(t.pos, t_);
      case kItemNil:
        return std::make_unique<NilNode>(t.pos, t_);
      case kItemVariable: {
        auto v = std::make_unique<VariableNode>(t.pos, t_);
        size_t dot = t.val.find('.');
        std::string first = t.val.substr(0, dot);
        v->ident = {first};
        for (auto it = vars_.rbegin(); it != vars_.rend(); ++it) {
          if (*it == first) return v;
        }
        Fail("undefined variable " + Quote(first));
      }
      case kItemField: {
        auto f = std::make_unique<FieldNode>(t.pos, t_);
        f->ident = {t.val.substr(1)};
        return f;
      }
      case kItemBool:
        return std::make_unique<BoolNode>(t.pos, t_, t.val == "true");
      case kItemCharConstant:
      case kItemComplex:
      case kItemNumber:
        return Number(t);
      case kItemLeftParen:
        return Pipeline("parenthesized pipeline", kItemRightParen);
      case kItemString:
      case kItemRawString: {
        auto uq = Unquote(t.val);
        if (!uq) Fail(uq.error().Text());
        auto s = std::make_unique<StringNode>(t.pos, t_);
        s->quoted = t.val;
        s->text = *uq;
        return s;
      }
      default:
        Backup();
        return nullptr;
    }
  }

  NodePtr Number(const Item& t) {
    auto n = std::make_unique<NumberNode>(t.pos, t_);
    n->text = t.val;
    if (t.type == kItemComplex) Fail("complex numbers are not supported: " + t.val);
    if (t.type == kItemCharConstant) {
      auto uq = Unquote(t.val);
      if (!uq) Fail("malformed character constant: " + t.val);
      size_t len;
      char32_t r = DecodeRune(*uq, 0, &len);
      n->is_int = n->is_uint = n->is_float = n->is_char = true;
      n->int64 = r;
      n->uint64 = r;
      n->float64 = r;
      return n;
    }
    std::string text = t.val;
    if (!text.empty() && text.back() == 'i') Fail("complex numbers are not supported: " + text);
    // Underscores are digit separators only with a base prefix or between digits.
    std::string clean;
    for (char c : text) {
      if (c != '_') clean.push_back(c);
    }
    auto parse_int = [&](bool is_unsigned) -> bool {
      std::string s = clean;
      bool neg = false;
      if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        if (is_unsigned) return false;
        neg = s[0] == '-';
        s = s.substr(1);
      }
      int base = 10;
      if (s.size() > 1 && s[0] == '0') {
        char b = s[1];
        if (b == 'x' || b == 'X') {
          base = 16;
          s = s.substr(2);
        } else if (b == 'o' || b == 'O') {
          base = 8;
          s = s.substr(2);
        } else if (b == 'b' || b == 'B') {
          base = 2;
          s = s.substr(2);
        } else {
          base = 8;
          s = s.substr(1);
        }
      }
      if (s.empty()) return false;
      errno = 0;
      char* end = nullptr;
      unsigned long long v = std::strtoull(s.c_str(), &end, base);
      if (errno != 0 || end != s.c_str() + s.size() || s[0] == '-' || s[0] == '+') return false;
      if (is_unsigned) {
        n->is_uint = true;
        n->uint64 = v;
        return true;
      }
      if (neg) {
        if (v > 9223372036854775808ULL) return false;
        n->int64 = static_cast<std::int64_t>(0 - v);
      } else {
        if (v > 9223372036854775807ULL) return false;
        n->int64 = static_cast<std::int64_t>(v);
      }
      n->is_int = true;
      return true;
    };
    parse_int(true);
    parse_int(false);
    if (n->is_int) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->int64);
    } else if (n->is_uint) {
      n->is_float = true;
      n->float64 = static_cast<double>(n->uint64);
    } else {
      bool hex = clean.find("0x") != std::string::npos || clean.find("0X") != std::string::npos;
      errno = 0;
      char* end = nullptr;
      double f = std::strtod(clean.c_str(), &end);
      bool ok = end == clean.c_str() + clean.size() && !clean.empty() && std::isfinite(f);
      if (ok && hex && clean.find_first_of("pP") == std::string::npos) ok = false;
      if (ok) {
        if (text.find_first_of(".eEpP") == std::string::npos)
          Fail("integer overflow: " + Quote(text));
        n->is_float = true;
        n->float64 = f;
        if (f >= -9.2e18 && f <= 9.2e18 && static_cast<double>(static_cast<std::int64_t>(f)) == f) {
          n->is_int = true;
          n->int64 = static_cast<std::int64_t>(f);
        }
        if (f >= 0 && f <= 1.8e19 && static_cast<double>(static_cast<std::uint64_t>(f)) == f) {
          n->is_uint = true;
          n->uint64 = static_cast<std::uint64_t>(f);
        }
      }
    }
    if (!n->is_int && !n->is_uint && !n->is_float) Fail("illegal number syntax: " + Quote(text));
    return n;
  }

  Tree* t_;
  const std::vector<Item>& items_;
  const HasFunc& has_func_;
  TreeSet* set_;
  size_t idx_ = 0;
  Item token_[3];
  int peek_count_ = 0;
  int last_line_ = 1;
  int action_line_ = 0;
  int range_depth_ = 0;
  int depth_ = 0;
  std::vector<std::string> vars_ = {"$"};
};

}  // namespace

Result<void> Parse(const std::string& name, std::string_view text, const HasFunc& has_func,
                   TreeSet* set) {
  Lexer lexer(text, !has_func("break"), !has_func("continue"));
  std::vector<Item> items = lexer.RunAll();
  auto tree = std::make_shared<Tree>();
  tree->name = name;
  tree->parse_name = name;
  tree->text = std::make_shared<const std::string>(text);
  TreeSet staged;
  Parser p(tree.get(), items, has_func, &staged);
  try {
    p.ParseTop();
    Parser::AddTree(&staged, tree, name, p.LastLine());
  } catch (const ParseFail& f) {
    return Error(f.msg);
  } catch (const std::exception& e) {
    return Errorf("template: {}: {}", name, e.what());
  }
  // A later parse replaces earlier definitions, except with an empty body.
  for (auto& [n, tr] : staged) {
    auto it = set->find(n);
    if (it != set->end() && IsEmptyTree(tr->root.get())) continue;
    (*set)[n] = tr;
  }
  return Ok();
}

}  // namespace tq::tmpl::parse
