#include "cli/pkg/cmd/utils/missing_resources.h"

namespace tq::cmd::utils {

bool IsObjectInWorkspaceList(const kube::Unstructured& object,
                             const std::vector<std::string>& workspaces) {
  if (workspaces.empty()) return false;
  std::string ns = object.GetNamespace();
  if (ns.starts_with("ws-")) ns.erase(0, 3);
  if (ns.empty()) return false;
  for (const auto& w : workspaces) {
    if (w == ns) return true;
  }
  return false;
}

}  // namespace tq::cmd::utils
