// Writing trees in the order they were built, through the same encoder as
// Marshal: one scalar analysis for every YAML this program writes.
#include "lib/base/utf8.h"
#include "lib/yaml/internal.h"
#include "lib/yaml/yaml.h"

namespace tq::yaml {
namespace {

using internal::Node;

Result<Node> ToNode(const OrderedNode& in, int depth) {
  if (depth > kMaxDepth) return Error("yaml: exceeded max depth");
  auto text = [](const std::string& s) -> Result<Node> {
    if (!utf8::Valid(s)) return ErrInvalidUTF8;
    Node n;
    n.kind = Node::Kind::kString;
    n.s = s;
    return n;
  };
  Node out;
  switch (in.kind) {
    case OrderedNode::Kind::kString:
      return text(in.text);
    case OrderedNode::Kind::kBool:
      out.kind = Node::Kind::kBool;
      out.b = in.boolean;
      return out;
    case OrderedNode::Kind::kSeq:
      out.kind = Node::Kind::kSeq;
      out.items.reserve(in.items.size());
      for (const auto& item : in.items) {
        TQ_ASSIGN_OR_RETURN(Node n, ToNode(item, depth + 1));
        out.items.push_back(std::move(n));
      }
      return out;
    case OrderedNode::Kind::kMap:
      out.kind = Node::Kind::kMap;
      out.items.reserve(2 * in.entries.size());
      for (const auto& [key, value] : in.entries) {
        TQ_ASSIGN_OR_RETURN(Node k, text(key));
        TQ_ASSIGN_OR_RETURN(Node v, ToNode(value, depth + 1));
        out.items.push_back(std::move(k));
        out.items.push_back(std::move(v));
      }
      return out;
  }
  return out;
}

}  // namespace

Result<std::string> MarshalOrdered(const OrderedNode& root) {
  if (root.kind != OrderedNode::Kind::kMap) return Error("yaml: document root must be a mapping");
  TQ_ASSIGN_OR_RETURN(Node n, ToNode(root, 0));
  return internal::Encode(n, 0, /*sort_keys=*/false);
}

bool PlainReadsAsString(std::string_view s) {
  return !s.empty() && internal::ResolvePlain(s) == internal::Tag::kStr;
}

}  // namespace tq::yaml
