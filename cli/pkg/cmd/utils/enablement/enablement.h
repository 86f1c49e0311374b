// Switching platform objects on and off without deleting them: the enabled
// annotation of plans, policies and roles, and the disabled flag of users.
// Objects go back to the platform exactly as it sent them, changed only in
// that annotation or flag, so fields this client does not know survive.
#pragma once

#include <string>
#include <string_view>

#include "cli/pkg/cmd/utils/factory.h"
#include "lib/base/result.h"

namespace tq::cmd::utils::enablement {

using apis::core::v1alpha1::Object;

// GETs the named object of `kind` (a registry kind such as "AccessPolicy")
// in `workspace`, sets the enabled annotation and PUTs the object to its
// "enable" sub-resource, then prints "<kind>: "<name>" has been enabled"
// (or disabled). `object`, when given, receives the object as sent.
Result<void> EnableOrDisableForWorkspace(Factory& f, const WorkspaceKey& workspace,
                                         std::string_view kind, Object* object, bool enable,
                                         std::string_view name);
// The same for a platform-wide kind.
Result<void> EnableOrDisable(Factory& f, std::string_view kind, Object* object,
                             std::string_view name, bool enable);

// `enable|disable clusterplan`: the plan through "/plans/<name>/enable".
Result<void> EnableOrDisableClusterPlan(Factory& f, std::string_view name, bool enable);
// `enable|disable clusternetworkplan`.
Result<void> EnableOrDisableClusterNetworkPlan(Factory& f, std::string_view name, bool enable);
// `enable|disable user`: `spec.disabled`, sent only when it changes.
Result<void> EnableOrDisableUser(Factory& f, std::string_view name, bool enable);

// The object's JSON text with the enabled annotation set to "true" or
// "false"; every other byte stays as it was. Not an object: an error.
Result<std::string> SetEnabledAnnotation(std::string_view object_json, bool enable);
// Whether the user object's `spec.disabled` is true.
bool UserDisabled(std::string_view user_json);
// The user object's JSON text with `spec.disabled` set.
Result<std::string> SetUserDisabled(std::string_view user_json, bool disabled);

}  // namespace tq::cmd::utils::enablement
