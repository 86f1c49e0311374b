// The Azure provider's custom-role permission documents, one per file of
// "role_definitions/".
#pragma once

#include <optional>
#include <string_view>

namespace tq::server::cloudaccess::providers::azure::assets {

// The document "role_definitions/<name>" (name with ".json"), or nullopt.
std::optional<std::string_view> RoleDefinition(std::string_view name);

}  // namespace tq::server::cloudaccess::providers::azure::assets
