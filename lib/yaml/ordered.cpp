// Writing trees in the order they were built, through the same encoder as
// Marshal: one scalar analysis for every YAML this program writes.
#include "lib/base/utf8.h"
#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

using internal::Node;

// Strings point into `in`; items are kept in `arena`.
Result<Node> ToNode(const OrderedNode& in, int depth, internal::Arena& arena) {
  if (depth > kMaxDepth) return Error("yaml: exceeded max depth");
  auto text = [](const std::string& s) -> Result<Node> {
    if (!utf8::Valid(s)) return ErrInvalidUTF8;
    return Node::String(s);
  };
  switch (in.kind) {
    case OrderedNode::Kind::kString:
      return text(in.text);
    case OrderedNode::Kind::kBool:
      return Node::Bool(in.boolean);
    case OrderedNode::Kind::kSeq: {
      Node* items = arena.Nodes(in.items.size());
      for (size_t k = 0; k < in.items.size(); ++k) {
        TQ_ASSIGN_OR_RETURN(items[k], ToNode(in.items[k], depth + 1, arena));
      }
      return Node::Container(Node::Kind::kSeq, items, in.items.size());
    }
    case OrderedNode::Kind::kMap: {
      Node* items = arena.Nodes(2 * in.entries.size());
      size_t k = 0;
      for (const auto& [key, value] : in.entries) {
        TQ_ASSIGN_OR_RETURN(items[k], text(key));
        TQ_ASSIGN_OR_RETURN(items[k + 1], ToNode(value, depth + 1, arena));
        k += 2;
      }
      return Node::Container(Node::Kind::kMap, items, k);
    }
  }
  return Node();
}

}  // namespace

Result<std::string> MarshalOrdered(const OrderedNode& root) {
  if (root.kind != OrderedNode::Kind::kMap) return Error("yaml: document root must be a mapping");
  internal::Arena arena;
  TQ_ASSIGN_OR_RETURN(Node n, ToNode(root, 0, arena));
  return internal::Encode(n, 0, /*sort_keys=*/false);
}

bool PlainReadsAsString(std::string_view s) {
  return !s.empty() && internal::ResolvePlain(s) == internal::Tag::kStr;
}

}  // namespace tq::yaml
