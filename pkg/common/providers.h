// Cluster providers and their clouds, and unique "workspace.name" names.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::common {

// Cluster providers and the clouds they run on.
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kProviderClouds = {
    {{"EKS", "aws"},
     {"AKS", "azure"},
     {"GKE", "gcp"},
     {"Tessary", "unknown"},
     {"Unmanaged", "unknown"}}};
inline constexpr std::array<std::pair<std::string_view, std::string_view>, 3>
    kManagedProviderClouds = {{{"EKS", "aws"}, {"AKS", "azure"}, {"GKE", "gcp"}}};

// The cloud of a cluster provider (names compared without regard to case),
// or "" and false for an unknown one.
std::pair<std::string, bool> GetCloudProviderFromClusterProvider(std::string_view provider);

// Splits "workspace.name"; anything but exactly two parts is a name in the
// default workspace.
std::pair<apis::core::v1alpha1::WorkspaceKey, std::string> ParseUniqueName(
    std::string_view unique_name, const apis::core::v1alpha1::WorkspaceKey& default_workspace);

}  // namespace tq::common
