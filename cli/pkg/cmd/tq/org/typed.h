// What the organisation commands share: the group's API version, the dry-run
// error text and new typed objects of the group's kinds.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/apis/core/v1alpha1/object.h"
#include "server/org/apis/org/v2beta1/group.h"

namespace tq::cmd::org {

inline constexpr std::string_view kOrgAPIVersion = "org.corvane.io/v2beta1";
inline constexpr std::string_view kDryRunValues =
    "invalid dry-run value, must be 'none' (default), 'client' or 'server'";

// A new object of the org group's kind with its type metadata set, and the
// typed view of it (null when the kind is not a T); the codec lives with
// the kinds.
template <class T>
std::unique_ptr<apis::core::v1alpha1::Object> NewTyped(std::string_view kind, T*& typed) {
  std::unique_ptr<apis::core::v1alpha1::Object> obj = ::tq::apis::org::v2beta1::New(kind);
  typed = obj ? dynamic_cast<T*>(obj.get()) : nullptr;
  if (typed != nullptr) {
    typed->type_meta.api_version = std::string(kOrgAPIVersion);
    typed->type_meta.kind = std::string(kind);
  }
  return obj;
}

}  // namespace tq::cmd::org
