/*
 * Formats a kind's names, picks where its group-version-kind comes from, and builds the error for
 * copies between different kinds.
 */
#include "pkg/apis/core/v1alpha1/object.h"

#include <fmt/format.h>

namespace tq::apis::core::v1alpha1 {

std::string KindInfo::APIVersion() const {
  // An empty group leaves no slash: version "v1" alone gives "v1", not "/v1".
  if (group.empty()) return std::string(version);
  return fmt::format("{}/{}", group, version);
}

kube::GroupVersionKind Object::GroupVersionKind() const {
  if (Info().fixed_gvk) return Info().GVK();
  return kube::FromTypeMeta(type_meta);
}

Error WrongKindError(const KindInfo& want, const KindInfo& got) {
  return Error(fmt::format("cannot copy a {} into a {}", want.kind, got.kind));
}

}  // namespace tq::apis::core::v1alpha1
