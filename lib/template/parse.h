// Parse trees of templates (internal to lib/template).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/result.h"

namespace tq::tmpl::parse {

// Tells code which concrete type to static_cast to, so it must match the object. if, range and
// with share BranchNode; break and continue share BreakNode.
enum class NodeType {
  kText,
  kAction,
  kBool,
  kChain,
  kCommand,
  kDot,
  kField,
  kIdentifier,
  kIf,
  kList,
  kNil,
  kNumber,
  kPipe,
  kRange,
  kString,
  kTemplate,
  kVariable,
  kWith,
  kComment,
  kBreak,
  kContinue,
  kElse,
  kEnd,
};

struct Tree;

// Base of the tree's nodes. pos is a byte offset into the text of tree, and ErrorContext derives
// line and column from it. tree is a plain back pointer: the Tree owns its nodes through root, so
// a node must not be used after its Tree is gone.
struct Node {
  Node(NodeType t, size_t p, const Tree* tr) : type(t), pos(p), tree(tr) {}
  virtual ~Node() = default;
  // Rebuilds template source from the node. Spacing and `else if` may differ from what was
  // written.
  virtual std::string String() const = 0;
  NodeType type;
  size_t pos;
  const Tree* tree;
};
using NodePtr = std::unique_ptr<Node>;

struct ListNode : Node {
  ListNode(size_t p, const Tree* t) : Node(NodeType::kList, p, t) {}
  std::string String() const override;
  std::vector<NodePtr> nodes;
};

struct TextNode : Node {
  TextNode(size_t p, const Tree* t, std::string s)
      : Node(NodeType::kText, p, t), text(std::move(s)) {}
  std::string String() const override;
  std::string text;
};

struct CommentNode : Node {
  CommentNode(size_t p, const Tree* t, std::string s)
      : Node(NodeType::kComment, p, t), text(std::move(s)) {}
  std::string String() const override { return "{{" + text + "}}"; }
  std::string text;
};

struct VariableNode : Node {
  VariableNode(size_t p, const Tree* t) : Node(NodeType::kVariable, p, t) {}
  std::string String() const override;
  std::vector<std::string> ident;  // "$x", then field names
};

// Complete before PipeNode: its vector of unique_ptr needs the full type
// wherever the implicit destructor is defined (clang checks this).
struct CommandNode : Node {
  CommandNode(size_t p, const Tree* t) : Node(NodeType::kCommand, p, t) {}
  std::string String() const override;
  std::vector<NodePtr> args;
};

// Optional declarations followed by the commands of a pipeline. From the parser, cmds has at least
// one entry, and decl has at most one variable, or two for a range.
struct PipeNode : Node {
  PipeNode(size_t p, const Tree* t) : Node(NodeType::kPipe, p, t) {}
  std::string String() const override;
  int line = 0;
  // True for `=`, false for `:=` and when nothing is declared.
  bool is_assign = false;
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

struct ActionNode : Node {
  ActionNode(size_t p, const Tree* t) : Node(NodeType::kAction, p, t) {}
  std::string String() const override { return "{{" + pipe->String() + "}}"; }
  int line = 0;
  std::unique_ptr<PipeNode> pipe;
};

struct IdentifierNode : Node {
  IdentifierNode(size_t p, const Tree* t, std::string s)
      : Node(NodeType::kIdentifier, p, t), ident(std::move(s)) {}
  std::string String() const override { return ident; }
  std::string ident;
};

struct DotNode : Node {
  DotNode(size_t p, const Tree* t) : Node(NodeType::kDot, p, t) {}
  std::string String() const override { return "."; }
};

struct NilNode : Node {
  NilNode(size_t p, const Tree* t) : Node(NodeType::kNil, p, t) {}
  std::string String() const override { return "nil"; }
};

// Names are stored without their dots: `.A.B` has ident {"A", "B"}.
struct FieldNode : Node {
  FieldNode(size_t p, const Tree* t) : Node(NodeType::kField, p, t) {}
  std::string String() const override;
  std::vector<std::string> ident;
};

struct ChainNode : Node {
  ChainNode(size_t p, const Tree* t) : Node(NodeType::kChain, p, t) {}
  std::string String() const override;
  NodePtr node;
  std::vector<std::string> field;
};

struct BoolNode : Node {
  BoolNode(size_t p, const Tree* t, bool v) : Node(NodeType::kBool, p, t), value(v) {}
  std::string String() const override { return value ? "true" : "false"; }
  bool value;
};

// The flags are independent, and a value is meaningful only if its flag is set. "-1" has is_int
// and is_float, "1.5" only is_float, and 18446744073709551615 has is_uint and is_float but not
// is_int.
struct NumberNode : Node {
  NumberNode(size_t p, const Tree* t) : Node(NodeType::kNumber, p, t) {}
  std::string String() const override { return text; }
  bool is_int = false, is_uint = false, is_float = false, is_char = false;
  std::int64_t int64 = 0;
  std::uint64_t uint64 = 0;
  double float64 = 0;
  std::string text;
};

struct StringNode : Node {
  StringNode(size_t p, const Tree* t) : Node(NodeType::kString, p, t) {}
  std::string String() const override { return quoted; }
  // The literal as written, with its quotes, next to its unquoted value in text.
  std::string quoted;
  std::string text;
};

// Like ElseNode, a marker used only during parsing: it tells the caller of ItemList how a body
// ended and is not stored in any list.
struct EndNode : Node {
  EndNode(size_t p, const Tree* t) : Node(NodeType::kEnd, p, t) {}
  std::string String() const override { return "{{end}}"; }
};

struct ElseNode : Node {
  ElseNode(size_t p, const Tree* t) : Node(NodeType::kElse, p, t) {}
  std::string String() const override { return "{{else}}"; }
};

// Holds an if, range or with, told apart by type. pipe and list must be set before String is
// called. A null else_list means no else was written, while an empty `{{else}}` gives a list
// without nodes.
struct BranchNode : Node {
  BranchNode(NodeType ty, size_t p, const Tree* t) : Node(ty, p, t) {}
  std::string String() const override;
  int line = 0;
  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;
};

struct BreakNode : Node {
  BreakNode(size_t p, const Tree* t, bool brk)
      : Node(brk ? NodeType::kBreak : NodeType::kContinue, p, t) {}
  std::string String() const override {
    return type == NodeType::kBreak ? "{{break}}" : "{{continue}}";
  }
};

// Produced by both `{{template}}` and `{{block}}`. name is unquoted, and pipe is null when no
// argument was given.
struct TemplateNode : Node {
  TemplateNode(size_t p, const Tree* t) : Node(NodeType::kTemplate, p, t) {}
  std::string String() const override;
  int line = 0;
  std::string name;
  std::unique_ptr<PipeNode> pipe;
};

// One named template. name is its key in a TreeSet, while parse_name is the name passed to Parse,
// which errors report even for trees made by define or block.
struct Tree {
  std::string name;
  std::string parse_name;
  // Shared by the trees from one Parse call, so each can locate its nodes even if the others are
  // dropped.
  std::shared_ptr<const std::string> text;
  std::unique_ptr<ListNode> root;
};

using TreeSet = std::map<std::string, std::shared_ptr<Tree>, std::less<>>;

// True when a name is a function the parser should accept.
using HasFunc = std::function<bool(std::string_view)>;

// Parses `text` as template `name`, adding it and its definitions to `set`
// (an existing non-empty definition of the same name is an error, as in Go;
// an empty body never replaces a definition).
Result<void> Parse(const std::string& name, std::string_view text, const HasFunc& has_func,
                   TreeSet* set);

// Accepts null, which counts as empty, so a Tree whose root is not yet set can be tested too.
bool IsEmptyTree(const Node* n);

// "name:line:col" and the node's text, for execution errors.
void ErrorContext(const Node* n, std::string* location, std::string* context);

// strconv.Unquote for "..." and `...` and '...' forms.
Result<std::string> Unquote(std::string_view s);

}  // namespace tq::tmpl::parse
