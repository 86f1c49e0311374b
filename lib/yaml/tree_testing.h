// For checks of one reader against another: whether two decoded trees are
// the same, kind for kind (NaN equals NaN, and -0 is not 0), and whether two
// readings of one text give one answer.
#pragma once

#include <cmath>
#include <string>

#include "lib/yaml/internal.h"

namespace tq::yaml::internal {

inline bool SameTree(const Node& a, const Node& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Node::Kind::kBool:
      return a.b == b.b;
    case Node::Kind::kInt:
      return a.i == b.i;
    case Node::Kind::kUint:
      return a.u == b.u;
    case Node::Kind::kFloat:
      return (a.f != a.f && b.f != b.f) || (a.f == b.f && std::signbit(a.f) == std::signbit(b.f));
    case Node::Kind::kString:
      return a.s() == b.s();
    case Node::Kind::kSeq:
    case Node::Kind::kMap:
      if (a.count != b.count) return false;
      for (size_t i = 0; i < a.count; ++i) {
        if (!SameTree(a.nodes[i], b.nodes[i])) return false;
      }
      return true;
    case Node::Kind::kNull:
      return true;
  }
  return false;
}

// "" when `a` and `b` are the same tree (with the same odd keys) or the same
// error; else what differs.
inline std::string Disagreement(const Result<Doc>& a, const Result<Doc>& b) {
  if (a.has_value() != b.has_value()) {
    return "one reads, the other fails: " + (a ? b.error().Text() : a.error().Text());
  }
  if (!a)
    return a.error().Text() == b.error().Text() ? "" : a.error().Text() + " / " + b.error().Text();
  if (!SameTree(a->root, b->root)) return "the trees differ";
  if (a->odd_keys != b->odd_keys) return "odd keys differ";
  return "";
}

}  // namespace tq::yaml::internal
