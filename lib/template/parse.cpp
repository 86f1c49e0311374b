/*
 * Turns template source into named parse trees by recursive descent over a token list that is
 * lexed in full beforehand. Parse runs one Parser over the top level; each define or block body
 * gets a sub-parser with its own Tree and variable scope, which works on the same items and hands
 * its read position back when it reaches the closing end. Errors at any depth are thrown as
 * ParseFail and become an error result in Parse. Finished trees gather in a staging set and reach
 * the caller's set only after the whole text has parsed.
 */
#include "lib/template/parse.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "lib/template/gofmt.h"
#include "lib/template/lex.h"

namespace tq::tmpl::parse {

namespace {

// Carries a finished message out of the recursion. It does not derive from std::exception, so
// Parse needs a separate catch clause for it.
struct ParseFail {
  std::string msg;
};

class Parser {
 public:
  Parser(Tree* tree, const std::vector<Item>& items, const HasFunc& has_func, TreeSet* set)
      : t_(tree), items_(items), has_func_(has_func), set_(set) {}

  // Parses until EOF and fills the root of the main tree. A define is recognised only here, so one
  // nested inside a control reaches Pipeline and fails as an unexpected token.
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
          // Handing over idx_ alone is enough, because the delimiter and the keyword have both
          // been consumed and nothing is left in the look-back buffer. The same holds on return,
          // when the sub-parser has just consumed the right delimiter of its end.
          sub.idx_ = idx_;
          sub.ParseDefinition(nt);
          idx_ = sub.idx_;
          last_line_ = sub.last_line_;
          continue;
        }
        // Not a define: the delimiter goes back in front of the token just read, so TextOrAction
        // sees the action from its start. Spaces skipped between the two are not restored, and the
        // action parsers would skip them anyway.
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

  // Within one parse, a tree is stored if its name is new or the stored one is empty; an empty
  // newcomer is dropped in favour of a non-empty tree, and two non-empty ones are an error.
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
    // Reading past the last item yields further EOF items on the last known line, so look-ahead
    // near the end needs no bounds check by the callers.
    Item t = idx_ < items_.size() ? items_[idx_++] : Item{kItemEOF, 0, "", last_line_};
    last_line_ = t.line;
    return t;
  }
  // token_ works as a small stack: the most recently fetched token sits in slot 0 and pushed-back
  // older ones in higher slots. With peek_count_ at 2, the next two calls return token_[1] and
  // then token_[0], and the third fetches.
  Item NextItem() {
    if (peek_count_ > 0) {
      --peek_count_;
    } else {
      token_[0] = Fetch();
    }
    return token_[peek_count_];
  }
  // Only moves the counter, so it is valid just after a token was read, while that token still
  // sits in its slot.
  void Backup() { ++peek_count_; }
  // Expects the later of the two tokens to be in token_[0] already; t1 is the one read before it.
  // Backup3 follows the same rule, with t2 the oldest.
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
  // Leading spaces are lost for good, as only the non-space token is put back. Code that cares
  // whether a space was there has to look with Peek first.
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
      // An error item found on a later line than its action also names where that action began. If
      // the message already ends in " action", the leading " in action" of extra is cut, giving
      // "... action started at t:3" and not "... action in action started at t:3".
      if (action_line_ != 0 && action_line_ != t.line) {
        extra = " in action started at " + t_->parse_name + ":" + std::to_string(action_line_);
        if (t.val.ends_with(" action")) extra = extra.substr(std::string(" in action").size());
      }
      Fail(t.val + extra);
    }
    Fail("unexpected " + t.String() + " in " + context);
  }

  // Reads the quoted name, the right delimiter and the body up to end. The tree is registered
  // under its real name only after the body has parsed, replacing the placeholder set by ParseTop.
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

  // Collects nodes up to the first end or else, which is returned separately and not stored in the
  // list. The caller decides whether that terminator is acceptable; running into EOF is an error
  // here.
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
        // Zero means that no action is open, so a later lexer error in plain text does not get an
        // action's starting line attached.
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
    // No keyword matched, so the token belongs to a pipeline and is put back for Pipeline to read.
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
    // The count is per Parser, so a break inside a block body is rejected even when the block
    // itself stands in a range.
    if (range_depth_ == 0)
      Fail(brk ? "{{break}} outside {{range}}" : "{{continue}} outside {{range}}");
    return std::make_unique<BreakNode>(pos, t_, brk);
  }

  // Bounds the recursion of nested pipelines, controls and blocks.
  struct DepthGuard {
    // The test follows the increment, so level 200 is accepted and level 201 fails. A throw here
    // skips the destructor and leaves depth_ raised, which does not matter because the failure
    // ends the parse.
    explicit DepthGuard(Parser* p) : p(p) {
      if (++p->depth_ > kMaxDepth) p->Fail("max expression depth exceeded");
    }
    ~DepthGuard() { --p->depth_; }
    Parser* p;
  };
  static constexpr int kMaxDepth = 200;

  // Parses optional declarations and then commands separated by `|`, and consumes the closing
  // token given by `end`. The context string is used in messages, but the value "range" also
  // permits a second variable.
  std::unique_ptr<PipeNode> Pipeline(const std::string& context, ItemType end) {
    DepthGuard guard(this);
    Item tok = PeekNonSpace();
    auto pipe = std::make_unique<PipeNode>(tok.pos, t_);
    pipe->line = tok.line;
  decls:
    if (Item v = PeekNonSpace(); v.type == kItemVariable) {
      NextItem();
      // The token right after the variable must be taken before PeekNonSpace throws spaces away.
      // It decides below how to restore the input if this turns out not to be a declaration.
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
        // Handles `$i, $v := .List`: after the first comma decl holds one variable, so the code
        // loops back for the second. A comma after the second finds a size of 2 and fails, as does
        // a comma outside range.
        if (context == "range" && pipe->decl.size() < 2) {
          ItemType pt = PeekNonSpace().type;
          if (pt == kItemVariable || pt == kItemRightDelim || pt == kItemRightParen) goto decls;
          Fail("range can only initialize variables");
        }
        Fail("too many declarations in " + context);
      } else if (after.type == kItemSpace) {
        // The space has to go back too, because Command relies on it to separate arguments: in `$f
        // 1` it marks the end of the operand `$f`.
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

  // A literal, dot or nil may only open a pipeline, since later stages must take the previous
  // result: `1 | print` passes and `print | 1` fails at stage 2. Reading args[0] is valid because
  // Command refuses to return an empty command.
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

  // Parses the rest of an if, range or with, from its pipeline through the matching end. Variables
  // declared in the pipeline stay visible in both the body and the else part.
  NodePtr Control(NodeType type, bool allow_else_if, const std::string& context) {
    DepthGuard guard(this);
    size_t mark = vars_.size();
    auto pipe = Pipeline(context, kItemRightDelim);
    // Raised for the body only, so a break in the else part of an outermost range is refused.
    if (context == "range") ++range_depth_;
    auto [list, next] = ItemList();
    if (context == "range") --range_depth_;
    std::unique_ptr<ListNode> else_list;
    if (next->type == NodeType::kElse) {
      bool done = false;
      // In `{{if .A}}1{{else if .B}}2{{end}}` the nested call consumes the single end, so the
      // outer if must not look for another. With range or with, the pending `if` token reaches
      // ItemList and is reported as unexpected.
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
    // Drops every variable declared since mark, in the pipeline or in either body, so none leaks
    // past the end.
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
    // The `if` is only peeked at, leaving it for Control to find and turn into a nested branch.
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

  // Defines a template and invokes it in the same place: the body goes into the set under the
  // block's name, and a TemplateNode with the pipeline takes its position in the current tree.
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
    // Unlike in ParseTop, the whole look-back state is copied both ways, so tokens already peeked
    // would be neither lost nor read twice. The variable list is not copied, so the body knows `$`
    // but no variables declared around the block.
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
    // The pipeline is optional: for `{{template "x"}}` the delimiter is consumed here and pipe
    // stays null.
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

  // Gathers space-separated operands up to a `|`, which it consumes, or a closing delimiter or
  // parenthesis, which it puts back for Pipeline to match against its own end token.
  std::unique_ptr<CommandNode> Command() {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos, t_);
    while (true) {
      PeekNonSpace();
      NodePtr op = Operand();
      // A null operand is normal after a trailing space, as in `{{f .X }}`: Term puts the
      // delimiter back and the NextItem below picks it up.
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

  // Attaches directly following fields to a term. Peek is used because a space matters: `.A.B` is
  // one operand and `.A .B` is two.
  NodePtr Operand() {
    NodePtr node = Term();
    if (!node) return nullptr;
    if (Peek().type == kItemField) {
      auto chain = std::make_unique<ChainNode>(Peek().pos, t_);
      while (Peek().type == kItemField) {
        std::string f = NextItem().val;
        chain->field.push_back(f.substr(1));
      }
      // Fields and variables absorb the names into ident, so `.A.B` becomes {"A", "B"} and `$x.A`
      // becomes {"$x", "A"}. The merged node takes the position of the first appended field.
      // Parenthesized pipelines and function names keep a ChainNode, and literals are refused.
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

  // Reads a single operand without trailing fields. A token that cannot start one is put back and
  // reported as null, which leaves the verdict to Command.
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
        // Only names declared so far in an open scope are found; `$` is found because vars_ starts
        // with it.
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

  // Records every numeric form the literal fits, each with its own flag. The source spelling is
  // kept in text for printing.
  NodePtr Number(const Item& t) {
    auto n = std::make_unique<NumberNode>(t.pos, t_);
    n->text = t.val;
    if (t.type == kItemComplex) Fail("complex numbers are not supported: " + t.val);
    if (t.type == kItemCharConstant) {
      auto uq = Unquote(t.val);
      if (!uq) Fail("malformed character constant: " + t.val);
      size_t len;
      char32_t r = DecodeRune(*uq, 0, &len);
      // A character constant counts as all the forms at once: 'a' yields 97 as int64, uint64 and
      // float64.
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
    // Tries one signedness per call and sets its flag only on success. The prefix selects the
    // base: "0x1F" becomes "1F" in base 16, which is 31, and "010" becomes "10" in base 8, which
    // is 8. A signed literal, even "+5", is never marked unsigned.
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
      // errno catches overflow and end catches leftover characters. The sign test is needed
      // because strtoull accepts a sign of its own, which would let "--5" through.
      if (errno != 0 || end != s.c_str() + s.size() || s[0] == '-' || s[0] == '+') return false;
      if (is_unsigned) {
        n->is_uint = true;
        n->uint64 = v;
        return true;
      }
      if (neg) {
        if (v > 9223372036854775808ULL) return false;
        // Negating in unsigned arithmetic reaches the lowest int64: for v = 9223372036854775808, 0
        // - v is the same bit pattern, and the cast gives -9223372036854775808 without signed
        // overflow.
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
      // strtod accepts hexadecimal floats without an exponent, but Go's syntax demands a `p` part,
      // so "0x1.8" is refused and "0x1.8p1" gives 3.
      if (ok && hex && clean.find_first_of("pP") == std::string::npos) ok = false;
      if (ok) {
        // Digits alone that got this far failed both integer parses. For example,
        // 99999999999999999999 exceeds uint64 and is reported rather than silently rounded to a
        // double.
        if (text.find_first_of(".eEpP") == std::string::npos)
          Fail("integer overflow: " + Quote(text));
        n->is_float = true;
        n->float64 = f;
        // A float with an integral value may also serve as an integer: "1e3" gets int64 and uint64
        // 1000, "1.5" gets neither. The range test must come first, since casting a double outside
        // the target's range is undefined; the limits lie just below 2^63 and 2^64.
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
  // Items and the function predicate are held by reference and shared with sub-parsers, so both
  // must outlive the Parser.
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

// Lexes, parses and then merges. The text is copied into a shared string because nodes keep
// offsets into it for later error messages, after the caller's view may be gone.
Result<void> Parse(const std::string& name, std::string_view text, const HasFunc& has_func,
                   TreeSet* set) {
  std::vector<Item> items = Lex(text, !has_func("break"), !has_func("continue"));
  auto tree = std::make_shared<Tree>();
  tree->name = name;
  tree->parse_name = name;
  tree->text = std::make_shared<const std::string>(text);
  // Staging leaves `set` untouched when any part of the text fails, and limits the duplicate check
  // in AddTree to definitions from this text.
  TreeSet staged;
  Parser p(tree.get(), items, has_func, &staged);
  try {
    p.ParseTop();
    // The main tree goes in last. If the text consists only of definitions, its body is empty and
    // does not displace a define that bears the same name.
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
