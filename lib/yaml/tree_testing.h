// For checks of one reader against another: whether two decoded trees are
// the same, kind for kind (NaN equals NaN, and -0 is not 0).
#pragma once

#include <cmath>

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

}  // namespace tq::yaml::internal
