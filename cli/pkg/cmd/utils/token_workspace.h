// The workspaces a platform token speaks for, read from its claims.
#pragma once

#include "lib/base/result.h"
#include "pkg/apis/core/v1alpha1/references.h"

namespace tq::cmd::utils {

class Factory;

// Succeeds when the current profile holds no platform token with a refresh
// token, or when the token's "tq_workspaces" claim lists `workspace`;
// otherwise refreshes the token once (a user just added to a workspace gets
// it in the new token) and looks again. Still absent: "you are not present
// in the requested workspace: %s". An unreadable token or a failed refresh
// is returned.
Result<void> EnsureTokenWorkspace(Factory& f, const apis::core::v1alpha1::WorkspaceKey& workspace);

}  // namespace tq::cmd::utils
