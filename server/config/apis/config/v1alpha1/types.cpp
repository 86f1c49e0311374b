#include "server/config/apis/config/v1alpha1/types.h"

namespace tq::apis::config::v1alpha1 {

namespace {

template <class... K>
struct KindSet {
  static std::vector<const core::KindInfo*> Infos() { return {&K::kInfo...}; }
  static std::unique_ptr<core::Object> New(std::string_view kind) {
    std::unique_ptr<core::Object> out;
    ((out == nullptr && K::kInfo.kind == kind ? (out = std::make_unique<K>(), true) : false), ...);
    return out;
  }
  // Takes the item kind or the list kind's own name.
  static std::unique_ptr<core::ObjectList> NewList(std::string_view kind) {
    std::unique_ptr<core::ObjectList> out;
    ((out == nullptr && (K::kInfo.kind == kind || K::kInfo.ListKind() == kind)
          ? (out = K().ListType(), true)
          : false),
     ...);
    return out;
  }
};

using Group = KindSet<CostImport, CostLimit, GlobalCostLimit>;

}  // namespace

bool CostLimit::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  return core::Workspace(*this) == key;
}

bool GlobalCostLimit::AllocatedToWorkspace(const core::WorkspaceKey& key) const {
  if (!spec.scope.allocation) return false;
  return spec.scope.allocation->Allowed(metadata.namespace_, key);
}

std::vector<const core::KindInfo*> Kinds() { return Group::Infos(); }
std::unique_ptr<core::Object> New(std::string_view kind) { return Group::New(kind); }
std::unique_ptr<core::ObjectList> NewList(std::string_view kind) { return Group::NewList(kind); }

}  // namespace tq::apis::config::v1alpha1
