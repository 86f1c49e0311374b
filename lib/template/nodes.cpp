// The nodes of a template's parse tree: their texts, and the position and
// context an execution error names.
#include "lib/template/gofmt.h"
#include "lib/template/parse.h"

namespace tq::tmpl::parse {

// Nodes are joined without a separator, because whitespace between actions is already held in the
// text nodes.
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
    // Parentheses are put back around an argument that is itself a pipeline, so `printf "%d" (len
    // .X)` does not come out with `len` and `.X` as further arguments of printf.
    if (args[i]->type == NodeType::kPipe) {
      out.append(1, '(').append(args[i]->String()).append(1, ')');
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

// An `else if` is held as an if node inside else_list, so it prints in nested form: `{{if
// .A}}1{{else if .B}}2{{end}}` gives `{{if .A}}1{{else}}{{if .B}}2{{end}}{{end}}`.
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

// Decides which of two same-named definitions gives way: AddTree and Parse treat a body of only
// whitespace and comments as replaceable. A null node and a list without nodes count as empty; an
// action does not, even if it would print nothing.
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
  // The clamp keeps substr from throwing when pos lies beyond the text, as it can when the node
  // has no tree and text is empty.
  size_t pos = std::min(n->pos, text.size());
  std::string_view before = text.substr(0, pos);
  size_t nl = before.rfind('\n');
  // The column is a zero-based byte count after the last newline, while lines start at 1. With
  // text "a\nbcd" and pos 3, nl is 1, so byte_num is 3 - 2 = 1 and line is 2.
  size_t byte_num = nl == std::string_view::npos ? pos : pos - (nl + 1);
  int line = 1;
  for (char c : before) line += c == '\n';
  *location = (tree ? tree->parse_name : std::string()) + ":" + std::to_string(line) + ":" +
              std::to_string(byte_num);
  *context = n->String();
}

}  // namespace tq::tmpl::parse
