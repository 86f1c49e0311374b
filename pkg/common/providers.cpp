/*
 * Maps a cluster provider's name to its cloud through a small table, ignoring case, and splits
 * unique names at their single dot. Both are pure functions of their arguments.
 */
#include "pkg/common/providers.h"

#include "lib/base/strings.h"

namespace tq::common {

std::pair<std::string, bool> GetCloudProviderFromClusterProvider(std::string_view provider) {
  if (strings::EqualFold(provider, "Tessary")) return {"unknown", true};
  for (auto [name, cloud] : kProviderClouds) {
    if (strings::EqualFold(provider, name)) return {std::string(cloud), true};
  }
  return {"", false};
}

std::pair<apis::core::v1alpha1::WorkspaceKey, std::string> ParseUniqueName(
    std::string_view unique_name, const apis::core::v1alpha1::WorkspaceKey& default_workspace) {
  size_t dot = unique_name.find('.');
  // Exactly one dot splits: "ws.app" gives "ws" and "app", while "a.b.c" stays whole in the
  // default workspace.
  if (dot != std::string_view::npos && unique_name.find('.', dot + 1) == std::string_view::npos) {
    return {apis::core::v1alpha1::WorkspaceKey(std::string(unique_name.substr(0, dot))),
            std::string(unique_name.substr(dot + 1))};
  }
  return {default_workspace, std::string(unique_name)};
}

}  // namespace tq::common
