// Name rules of the platform and the built-in workspace roles.
#pragma once

#include <string_view>

namespace tq::common {

// Name rules (RE2 syntax, matched against the whole text).
inline constexpr std::string_view kWorkspaceKeyPattern = "^[a-z][a-z0-9]{2,4}$";
inline constexpr std::string_view kLabelKeyPattern =
    R"(^([a-z0-9]([-a-z0-9]*[a-z0-9])?(\.[a-z0-9]([-a-z0-9]*[a-z0-9])?)*/|)[a-z0-9A-Z][a-z0-9A-Z\._-]{0,61}[a-z0-9A-Z]$)";
inline constexpr std::string_view kLabelValuePattern =
    R"(^(([A-Za-z0-9][-A-Za-z0-9_.]{0,61})?[A-Za-z0-9])?$)";
inline constexpr std::string_view kNamePattern = R"(^[A-Za-z0-9][-A-Za-z0-9_.]{0,61}[A-Za-z0-9]$)";
inline constexpr std::string_view kSubjectNamePattern = R"(^[a-z-A-Z0-9\@\-\._\+]{3,63}$)";

enum class NameRule { kWorkspaceKey, kLabelKey, kLabelValue, kName, kSubjectName };
// Whether `text` satisfies the rule.
bool MatchesNameRule(NameRule rule, std::string_view text);

struct WorkspaceRole {
  std::string_view name;
  std::string_view description;
};
inline constexpr WorkspaceRole kWorkspaceRoleOwner{
    "owner", "Manages users, groups, access policies and roles within the workspace"};
inline constexpr WorkspaceRole kWorkspaceRoleMember{
    "member", "Member of the workspace. No workspace management permissions."};

}  // namespace tq::common
