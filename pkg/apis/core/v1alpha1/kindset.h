// The factories of one API group's kinds, shared by every group:
//
//   using Group = core::KindSet<Stage, Channel>;
//   std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
//
// Include it only in the group's registration file: it needs every kind's
// definition.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "pkg/apis/core/v1alpha1/object.h"

namespace tq::apis::core::v1alpha1 {

template <class... K>
struct KindSet {
  // The kinds in registration order.
  static std::vector<const KindInfo*> Infos() { return {&K::kInfo...}; }
  // A new, empty object of `kind`, or nullptr for a kind outside the set.
  static std::unique_ptr<Object> New(std::string_view kind) {
    std::unique_ptr<Object> out;
    (void)((K::kInfo.kind == kind && ((out = std::make_unique<K>()), true)) || ...);
    return out;
  }
  // A new, empty list of `kind`, named by the item kind or by the list
  // kind's own name; nullptr outside the set or for a kind without a list.
  static std::unique_ptr<ObjectList> NewList(std::string_view kind) {
    std::unique_ptr<ObjectList> out;
    (void)(((K::kInfo.kind == kind || K::kInfo.ListKind() == kind) &&
            ((out = K().ListType()), true)) ||
           ...);
    return out;
  }
};

}  // namespace tq::apis::core::v1alpha1
